// SPDX-License-Identifier: MIT
#include "dvdrom/update.h"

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
#include "command/quirks.h"
#include "command/vendor.h"
#include "dvdrom/hex.h"
#include "dvdrom/verdict.h"

const uint8_t gModelCode9[16] = {'K', 'A', 'L', 'M', 'O', 'R', 'E', '-', 'D', 'V', 'D', 'R', 'O', 'M', '0', '9'};
const uint8_t gModelCode11[16] = {'K', 'A', 'L', 'M', 'O', 'R', 'E', '-', 'D', 'V', 'D', 'R', 'O', 'M', '1', '1'};
const uint8_t gModelCodeAlt[16] = {'K', 'A', 'L', 'M', 'O', 'R', 'E', '-', 'D', 'V', 'D', 'R', 'O', 'M', 'A', 'L'};
const uint8_t gCpuCode[16] = {'K', 'L', 'M', '-', 'C', 'P', 'U', '-', 'V', '8', '5', '0', 'E', '/', '1', '6'};

uint8_t gRomModel[16];
uint8_t gRomCpu[16];

namespace {

constexpr uint32_t kRomBlock = 0x8000;
constexpr uint32_t kVerifyLength = 0x20000;
constexpr uint16_t kFinalBlock = 0x1010;

// What each model code's identification must say, in the drive ROM and in the image.
struct ModelRow {
    const uint8_t* romModel;  // expected in the drive ROM, 16 bytes
    const uint8_t* romCpu;    // expected in the drive ROM
    size_t romCpuLen;
    ImageIdAt img;
    const uint8_t* imgModel;  // expected in the image
    const uint8_t* imgCpu;
};

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Stops at the end of the array as well as at a NUL, so gRefCpu may fill its array without a
// terminator.
size_t CpuTextLen() {
    size_t n = 0;
    while (n < sizeof gRefCpu && gRefCpu[n]) ++n;
    return n;
}

// Models 9 and 11 are held against the fixed strings above, the others against gEnterKey and
// gRefCpu. The row points to these arrays and copies nothing.
ModelRow RowFor(int model) {
    const uint8_t* key = U(gEnterKey);
    const uint8_t* cpu = U(gRefCpu);
    const ImageIdAt img = ImageIdFor(model);
    switch (model) {
        case 8: return {key, cpu, CpuTextLen(), img, key, cpu};
        case 9: return {gModelCode9, gCpuCode, 16, img, gModelCode9, gCpuCode};
        case 10: return {key, cpu, 12, img, key, cpu};
        case 11: return {gModelCode11, gCpuCode, 16, img, gModelCode11, gCpuCode};
        default: return {key, cpu, CpuTextLen(), img, key, cpu};
    }
}

void ReportCause() {
    if (GetErrInfo() == 0)
        ShowText(FixedText::kErrorCode, static_cast<unsigned long>(gErr));
    else
        ShowText(FixedText::kCauseSenseFailed);
}

bool Tagged(const uint8_t* p) { return memcmp(p, "KALMORE ", 8) == 0; }

// Copies the strings out of pBuff, because later ROM reads and hex loads overwrite it.
void Take(const uint8_t* model, const uint8_t* cpu) {
    memcpy(gRomModel, model, 16);
    memcpy(gRomCpu, cpu, 16);
}

constexpr int kChangedFile = -2;  // FwXfer: a block is not what the file held when it was checked

// The HEX file no longer builds the image that passed the checks: message 11 names it.
void ReportChanged() { ShowMsgId(11, 0); }

// After the re-flash command the drive goes on writing its ROM for a while, and says so: NOT READY "in
// progress" or "becoming ready", or BUSY. Such a drive is asked again once a second, up to this long
// from the re-flash command on (the countdown included), before the run concludes anything of it.
constexpr int kReflashBoundSecs = 180;
int gReflashSecs = -1;    // seconds since the re-flash command, as counted; -1 outside the re-flash
int gCountdownFrom = 30;  // what the countdown line counts down from

// The command that just failed with status st was turned down because the drive is still re-flashing.
bool StillReflashing(int st) {
    if (st == 0 || st == -2 || st == kShortRead) return false;  // a time-out or a short read is no answer
    GetErrInfo();
    const uint8_t key = gSns[2] & 0x0F, asc = gSns[12], ascq = gSns[13];
    if (st == 2 && key == 0 && asc == 0) return true;  // a status without sense: BUSY
    return key == 0x02 && asc == 0x04 && (ascq == 0x01 || ascq == 0x07);
}

// One more second of the re-flash (the countdown line going on when it is the last line shown); false
// once the bound is reached.
bool OneMoreSecond(bool line = true) {
    if (gReflashSecs < 0 || gReflashSecs >= kReflashBoundSecs) return false;
    WaitTime(RealMode() ? 971 : 1000);  // one second in ticks of 1.03 ms under the real-mode rules
    ++gReflashSecs;
    if (line && !RealMode()) ShowText(FixedText::kRemaining, gCountdownFrom - gReflashSecs);
    return true;
}

// A ROM read; during the re-flash asked again while the drive says it is still writing.
int ReadRom(uint32_t off, uint16_t len, uint8_t* to) {
    int st;
    while ((st = RomXfer(static_cast<int32_t>(off), len, to)) != 0 && StillReflashing(st) && OneMoreSecond()) {
    }
    return st;
}

// INQUIRY into gInq; during the re-flash asked again while the drive says it is still writing.
int InquiryAfterReflash() {
    int st;
    while ((st = Inquiry(gDevId, gInq)) != 0 && StillReflashing(st) && OneMoreSecond()) {
    }
    return st;
}

bool ReportsFileRevision() { return VersionOf(reinterpret_cast<const char*>(gInq + 32)) == VersionOf(gRevision); }

// A drive may go on reporting its old revision for a while after its re-flash: it is asked again once a
// second, within the re-flash's bound. True when it then reports the file's revision.
bool AwaitRevision() {
    while (OneMoreSecond(false)) {
        if (Inquiry(gDevId, gInq) != 0) continue;
        if (ReportsFileRevision()) return true;
    }
    return false;
}

// Where ROM read-backs go: the work buffer, or above the image in the real-mode build's one buffer.
uint8_t* ReadBackArea() { return RealMode() ? pText + kVerifyLength : pBuff; }

}  // namespace

