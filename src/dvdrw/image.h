// SPDX-License-Identifier: MIT
// Rewritable-drive firmware images: names, loading, header checks, and the drive-against-image checks.
#pragma once
#include <cstdint>

#include "base/records.h"   // fNrmlVer, set here
#include "base/runstate.h"  // gOemId, set here

// Header offsets of a rewritable-drive image.
enum : uint32_t {
    kImgIdent = 0x60,    // 24: vendor and product identification
    kImgVer = 0x90,      // 5: revision X.YZ plus one character
    kImgHwId = 0xB0,     // 8: hardware identification
    kImgKrnlOem = 0xD0,  // 8: kernel OEM mark, always "GENERAL "
    kImgNrmlOem = 0xF0,  // 8: normal OEM mark
    kImgKind = 0x110,    // 1: 'K' kernel, 'N' or 'P' normal
    kImgDate = 0x130,    // 8: yy/mm/dd (or the month-name form)
    kImgKrnlRev = 0x150,  // 4: kernel revision (kernel images)
    kImgHeaderEnd = 0x154,
};
constexpr uint32_t kKernelPartSize = 0x20000;

extern uint32_t gFileDate;  // date of the image last loaded, 0xYYYYMMDD
extern uint32_t gImageLen;  // bytes of the image last loaded
extern uint32_t gNrmlFileDate;   // date of the last normal image loaded; 0 when none was

// Image file name for kind 1 (normal) or 0 (kernel: eighth character '0') into name[128].
void ImageFileName(int kind, char* name);

// Reads the whole image file of kind into the image buffer and checks it (CheckLoadedImage); -1 silently
// for a file that cannot be read or that the buffer cannot hold.
int LoadBinToBuf(int kind);
// Reads length bytes from offset of the image file to the start of the image buffer (kWholeFile: the whole
// file, as LoadBinToBuf). At offset 0 the header is checked and gFwSize taken from the file's size. 0, or
// -1 (silently for a file that cannot be read or does not hold the part).
constexpr uint32_t kWholeFile = 0xFFFFFFFFu;
int LoadBinPart(int kind, uint32_t offset, uint32_t length);
// Reads length bytes from offset of the image file to the start of the image buffer, without any check
// of the header (the block digests prove what was read). 0, or -1 silently.
int ReadBinPart(int kind, uint32_t offset, uint32_t length);
// Real-mode rules, whose buffer never holds an image whole. The first load of kind reads the whole file
// in one open, seals every block that is sent (the kernel part of a kernel image) and checks the header in
// the sealed first block, which is left at the start of the image buffer; a later load reads the first
// block again and checks it only when it is the sealed one (else message 11 names the file). 0, -1 (not
// loaded, as LoadBinPart), kImageChanged.
constexpr int kImageChanged = -2;
int LoadSealedImage(int kind);
// The loader's checks on the header of an image file of len bytes now at the start of the image buffer
// (message, or the real-mode text, shown on refusal).
int CheckLoadedImage(int kind, uint32_t len);
int ChkFwFile();
int ChkDrvFirm();
// Compares the drive with the normal image's header: 0 go on, 1 nothing to do for this drive, other: refused.
int ChkCurFirm(int checkNormal);
// gOemId rule for the kernel OEM mark of the drive information block in gRwInfo.
uint32_t DriveOemId();

// The image's date is in the month-name form ("Luxaren " images).
bool MonthNameDate(const uint8_t* header);
// gFileDate rule for an image header in buf (yy/mm/dd, or the month-name form of "Luxaren " images).
uint32_t ImageDate(const uint8_t* header);
// gFwVer rule for the revision text at Ver.
uint16_t ImageVersion(const uint8_t* header);

void ResetImageState();
