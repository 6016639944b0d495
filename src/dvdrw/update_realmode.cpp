// Update sequence of one rewritable drive under the real-mode rules. The one 256 KiB buffer also carries
// the work data and the mode-switch block, so every block is read from the file just before it is sent;
// nobody is asked anything, and a failed block ends the run at once.
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/modeswitch.h"
#include "command/vendor.h"
#include "driver/console.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/host.h"
#include "driver/messages.h"
#include "dvdrw/image.h"
#include "dvdrw/protect.h"
#include "dvdrw/state.h"
#include <cstring>

#include "dvdrw/update.h"

namespace {

constexpr uint32_t kBlock = 0x8000;

// Into kernel mode, through the write-protect release or the plain switch. 0, or -1 for the run.
int EnterKernel() {
    if (gProtect == 1) {
        // A drive that did not let us in must not receive firmware blocks.
        return CancelProtect() == 0 ? 0 : -1;
    }
    if (MoveToKrnlModeRW(gModel) != 0) return -1;
    WaitTime(1000);
    return ChkKrnlMode() == 0 ? 0 : -1;
}

int WriteKernelPart() {
    // The kernel check compares the drive with the kernel image's header.
    if (LoadBinPart(0, 0, kBlock) != 0) {
        PrintFormatted("\nFailed to load binary kernel file.(offset = %05lxh)", 0ul);
        return -1;
    }
    if (ChkKrnlVer() != 0) return -1;
    for (uint32_t off = 0; off < kKernelPartSize; off += kBlock) {
        if (LoadBinPart(0, off, kBlock) != 0) {
            PrintFormatted("\nFailed to load binary kernel file.(offset = %05lxh)", static_cast<unsigned long>(off));
            return -1;
        }
        if (DownloadKernel(static_cast<int32_t>(off), kBlock, pText) != 0) {
            PrintFormatted("\nFailed to update. (offset = %05lxh)", static_cast<unsigned long>(off));
            return -1;
        }
    }
    WaitTime(2000);
    return 0;
}

int WriteNormalPart() {
    PrintOut("\n");
    int32_t offset = 0;
    uint32_t len = kBlock;
    while (offset < gFwSize) {
        PrintFormatted("\rProcessing %d%%          ", static_cast<int>(static_cast<int64_t>(offset) * 100 / gFwSize));
        if (static_cast<uint32_t>(gFwSize - offset) < len) len = static_cast<uint32_t>(gFwSize - offset);
        if (LoadBinPart(1, static_cast<uint32_t>(offset), len) != 0) {
            PrintFormatted("\nFailed to load binary normal file (offset=%06lxh).", static_cast<unsigned long>(offset));
            return -1;
        }
        if (DownloadNormal(offset, static_cast<uint16_t>(len), pText) != 0) {
            PrintFormatted("\nFailed to update. (offset = %06lx)", static_cast<unsigned long>(offset));
            return -1;
        }
        offset += static_cast<int32_t>(len);
    }
    if (gModel < 0x1005)
        PrintFormatted("\rProcessing 100%% --> Complete");
    else
        PrintFormatted("\rProcessing 100%% --> Data transfer complete\r\nNow Internal re-flashing...");
    return 0;
}

}  // namespace

int UpdateDvdrwRealMode() {
    // A drive whose identification failed gets no command that writes.
    if (ChkDrvFirm() != 0) return 1;
    PrintFormatted("\nChoosen F/W File : %.12s", gFwFile);
    gKernel = 0;
    if (LoadBinPart(1, 0, kBlock) != 0) {
        PrintOut("\nFailed to load binary normal file.");
        return -1;
    }
    if (ShowInq(0) != 0) return -1;
    if (ChkCurFirm(1) != 0) return 1;
    if (ChkDiscInsertion() != 0) return 1;
    if (gKernel == 0) {
        if (int r = GetDrvRgn(); r != 0) {
            ShowMsgId(71, 16);
            return r;
        }
    }
    // Every file is checked before anything is written, the kernel image included.
    if (gUpgType == 0 && gKernel == 0 && LoadBinPart(0, 0, kBlock) != 0) {
        PrintFormatted("\nFailed to load binary kernel file.(offset = %05lxh)", 0ul);
        return -1;
    }
    ShowMsgId(61, 0);
    if (gKernel == 0 && EnterKernel() != 0) return -1;
    if (gUpgType == 0 && WriteKernelPart() != 0) return -1;
    if (WriteNormalPart() != 0) return -1;
    int r = MoveToNrmlModeRW(gModel);
    if (gIEEE != -1 || (gIntel != 0 && gIf == 1))
        WaitTime(5000);
    else if (r != 0)
        WaitTime(2000);
    if (ShowInq(1) != 0) return -1;
    // A drive still reporting a kernel revision does not run the new firmware: no success.
    if (memcmp(gInq + 32, "000", 3) == 0) return -1;
    PrintOut("\nSuccess to update the firmware.");
    return 0;
}