ImageIdAt ImageIdFor(int model) {
    switch (model) {
        case 8: return {0x1010, 12, 0x1020, 12};
        case 9:
        case 11: return {0x1F000, 16, 0x1F010, 16};
        case 10: return {0x1C010, 12, 0x1C020, 12};
        default: return {0x1000, 16, 0x1010, 16};
    }
}

int ImageRefusal(const uint8_t* image, size_t size) {
    ModelRow row = RowFor(gModel);
    if (row.img.modelAt + row.img.modelLen > size ||
        memcmp(image + row.img.modelAt, row.imgModel, row.img.modelLen) != 0)
        return kMsgModelCode;
    if (row.img.cpuAt + row.img.cpuLen > size || memcmp(image + row.img.cpuAt, row.imgCpu, row.img.cpuLen) != 0)
        return kMsgBadFwFile;
    return -1;
}

void ImageIdWanted(const uint8_t** model, const uint8_t** cpu) {
    ModelRow row = RowFor(gModel);
    *model = row.imgModel;
    *cpu = row.imgCpu;
}

uint16_t VersionOf(const char* t) { return VersionCode(reinterpret_cast<const uint8_t*>(t)); }

// Tries in turn the places where the model string may lie: 1000h, 1010h, 1C010h, then 1F000h, with
// the CPU string 16 bytes behind it. These are the same offsets ImageIdFor gives for images. A
// failed read ends the search at once.
int GetDrvInfRom() {
    if (RomXfer(0x1000, 64, pBuff) != 0) {
        ReportCause();
        return -1;
    }
    if (Tagged(pBuff)) {
        Take(pBuff, pBuff + 16);
        return 0;
    }
    if (Tagged(pBuff + 16)) {
        Take(pBuff + 16, pBuff + 32);
        return 0;
    }
    if (RomXfer(0x1C000, 64, pBuff) != 0) {
        ReportCause();
        return -1;
    }
    if (Tagged(pBuff + 16)) {
        Take(pBuff + 16, pBuff + 32);
        return 0;
    }
    if (RomXfer(0x1F000, 32, pBuff) != 0) {
        ReportCause();
        return -1;
    }
    // The strings at this last place have a hyphen after KALMORE, which Tagged does not accept, so
    // they are compared whole.
    if (memcmp(pBuff, gModelCode9, 16) == 0 || memcmp(pBuff, gModelCode11, 16) == 0 ||
        memcmp(pBuff, gModelCodeAlt, 16) == 0) {
        Take(pBuff, pBuff + 16);
        return 0;
    }
    memcpy(gRomModel, "Not recognize   ", 16);
    memcpy(gRomCpu, "Not recognize   ", 16);
    ReportCause();
    return -1;
}

int ChkDrvFirm2() {
    int st = RealMode() ? InqCmd(gDevId, gInq) : Inquiry(gDevId, gInq);
    if (st != 0) {
        ShowMsgId(9, 16, RmText::kInquiryFailed);
    } else if ((st = GetDrvInfRom()) != 0) {
        ShowMsgId(0, 16, RmText::kDriveInfo);
    } else {
        int i = ChkInq(gInq);
        if (i < 0) {
            st = -1;
        } else {
            SelDefEntry(i);
        }
    }
    gFwVer = VersionOf(gRevision);
    return st;
}

