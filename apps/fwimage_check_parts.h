// SPDX-License-Identifier: MIT
// The parts of `fwimage check` and what they share: the rewritable-drive image checks, the HEX file
// checks, and the report each writes its lines to.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/variant.h"
#include "fwimage_check.h"

namespace fwcheck {

constexpr uint32_t kImageBuffer = 0x800000;  // the pass-through build's image buffer

// The bytes as text, '.' for what does not print; quoted.
std::string Printable(const uint8_t* p, size_t len);
std::string Quoted(const uint8_t* p, size_t len);
std::string BaseName(const std::string& path);
std::string Hex(uint64_t v);

class Report {
public:
    explicit Report(FILE* out) : out_(out) {}
    void Line(const std::string& text) { fprintf(out_, "%s\n", text.c_str()); }
    void Ok(const std::string& text) { Line("ok: " + text); }
    void Refused(const std::string& text) {
        Line("refused: " + text);
        verdict_ = kCheckRefused;
    }
    void Finding(const std::string& text) {
        Line("finding: " + text);
        if (verdict_ == kCheckClean) verdict_ = kCheckFindings;
    }
    int Verdict() const { return verdict_; }

private:
    FILE* out_;
    int verdict_ = kCheckClean;
};

// One loader's verdict under each rule set: when the two agree it is stated once (with the Win32 rules'
// message), otherwise under each.
struct Verdicts {
    int rc[2];
    std::string text[2];
    bool Same() const { return (rc[0] == 0) == (rc[1] == 0); }
};

void StateVerdicts(Report& r, const Verdicts& v, const std::string& accepts, const std::string& refuses);

struct RwFile {
    std::string path;
    const uint8_t* bytes;  // the first `have` bytes of the file
    size_t have;
    uint64_t size;  // from the file system
    bool whole;     // all of it was read
    bool kernel;
};

// Whose size and dates the checks compare with: the built-in definition's entry or a definition file's.
extern const char* gEntryName;

// One rewritable-drive image, checked in the run state as it stands (a kernel image after the normal
// image it goes with, as the updater loads them).
int CheckRwImage(const RwFile& file, FILE* out);
// A normal and a kernel image meant to go together.
int CheckPair(const RwFile& normal, const RwFile& kernel, FILE* out);
// A read-only drive's HEX file of len bytes, for an image of size bytes; with entry, also judged as the
// read-only updater judges it against the definition's first entry.
int CheckHexFile(const std::string& path, const uint8_t* bytes, size_t len, long size, bool entry, FILE* out);

}  // namespace fwcheck
