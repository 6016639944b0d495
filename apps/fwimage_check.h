// SPDX-License-Identifier: MIT
// fwimage check: what the updater would make of image files, without a drive. The verdicts are the
// program's own loaders and checks run on the file; the findings are what those accept and an operator
// should still know.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/variant.h"
#include "dvdrom/hex.h"

// Collects what the updater's checks would show; questions are never asked here.
class CollectingHost : public Host {
public:
    std::string text;
    void Write(const char* t, size_t len) override { text.append(t, len); }
    int MessageBox(const char*, const char*, unsigned) override { return 0; }
    unsigned CodePage() override { return 437; }
    void WaitTime(int32_t) override {}
    void StartTimer() override {}
    uint32_t ReadTimer() override { return 0; }
    void StopTimer() override {}
    // The loaders open only what this says is a regular file: a FIFO would make them wait for ever.
    bool RegularFile(const char* path) override {
        std::error_code ec;
        return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
    }
    bool NoSuchFile(const char* path) override {
        std::error_code ec;
        return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
    }
};

// The Win32 build's HEX parse buffer: the most a HEX file can supply.
constexpr uint32_t kHexParseBuffer = 0x200000;

// Memory for a parse's image and marks, mapped with all its pages at once: one call, where touching a fresh
// megabyte page by page costs more than the parse itself.
template <class T>
struct PopulatedAlloc {
    using value_type = T;
    PopulatedAlloc() = default;
    template <class U>
    PopulatedAlloc(const PopulatedAlloc<U>&) {}
    T* allocate(size_t n);
    void deallocate(T* p, size_t n);
    bool operator==(const PopulatedAlloc&) const { return true; }
};
using ImageBytes = std::vector<uint8_t, PopulatedAlloc<uint8_t>>;

// A HEX file as the updater's loader reads it under one rule set for an image of size bytes: its result,
// statistics, the image with the marks of the bytes records supplied, and what the loader printed.
struct ParsedHex {
    int rc = -1;
    HexStats st{};
    ImageBytes image, marks;  // marks: a bit a byte (MarkedByte)
    uint32_t gaps = 0;                  // image bytes no record stored
    std::string text;
};
ParsedHex ParseHexAsUpdater(const std::string& path, long size, Variant rules = Variant::kWin32);

// SHA-256 of the bytes as lower-case hexadecimal, by OpenSSL's libcrypto.
std::string Sha256Hex(const uint8_t* data, size_t len);
// libcrypto's version text.
std::string CryptoVersion();

// The rows of model codes whose image identification lies at one place (labels for ImageIdFor).
struct RomRow {
    const char* rows;
    int model;
};
constexpr RomRow kRomRows[] = {{"0-7", 0}, {"8", 8}, {"9, 11", 9}, {"10", 10}};

// A message text as one line: CR dropped, LF as a space, leading spaces removed.
std::string OneLine(const std::string& text);

// A fresh run state with the definition's first entry selected, whatever the set-up prints kept quiet.
void SelectFirstEntry();

// Exit codes of fwimage check, and the order in which several files' verdicts combine (worst wins).
enum CheckVerdict : int { kCheckClean = 0, kCheckRefused = 1, kCheckFindings = 3 };

struct CheckOptions {
    long hexSize = -1;  // image size of a HEX file (its definition entry's); -1: not given
    bool definitionFile = false;  // the entries come from definition files, not the built-in definition
    // The SHA-256 the first entry pins its image and kernel image to (a definition file's sha256 and
    // kernel-sha256); empty: none.
    std::string pinImage, pinKernel;
};

// Checks the files (rewritable-drive images, or read-only drives' HEX files) and writes one line per
// check or finding to out. A normal and a kernel image given together are also checked as a pair, the
// normal one first, as the updater loads them. The worst verdict of all files; *usage is set (and nothing
// checked) when the files cannot be checked as given.
int CheckFiles(const std::vector<std::string>& files, const CheckOptions& options, FILE* out, std::string* usage);
