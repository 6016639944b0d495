// SPDX-License-Identifier: MIT
#include "emu/rom_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

void PutText(std::vector<uint8_t>& img, size_t at, size_t len, const std::string& text) {
    if (at + len > img.size()) return;  // a short image holds no such field
    for (size_t i = 0; i < len; ++i) img[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

constexpr uint32_t kSegmentSpan = 0x10000;  // what one type 02 record reaches
constexpr uint32_t kHexReach = 0x100000;    // what segment records address

// Appends one record: length, load offset, type, data, checksum, line end.
class HexText {
public:
    HexText(std::string& out, const HexOptions& o)
        : out_(out),
          digits_(o.lowerCase ? "0123456789abcdef" : "0123456789ABCDEF"),
          eol_(o.crlf ? "\r\n" : "\n"),
          bad_(o.badChecksums) {}

    void Record(uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
        out_.push_back(':');
        sum_ = 0;
        Byte(static_cast<uint8_t>(n));
        Byte(static_cast<uint8_t>(offset >> 8));
        Byte(static_cast<uint8_t>(offset));
        Byte(type);
        for (size_t i = 0; i < n; ++i) Byte(data[i]);
        const uint8_t check = static_cast<uint8_t>(0x100 - sum_);
        Byte(bad_ ? static_cast<uint8_t>(check + 1) : check);
        out_ += eol_;
    }

private:
    void Byte(uint8_t b) {
        sum_ = static_cast<uint8_t>(sum_ + b);
        out_.push_back(digits_[b >> 4]);
        out_.push_back(digits_[b & 0x0F]);
    }

    std::string& out_;
    const char* digits_;
    const char* eol_;
    bool bad_;
    uint8_t sum_ = 0;
};

// Length of the run of FFh bytes at image[i], counted no further than limit bytes.
size_t FfRun(const std::vector<uint8_t>& image, size_t i, size_t limit) {
    size_t n = 0;
    while (i + n < image.size() && n < limit && image[i + n] == 0xFF) ++n;
    return n;
}

}  // namespace

RomIdLayout RomLayoutFor(int modelRow, bool tagAt16) {
    switch (modelRow) {
        case 9:
        case 11:
            return {0x1F000, 0x1F000};
        case 10:
            return {0x1C000, 0x1C010};
        default:
            return {0x1000, tagAt16 ? 0x1010u : 0x1000u};
    }
}

uint8_t RomBodyByte(uint32_t offset, uint32_t seed) {
    // A murmur-style finaliser of offset and seed: neighbouring blocks and builds never look alike.
    uint32_t x = offset ^ (seed * 0x9E3779B9u);
    x = x * 0x85EBCA6Bu + 0x7F4A7C15u;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    const uint8_t b = static_cast<uint8_t>(x >> 8);
    // No 'K' in the body: every vendor tag and model code starts with one, so no block can appear
    // where the firmware put none.
    return b == 'K' ? static_cast<uint8_t>(b ^ 0x80) : b;
}

std::string RomIdText(const RomImageFields& f) {
    std::string model = f.model, cpu = f.cpu;
    if (f.modelRow == 9 || f.modelRow == 11) {
        model = !f.codeModel.empty() ? f.codeModel : f.modelRow == 9 ? kModelCode9 : kModelCode11;
        cpu = !f.codeCpu.empty() ? f.codeCpu : kCpuCode;
    }
    model.resize(kRomCodeLen, ' ');
    cpu.resize(kRomCodeLen, ' ');
    return model + cpu;
}

std::vector<uint8_t> MakeRomImage(const RomImageFields& f) {
    std::vector<uint8_t> img(f.size);
    for (uint32_t i = 0; i < f.size; ++i) img[i] = RomBodyByte(i, f.seed);
    PutText(img, kRomRevAt, kRomRevLen, f.revision);
    PutText(img, kRomDateAt, kRomDateLen, f.dateText);
    PutText(img, RomLayoutFor(f.modelRow, f.tagAt16).modelAt, 2 * kRomCodeLen, RomIdText(f));
    return img;
}

std::vector<uint8_t> MakePatchBlock() {
    std::vector<uint8_t> b(kPatchLen);
    for (uint32_t i = 0; i < kPatchLen; ++i) b[i] = RomBodyByte(kPatchAt + i, 0x50544348);
    std::memcpy(b.data(), kPatchMagic, 4);
    std::memcpy(b.data() + 4, kPatchKey, kPatchKeyLen);
    return b;
}

std::string WriteHex(const std::vector<uint8_t>& image, const HexOptions& o) {
    if (o.base > kHexReach || image.size() > kHexReach - o.base)
        throw std::length_error("HEX segment records address no more than 1 MiB");
    const size_t recLen = std::clamp<unsigned>(o.recordLen, 1, 255);
    std::string out;
    out.reserve(image.size() / recLen * (2 * recLen + 13) + 64);
    HexText hex(out, o);
    int64_t segment = -1;  // the 64 KiB segment the last type 02 record named
    size_t i = 0;
    while (i < image.size()) {
        if (o.gapRun != 0 && image[i] == 0xFF) {
            const size_t run = FfRun(image, i, o.gapRun);
            if (run >= o.gapRun) {
                // Skip the whole run: the loader leaves FFh where no record writes.
                i += run;
                while (i < image.size() && image[i] == 0xFF) ++i;
                continue;
            }
        }
        const uint32_t addr = o.base + static_cast<uint32_t>(i);
        size_t n = std::min({recLen, image.size() - i, size_t{kSegmentSpan - (addr & 0xFFFF)}});
        if (o.gapRun != 0) {
            // End the record where a long enough run of FFh begins.
            for (size_t j = 1; j < n; ++j) {
                const bool runStarts = image[i + j] == 0xFF && image[i + j - 1] != 0xFF;
                if (runStarts && FfRun(image, i + j, o.gapRun) >= o.gapRun) {
                    n = j;
                    break;
                }
            }
        }
        if (static_cast<int64_t>(addr >> 16) != segment) {
            segment = addr >> 16;
            const uint8_t seg[2] = {static_cast<uint8_t>(segment << 4), 0x00};  // segment * 16 = base
            hex.Record(0x02, 0, seg, 2);
            if (o.linearRecords) {
                const uint8_t upper[2] = {0x00, static_cast<uint8_t>(segment)};
                hex.Record(0x04, 0, upper, 2);
            }
        }
        hex.Record(0x00, static_cast<uint16_t>(addr & 0xFFFF), image.data() + i, n);
        i += n;
    }
    hex.Record(0x01, 0, nullptr, 0);
    return out;
}

std::string MakePatchHex(const HexOptions& options) {
    HexOptions o = options;
    o.base = kPatchAt;
    return WriteHex(MakePatchBlock(), o);
}

}  // namespace emu
