#include "dvdrom/verdict.h"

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
    if (v.needsPatch && f.patch != 0) return ends(Decision::kRefused, RomCheck::kPatch, -1);
    if (f.current == 1) return ends(Decision::kCurrent, RomCheck::kCurrent, 1);
    if (f.current != 0) return ends(Decision::kRefused, RomCheck::kCurrent, f.current);
    if (v.comparesRom && f.romHolds) return ends(Decision::kCurrent, RomCheck::kRomHolds, 1);
    return v;
}
