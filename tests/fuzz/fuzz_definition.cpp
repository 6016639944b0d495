// SPDX-License-Identifier: MIT
// The definition reader on arbitrary bytes: it either reads at most 8 entries, or refuses the file with
// "NAME:LINE: ..." (a line of the file, counted from 1). Any other end is a finding: an abort or undefined
// behaviour inside the TOML reader, an exception that escapes, an error without its line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tool/definition_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<DefEntry> entries;
    std::string error;
    const bool ok = tool::ParseDefinition(text, "f.toml", &entries, &error);
    if (ok) {
        if (entries.empty() || entries.size() > static_cast<size_t>(kDefEntries)) __builtin_trap();
        return 0;
    }
    if (!entries.empty() || error.compare(0, 7, "f.toml:") != 0) __builtin_trap();
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    char* end = nullptr;
    const unsigned long line = strtoul(error.c_str() + 7, &end, 10);
    if (end == error.c_str() + 7 || *end != ':' || line < 1 || line > lines) __builtin_trap();
    return 0;
}
