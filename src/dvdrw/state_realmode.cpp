// Drive state checks under the real-mode rules. The register-level layer keeps no sense data of a failed
// command, so the checks ask the drive for it (REQUEST SENSE) themselves; their failures print fixed texts.
#include <cstring>

#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "driver/console.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/messages.h"
#include "dvdrw/image.h"
#include "dvdrw/state.h"

namespace {

// Fetches the sense data of the command that just failed into gSns and builds gErr from it.
int SenseOfLastCommand() {
    int st = RequestSense(gDevId, gSns);
    if (st != 0) return st;
    gErr = static_cast<uint32_t>(gSns[2]) << 16 | static_cast<uint32_t>(gSns[12]) << 8 | gSns[13];
    return 0;
}

}  // namespace

int ChkDiscInsertionRealMode() {
    // The register-level layer fails a command whose deadline is 0 ticks before its packet is sent, so
    // the disc is stopped under the deadline in force (DiscStop would leave the time to an executor
    // default that this layer does not have), and so are the questions that follow.
    StartStopUnit(gDevId, 0, 0, 0, 0);
    for (int attentions = 0;; ++attentions) {
        if (TestUnitReady(gDevId) == 0) {
            if (gModel == 0x1041) return 0;
            ShowMsgId(5, 17);
            return -1;
        }
        if (SenseOfLastCommand() != 0) {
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
        PrintFormatted("\nError : Unknown Error is occurred. %02x - %02x - %02x", static_cast<unsigned>(key),
                       static_cast<unsigned>(asc), static_cast<unsigned>(ascq));
        return -1;
    }
}

int ChkKrnlModeRealMode() {
    if (InqCmd(gDevId, gInq) != 0) {
        PrintOut("\nInquiry command was failed.");
        return -1;
    }
    if (memcmp(gInq + 32, "000", 3) == 0 && memcmp(gInq + 8, "KALMORE DVD-RW  KRW-", 20) == 0) {
        gKernel = 1;
        return 0;
    }
    gKernel = 0;
    return -1;
}

int ChkKrnlVerRealMode() {
    if (InqCmd(gDevId, gInq) != 0) {
        PrintOut("\nInquiry command was failed.");
        return -1;
    }
    if (gModel == 0x1003) return 0;
    // The kernel image's header is at the start of the image buffer.
    if (memcmp(gInq + 32, pText + kImgKrnlRev, 4) == 0 && memcmp(gInq + 37, pText + kImgDate, 8) == 0) {
        ShowMsgId(10, 0);
        return 1;
    }
    return 0;
}
