// SPDX-License-Identifier: MIT
#include "tool/report.h"

#include "tool/options.h"

namespace tool {

// The state a drive is left in, from what was last seen of it; running fwtool again is offered only where
// it recovers the drive (update mode) or finds out (no answer after the writes).
namespace {

std::string LeftState(const DriveRecord& d) {
    if (d.switchedBack) return "; no answer since the switch back to normal mode: run fwtool again to check it";
    if (d.mode == Mode::kKernel) return "; left in update mode: run fwtool again to recover it";
    if (!d.wrote) return "; nothing written, the drive is as it was";
    if (d.mode == Mode::kNormal) return "; the drive runs normal firmware " + d.lastRev;
    return "; the drive's state is unknown: run fwtool again to check it";
}

}  // namespace

std::vector<RunMessage> EndMessages(const std::vector<DriveRecord>& drives, const BusyNodes& busyNodes) {
    std::vector<RunMessage> all;
    for (const auto& b : busyNodes) {
        bool listed = false;
        for (const DriveRecord& d : drives) listed = listed || d.node == b.first;
        if (!listed) all.push_back({Severity::kWarning, b.first + ": refused (busy: " + b.second + ")"});
    }
    for (const DriveRecord& d : drives) {
        std::string s = d.node + ": ";
        Severity severity = Severity::kWarning;
        std::string from = d.fromRev.empty() ? "?" : d.fromRev;
        switch (d.outcome) {
            case DriveOutcome::kUpdated:
                s += "updated (" + from + " -> " + d.lastRev + ")";
                severity = Severity::kInformation;
                break;
            case DriveOutcome::kCurrent:
                s += "already current (" + from + ")";
                severity = Severity::kInformation;
                break;
            case DriveOutcome::kDeclined: s += "declined, nothing written"; break;
            case DriveOutcome::kRefused: s += "refused (" + d.reason + ")" + (d.wrote ? LeftState(d) : ", nothing written"); break;
            case DriveOutcome::kNotReached: s += "not updated (the run ended before it)"; break;
            case DriveOutcome::kPending:
            case DriveOutcome::kFailed:
                s += d.outcome == DriveOutcome::kPending ? "interrupted" : "failed (" + d.reason + ")";
                s += LeftState(d);
                severity = Severity::kError;
                break;
        }
        all.push_back({severity, s});
    }
    return all;
}

std::string EndLines(const std::vector<DriveRecord>& drives, const BusyNodes& busyNodes) {
    std::string s;
    for (const RunMessage& m : EndMessages(drives, busyNodes)) s += "fwtool: " + m.text + "\n";
    return s;
}

int ExitCode(const std::vector<DriveRecord>& drives, const BusyNodes& busyNodes, bool stopped) {
    bool updateMode = false, notDone = !busyNodes.empty();
    for (const DriveRecord& d : drives) {
        if ((d.outcome == DriveOutcome::kFailed || d.outcome == DriveOutcome::kPending) && d.mode == Mode::kKernel)
            updateMode = true;
        if (d.outcome != DriveOutcome::kUpdated && d.outcome != DriveOutcome::kCurrent) notDone = true;
        if (d.outcome == DriveOutcome::kFailed) stopped = true;  // a drive changed and not updated
    }
    if (updateMode) return kExitUpdateMode;
    if (drives.empty() && busyNodes.empty()) return kExitError;
    if (stopped) return kExitError;
    return notDone ? kExitNotUpdated : kExitDone;
}

}  // namespace tool