int ChkCurFirm2() {
    int result = 0;
    ModelRow row = RowFor(gModel);
    if (memcmp(gVender, gInq + 8, 8) != 0 || memcmp(gProductId, gInq + 16, 16) != 0) {
        ShowMsgId(49, 0);
        result = -1;
    } else if (!(VersionOf(gRevision) > gVer)) {
        ShowMsgId(kMsgRomLatest, 0);
        result = 1;
    } else if (memcmp(gRomModel, row.romModel, 16) != 0) {
        ShowMsgId(64, 0);
        result = -1;
    } else if (memcmp(gRomCpu, row.romCpu, row.romCpuLen) != 0) {
        ShowMsgId(65, 0);
        result = -1;
    } else if (int refusal = ImageRefusal(pText, gTextSize); refusal == kMsgModelCode) {
        ShowMsgId(kMsgModelCode, 0);
        ShowRmText(RmText::kImageModel, reinterpret_cast<const char*>(pText + row.img.modelAt), gEnterKey);
        result = -1;
    } else if (refusal >= 0) {
        ShowMsgId(refusal, 0);
        result = -1;
    }
    gFwVer = VersionOf(gRevision);
    return result;
}

int RomVerify(uint32_t length) {
    uint8_t* back = ReadBackArea();
    uint32_t room = RealMode() ? (gTextSize > kVerifyLength ? gTextSize - kVerifyLength : 0) : gBuffSize;
    if (!back || length > room || length > gTextSize) return -1;
    for (uint32_t off = 0; off < length; off += kRomBlock) {
        if (int st = ReadRom(off, static_cast<uint16_t>(kRomBlock), back + off); st != 0) return st;
    }
    // Bytes 400h..44Fh hold what each drive keeps for itself; they never count.
    if (memcmp(back, pText, 0x400) != 0) return -1;
    if (memcmp(back + 0x450, pText + 0x450, kRomBlock - 0x450) != 0) return -2;
    for (uint32_t off = kRomBlock; off < length; off += kRomBlock)
        if (memcmp(back + off, pText + off, kRomBlock) != 0) return -3;
    return 0;
}

int FwXfer() {
    // The final block carries 16 bytes past the image; both must lie inside the image buffer.
    if (gFwSize < 0x1000 || static_cast<uint32_t>(gFwSize) + 0x10 > gTextSize) return -1;
    int st = EntExtMode();
    if (st == 0) {
        if (!RealMode()) {
            const char* tag = gIntel == 1 ? "WIN2" : gPatch == 1 ? "WIN " : gIf == 0 ? "WIN " : "WIN2";
            memcpy(pText + gFwSize, tag, 4);
        }
        uint32_t last = static_cast<uint32_t>(gFwSize) - 0x1000;
        uint32_t off = 0;
        // Every block is proven to be what the file held when it was checked just before it goes out.
        auto intact = [](uint32_t at, uint32_t len) { return FrozenRangeIntact(kFrozenHex, pText, at, len); };
        do {
            if (!intact(off, kRomBlock)) {
                ReportChanged();
                return kChangedFile;
            }
            st = HexXfer(static_cast<int32_t>(off), static_cast<uint16_t>(kRomBlock), pText + off);
            off += kRomBlock;
        } while (st == 0 && off < last);
        if (st == 0) {
            if (!intact(last, kFinalBlock)) {
                ReportChanged();
                return kChangedFile;
            }
            st = HexXfer(static_cast<int32_t>(last), kFinalBlock, pText + last);
        }
        if (st == 0) return 0;
    }
    if (RequestSense(gDevId, gSns) == 0)
        ShowText(FixedText::kSenseCode, unsigned{gSns[2]}, unsigned{gSns[12]}, unsigned{gSns[13]});
    else
        ShowText(FixedText::kSenseFailed);
    return -1;
}

