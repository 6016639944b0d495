// The SHA-256 of an image file, as fwimage check prints it: what --list --json and the system log name an
// image by.
#pragma once
#include <cstddef>
#include <string>

namespace tool {

// Lower-case hex digest of the file's bytes; empty when the file cannot be read.
std::string FileSha256(const std::string& path);
// Lower-case hex digest of n bytes in memory; empty when libcrypto fails.
std::string Sha256(const void* data, size_t n);

}  // namespace tool
