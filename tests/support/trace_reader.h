// SPDX-License-Identifier: MIT
// Reading a bench trace (fwtool-sim --trace, or the bench's kept lines): the commands that reached the
// drives, the boxes with the answers they got, and the waits.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test::trace {

// A "C" line: one request as the device layer received it and what it returned.
struct Command {
    int seq = 0;
    int dev = 0;
    std::string cdb;  // lower-case hex
    int dir = 0;
    int len = 0;
    int to = 0;
    int rc = 0;
    std::string sense;  // kkaaqq, only on failure

    bool Is(const std::string& prefix) const { return cdb.rfind(prefix, 0) == 0; }
    // Buffer offset of a READ/WRITE BUFFER command (CDB bytes 3..5).
    uint32_t Offset() const { return static_cast<uint32_t>(std::stoul(cdb.substr(6, 6), nullptr, 16)); }
};

// A "B" line: a message box and the answer it gave.
struct Box {
    int flags = 0;
    int answer = 0;
    std::string text;  // CR and LF written as \r and \n, as the trace keeps them
};

// CR and LF as the trace writes them into a box line.
std::string Escaped(const std::string& text);

bool ParseCommand(const std::string& line, Command* c);
std::vector<Command> CommandsOf(const std::vector<std::string>& trace);
std::vector<Box> BoxesOf(const std::vector<std::string>& trace);
std::vector<int> WaitsOf(const std::vector<std::string>& trace);  // the "W" lines, in the caller's units
// The commands whose CDB starts with prefix (hex).
std::vector<Command> Only(const std::vector<Command>& cmds, const std::string& prefix);
// The trace with the sequence numbers of its "C" lines left out, for comparing with a written-out one.
std::vector<std::string> WithoutSequence(const std::vector<std::string>& trace);
// A command that changes the drive: WRITE BUFFER mode 04h (kernel switch), 05h (normal switch), 07h
// (download), and mode 01h to buffer 30h (update mode), FFh (a HEX block) or 42h (the update command).
bool ChangesTheDrive(const std::string& cdb);

}  // namespace test::trace
