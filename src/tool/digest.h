// SPDX-License-Identifier: MIT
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

// A SHA-256 over bytes given in parts.
class Sha256Parts {
public:
    Sha256Parts();
    ~Sha256Parts();
    Sha256Parts(const Sha256Parts&) = delete;
    Sha256Parts& operator=(const Sha256Parts&) = delete;
    void Add(const void* data, size_t n);
    // Lower-case hex digest of all that was added (empty when libcrypto failed); then it starts over.
    std::string Finish();

private:
    void* ctx_;
    bool ok_;
};

}  // namespace tool
