// SPDX-License-Identifier: MIT
#include "tool/status_line.h"

namespace tool {

std::string StatusBlock::Redraw(const std::vector<std::string>& lines) {
    if (lines == shown_ && !shown_.empty()) return "";
    std::string s;
    if (!shown_.empty()) s += "\x1b[" + std::to_string(shown_.size()) + "A";
    for (const std::string& l : lines) s += "\r\x1b[K" + l + "\n";
    // A block that lost lines: what is left below is cleared.
    if (lines.size() < shown_.size()) s += "\x1b[J";
    shown_ = lines;
    return s;
}

std::string StatusBlock::Erase() {
    if (shown_.empty()) return "";
    std::string s = "\x1b[" + std::to_string(shown_.size()) + "A\r\x1b[J";
    shown_.clear();
    return s;
}

}  // namespace tool
