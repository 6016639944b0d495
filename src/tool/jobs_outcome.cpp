// SPDX-License-Identifier: MIT
// The outcome lines a drive's process reports to the parent of --jobs, and a console line as a terminal
// leaves it.
#include <string>
#include <vector>

#include "tool/jobs.h"

namespace tool {

namespace {

// Each tab, line feed or carriage return becomes one space, so text taken from a drive cannot add
// a column or end a record early. "A\tB" goes out as "A B", and the reader does not turn it back.
std::string Clean(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return r;
}

// Empty fields are kept: "a\t\tb" gives "a", "" and "b". An empty line still gives one empty
// field, so f[0] exists for every caller.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        size_t t = line.find('\t', at);
        f.push_back(line.substr(at, t == std::string::npos ? std::string::npos : t - at));
        if (t == std::string::npos) return f;
        at = t + 1;
    }
}

}  // namespace

// Fields are told apart by position alone, so their order and number here must match the indexes
// in ReadOutcomeLine: eleven for a drive, the tag included. The enumerations travel as their
// numbers.
std::string OutcomeLines(const std::vector<DriveRecord>& drives, const BusyNodes& busy, bool stopped) {
    std::string s;
    for (const auto& b : busy) s += "busy\t" + Clean(b.first) + "\t" + Clean(b.second) + "\n";
    for (const DriveRecord& d : drives) {
        s += "drive\t" + Clean(d.node) + "\t" + Clean(d.ident) + "\t" + Clean(d.fromRev) + "\t" + Clean(d.lastRev) +
             "\t" + std::to_string(static_cast<int>(d.mode)) + "\t" + (d.wrote ? "1" : "0") + "\t" +
             (d.switchedBack ? "1" : "0") + "\t" + std::to_string(static_cast<int>(d.outcome)) + "\t" +
             (d.busy ? "1" : "0") + "\t" + Clean(d.reason) + "\n";
    }
    if (stopped) s += "stopped\n";
    return s;
}

// Takes a line without its line feed. A line of unknown tag or wrong field count returns false and
// leaves *out as it was.
bool ReadOutcomeLine(const std::string& line, JobOutcome* out) {
    std::vector<std::string> f = SplitTabs(line);
    if (f[0] == "stopped" && f.size() == 1) return out->stopped = true;
    if (f[0] == "step" && f.size() == 2) return out->step = f[1], true;
    if (f[0] == "busy" && f.size() == 3) {
        // The first reason given for a node stays; a repeat is accepted but changes nothing.
        for (const auto& b : out->busy)
            if (b.first == f[1]) return true;
        out->busy.emplace_back(f[1], f[2]);
        return true;
    }
    if (f[0] != "drive" || f.size() != 11) return false;
    int mode = atoi(f[5].c_str()), outcome = atoi(f[8].c_str());
    // The range is checked before the casts below, so no number outside the enumerations gets into
    // a record.
    if (mode < 0 || mode > 2 || outcome < 0 || outcome > static_cast<int>(DriveOutcome::kNotReached)) return false;
    DriveRecord d;
    d.node = f[1];
    d.ident = f[2];
    d.fromRev = f[3];
    d.lastRev = f[4];
    d.mode = static_cast<Mode>(mode);
    d.wrote = f[6] == "1";
    d.switchedBack = f[7] == "1";
    d.outcome = static_cast<DriveOutcome>(outcome);
    d.busy = f[9] == "1";
    d.reason = f[10];
    // A later record of the same drive (the final one after a signal's) replaces the earlier.
    for (DriveRecord& e : out->drives)
        if (e.node == d.node) return e = d, true;
    out->drives.push_back(d);
    return true;
}

std::string ShownPart(const std::string& line) {
    std::string end, body = line;
    // The line's ending is taken off first, or the search below would stop at its carriage return
    // and find nothing after it. "10%\r20%\r\n" becomes "20%\r\n".
    if (!body.empty() && body.back() == '\n') end.insert(0, 1, '\n'), body.pop_back();
    if (!body.empty() && body.back() == '\r') end.insert(0, 1, '\r'), body.pop_back();
    size_t cr = body.rfind('\r');
    return (cr == std::string::npos ? body : body.substr(cr + 1)) + end;
}

}  // namespace tool
