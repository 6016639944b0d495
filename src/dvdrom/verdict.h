// The verdict on a read-only drive before anything is written: what its checks found, in the order the
// update takes them, decides whether it goes on. The update and the listing both ask here.
#pragma once
#include <cstdint>

#include "command/decision.h"

// The check that decided (kNone: none stopped the drive).
enum class RomCheck : uint8_t { kNone, kIdent, kHexFile, kInquiry, kPatch, kCurrent, kRomHolds };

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