int FwUpdate() {
    if (RealMode()) {
        gTimeout = 32000;
        int st = ExecUpdate();
        gTimeout = 1000;
        gReflashSecs = 0;  // the command itself waits for the drive; no countdown here
        return st;
    }
    bool shortWait = HasQuirk(kQuirkShortReflash);
    Host& host = TheHost();
    if (gIf == 0) {
        gTimeout = shortWait ? 10000 : 30000;
        host.StartTimer();
        int st = ExecUpdate();
        if (st != 0) {
            host.StopTimer();
            return st;
        }
        int limit = gTimeout / 1000;
        PrintOut("\n");
        int elapsed;
        do {
            WaitTime(1000);
            elapsed = static_cast<int>(host.ReadTimer() / 1000);
            ShowText(FixedText::kRemaining, limit - elapsed);
        } while (elapsed < limit);
        host.StopTimer();
        gCountdownFrom = limit;
        gReflashSecs = elapsed;
        return 0;
    }
    gTimeout = shortWait ? 10000 : 0;
    gXferBusy = 1;
    host.StartTimer();
    int st = ExecUpdate();
    PrintOut("\n");
    int completion = kPendingRunning;
    int elapsed;
    do {
        if (completion == kPendingRunning) completion = PollExecUpdate();
        WaitTime(1000);
        elapsed = static_cast<int>(host.ReadTimer() / 1000);
        ShowText(FixedText::kRemaining, 30 - elapsed);
    } while (elapsed < 30);
    host.StopTimer();
    gCountdownFrom = 30;
    gReflashSecs = elapsed;
    // The completion of the update command is the outcome of the re-flash: one that ended in an error
    // is a failed update, like a refused start.
    if (st == 0 && completion == kPendingDoneBad) return -1;
    return st;
}

int UpdateDvdrom() {
    gReflashSecs = -1;
    // Each check's finding goes to the verdict, which says whether the drive goes on.
    RomFacts facts;
    RomVerdict v{};
    auto ended = [&facts, &v] {
        v = JudgeDvdrom(facts);
        return v.decision != Decision::kGo;
    };
    facts.ident = ChkDrvFirm2();
    if (ended()) return v.result;
    // The first accepted load seals the image's blocks.
    ThawImages();
    facts.hexFile = LoadHexToBuf() != 0 || !FreezeImage(kFrozenHex, pText, static_cast<uint32_t>(gFwSize)) ? -1 : 0;
    if (ended()) {
        ShowMsgId(20, 0, RmText::kHexLoad);
        return v.result;
    }
    facts.inquiry = ShowInq(0);
    if (ended()) {
        // The entry cannot bring this drive's patch along: its current firmware is not one it can update.
        if (v.by == RomCheck::kPatchRegion) ShowMsgId(kMsgNotSupported, 0);
        return v.result;
    }
    if (v.needsPatch) {
        facts.patch = LoadPatchToBuf();
        if (ended()) {
            ShowMsgId(21, 0);
            return v.result;
        }
    }
    facts.current = ChkCurFirm2();
    if (ended()) return v.result;
    if (v.comparesRom) {
        facts.romHolds = RomVerify(kVerifyLength) == 0;
        if (ended()) {
            ShowMsgId(kMsgRomLatest, gAllAuto == 1 ? 0 : 17, RmText::kRomLatest);
            return v.result;
        }
    }
    if (LoadHexToBuf() != 0) {
        ShowMsgId(20, 0, RmText::kHexLoad);
        return -1;
    }
    if (!FrozenRangeIntact(kFrozenHex, pText, 0, static_cast<uint32_t>(gFwSize))) {
        ReportChanged();
        return -1;
    }
    ShowMsgId(61, 0, RmText::kRomUpdating);
    if (int st = EntExtMode(); st != 0) {
        ShowMsgId(22, 0, RmText::kRomUpdateMode);
        return st;
    }
    if (DiscStop() != 0) GetErrInfo();
    if (int st = FwXfer(); st != 0) {
        // A block that changed is reported as such, and nothing more is sent.
        if (st == kChangedFile) return -1;
        ShowMsgId(23, 0, RmText::kRomTransfer);
        return st;
    }
    if (int st = FwUpdate(); st != 0) {
        gReflashSecs = -1;
        ShowMsgId(24, 0, RmText::kRomUpdate);
        return st;
    }
    WaitTime(2000);
    if (gReflashSecs >= 0) gReflashSecs += 2;
    if (v.comparesRom && RomVerify(kVerifyLength) != 0) {
        // The drive is asked what it runs now, so the end of the run can say it.
        InquiryAfterReflash();
        gReflashSecs = -1;
        ShowMsgId(25, 0, RmText::kRomVerify);
        return 1;
    }
    int st = ShowInq(1);
    // The drive runs the file's firmware when it reports the file's revision (without the ROM compare
    // nothing else shows it: a drive that answers every block GOOD without taking it comes back with its
    // old one; with it, the revision line must be true too). A drive still re-flashing is waited for.
    if (st != 0 && StillReflashing(st) && AwaitRevision()) st = ShowInq(1);
    if (st != 0) {
        gReflashSecs = -1;
        return -1;
    }
    if (!ReportsFileRevision()) {
        if (!AwaitRevision() || ShowInq(1) != 0 || !ReportsFileRevision()) {
            gReflashSecs = -1;
            ShowMsgId(25, 0, RmText::kRomVerify);
            return RealMode() ? -1 : 1;
        }
    }
    gReflashSecs = -1;
    ShowMsgId(12, 0, RmText::kRomSuccess);
    return 0;
}
