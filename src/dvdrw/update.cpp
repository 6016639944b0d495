#include "dvdrw/update.h"

#include <cstring>

#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/modeswitch.h"
#include "command/vendor.h"
#include "driver/console.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/host.h"
#include "driver/messages.h"
#include "driver/variant.h"
#include "dvdrw/image.h"
#include "dvdrw/protect.h"
#include "dvdrw/state.h"

namespace {

constexpr uint16_t kBlock = 0x8000;

enum class Step { kDone, kRetry };

bool IntelOnAspi() { return gIntel != 0 && gIf == 1; }

// Into kernel mode, directly or through the write-protect release. Returns 0 or the run's result.
int EnterKernel() {
    if (gProtect == 1) {
        // A drive that did not let us in must not receive firmware blocks.
        if (CancelProtect() != 0) return -1;
        if (LoadBinToBuf(1) != 0) {
            ShowMsgId(11, 0);
            return -1;
        }
        return 0;
    }
    if (MoveToKrnlModeRW(gModel) != 0) return -1;
    WaitTime(1000);
    if (ChkKrnlMode() != 0) return -1;
    return 0;
}

int WriteKernelPart() {
    if (LoadBinToBuf(0) != 0) {
        ShowMsgId(72, 0);
        return -1;
    }
    if (ChkKrnlVer() != 0) return -1;
    for (uint32_t off = 0; off < kKernelPartSize; off += kBlock) {
        if (DownloadKernel(static_cast<int32_t>(off), kBlock, pText + off) != 0) {
            ShowMsgId(41, 16);
            return -1;
        }
    }
    WaitTime(2000);
    if (LoadBinToBuf(1) != 0) {
        ShowMsgId(11, 0);
        return -1;
    }
    return 0;
}

// Prints a progress text that is kept in format form (a doubled percent sign stands for one).
void PrintProgressText(const char* fmt) {
    FormatOut("%s", fmt);
    char* out = gOutStr;
    for (const char* in = gOutStr; *in; ++in) {
        *out++ = *in;
        if (in[0] == '%' && in[1] == '%') ++in;
    }
    *out = '\0';
    PrintOut(gOutStr);
}

void PrintFinalLine() {
    bool ja = gCdPage == 932;
    if (gModel < 0x1005) {
        PrintProgressText(ja ? JaProgressComplete() : "\rProcessing 100%% --> Complete");
        ShowMsgId(44, 0);
    } else {
        PrintProgressText(ja ? JaProgressReflash()
                             : "\rProcessing 100%% --> Data transfer complete\r\nNow internal re-flashing...");
    }
}

// Sends the normal image in 32 KiB blocks; false when a block failed (message 42 shown).
bool WriteNormalPart() {
    PrintOut("\n");
    int32_t offset = 0;
    uint16_t len = kBlock;
    while (offset < gFwSize) {
        if (IntelOnAspi() && offset == gFwSize - len) {
            PrintFormatted("\rProcessing 100%%");
            ShowMsgId(44, 0);
        } else {
            PrintFormatted("\rProcessing %d%%", static_cast<int>(offset * 100 / gFwSize));
        }
        if (gFwSize - offset < len) len = static_cast<uint16_t>(gFwSize - offset);
        if (DownloadNormal(offset, len, pText + offset) != 0) {
            ShowMsgId(42, 16);
            return false;
        }
        offset += len;
    }
    if (!IntelOnAspi()) PrintFinalLine();
    return true;
}

// One attempt; result through *result when the attempt ends the call.
Step Attempt(int* result) {
    gKernel = 0;
    if (LoadBinToBuf(1) != 0) {
        ShowMsgId(11, 16);
        *result = -1;
        return Step::kDone;
    }
    if (ShowInq(0) != 0) {
        *result = -1;
        return Step::kDone;
    }
    if (ChkCurFirm(1) != 0) {
        *result = 1;
        return Step::kDone;
    }
    if (gCaution != 0) {
        if (gModel == 0x1006 && gVer < 0x0023) {
            ShowMsgId(70, 17);
        } else if (ShowMsgId(46, 2) != 6) {
            // Only an explicit Yes lets the update go on.
            ShowMsgId(33, 18);
            *result = 1;
            return Step::kDone;
        }
    }
    if (ChkDiscInsertion() != 0) {
        *result = 1;
        return Step::kDone;
    }
    if (gKernel == 0) {
        if (int r = GetDrvRgn(); r != 0) {
            ShowMsgId(71, 16);
            *result = r;
            return Step::kDone;
        }
    }
    if (gAllAuto == 0 && ShowMsgId(82, 2) != 6) {
        *result = 7;
        return Step::kDone;
    }
    // Every file is checked before anything is written: a kernel image that would be refused after the
    // switch into kernel mode is refused while the drive still runs its firmware.
    if (gUpgType == 0 && gKernel == 0) {
        if (LoadBinToBuf(0) != 0) {
            ShowMsgId(72, 0);
            *result = -1;
            return Step::kDone;
        }
        if (LoadBinToBuf(1) != 0) {
            ShowMsgId(11, 0);
            *result = -1;
            return Step::kDone;
        }
    }
    ShowMsgId(61, 0);
    if (gKernel == 0) {
        if (int r = EnterKernel(); r != 0) {
            *result = r;
            return Step::kDone;
        }
    }
    if (gUpgType == 0) {
        if (int r = WriteKernelPart(); r != 0) {
            *result = r;
            return Step::kDone;
        }
    }
    bool transferred = WriteNormalPart();
    if (transferred) {
        int r = MoveToNrmlModeRW(gModel);
        if (gIEEE != -1 || IntelOnAspi())
            WaitTime(5000);
        else if (r != 0)
            WaitTime(2000);
    }
    if (ShowInq(1) != 0) {
        *result = -1;
        return Step::kDone;
    }
    if (memcmp(gInq + 32, "000", 3) != 0) {
        // The drive runs normal firmware again; only a complete transfer is a success.
        if (transferred) {
            ShowMsgId(12, 0);
            *result = 0;
        } else {
            *result = -1;
        }
        return Step::kDone;
    }
    if (IntelOnAspi()) {
        MoveToNrmlModeRW(gModel);
        WaitTime(5000);
    }
    if (ShowMsgId(47, 2) == 6) return Step::kRetry;
    *result = -1;
    return Step::kDone;
}

}  // namespace

int UpdateDvdrw() {
    if (RealMode()) return UpdateDvdrwRealMode();
    // A drive whose identification failed gets no command that writes.
    if (ChkDrvFirm() != 0) return 1;
    int result = -1;
    while (Attempt(&result) == Step::kRetry) {
    }
    return result;
}
