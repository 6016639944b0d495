// SPDX-License-Identifier: MIT
#include "dvdrom/verdict.h"

#include "base/definition.h"
#include "base/variant.h"
#include "command/ident.h"
#include "command/quirks.h"

RomVerdict JudgeDvdrom(const RomFacts& f) {
    RomVerdict v{Decision::kGo, RomCheck::kNone, 0, gPatch == 1 && !RealMode(), HasQuirk(kQuirkComparesRom)};
    auto ends = [&v](Decision d, RomCheck by, int result) {
        v.decision = d;
        v.by = by;
        v.result = result;
        return v;
    };
    // A drive whose identification failed gets no command that writes.
    if (f.ident != 0) return ends(Decision::kRefused, RomCheck::kIdent, 1);
    if (f.hexFile != 0) return ends(Decision::kRefused, RomCheck::kHexFile, -1);
    if (f.inquiry != 0) return ends(Decision::kRefused, RomCheck::kInquiry, -1);
    // Before the patch file is even read: a drive that needs the patch and would not get it stops here
    // (the real-mode rules have no patch file at all).
    if (gPatch == 1 && PatchRegionWhy(static_cast<uint32_t>(gFwSize)))
        return ends(Decision::kRefused, RomCheck::kPatchRegion, -1);
    if (v.needsPatch && f.patch != 0) return ends(Decision::kRefused, RomCheck::kPatch, -1);
    if (f.current == 1) return ends(Decision::kCurrent, RomCheck::kCurrent, 1);
    if (f.current != 0) return ends(Decision::kRefused, RomCheck::kCurrent, f.current);
    if (v.comparesRom && f.romHolds) return ends(Decision::kCurrent, RomCheck::kRomHolds, 1);
    return v;
}

uint32_t RomTransferEnd(uint32_t size) {
    constexpr uint32_t kBlock = 0x8000, kTail = 0x1000, kAfter = 0x10;
    // The block at 0 always goes; then one more for each 32 KiB line still below the final block's start.
    const uint32_t last = size > kTail ? size - kTail : 0;
    const uint32_t blocks = last == 0 ? 1 : (last - 1) / kBlock + 1;
    const uint32_t end = blocks * kBlock;
    return end > size + kAfter ? end : size + kAfter;
}

bool RomSizeSendsOnlyTheImage(uint32_t size) {
    return size >= 0x1000 && size <= 0x200000 && RomTransferEnd(size) == size + 0x10;
}

bool PatchReachesDrive(uint32_t size) { return size == kPatchRegionAt; }

const char* PatchRegionWhy(uint32_t size) {
    if (RealMode()) return "the register-level build sends no patch file: the drive would stay in its update mode";
    if (PatchReachesDrive(size)) return nullptr;
    return size > kPatchRegionAt
               ? "the entry's image reaches into the patch block at 20000h, which the second load of the HEX file "
                 "replaces: the drive would get no patch and stay in its update mode"
               : "the entry's image ends before the patch block at 20000h, so the transfer carries none of it: "
                 "the drive would get no patch and stay in its update mode";
}
