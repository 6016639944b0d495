// SPDX-License-Identifier: MIT
// The verdict on a read-only drive before anything is written: what its checks found, in the order the
// update takes them, decides whether it goes on. The update and the listing both ask here.
#pragma once
#include <cstdint>

#include "command/decision.h"

// The check that decided (kNone: none stopped the drive).
enum class RomCheck : uint8_t { kNone, kIdent, kHexFile, kInquiry, kPatchRegion, kPatch, kCurrent, kRomHolds };

// What the checks found; a check not made (yet) counts as passed.
struct RomFacts {
    int ident = 0;          // identification from INQUIRY and the ROM: 0 or its failure
    int hexFile = 0;        // the HEX file loaded (and sealed): 0, or -1 when it could not be used
    int inquiry = 0;        // the revision display before the update: 0 or its failure
    int patch = 0;          // the patch file, when the drive needs it: 0 or its failure
    int current = 0;        // the current-firmware check: -1 refused, 0 older, 1 already current
    bool romHolds = false;  // the ROM compare found the file's image already in the ROM
};

struct RomVerdict {
    Decision decision;
    RomCheck by;
    int result;         // what the update of this drive returns when it goes no further
    bool needsPatch;    // the drive takes the patch file before the image (the Win32 rules only)
    bool comparesRom;   // the family compares its ROM with the file before and after the write
};

// The verdict on the current drive from what its checks found.
RomVerdict JudgeDvdrom(const RomFacts& facts);

// The transfer sends 32 KiB blocks from offset 0 while the offset is below size - 1000h, then the last
// 1000h bytes of the image and the 16 after it (the host tag and what follows it). The end of what it
// sends, for an image of size bytes (at least 1000h).
uint32_t RomTransferEnd(uint32_t size);
// True when an image of size bytes goes out with no byte past it but those 16: the last 32 KiB block ends
// inside the final block, so size lies from 10h below a multiple of 8000h to 1000h above it (1000h to
// 200000h).
bool RomSizeSendsOnlyTheImage(uint32_t size);

// The patch block the drive at the patched revision takes: image offsets 20000h..20FFFh. The second
// load of the HEX file before the transfer rebuilds the whole image from the file alone, so the patch
// reaches the drive only from where the image ends: as the 16 bytes after an image of exactly 20000h
// bytes (the host tag over its first four). With any other size the drive would get no patch and turn
// the re-flash down after the switch into its update mode.
constexpr uint32_t kPatchRegionAt = 0x20000, kPatchRegionLen = 0x1000;
bool PatchReachesDrive(uint32_t size);
// Why a drive that needs the patch cannot be updated with an image of size bytes (under the real-mode
// rules, which have no patch file, never); nullptr when it can.
const char* PatchRegionWhy(uint32_t size);
