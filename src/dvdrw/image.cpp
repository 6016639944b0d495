#include "dvdrw/image.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/definition.h"
#include "base/files.h"
#include "base/host.h"
#include "base/image_pin.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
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
    FILE* f = OpenImageFile(name, &have);
    if (!f) return Read::kFailed;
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

constexpr uint32_t kCheckPart = 0x1000;  // enough of the normal image for its header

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
    if (gFileDate < gRelDateA[gSelOemStr]) {
        ShowMsgId(69, 16, kind == 0 ? RmText::kOldKernel : RmText::kOldNormal, name);
        return -1;
    }
    // A date that names no day (the image's own, for a kernel image too) (month 13, day 32, digits that are not decimal) is no release date.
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
    // The real-mode buffer holds whatever the last step left there: fetch the header this check compares.
    if (RealMode() && LoadBinPart(1, 0, kCheckPart) != 0) {
        ShowRmText(RmText::kLoadBinary);
        return -1;
    }
    int st = GetDrvInfRw();
    if (st != 0) {
        ShowMsgId(0, 16);
        return st;
    }
    // The 104xh family takes another hardware revision when its kernel is rewritten too.
    bool family104x = (gModel & 0xFFF0) == 0x1040;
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
        ShowMsgId(54, gAllAuto == 1 ? 0 : 17, RmText::kAlreadyLatest);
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
}
