// SPDX-License-Identifier: MIT
#include "dvdrw/image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/definition.h"
#include "base/files.h"
#include "base/frozen.h"
#include "base/host.h"
#include "base/image_pin.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/quirks.h"
#include "command/vendor.h"

uint32_t gFileDate;
uint32_t gImageLen;
uint32_t gNrmlFileDate;

namespace {

bool Field(uint32_t offset, const char* text) { return memcmp(pText + offset, text, strlen(text)) == 0; }

// How a read of an image file ended.
enum class Read { kDone, kFailed, kWrongSize };

// Reads [offset, offset + length) of the file to the start of the image buffer; length kWholeFile reads
// the whole file, which the buffer must hold. Only a read at offset 0 may find the file shorter than the
// range (the rest of the range is then cleared); any other part must lie in the file whole, so a block is
// never sent with bytes that did not come from the file. With sizeCheck the file must be the entry's
// image size, which is told from the file system before a byte is read.
Read ReadPart(const char* name, uint32_t offset, uint32_t length, bool sizeCheck, uint32_t* fileSize) {
    bool whole = length == kWholeFile;
    if (!pText || (!whole && length > gTextSize)) return Read::kFailed;
    uint64_t have = 0;
    errno = 0;
    FILE* f = OpenImageFile(name, &have);
    if (!f) {
        // Under the Win32 rules a failed open says nothing, except for a path the system cannot take:
        // the file may well be there, and the operator could not tell why it was refused.
        if (!RealMode() && errno == ENAMETOOLONG) {
            FileExcMsg(3);
            PrintOut(gOutStr);
        }
        return Read::kFailed;
    }
    if (sizeCheck && have != static_cast<uint64_t>(static_cast<uint32_t>(gFwSizeA[gSelOemStr]))) {
        fclose(f);
        return Read::kWrongSize;
    }
    bool ok = have <= 0xFFFFFFFFull;
    uint32_t n = 0;
    if (ok) {
        if (whole) {
            ok = have <= gTextSize;
            n = length = static_cast<uint32_t>(have);
        } else if (offset == 0) {
            n = have < length ? static_cast<uint32_t>(have) : length;
        } else {
            ok = static_cast<uint64_t>(offset) + length <= have;
            n = length;
        }
    }
    ok = ok && fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && fread(pText, 1, n, f) == n;
    fclose(f);
    if (!ok) return Read::kFailed;
    if (n < length) memset(pText + n, 0, length - n);
    *fileSize = static_cast<uint32_t>(have);
    return Read::kDone;
}

// A BCD date 0xYYYYMMDD that names a day of the calendar.
bool CalendarDate(uint32_t bcd) {
    for (int i = 0; i < 8; ++i)
        if (((bcd >> (4 * i)) & 0xF) > 9) return false;
    auto dec = [](uint32_t v) { return (v >> 4) * 10 + (v & 0xF); };
    uint32_t year = dec(bcd >> 24) * 100 + dec((bcd >> 16) & 0xFF);
    uint32_t month = dec((bcd >> 8) & 0xFF), day = dec(bcd & 0xFF);
    if (month < 1 || month > 12 || day < 1) return false;
    static const uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && !leap) return day <= 28;
    return day <= kDays[month - 1];
}

bool Digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The date field as the text it must be, before its digits are read as a date: "yy/mm/dd" of decimal
// digits, or for the vendor whose images name the month, "Mmmdd yyyy" (the day's first digit may be a
// blank). The digit reading takes a sign, a blank or a letter too, and the drive would then report them.
bool DateText(const uint8_t* h) {
    const uint8_t* d = h + kImgDate;
    if (MonthNameDate(h))
        return MonthBcd(d) != 0 && (Digit(d[3]) || d[3] == ' ') && Digit(d[4]) && d[5] == ' ' && Digit(d[6]) &&
               Digit(d[7]) && Digit(d[8]) && Digit(d[9]);
    return Digit(d[0]) && Digit(d[1]) && d[2] == '/' && Digit(d[3]) && Digit(d[4]) && d[5] == '/' && Digit(d[6]) &&
           Digit(d[7]);
}

// The revision field: "x.yz" of decimal digits (the fifth character is free), as the drive will report it
// and the run's success compares it.
bool RevisionText(const uint8_t* h) {
    const uint8_t* v = h + kImgVer;
    return Digit(v[0]) && v[1] == '.' && Digit(v[2]) && Digit(v[3]);
}

