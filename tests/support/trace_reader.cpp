// SPDX-License-Identifier: MIT
#include "support/trace_reader.h"

#include <cstdio>
#include <sstream>

namespace test::trace {

// Turns trace lines into commands, boxes and waits, choosing lines by their leading letter, and
// filters or rewrites them for comparison. Results keep the order of the trace, and the collecting
// functions skip lines of other kinds.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool ParseCommand(const std::string& line, Command* c) {
    char cdb[80] = {};
    // The width 79 leaves room for the terminator in cdb. A line yielding fewer than seven values
    // is refused, but numbers read before the mismatch are already in *c.
    if (sscanf(line.c_str(), "C %d dev=%d cdb=%79s dir=%d len=%d to=%d rc=%d", &c->seq, &c->dev, cdb, &c->dir,
               &c->len, &c->to, &c->rc) != 7)
        return false;
    c->cdb = cdb;
    size_t s = line.find(" sense=");
    c->sense = s == std::string::npos ? "" : line.substr(s + 7);
    return true;
}

std::vector<Command> CommandsOf(const std::vector<std::string>& trace) {
    std::vector<Command> out;
    for (const std::string& line : trace) {
        Command c;
        if (line.rfind("C ", 0) == 0 && ParseCommand(line, &c)) out.push_back(c);
    }
    return out;
}

std::vector<Box> BoxesOf(const std::vector<std::string>& trace) {
    std::vector<Box> out;
    for (const std::string& line : trace) {
        if (line.rfind("B ", 0) != 0) continue;
        std::istringstream in(line.substr(2));
        Box b;
        in >> b.flags >> b.answer;
        // The text may hold spaces, so it is cut out by position: in "B 4 1 a b" the spaces at 3
        // and 5 end the two numbers, and the text is "a b".
        size_t textAt = line.find(' ', line.find(' ', 2) + 1);
        b.text = textAt == std::string::npos ? "" : line.substr(textAt + 1);
        out.push_back(b);
    }
    return out;
}

std::vector<int> WaitsOf(const std::vector<std::string>& trace) {
    std::vector<int> out;
    for (const std::string& line : trace)
        if (line.rfind("W ", 0) == 0) out.push_back(std::stoi(line.substr(2)));
    return out;
}

std::vector<Command> Only(const std::vector<Command>& cmds, const std::string& prefix) {
    std::vector<Command> out;
    for (const Command& c : cmds)
        if (c.Is(prefix)) out.push_back(c);
    return out;
}

std::vector<std::string> WithoutSequence(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (const std::string& l : trace) {
        if (l.rfind("C ", 0) == 0)
            out.push_back("C " + l.substr(l.find(' ', 2) + 1));
        else
            out.push_back(l);
    }
    return out;
}

bool ChangesTheDrive(const std::string& cdb) {
    // Four digits match a mode with any buffer; six also fix the buffer, so 3b01f2 does not count
    // as a change.
    for (const char* p : {"3b04", "3b05", "3b07", "3b0130", "3b01ff", "3b0142"})
        if (cdb.rfind(p, 0) == 0) return true;
    return false;
}

}  // namespace test::trace
