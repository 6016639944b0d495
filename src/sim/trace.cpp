// SPDX-License-Identifier: MIT
#include "sim/trace.h"

namespace sim {

// Formats a command into a fixed buffer, and passes finished trace lines to the file with a
// newline added and to memory without one.
std::string TraceLog::FormatCommand(uint32_t seq, const TagCmdIrp& irp, int rc) {
    char line[160];
    size_t len = CommandTrace::FormatCommand(line, sizeof line, seq, irp, rc);
    return std::string(line, len);
}

void TraceLog::Line(const char* text, size_t len) {
    if (file_) {
        fwrite(text, 1, len, file_);
        fputc('\n', file_);
    }
    if (keepLines) lines.emplace_back(text, len);
}

}  // namespace sim
