// SPDX-License-Identifier: MIT
// The system log's record of every drive the tool wrote to: syslog(3), so that journald keeps it beside
// the kernel's own lines of the drive. The tool writes no file of its own.
#pragma once
#include <string>

#include "tool/drives.h"

namespace tool {

struct UpdateLogEntry {
    std::string node;
    std::string drive;  // vendor and product, "KALMORE DVD-RW KRW-340S"
    std::string image;  // path of the normal image
    std::string sha256;  // of that file; empty when it could not be read
};

// One line: node, drive, revision before and after, image and its SHA-256, and the outcome as the final
// line on standard error says it.
std::string UpdateLogLine(const DriveRecord& d, const UpdateLogEntry& e);
// The priority of that line: notice for an update or a current drive, err otherwise.
int UpdateLogPriority(const DriveRecord& d);
// syslog(3) under the name "fwtool" with the process id, facility user.
void SystemLog(int priority, const std::string& line);

}  // namespace tool
