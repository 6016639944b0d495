// SPDX-License-Identifier: MIT
#include "dvdrw/state.h"

#include <cstring>

#include "base/definition.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/quirks.h"
#include "command/vendor.h"
#include "dvdrw/image.h"

int ChkDiscInsertion() {
    // The register-level layer fails a command whose deadline is 0 ticks before its packet goes out, so
    // under the real-mode rules the disc is stopped under the deadline in force.
    if (RealMode())
        StartStopUnit(gDevId, 0, 0, 0, 0);
    else
        DiscStop();
    for (int attentions = 0;; ++attentions) {
        if (TestUnitReady(gDevId) == 0) {
            if (HasQuirk(kQuirkReadyIsNoDisc)) return 0;
            ShowMsgId(5, 17);
            return -1;
        }
        if (GetErrInfo() != 0) {
            ShowMsgId(8, 0);
            return -1;
        }
        uint32_t key = (gErr >> 16) & 0xFF, asc = (gErr >> 8) & 0xFF, ascq = gErr & 0xFF;
        if (key == 0x02 && asc == 0x3A) return 0;
        if (key == 0x02 && asc == 0x04 && ascq == 0x02) return 0;
        if (key == 0x02 && asc == 0x04 && ascq == 0x01) {
            ShowMsgId(6, 0);
            return -1;
        }
        if (key == 0x06 && attentions < kMaxUnitAttentions) continue;
        if (gErr == 0 && gIntel != 0) return 0;
        ShowMsgId(7, 0, RmText::kUnknownSense, static_cast<unsigned>(key), static_cast<unsigned>(asc),
                  static_cast<unsigned>(ascq));
        return -1;
    }
}

namespace {

// INQUIRY of the checks: the real-mode rules use the entry that carries gTimeout and print their own text.
int CheckInquiry(int win32Message) {
    int st = RealMode() ? InqCmd(gDevId, gInq) : Inquiry(gDevId, gInq);
    if (st == 0) return 0;
    ShowMsgId(win32Message, 0, RmText::kInquiryFailed);
    return -1;
}

}  // namespace

int ChkKrnlMode() {
    if (CheckInquiry(62) != 0) return -1;
    if (memcmp(gInq + 32, "000", 3) == 0 && memcmp(gInq + 8, "KALMORE DVD-RW  KRW-", 20) == 0) {
        gKernel = 1;
        return 0;
    }
    gKernel = 0;
    return -1;
}

int ChkKrnlVer() {
    if (CheckInquiry(9) != 0) return -1;
    if (HasQuirk(kQuirkKernelUnchecked)) return 0;
    if (memcmp(gInq + 32, pText + kImgKrnlRev, 4) == 0 && memcmp(gInq + 37, pText + kImgDate, 8) == 0) {
        ShowMsgId(10, 0);
        return 1;
    }
    return 0;
}
