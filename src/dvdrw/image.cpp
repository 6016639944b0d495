#include "dvdrw/image.h"

#include <cstdio>
#include <cstring>

#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "driver/console.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/messages.h"
#include "driver/variant.h"

uint32_t gFileDate;
char fNrmlVer[5];
uint32_t gOemId;
uint32_t gImageLen;

namespace {

bool Field(uint32_t offset, const char* text) { return memcmp(pText + offset, text, strlen(text)) == 0; }

// Reads a whole file into the image buffer; refuses a file the buffer cannot hold.
bool ReadWhole(const char* name, uint32_t* len) {
    FILE* f = fopen(name, "rb");
    if (!f) return false;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long size = ok ? ftell(f) : -1;
    ok = ok && size >= 0 && static_cast<unsigned long>(size) <= gTextSize && fseek(f, 0, SEEK_SET) == 0;
    if (ok) ok = fread(pText, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    fclose(f);
    if (ok) *len = static_cast<uint32_t>(size);
    return ok;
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

bool AnyOem(const uint8_t* mark) { return memcmp(mark, "PARTS   ", 8) == 0 || memcmp(mark, "GENERAL ", 8) == 0; }

}  // namespace

void ImageFileName(int kind, char* name) {
    memcpy(name, gFwFile, 128);
    name[127] = '\0';
    if (kind == 0) name[7] = '0';
}

uint16_t ImageVersion(const uint8_t* h) {
    const uint8_t* v = h + kImgVer;
    return static_cast<uint16_t>((v[0] - '0') << 8 | (v[2] - '0') << 4 | (v[3] - '0'));
}

uint32_t ImageDate(const uint8_t* h) {
    const uint8_t* d = h + kImgDate;
    if (memcmp(h + kImgIdent, "Luxaren ", 8) == 0)
        return HexPair(d + 6) << 24 | HexPair(d + 8) << 16 | MonthBcd(d) << 8 | HexPair(d + 3);
    return 0x20u << 24 | HexPair(d) << 16 | HexPair(d + 3) << 8 | HexPair(d + 6);
}

int LoadBinToBuf(int kind) {
    char name[128];
    ImageFileName(kind, name);
    gFileDate = 0;
    uint32_t len = 0;
    if (!pText || !ReadWhole(name, &len)) return -1;
    return CheckLoadedImage(kind, len);
}

int CheckLoadedImage(int kind, uint32_t len) {
    gImageLen = len;
    // A file too short for its header, or a kernel image shorter than the kernel part, is no image.
    bool shortFile = len < kImgHeaderEnd || (kind == 0 && len < kKernelPartSize);
    if (shortFile) {
        ShowMsgId(kind == 0 ? 39 : 40, 16);
        return -1;
    }
    if (kind == 1) {
        gFwSize = static_cast<int>(len);
        memcpy(fNrmlVer, pText + kImgVer, 5);
    }
    gFwVer = ImageVersion(pText);
    // Every image, kernel images included, is judged by its own date.
    gFileDate = ImageDate(pText);
    if (gFileDate < gRelDateA[gSelOemStr]) {
        ShowMsgId(69, 16);
        return -1;
    }
    if (kind == 0) {
        if (ChkFwFile() != 0 || pText[kImgKind] != 'K') {
            ShowMsgId(39, 16);
            return -1;
        }
    } else if (ChkFwFile() != 0 || (pText[kImgKind] != 'N' && pText[kImgKind] != 'P')) {
        ShowMsgId(40, 16);
        return -1;
    }
    return 0;
}

int ChkFwFile() { return Field(kImgKrnlOem, "GENERAL ") ? 0 : -1; }

int ChkDrvFirm() {
    int st = RealMode() ? InqCmd(gDevId, gInq) : Inquiry(gDevId, gInq);
    if (st != 0) {
        if (RealMode())
            PrintOut("\nInquiry command was failed.");
        else
            ShowMsgId(9, 16);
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
    if (RealMode()) return ChkCurFirmRealMode(checkNormal);
    int st = GetDrvInfRw();
    if (st != 0) {
        ShowMsgId(0, 16);
        return st;
    }
    bool hwMatch = memcmp(gRwInfo + 16, pText + kImgHwId, 8) == 0;
    if (!hwMatch) {
        if ((gModel & 0xFFF0) == 0x1040) {
            if (gUpgType != 0) {
                ShowMsgId(1, 0);
                return -1;
            }
        } else {
            ShowMsgId(1, 16);
            return -1;
        }
    }
    if (!AnyOem(gRwInfo + 24) && memcmp(gRwInfo + 24, pText + kImgKrnlOem, 8) != 0) {
        ShowMsgId(37, 16);
        return -1;
    }
    if (checkNormal == 0 || gRwMode == 1) return 0;
    if (!AnyOem(gRwInfo + 32) && memcmp(gRwInfo + 32, pText + kImgNrmlOem, 8) != 0) {
        if (memcmp(gRwInfo + 32, "        ", 8) == 0 && memcmp(gRwInfo + 24, pText + kImgKrnlOem, 8) == 0) {
            gKernel = 1;
        } else {
            ShowMsgId(3, 16);
            return -1;
        }
    }
    if (!(gFileDate > gFwDate) && !(gFwVer > gVer)) {
        ShowMsgId(54, gAllAuto == 1 ? 0 : 17);
        return 1;
    }
    if (TargetOnIeeeAdapter() && gAutoInsCnt != 0 && memcmp(gInq + 8, "KALMORE DVD-RW  KRW-210", 23) == 0) {
        ShowMsgId(53, 16);
        return -1;
    }
    if (gVer != 0 && gVer < 0x100) {
        ShowMsgId(73, 16);
        return -1;
    }
    gOemId = OemIdFromMark(gRwInfo + 24);
    return 0;
}

uint32_t DriveOemId() { return OemIdFromMark(gRwInfo + 24); }

void ResetImageState() {
    gFileDate = 0;
    memset(fNrmlVer, 0, sizeof fNrmlVer);
    gOemId = 0;
    gImageLen = 0;
}
