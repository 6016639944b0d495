// SPDX-License-Identifier: MIT
#include "command/quirks.h"

#include "base/definition.h"
#include "command/ident.h"

namespace {

constexpr int kAnyAbove = 0x7FFFFFFF;

constexpr QuirkRow kQuirks[] = {
    {0x0000, 0x0007, 0, kQuirkComparesRom},
    {0x0009, 0x0009, 0, kQuirkShortReflash},
    {0x000B, 0x000B, 0, kQuirkShortReflash},
    {0x1003, 0x1003, 0, kQuirkPollsStatus | kQuirkLateInquiry | kQuirkKernelUnchecked},
    {0x1005, kAnyAbove, 0, kQuirkReflashesAlone},
    {0x1006, 0x1006, 0x0023, kQuirkCautionExempt},
    {0x1040, 0x104F, 0, kQuirkAnyHwWithKernel},
    {0x1041, 0x1041, 0, kQuirkReadyIsNoDisc},
};

}  // namespace

uint32_t Quirks(int model, uint16_t ver) {
    uint32_t flags = 0;
    for (const QuirkRow& r : kQuirks)
        if (model >= r.modelFrom && model <= r.modelTo && (r.verBelow == 0 || ver < r.verBelow)) flags |= r.flags;
    return flags;
}

bool HasQuirk(Quirk quirk) { return (Quirks(gModel, gVer) & quirk) != 0; }
