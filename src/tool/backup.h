// SPDX-License-Identifier: MIT
// fwtool --backup FILE: the firmware a read-only drive holds, its own unit bytes included, read from its
// ROM twice and kept as an Intel HEX file that this program's HEX loader reads back byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tool {

// The HEX text of size bytes at address 0: a type 04 record before each 64 KiB, type 00 records of 32
// bytes, the end record; every line ends in CR LF. Every byte is written, FFh too.
std::string IntelHex(const uint8_t* image, size_t size);

// Creates path holding text: written to a temporary file in path's folder, flushed to disk, then put in
// place only if nothing is there (a file that appears meanwhile is never replaced). 0, or an errno value
// (EEXIST: path exists and is left as it was); nothing is left behind on failure.
int CreateNewFile(const std::string& path, const std::string& text);

// Before anything reaches a drive: path must not exist and its folder must. The exit code (0 when
// usable), with the reason said on err.
int BackupFileUsable(const std::string& path, FILE* err);

// What --backup --json says of the file kept (tool/json.h writes the document).
struct BackupDocument {
    std::string node, vendor, product, revision, date, path, sha256;
    uint32_t size = 0;
};


}  // namespace tool
