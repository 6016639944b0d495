// Rewritable-drive images under the real-mode rules: the one 256 KiB buffer never holds a whole image, so
// the file is read a part at a time, and the checks print their own texts.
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
#include "dvdrw/image.h"

namespace {

constexpr uint32_t kCheckPart = 0x1000;  // enough of the normal image for its header

bool AnyOem(const uint8_t* mark) { return memcmp(mark, "PARTS   ", 8) == 0 || memcmp(mark, "GENERAL ", 8) == 0; }

const char* Chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// Reads [offset, offset + length) of the file to the start of the image buffer. Only the header read at
// offset 0 may find the file shorter than the range (the rest of the range is then cleared); any other
// part must lie in the file whole, so a block is never sent with bytes that did not come from the file.
bool ReadPart(const char* name, uint32_t offset, uint32_t length, uint32_t* got, uint32_t* fileSize) {
    if (!pText || length > gTextSize) return false;
    FILE* f = fopen(name, "rb");
    if (!f) return false;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long size = ok ? ftell(f) : -1;
    ok = ok && size >= 0 && size <= 0x7FFFFFFFL;
    uint32_t n = 0;
    if (ok) {
        uint64_t end = static_cast<uint64_t>(offset) + length;
        uint64_t have = static_cast<uint64_t>(size);
        if (offset == 0)
            n = have < length ? static_cast<uint32_t>(have) : length;
        else if (end <= have)
            n = length;
        else
            ok = false;
    }
    ok = ok && fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && fread(pText, 1, n, f) == n;
    fclose(f);
    if (!ok) return false;
    if (n < length) memset(pText + n, 0, length - n);
    *got = n;
    *fileSize = static_cast<uint32_t>(size);
    return true;
}

// The loader's checks on the header now at the start of the image buffer; got bytes of a file of
// fileSize bytes were read.
int CheckPartHeader(int kind, const char* name, uint32_t got, uint32_t fileSize) {
    gImageLen = fileSize;
    // A file too short for its header, or a kernel image shorter than the kernel part, is no image.
    if (got < kImgHeaderEnd || (kind == 0 && fileSize < kKernelPartSize)) {
        PrintFormatted(kind == 0 ? "\n%s is illegal kernel file." : "\n%s is illegal normal file.", name);
        return -1;
    }
    if (kind == 1) {
        gFwSize = static_cast<int>(fileSize);
        memcpy(fNrmlVer, pText + kImgVer, 5);
    }
    gFwVer = ImageVersion(pText);
    // Every image, kernel images included, is judged by its own date.
    gFileDate = ImageDate(pText);
    if (gFileDate < gRelDateA[gSelOemStr]) {
        PrintFormatted(kind == 0 ? "\n%s is too old kernel file." : "\n%s is too old time stamp.", name);
        return -1;
    }
    if (kind == 0) {
        if (ChkFwFile() != 0 || pText[kImgKind] != 'K') {
            PrintFormatted("\n%s is illegal kernel file.", name);
            return -1;
        }
    } else if (ChkFwFile() != 0) {
        PrintFormatted("\n%s is not correct F/W file.", name);
        return -1;
    } else if (pText[kImgKind] != 'N' && pText[kImgKind] != 'P') {
        PrintFormatted("\n%s is illegal normal file.", name);
        return -1;
    }
    return 0;
}

}  // namespace

int LoadBinPart(int kind, uint32_t offset, uint32_t length) {
    char name[128];
    ImageFileName(kind, name);
    if (offset == 0) gFileDate = 0;
    uint32_t got = 0, fileSize = 0;
    if (!ReadPart(name, offset, length, &got, &fileSize)) return -1;
    if (offset != 0) return 0;
    return CheckPartHeader(kind, name, got, fileSize);
}

int ChkCurFirmRealMode(int checkNormal) {
    // The buffer holds whatever the last step left there: fetch the header this check compares.
    if (LoadBinPart(1, 0, kCheckPart) != 0) {
        PrintOut("\nFailed to load binary.");
        return -1;
    }
    int st = GetDrvInfRw();
    if (st != 0) {
        ShowMsgId(0, 16);
        return st;
    }
    bool hwMatch = memcmp(gRwInfo + 16, pText + kImgHwId, 8) == 0;
    // The 104xh family takes another hardware revision when its kernel is rewritten too.
    if (!hwMatch && !((gModel & 0xFFF0) == 0x1040 && gUpgType == 0)) {
        PrintFormatted("\nHardware Revision is not macthed. \nFilename = %.12s [FW = %.8s : File = %.8s]", gFwFile,
                       Chars(gRwInfo + 16), Chars(pText + kImgHwId));
        return -1;
    }
    if (!AnyOem(gRwInfo + 24) && memcmp(gRwInfo + 24, pText + kImgKrnlOem, 8) != 0) {
        PrintFormatted("\nModel name of kernel is not macthed.\nCurrent FW = %.8s : File = %.8s", Chars(gRwInfo + 24),
                       Chars(pText + kImgKrnlOem));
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
        PrintOut("\nFW is already latest version.");
        return 1;
    }
    if (gVer != 0 && gVer < 0x100) {
        ShowMsgId(73, 16);
        return -1;
    }
    gOemId = DriveOemId();
    return 0;
}
