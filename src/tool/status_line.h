// SPDX-License-Identifier: MIT
// The live status lines of fwtool --jobs on a terminal: one line per drive, redrawn in place.
#pragma once
#include <string>
#include <vector>

namespace tool {

class StatusBlock {
public:
    // The bytes that replace the block on the terminal with these lines (nothing when they are the lines
    // shown already). The cursor is left below the block.
    std::string Redraw(const std::vector<std::string>& lines);
    // The bytes that take the block off the terminal, the cursor where it began (so other text can be
    // written there; the next Redraw draws the block anew below it).
    std::string Erase();

private:
    std::vector<std::string> shown_;
};

}  // namespace tool
