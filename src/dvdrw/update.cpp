// SPDX-License-Identifier: MIT
#include "dvdrw/update.h"

#include <cstring>

#include "base/console.h"
#include "base/definition.h"
#include "base/frozen.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/modeswitch.h"
#include "command/quirks.h"
#include "command/vendor.h"
#include "dvdrw/image.h"
#include "dvdrw/protect.h"
#include "dvdrw/state.h"
#include "dvdrw/verdict.h"

namespace {

constexpr uint32_t kBlock = 0x8000;

enum class Step { kDone, kRetry };

bool IntelOnAspi() { return gIntel != 0 && gIf == 1; }

constexpr int kChanged = -2;  // the file no longer holds the bytes that passed the checks (reported)

// The bytes of an image kind that are ever sent: the normal image whole, the kernel part of the kernel image.
uint32_t SentSize(int kind) { return kind == 0 ? kKernelPartSize : static_cast<uint32_t>(gFwSize); }

// Message 11 names the file that changed.
void ReportChanged(int kind) {
    char name[128];
    ImageFileName(kind, name);
    SetMessageFile(name);
    ShowMsgId(11, 0);
    SetMessageFile(nullptr);
}

// What the sealed normal image says of itself: the drive runs it when it reports these.
struct Sealed {
    char rev[4];
    char date[8];
};
Sealed gSealed;

void KeepSealed() {
    memcpy(gSealed.rev, pText + kImgVer, 4);
    memcpy(gSealed.date, pText + kImgDate, 8);
}

// The drive runs the sealed image: normal mode, the image's revision and the image's date, as it reports them.
bool RunsImage() {
    return !CurrentInquiry().KernelMode() && memcmp(gInq + 32, gSealed.rev, 4) == 0 &&
           memcmp(gInq + 37, gSealed.date, 8) == 0;
}

// A drive back in normal mode may go on reporting its old firmware for a while: it is asked again once a
// second, for as long as a re-flash may still take (180 s), before the update counts as failed and a
// second transfer may be offered. True when it then reports the image; false when it does not in time,
// or reports its kernel.
bool AwaitImage() {
    constexpr int kAsks = 180;
    for (int i = 0; i < kAsks; ++i) {
        WaitTime(1000);
        if (Inquiry(gDevId, gInq) != 0) continue;
        if (CurrentInquiry().KernelMode()) return false;
        if (RunsImage()) return true;
    }
    return false;
}

// An image held for the run (HoldLoadedImage) is read from nowhere: its header block is taken into the
// image buffer, checked as a load of its file would be and proven against its seal; each block is sent
// from the held bytes once proven.
int LoadHeldHeader(int kind, const uint8_t* held, uint32_t fileSize) {
    uint32_t size = FrozenSize(kind);
    uint32_t len = size < kBlock ? size : kBlock;
    if (!pText || len > gTextSize) return -1;
    memcpy(pText, held, len);
    gFileDate = 0;
    if (CheckLoadedImage(kind, fileSize) != 0) return -1;
    if (size != SentSize(kind) || !FrozenBlockIntact(kind, 0, pText, len)) {
        ReportChanged(kind);
        return kChanged;
    }
    return 0;
}

// Where the image of kind is read. The Win32 rules hold the whole image in the buffer; the real-mode
// buffer (256 KiB, which also carries the work data and the mode-switch block) never does, so there the
// first load reads the whole file once to seal it (LoadSealedImage) and every block is read from the file
// again just before it is sent. The first accepted load of each image seals its blocks; a later load must
// give the sealed bytes. 0, -1 (not loaded: the caller reports), kChanged.
int LoadImageHeader(int kind) {
    if (RealMode()) {
        const bool first = !Frozen(kind);
        int r = LoadSealedImage(kind);
        if (r == kImageChanged) return kChanged;
        if (r == 0 && first && kind == 1) KeepSealed();
        return r;
    }
    char name[128];
    ImageFileName(kind, name);
    uint32_t fileSize = 0;
    if (const uint8_t* held = HeldImage(kind, name, &fileSize)) return LoadHeldHeader(kind, held, fileSize);
    if (LoadBinToBuf(kind) != 0) return -1;
    if (!Frozen(kind)) {
        if (!FreezeImage(kind, pText, SentSize(kind))) return -1;
        if (kind == 1) KeepSealed();
        return 0;
    }
    if (FrozenSize(kind) != SentSize(kind) || !FrozenRangeIntact(kind, pText, 0, SentSize(kind))) {
        ReportChanged(kind);
        return kChanged;
    }
    return 0;
}

// The block at offset of the image of kind, ready to send and proven to be what the file held when it
// was checked; nullptr when it could not be read (*changed: it is not the sealed block, reported).
uint8_t* ImageBlock(int kind, uint32_t offset, uint32_t length, bool* changed) {
    *changed = false;
    uint8_t* block = pText + offset;
    if (RealMode()) {
        if (ReadBinPart(kind, offset, length) != 0) return nullptr;
        block = pText;
    } else {
        char name[128];
        ImageFileName(kind, name);
        // Sent from where it is held: the drive's buffer is only ever read from.
        if (const uint8_t* held = HeldImage(kind, name, nullptr)) block = const_cast<uint8_t*>(held) + offset;
    }
    if (!FrozenBlockIntact(kind, offset, block, length)) {
        ReportChanged(kind);
        *changed = true;
        return nullptr;
    }
    return block;
}

// After a step that used the buffer for something else, the whole normal image is read again (the
// real-mode rules read it block by block anyway).
int RestoreNormalImage() {
    if (RealMode()) return 0;
    int r = LoadImageHeader(1);
    if (r == -1) ShowMsgId(11, 0);
    return r == 0 ? 0 : -1;
}

// Into kernel mode, directly or through the write-protect release. Returns 0 or the run's result.
int EnterKernel() {
    if (gProtect == 1) {
        // A drive that did not let us in must not receive firmware blocks.
        if (CancelProtect() != 0) return -1;
        return RestoreNormalImage();
    }
    if (MoveToKrnlModeRW(gModel) != 0) return -1;
    WaitTime(1000);
    if (ChkKrnlMode() != 0) return -1;
    return 0;
}

int WriteKernelPart() {
    // The kernel check compares the drive with the kernel image's header.
    if (int r = LoadImageHeader(0); r != 0) {
        if (r == -1) ShowMsgId(72, 0, RmText::kLoadKernelAt, 0ul);
        return -1;
    }
    int current = ChkKrnlVer();
    if (current < 0) return -1;
    // A kernel that is already the image's is not written again; the normal part follows as usual.
    if (current == 1) return RestoreNormalImage();
    for (uint32_t off = 0; off < kKernelPartSize; off += kBlock) {
        bool changed;
        uint8_t* block = ImageBlock(0, off, kBlock, &changed);
        if (!block) {
            if (!changed) ShowRmText(RmText::kLoadKernelAt, static_cast<unsigned long>(off));
            return -1;
        }
        if (DownloadKernel(static_cast<int32_t>(off), kBlock, block) != 0) {
            ShowMsgId(41, 16, RmText::kUpdateKernelAt, static_cast<unsigned long>(off));
            return -1;
        }
    }
    WaitTime(2000);
    return RestoreNormalImage();
}

enum class Sent { kAll, kFailed, kNotSealed };

// Sends the normal image in 32 KiB blocks (reported when a block failed or is not the sealed one).
Sent WriteNormalPart() {
    PrintOut("\n");
    int32_t offset = 0;
    uint32_t len = kBlock;
    // With Intel's driver on ASPI the final line comes before the last block.
    bool finalFirst = !RealMode() && IntelOnAspi();
    while (offset < gFwSize) {
        if (finalFirst && offset == gFwSize - static_cast<int32_t>(len)) {
            ShowProgress(100);
            ShowMsgId(44, 0);
        } else {
            ShowProgress(static_cast<int>(static_cast<int64_t>(offset) * 100 / gFwSize));
        }
        if (static_cast<uint32_t>(gFwSize - offset) < len) len = static_cast<uint32_t>(gFwSize - offset);
        bool changed;
        uint8_t* block = ImageBlock(1, static_cast<uint32_t>(offset), len, &changed);
        if (!block) {
            if (changed) return Sent::kNotSealed;
            ShowRmText(RmText::kLoadNormalAt, static_cast<unsigned long>(offset));
            return Sent::kFailed;
        }
        if (DownloadNormal(offset, static_cast<uint16_t>(len), block) != 0) {
            ShowMsgId(42, 16, RmText::kUpdateNormalAt, static_cast<unsigned long>(offset));
            return Sent::kFailed;
        }
        offset += static_cast<int32_t>(len);
    }
    if (!finalFirst) {
        // Drives from 1005h on re-flash on their own after the switch back.
        bool reflashes = HasQuirk(kQuirkReflashesAlone);
        ShowProgressDone(reflashes);
        if (!reflashes) ShowMsgId(44, 0, RmText::kNothing);
    }
    return Sent::kAll;
}

// One attempt; result through *result when the attempt ends the call.
Step Attempt(int* result) {
    gKernel = 0;
    if (int r = LoadImageHeader(1); r != 0) {
        if (r == -1) ShowMsgId(11, 16, RmText::kLoadNormal);
        *result = -1;
        return Step::kDone;
    }
    // Each check's finding goes to the verdict, which says whether the drive goes on.
    RwFacts facts;
    RwVerdict v{};
    auto ended = [&facts, &v, result] {
        v = JudgeDvdrw(facts);
        if (v.decision == Decision::kGo) return false;
        if (v.message >= 0) ShowMsgId(v.message, v.messageFlags);
        *result = v.result;
        return true;
    };
    facts.inquiry = ShowInq(0);
    if (ended()) return Step::kDone;
    facts.current = ChkCurFirm(1);
    if (ended()) return Step::kDone;
    if (v.caution == Caution::kNotice)
        ShowMsgId(kMsgPowerOff, 17);
    else if (v.caution == Caution::kAsk)
        facts.cautionAnswer = ShowMsgId(kMsgCaution, 2);
    if (ended()) return Step::kDone;
    facts.disc = ChkDiscInsertion();
    if (ended()) return Step::kDone;
    if (!v.inKernel) {
        facts.region = GetDrvRgn();
        if (ended()) return Step::kDone;
    }
    if (gAllAuto == 0 && !RealMode()) facts.confirmAnswer = ShowMsgId(kMsgConfirm, 2);
    if (ended()) return Step::kDone;
    // Every file is checked before anything is written: a kernel image that would be refused after the
    // switch into kernel mode is refused while the drive still runs its firmware.
    if (v.kernelFirst && !v.inKernel) {
        if (int r = LoadImageHeader(0); r != 0) {
            if (r == -1) ShowMsgId(72, 0, RmText::kLoadKernelAt, 0ul);
            *result = -1;
            return Step::kDone;
        }
        if (RestoreNormalImage() != 0) {
            *result = -1;
            return Step::kDone;
        }
    }
    ShowMsgId(61, 0);
    if (!v.inKernel) {
        if (int r = EnterKernel(); r != 0) {
            *result = r;
            return Step::kDone;
        }
    }
    if (v.kernelFirst) {
        if (int r = WriteKernelPart(); r != 0) {
            *result = r;
            return Step::kDone;
        }
    }
    Sent sent = WriteNormalPart();
    // A block that is not what the file held when it was checked ends the drive with nothing more sent.
    if (sent == Sent::kNotSealed) {
        *result = -1;
        return Step::kDone;
    }
    bool transferred = sent == Sent::kAll;
    // Under the real-mode rules a failed block ends the run at once.
    if (!transferred && RealMode()) {
        *result = -1;
        return Step::kDone;
    }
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
    if (!CurrentInquiry().KernelMode()) {
        // The drive runs normal firmware again. Only a complete transfer is a success, and only when the
        // drive reports the revision and the date of the image sent (a drive or bridge may answer blocks
        // it never took); otherwise the update has failed as if the drive had stayed in its kernel.
        if (!transferred) {
            *result = -1;
            return Step::kDone;
        }
        bool runs = RunsImage();
        if (!runs && AwaitImage()) {
            // The line shows what the drive runs now.
            if (ShowInq(1) != 0) {
                *result = -1;
                return Step::kDone;
            }
            runs = RunsImage();
        }
        if (runs) {
            ShowMsgId(kMsgUpdated, 0);
            *result = 0;
            return Step::kDone;
        }
    }
    // A drive still reporting a kernel revision, or the old one, does not run the new firmware; the
    // real-mode rules offer no retry.
    if (RealMode()) {
        *result = -1;
        return Step::kDone;
    }
    if (IntelOnAspi()) {
        MoveToNrmlModeRW(gModel);
        WaitTime(5000);
    }
    if (ShowMsgId(kMsgRetry, 2) == kBoxYes) return Step::kRetry;
    *result = -1;
    return Step::kDone;
}

}  // namespace

int UpdateDvdrw() {
    // A drive whose identification failed gets no command that writes.
    if (ChkDrvFirm() != 0) return 1;
    ShowRmText(RmText::kChosenFile, gFwFile);
    // Each drive's first accepted load seals its images afresh; an image held for the run stays sealed.
    for (int kind = 0; kind < kFrozenSlots; ++kind) {
        char name[128];
        if (kind != kFrozenHex) ImageFileName(kind, name);
        if (kind == kFrozenHex || !HeldImage(kind, name, nullptr)) ThawImages(kind);
    }
    int result = -1;
    while (Attempt(&result) == Step::kRetry) {
    }
    return result;
}

bool HoldLoadedImage(int kind, uint8_t* room, uint32_t roomSize) {
    uint32_t size = SentSize(kind);
    if (!pText || size == 0 || size > roomSize || size > gTextSize || gImageLen < size) return false;
    memcpy(room, pText, size);
    char name[128];
    ImageFileName(kind, name);
    if (!HoldImage(kind, name, room, size, gImageLen)) return false;
    if (kind == 1) KeepSealed();
    return true;
}
