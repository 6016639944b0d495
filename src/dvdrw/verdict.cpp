// SPDX-License-Identifier: MIT
#include "dvdrw/verdict.h"

#include "base/definition.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/quirks.h"
#include "dvdrw/update.h"

Caution CautionFor() {
    // Nobody is asked anything under the real-mode rules.
    if (gCaution == 0 || RealMode()) return Caution::kNone;
    return HasQuirk(kQuirkCautionExempt) ? Caution::kNotice : Caution::kAsk;
}

RwVerdict JudgeDvdrw(const RwFacts& f) {
    RwVerdict v{Decision::kGo, RwCheck::kNone, 0, -1, 0, CautionFor(), gUpgType == 0, gKernel != 0};
    auto ends = [&v](Decision d, RwCheck by, int result, int message, int flags) {
        v.decision = d;
        v.by = by;
        v.result = result;
        v.message = message;
        v.messageFlags = flags;
        return v;
    };
    if (f.inquiry != 0) return ends(Decision::kRefused, RwCheck::kInquiry, -1, -1, 0);
    if (f.current == 1) return ends(Decision::kCurrent, RwCheck::kCurrent, 1, -1, 0);
    if (f.current != 0) return ends(Decision::kRefused, RwCheck::kCurrent, 1, -1, 0);
    // Only an explicit Yes lets the update go on.
    if (v.caution == Caution::kAsk && f.cautionAnswer != kBoxYes)
        return ends(Decision::kDeclined, RwCheck::kCaution, 1, kMsgCanceled, 18);
    if (f.disc != 0) return ends(Decision::kRefused, RwCheck::kDisc, 1, -1, 0);
    if (!v.inKernel && f.region != 0) return ends(Decision::kRefused, RwCheck::kRegion, f.region, kMsgRegion, 16);
    if (f.confirmAnswer != kBoxYes) return ends(Decision::kDeclined, RwCheck::kConfirm, kRwDeclined, -1, 0);
    return v;
}
