// SPDX-License-Identifier: MIT
// Family quirks: what a drive's model code (and for some rows its firmware version) changes in the
// update flow, one row a family, in the manner of a kernel's quirk table. The updaters and the command
// layer ask for a flag; no code elsewhere compares model codes for behaviour.
#pragma once
#include <cstdint>

enum Quirk : uint32_t {
    // Rewritable drives (model codes 1000h and up).
    kQuirkPollsStatus = 1u << 0,        // its switch into the kernel (WRITE BUFFER mode 5) is followed by status polls
    kQuirkLateInquiry = 1u << 1,        // answers INQUIRY late after the switch back: asked again after 3 s
    kQuirkKernelUnchecked = 1u << 2,    // its kernel revision is not compared with the kernel image
    kQuirkReflashesAlone = 1u << 3,     // re-flashes on its own after the switch back (no final notice)
    kQuirkCautionExempt = 1u << 4,      // below the row's version: a notice instead of the caution question
    kQuirkReadyIsNoDisc = 1u << 5,      // a ready unit is not taken for a loaded disc
    kQuirkAnyHwWithKernel = 1u << 6,    // takes another hardware revision when its kernel is rewritten too
    // Read-only drives (model codes 0 to FFFh).
    kQuirkComparesRom = 1u << 7,        // the run compares the ROM with the file first: a drive holding it is left
    kQuirkShortReflash = 1u << 8,       // its re-flash is given 10 s instead of 30 s
};

struct QuirkRow {
    int modelFrom;       // model codes modelFrom..modelTo
    int modelTo;
    uint16_t verBelow;   // 0: any version; otherwise only firmware versions below it
    uint32_t flags;
};

// The quirks of a drive of this model code running firmware version ver (every row that matches).
uint32_t Quirks(int model, uint16_t ver);
// The current drive (gModel, gVer) has the quirk.
bool HasQuirk(Quirk quirk);
