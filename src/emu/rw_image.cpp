// SPDX-License-Identifier: MIT
#include "emu/rw_image.h"

namespace emu {

namespace {

struct TextField {
    size_t at, len;
    const std::string* text;
};

void PutText(std::vector<uint8_t>& img, size_t at, size_t len, const std::string& text) {
    if (at + len > img.size()) return;  // a short image holds no such field
    for (size_t i = 0; i < len; ++i) img[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

std::string GetText(const uint8_t* data, size_t at, size_t len) {
    return std::string(reinterpret_cast<const char*>(data + at), len);
}

}  // namespace

// Depends on the offset alone, in wrapping 32-bit arithmetic. Offset 0 gives 12345, whose bits 16
// to 23 are 0; offset 1 gives 1103527590 and the byte 0xC6.
uint8_t RwBodyByte(uint32_t offset) {
    // One LCG step of the offset, upper bits folded down: neighbouring blocks never look alike.
    uint32_t x = offset * 1103515245u + 12345u;
    x ^= x >> 15;
    return static_cast<uint8_t>(x >> 16);
}

std::vector<uint8_t> MakeRwImage(const RwImageFields& f) {
    std::vector<uint8_t> img(f.size);
    for (uint32_t i = 0; i < f.size; ++i) img[i] = RwBodyByte(i);
    const TextField texts[] = {
        {kRwIdentAt, kRwIdentLen, &f.ident},       {kRwVerAt, kRwVerLen, &f.ver},
        {kRwHwIdAt, kRwHwIdLen, &f.hwId},          {kRwKrnlOemAt, kRwKrnlOemLen, &f.krnlOem},
        {kRwNrmlOemAt, kRwNrmlOemLen, &f.nrmlOem}, {kRwDateAt, kRwDateLen, &f.date},
        {kRwKrnlRevAt, kRwKrnlRevLen, &f.krnlRev},
    };
    for (const TextField& t : texts) PutText(img, t.at, t.len, *t.text);
    if (kRwKindAt < img.size()) img[kRwKindAt] = static_cast<uint8_t>(f.kind);
    return img;
}

bool ParseRwImageHeader(const uint8_t* data, size_t len, RwImageHeader* out) {
    // kRwHeaderEnd is the end of the last field, so this one length check covers the GetText calls
    // below, which check no bounds themselves.
    if (data == nullptr || out == nullptr || len < kRwHeaderEnd) return false;
    out->ident = GetText(data, kRwIdentAt, kRwIdentLen);
    out->ver = GetText(data, kRwVerAt, kRwVerLen);
    out->hwId = GetText(data, kRwHwIdAt, kRwHwIdLen);
    out->krnlOem = GetText(data, kRwKrnlOemAt, kRwKrnlOemLen);
    out->nrmlOem = GetText(data, kRwNrmlOemAt, kRwNrmlOemLen);
    out->kind = static_cast<char>(data[kRwKindAt]);
    out->date = GetText(data, kRwDateAt, kRwDateLen);
    out->krnlRev = GetText(data, kRwKrnlRevAt, kRwKrnlRevLen);
    return true;
}

}  // namespace emu