uint32_t OemIdFromMark(const uint8_t* mark) {
    static const struct {
        const char* mark;
        uint32_t id;
    } kMarks[] = {
        {"TAMBU   ", 0x104}, {"TAMBUX  ", 0x108}, {"VOLK    ", 0x101}, {"VOLKRX  ", 0x111},
        {"HARLEN  ", 0x103}, {"PRYMO   ", 0x115}, {"MOSSE   ", 0x102}, {"QEL     ", 0x121},
    };
    if (memcmp(mark, "GENERAL ", 8) == 0) return memcmp(gRwInfo + 16, "SCSI", 4) == 0 ? 0x300 : 0x100;
    for (const auto& m : kMarks)
        if (memcmp(mark, m.mark, 8) == 0) return m.id;
    return 0xFFFFFFFFu;
}

const char* Chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

bool AnyOem(const uint8_t* mark) { return memcmp(mark, "PARTS   ", 8) == 0 || memcmp(mark, "GENERAL ", 8) == 0; }

}  // namespace

void ImageFileName(int kind, char* name) {
    memcpy(name, gFwFile, 128);
    name[127] = '\0';
    if (kind == 0) name[7] = '0';
}

uint16_t ImageVersion(const uint8_t* h) { return VersionCode(h + kImgVer); }

bool MonthNameDate(const uint8_t* h) { return memcmp(h + kImgIdent, "Luxaren ", 8) == 0; }

uint32_t ImageDate(const uint8_t* h) {
    const uint8_t* d = h + kImgDate;
    if (MonthNameDate(h))
        return HexPair(d + 6) << 24 | HexPair(d + 8) << 16 | MonthBcd(d) << 8 | HexPair(d + 3);
    return 0x20u << 24 | HexPair(d) << 16 | HexPair(d + 3) << 8 | HexPair(d + 6);
}

int LoadBinToBuf(int kind) { return LoadBinPart(kind, 0, kWholeFile); }

int LoadBinPart(int kind, uint32_t offset, uint32_t length) {
    char name[128];
    ImageFileName(kind, name);
    if (offset == 0) gFileDate = 0;
    uint32_t fileSize = 0;
    // A normal image is first of all the entry's size: a file of another size is refused before it is read.
    switch (ReadPart(name, offset, length, kind == 1 && offset == 0, &fileSize)) {
        case Read::kFailed: return -1;
        case Read::kWrongSize: ShowMsgId(40, 16, RmText::kIllegalNormal, name); return -1;
        case Read::kDone: break;
    }
    if (offset != 0) return 0;
    int st = CheckLoadedImage(kind, fileSize);
    // An image the entry pins is taken only if it is the pinned file, judged on the bytes just read.
    if (st == 0 && !PinnedImageFits(kind, length == kWholeFile ? pText : nullptr, fileSize, name)) {
        if (kind == 0)
            ShowMsgId(39, 16, RmText::kIllegalKernel, name);
        else
            ShowMsgId(40, 16, RmText::kIllegalNormal, name);
        return -1;
    }
    return st;
}

namespace {
uint32_t gSealedLen[2];  // the file size of each image as its sealing read found it
}  // namespace

