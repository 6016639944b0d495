// SPDX-License-Identifier: MIT
// Rewritable-drive firmware images as the bench builds them and as the emulated drive reads them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// Header offsets of a rewritable-drive image; text fields are ASCII, space-padded, unterminated.
inline constexpr size_t kRwIdentAt = 0x60, kRwIdentLen = 24;
inline constexpr size_t kRwVerAt = 0x90, kRwVerLen = 5;
inline constexpr size_t kRwHwIdAt = 0xB0, kRwHwIdLen = 8;
inline constexpr size_t kRwKrnlOemAt = 0xD0, kRwKrnlOemLen = 8;
inline constexpr size_t kRwNrmlOemAt = 0xF0, kRwNrmlOemLen = 8;
inline constexpr size_t kRwKindAt = 0x110;
inline constexpr size_t kRwDateAt = 0x130, kRwDateLen = 8;
inline constexpr size_t kRwKrnlRevAt = 0x150, kRwKrnlRevLen = 4;
// Smallest image that holds the whole header.
inline constexpr size_t kRwHeaderEnd = kRwKrnlRevAt + kRwKrnlRevLen;

// What MakeRwImage writes into the header. Text longer than its field is cut, shorter is space-padded.
struct RwImageFields {
    std::string ident = "KALMORE DVD-RW  KRW-340S";
    std::string ver = "1.22 ";
    std::string hwId = "K340S-A1";
    std::string krnlOem = "GENERAL ";
    std::string nrmlOem = "GENERAL ";
    char kind = 'N';
    std::string date = "08/07/25";
    std::string krnlRev = "0000";
    uint32_t size = 0x200000;
};

// Builds an image of fields.size bytes. Every byte outside the header fields carries a pattern that
// depends on its offset, so a block written at the wrong place changes the flash contents. Header
// fields that would not fit into a short image are left out.
std::vector<uint8_t> MakeRwImage(const RwImageFields& fields);

// The body byte MakeRwImage puts at an offset outside the header fields.
uint8_t RwBodyByte(uint32_t offset);

// Header fields as they stand in an image, each exactly its field width.
struct RwImageHeader {
    std::string ident;    // 24
    std::string ver;      // 5
    std::string hwId;     // 8
    std::string krnlOem;  // 8
    std::string nrmlOem;  // 8
    char kind = 0;
    std::string date;     // 8
    std::string krnlRev;  // 4
};

// Reads the header of an image of len bytes. False (out untouched) when the image is shorter than the
// header or an argument is null.
bool ParseRwImageHeader(const uint8_t* data, size_t len, RwImageHeader* out);

}  // namespace emu
