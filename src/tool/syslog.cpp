// SPDX-License-Identifier: MIT
#include "tool/syslog.h"

#include <syslog.h>

#include "tool/report.h"

namespace tool {

std::string UpdateLogLine(const DriveRecord& d, const UpdateLogEntry& e) {
    // The outcome is the drive's final line without its "fwtool: NODE: " and line feed.
    std::string outcome = EndLines({d}, {});
    std::string lead = "fwtool: " + d.node + ": ";
    if (outcome.compare(0, lead.size(), lead) == 0) outcome.erase(0, lead.size());
    while (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
    std::string before = d.fromRev.empty() ? "?" : d.fromRev;
    std::string after = d.mode == Mode::kUnknown || d.lastRev.empty() ? "?" : d.lastRev;
    return e.node + " (" + e.drive + "): firmware " + before + " -> " + after + ", image " + e.image + " sha256 " +
           (e.sha256.empty() ? "unknown" : e.sha256) + ": " + outcome;
}

int UpdateLogPriority(const DriveRecord& d) {
    return d.outcome == DriveOutcome::kUpdated || d.outcome == DriveOutcome::kCurrent ? LOG_NOTICE : LOG_ERR;
}

void SystemLog(int priority, const std::string& line) {
    openlog("fwtool", LOG_PID, LOG_USER);
    syslog(priority, "%s", line.c_str());
    closelog();
}

}  // namespace tool