int LoadSealedImage(int kind) {
    char name[128];
    ImageFileName(kind, name);
    gFileDate = 0;
    const uint32_t block = kFrozenBlock;
    if (!pText || gTextSize < 2 * block) return -1;
    if (Frozen(kind)) {
        // A later load: the header block from the file again, judged only when it is the sealed one.
        const uint32_t size = FrozenSize(kind);
        const uint32_t len = size < block ? size : block;
        if (ReadBinPart(kind, 0, len) != 0) return -1;
        if (!FrozenBlockIntact(kind, 0, pText, len)) {
            SetMessageFile(name);
            ShowMsgId(11, 0);
            SetMessageFile(nullptr);
            return kImageChanged;
        }
        return CheckLoadedImage(kind, gSealedLen[kind]);
    }
    // The first load: one open reads the whole image and seals it block by block, and the header checks
    // judge the sealed first block, which stays at the start of the buffer (the others pass through the
    // block behind it). A file replaced after this read no longer matches its seals.
    uint64_t have = 0;
    FILE* f = OpenImageFile(name, &have);
    if (!f) return -1;
    if (kind == 1 && have != static_cast<uint64_t>(static_cast<uint32_t>(gFwSizeA[gSelOemStr]))) {
        fclose(f);
        ShowMsgId(40, 16, RmText::kIllegalNormal, name);
        return -1;
    }
    if (have > 0xFFFFFFFFull) {
        fclose(f);
        return -1;
    }
    const uint32_t fileSize = static_cast<uint32_t>(have);
    const uint32_t sent = kind == 0 ? kKernelPartSize : fileSize;
    const uint32_t first = fileSize < block ? fileSize : block;
    bool ok = fread(pText, 1, first, f) == first;
    if (first < block) memset(pText + first, 0, block - first);
    if (ok && fileSize >= sent && sent > 0 && FreezeBegin(kind, sent)) {
        FreezeBlock(kind, 0, pText, sent < block ? sent : block);
        for (uint32_t off = block; ok && off < sent; off += block) {
            const uint32_t len = sent - off < block ? sent - off : block;
            ok = fread(pText + block, 1, len, f) == len;
            if (ok) FreezeBlock(kind, off / block, pText + block, len);
        }
    }
    fclose(f);
    if (!ok) {
        ThawImages(kind);
        return -1;
    }
    // A file too short to be sealed is refused by the checks (a kernel image shorter than its part).
    const int r = CheckLoadedImage(kind, fileSize);
    if (r != 0 || !Frozen(kind)) {
        ThawImages(kind);
        return r != 0 ? r : -1;
    }
    gSealedLen[kind] = fileSize;
    return 0;
}

int ReadBinPart(int kind, uint32_t offset, uint32_t length) {
    char name[128];
    ImageFileName(kind, name);
    uint32_t fileSize = 0;
    return ReadPart(name, offset, length, false, &fileSize) == Read::kDone ? 0 : -1;
}

int CheckLoadedImage(int kind, uint32_t len) {
    char name[128];
    ImageFileName(kind, name);
    gImageLen = len;
    // A file too short for its header, or a kernel image shorter than the kernel part, is no image.
    bool shortFile = len < kImgHeaderEnd || (kind == 0 && len < kKernelPartSize);
    if (shortFile) {
        if (kind == 0)
            ShowMsgId(39, 16, RmText::kIllegalKernel, name);
        else
            ShowMsgId(40, 16, RmText::kIllegalNormal, name);
        return -1;
    }
    if (kind == 1) {
        // A normal image is exactly the entry's image size: a truncated download or a file with bytes
        // appended would be sent whole and leave the drive with firmware it cannot boot.
        if (len != static_cast<uint32_t>(gFwSizeA[gSelOemStr])) {
            ShowMsgId(40, 16, RmText::kIllegalNormal, name);
            return -1;
        }
        gFwSize = static_cast<int>(len);
        memcpy(fNrmlVer, pText + kImgVer, 5);
    }
    gFwVer = ImageVersion(pText);
    gFileDate = ImageDate(pText);
    if (kind == 1) {
        gNrmlFileDate = gFileDate;
    } else if (!MonthNameDate(pText) && gNrmlFileDate != 0) {
        // Kernels change less often than normal firmware: a yy/mm/dd kernel image is dated by the normal
        // image loaded before it. Month-name images, and a kernel image loaded alone, keep their own date.
        gFileDate = gNrmlFileDate;
    }
    // The texts first: a date that is no date text is an illegal file, not an old one.
    if (!DateText(pText) || (kind == 1 && !RevisionText(pText))) {
        if (kind == 0)
            ShowMsgId(39, 16, RmText::kIllegalKernel, name);
        else
            ShowMsgId(40, 16, RmText::kIllegalNormal, name);
        return -1;
    }
    if (gFileDate < gRelDateA[gSelOemStr]) {
        ShowMsgId(69, 16, kind == 0 ? RmText::kOldKernel : RmText::kOldNormal, name);
        return -1;
    }
    // A date that names no day (the image's own, for a kernel image too) (month 13, day 32) is no release
    // date.
    if (!CalendarDate(ImageDate(pText))) {
        if (kind == 0)
            ShowMsgId(39, 16, RmText::kIllegalKernel, name);
        else
            ShowMsgId(40, 16, RmText::kIllegalNormal, name);
        return -1;
    }
    if (kind == 0) {
        if (ChkFwFile() != 0 || pText[kImgKind] != 'K') {
            ShowMsgId(39, 16, RmText::kIllegalKernel, name);
            return -1;
        }
    } else if (ChkFwFile() != 0) {
        ShowMsgId(40, 16, RmText::kNotCorrectFw, name);
        return -1;
    } else if (pText[kImgKind] != 'N' && pText[kImgKind] != 'P') {
        ShowMsgId(40, 16, RmText::kIllegalNormal, name);
        return -1;
    }
    return 0;
}

