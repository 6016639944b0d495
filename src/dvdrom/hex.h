// SPDX-License-Identifier: MIT
// Intel HEX firmware and patch files of the read-only drives.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr uint32_t kPatchOffset = 0x20000;
constexpr uint32_t kPatchLength = 0x1000;
extern const char kPatchFileName[];  // "G6PATCH.HEX"

// Builds the gFwSize-byte image from gFwFile (gaps 0xFF). 0 when built, -1 on failure.
int LoadHexToBuf();
// Win32 rules only: replaces image bytes 20000h..20FFFh with those of G6PATCH.HEX. 0 or -1.
int LoadPatchToBuf();

// What a parse found, for tools that show a file's contents.
struct HexStats {
    uint32_t lines, dataRecords, dataBytes, segmentRecords, otherRecords;
    bool endRecord;
    uint32_t linearRecords;  // type 04 records (extended linear address)
    uint32_t beyondBytes;    // data bytes at or beyond the image size: read and checked, not stored
    uint32_t beyondLine;     // the first line that holds such bytes, 0 when none does
    uint32_t errorLine;      // the line of a record error, 0 when none was found
    const char* errorWhy;    // its reason in a few words, null when none was found
};

// The loaders' parser: the whole file up to its end record (nothing but white space may follow it), one
// record a line. Sets the first gFwSize bytes of target (capacity bytes) to FFh and stores there every data
// byte below gFwSize at its address (types 02 and 04 set the base; a later record overwrites an earlier
// one). stats and marks may be null; marks holds a bit a byte of the image (MarkedByte), set where a record
// stored the byte: (gFwSize + 7) / 8 bytes. 0 or -1 (reported).
int ParseHexFile(const char* name, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks);
// The same parser on an open stream (the caller keeps and closes it).
int ParseHexStream(FILE* f, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks);

// A record stored image byte i (marks as ParseHexFile sets them).
inline bool MarkedByte(const uint8_t* marks, uint32_t i) { return (marks[i >> 3] >> (i & 7)) & 1; }

// Value of a hexadecimal digit, -1 for any other character.
int HexDigit(unsigned char c);
