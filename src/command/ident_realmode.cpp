// The revision display under the real-mode rules: one INQUIRY, the line and the date form chosen by the
// product, and the refusals printed directly. The per-model flag tables are the Win32 ones.
#include <cstdio>
#include <cstring>

#include "command/commands.h"
#include "command/ident.h"
#include "driver/console.h"
#include "driver/definition.h"
#include "driver/runstate.h"

namespace {

bool Is(const uint8_t* field, const char* text) { return memcmp(field, text, strlen(text)) == 0; }

const char* Txt(int offset) { return reinterpret_cast<const char*>(gInq) + offset; }

// Reads the fixed date field at INQUIRY byte 37 with a scan format, through a terminated copy; a group
// the scan cannot read stays 0.
void ScanDate(int len, const char* fmt, unsigned* a, unsigned* b, unsigned* c) {
    char local[16] = {};
    memcpy(local, gInq + 37, static_cast<size_t>(len));
    *a = *b = *c = 0;
    int groups = sscanf(local, fmt, a, b, c);
    (void)groups;
}

// Formats the "Current Revision" line and derives gFwDate from the drive's date text.
void CurrentRevision() {
    unsigned y = 0, m = 0, d = 0;
    if (Is(gInq + 16, "DVD-RW")) {
        FormatOut("\nCurrent Revision>> %.24s %.5s %.8s", Txt(8), Txt(32), Txt(37));
        // A kernel reports its own date, which says nothing about the normal firmware.
        if (!Is(gInq + 32, "0000")) {
            ScanDate(8, "%02x/%02x/%02x", &y, &m, &d);
            gFwDate = 0x20u << 24 | (y & 0xFF) << 16 | (m & 0xFF) << 8 | (d & 0xFF);
        }
    } else if (Is(gInq + 8, "ORVO    XRW-5608")) {
        FormatOut("\nCurrent Revision>> %.24s %.5s %.8s", Txt(8), Txt(32), Txt(37));
        gFwDate = 0x20u << 24 | HexPair(gInq + 37) << 16 | HexPair(gInq + 40) << 8 | HexPair(gInq + 43);
    } else {
        FormatOut("\nCurrent Revision>> %.24s %.5s %.10s", Txt(8), Txt(32), Txt(37));
        ScanDate(10, "%04x/%02x/%02x", &y, &m, &d);
        gFwDate = (y & 0xFFFF) << 16 | (m & 0xFF) << 8 | (d & 0xFF);
    }
}

}  // namespace

int ShowInqRealMode(int mode) {
    gFwDate = 0;
    gPatch = 0;
    gProtect = 0;
    gReqUpg = 0;
    gKrnlUpg = 0;
    int st = Inquiry(gDevId, gInq);
    if (st != 0) {
        PrintOut("\nFailed to get the Inquiry Data.");
        return st;
    }
    if (mode == 0) {
        CurrentRevision();
        if (Is(gInq + 32, "1.06") && Is(gInq + 8, "KALMORE DVD-ROM KRM-610 ")) gPatch = 1;
        if (Is(gInq + 32, "0000") && Is(gInq + 8, "KALMORE DVD-RW  KRW-")) gKernel = 1;
        gVer = static_cast<uint16_t>((gInq[32] - '0') << 8 | (gInq[34] - '0') << 4 | (gInq[35] - '0'));
        DeriveModelFlags();
    } else if (Is(gInq + 16, "DVD-RW")) {
        FormatOut("\nNew Revision    >> %.24s %.5s %.8s", Txt(8), Txt(32), Txt(37));
    } else {
        FormatOut("\nNew Revision    >> %.24s %.5s %.10s", Txt(8), Txt(32), Txt(37));
    }
    PrintOut(gOutStr);
    if (gKrnlUpg && gUpgType != 0) {
        PrintOut("\nIf you want to update the current firmware, \nthen you need to update the kernel part of firmware.");
        return -1;
    }
    if (gReqUpg) {
        PrintOut("\nIf you want to update the current firmware, \nthen you need to update this utility software.");
        return -1;
    }
    return 0;
}