int ChkFwFile() { return Field(kImgKrnlOem, "GENERAL ") ? 0 : -1; }

int ChkDrvFirm() {
    int st = RealMode() ? InqCmd(gDevId, gInq) : Inquiry(gDevId, gInq);
    if (st != 0) {
        ShowMsgId(9, 16, RmText::kInquiryFailed);
        return st;
    }
    st = GetDrvInfRw();
    if (st != 0) {
        ShowMsgId(0, 16);
        return st;
    }
    int i = ChkInq(gInq);
    if (i < 0) return -1;
    SelDefEntry(i);
    return 0;
}

int ChkCurFirm(int checkNormal) {
    // The real-mode buffer holds whatever the last step left there: fetch the header this check compares,
    // the sealed one.
    if (RealMode()) {
        if (int r = LoadSealedImage(1); r != 0) {
            if (r != kImageChanged) ShowRmText(RmText::kLoadBinary);
            return -1;
        }
    }
    int st = GetDrvInfRw();
    if (st != 0) {
        ShowMsgId(0, 16);
        return st;
    }
    // The 104xh family takes another hardware revision when its kernel is rewritten too.
    bool family104x = HasQuirk(kQuirkAnyHwWithKernel);
    if (memcmp(gRwInfo + 16, pText + kImgHwId, 8) != 0 && !(family104x && gUpgType == 0)) {
        ShowMsgId(1, family104x ? 0 : 16, RmText::kHwRevision, gFwFile, Chars(gRwInfo + 16), Chars(pText + kImgHwId));
        return -1;
    }
    // The image names the drive it is for as the drive reports itself: another product of the same
    // hardware would refuse it after its firmware is gone.
    if (memcmp(gInq + 8, pText + kImgIdent, 24) != 0) {
        ShowMsgId(40, 16, RmText::kNotCorrectFw, gFwFile);
        return -1;
    }
    if (!AnyOem(gRwInfo + 24) && memcmp(gRwInfo + 24, pText + kImgKrnlOem, 8) != 0) {
        ShowMsgId(37, 16, RmText::kKernelModel, Chars(gRwInfo + 24), Chars(pText + kImgKrnlOem));
        return -1;
    }
    if (checkNormal == 0 || gRwMode == 1) return 0;
    if (!AnyOem(gRwInfo + 32) && memcmp(gRwInfo + 32, pText + kImgNrmlOem, 8) != 0) {
        if (memcmp(gRwInfo + 32, "        ", 8) == 0 && memcmp(gRwInfo + 24, pText + kImgKrnlOem, 8) == 0) {
            gKernel = 1;  // a kernel without normal firmware
        } else {
            ShowMsgId(3, 16);
            return -1;
        }
    }
    if (!(gFileDate > gFwDate) && !(gFwVer > gVer)) {
        ShowMsgId(kMsgLatest, gAllAuto == 1 ? 0 : 17, RmText::kAlreadyLatest);
        return 1;
    }
    // The auto-insert check concerns the Windows drivers only.
    if (!RealMode() && TargetOnIeeeAdapter() && gAutoInsCnt != 0 &&
        memcmp(gInq + 8, "KALMORE DVD-RW  KRW-210", 23) == 0) {
        ShowMsgId(53, 16);
        return -1;
    }
    if (gVer != 0 && gVer < 0x100) {
        ShowMsgId(73, 16);
        return -1;
    }
    gOemId = DriveOemId();
    return 0;
}

uint32_t DriveOemId() { return OemIdFromMark(gRwInfo + 24); }

void ResetImageState() {
    gFileDate = 0;
    memset(fNrmlVer, 0, sizeof fNrmlVer);
    gOemId = 0;
    gImageLen = 0;
    gNrmlFileDate = 0;
    gSealedLen[0] = gSealedLen[1] = 0;
}
