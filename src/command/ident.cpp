// SPDX-License-Identifier: MIT
#include "command/ident.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/definition.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/quirks.h"

uint16_t gVer;
uint32_t gFwDate;
int gKrnlUpg;
int gProtect;
int gReqUpg;
int gPatch;

namespace {

// Compares only the length of text, because the INQUIRY fields carry no terminating zero.
bool Is(const uint8_t* field, const char* text) { return memcmp(field, text, strlen(text)) == 0; }

const char* Txt(int offset) { return reinterpret_cast<const char*>(gInq) + offset; }

// Reads the fixed date field at INQUIRY byte 37 with a scan format, through a terminated copy; a group
// the scan cannot read keeps its value.
void ScanDate(int len, const char* fmt, unsigned* a, unsigned* b, unsigned* c) {
    // Zero-filled and longer than the 8 or 10 bytes the callers copy, so sscanf finds a
    // terminator.
    char local[16] = {};
    memcpy(local, gInq + 37, static_cast<size_t>(len));
    int groups = sscanf(local, fmt, a, b, c);
    (void)groups;
}

// With inclusive set, limit is the last version that needs the kernel part; otherwise it is the
// first that does not. A len of 23 leaves the 24th identity byte free to vary.
struct KrnlUpgRow {
    const char* ident;
    int len;
    uint16_t limit;
    bool inclusive;
};

bool NeedsKernel() {
    static const KrnlUpgRow kRows[] = {
        {"KALMORE DVD-RW  KRW-210", 23, 0x0128, true},
        {"KALMORE DVD-RW  KRW-230", 23, 0x0110, false},
        {"NIMB    NV-W80E         ", 24, 0x0110, false},
        {"ORVO    DVD-RW XRW-0702P", 24, 0x0110, false},
    };
    for (const auto& r : kRows) {
        if (memcmp(gInq + 8, r.ident, static_cast<size_t>(r.len)) != 0) continue;
        bool ver = r.inclusive ? gVer <= r.limit : gVer < r.limit;
        // The dot restricts the rule to X.YZ revisions. Revision 0000 gives version 0, which lies
        // below each limit and would match without this test.
        if (ver && gInq[33] == '.') return true;
    }
    return false;
}

// Version codes hold decimal digits in hexadecimal positions, so a plain comparison orders them as
// versions: 1.30 is 0x0130, which just reaches the limit of the second row.
bool NeedsProtectRelease() {
    static const struct {
        const char* ident;
        uint16_t from;
    } kRows[] = {
        {"KALMORE DVD-RW  KRW-210", 0x0180},
        {"KALMORE DVD-RW  KRW-220", 0x0130},
        {"KALMORE DVD-RW  KRW-230", 0x0122},
    };
    for (const auto& r : kRows)
        if (memcmp(gInq + 8, r.ident, 23) == 0 && gVer >= r.from) return true;
    return false;
}

bool UtilityTooOld() {
    const uint8_t* id = gInq + 8;
    if (memcmp(id, "KALMORE DVD-RW  KRW-210", 23) == 0) return gVer > 0x0200;
    if (memcmp(id, "KALMORE DVD-RW  KRW-220", 23) == 0) {
        // This model has two refused ranges: 1.42 up to 3.99 whatever the mark, and above 4.20
        // only with the mark tested below. Versions up to 1.41 and from 4.00 to 4.20 pass.
        if (gVer > 0x0141 && gVer < 0x0400) return true;
        return gVer > 0x0420 && memcmp(gRwInfo + 24, "VOLK", 4) == 0;
    }
    if (memcmp(id, "KALMORE DVD-RW  KRW-230", 23) == 0) return gVer > 0x0133;
    return false;
}

// The real-mode rules make one INQUIRY; the Win32 rules repeat it for drives that answer late.
int InquiryWithRetries(int mode) {
    int st = Inquiry(gDevId, gInq);
    if (RealMode()) return st;
    if (HasQuirk(kQuirkLateInquiry) && mode == 1) {
        WaitTime(3000);
        st = Inquiry(gDevId, gInq);
    }
    if (st != 0 && mode == 1 && gIf == 1 && (gIntel != 0 || HasQuirk(kQuirkLateInquiry))) {
        for (int i = 0; i < 6 && st != 0; ++i) {
            WaitTime(3000);
            st = Inquiry(gDevId, gInq);
        }
    }
    return st;
}

// Formats the "Current Revision" line and derives gFwDate from the drive's date text; false when the
// drive gets no line.
bool CurrentRevision() {
    // A kernel reports its own date, which says nothing about the normal firmware.
    bool kernelRev = Is(gInq + 32, "000");
    if (Is(gInq + 8, "Luxaren ")) {
        // The month name is at byte 37, the day at 40 and the four-digit year at 42: Jun152004
        // becomes 0x20040615. The digit pairs are read as hexadecimal, so they are already BCD and
        // only need shifting.
        gFwDate = HexPair(gInq + 42) << 24 | HexPair(gInq + 44) << 16 | MonthBcd(gInq + 37) << 8 | HexPair(gInq + 40);
        // gOutStr was not formatted on this path, so ShowInq must not print it.
        return false;
    }
    // Slashes at bytes 39 and 42 mean a two-digit year, as in 04/06/15, and the century 20h is
    // supplied. Otherwise the text is scanned as 2004/06/15. In the short form a kernel revision
    // leaves gFwDate at the 0 ShowInq set.
    if (gInq[39] == '/' && gInq[42] == '/') {
        FormatOut("\nCurrent Revision>> %.24s %.5s %.8s", Txt(8), Txt(32), Txt(37));
        if (!kernelRev)
            gFwDate = 0x20u << 24 | HexPair(gInq + 37) << 16 | HexPair(gInq + 40) << 8 | HexPair(gInq + 43);
        return true;
    }
    FormatOut("\nCurrent Revision>> %.24s %.5s %.10s", Txt(8), Txt(32), Txt(37));
    unsigned y = 0, m = 0, d = 0;
    ScanDate(10, "%04x/%02x/%02x", &y, &m, &d);
    gFwDate = (y & 0xFFFF) << 16 | (m & 0xFF) << 8 | (d & 0xFF);
    return true;
}

// The real-mode rules choose the line and the date form by the product, and always print the line.
bool CurrentRevisionRealMode() {
    unsigned y = 0, m = 0, d = 0;
    if (Is(gInq + 16, "DVD-RW")) {
        FormatOut("\nCurrent Revision>> %.24s %.5s %.8s", Txt(8), Txt(32), Txt(37));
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
    return true;
}

}  // namespace

void DeriveModelFlags() {
    gKrnlUpg = NeedsKernel();
    gProtect = NeedsProtectRelease();
    gReqUpg = UtilityTooOld();
}

// Text 15 gives 0x15, not 15. A pair without a hexadecimal digit gives 0, the same as the text 00.
uint32_t HexPair(const uint8_t* field) {
    char local[3] = {static_cast<char>(field[0]), static_cast<char>(field[1]), 0};
    unsigned v = 0;
    if (sscanf(local, "%2x", &v) != 1) return 0;
    return v;
}

uint32_t MonthBcd(const uint8_t* name) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Index 0 to 8 becomes 01h to 09h. From October the tens digit is needed: index 9 gives 10h
    // and index 11 gives 12h. The comparison is case-sensitive.
    for (int m = 0; m < 12; ++m)
        if (memcmp(name, kMonths + m * 3, 3) == 0) return m < 9 ? static_cast<uint32_t>(m + 1) : 0x10u + (m - 9);
    return 0;
}

uint16_t VersionCode(const uint8_t* text) {
    // Text 1.28 becomes 0x0128; the character at index 1 is skipped.
    return static_cast<uint16_t>((text[0] - '0') << 8 | (text[2] - '0') << 4 | (text[3] - '0'));
}

int ShowInq(int mode) {
    gFwDate = 0;
    gPatch = 0;
    gProtect = 0;
    gReqUpg = 0;
    gKrnlUpg = 0;
    int st = InquiryWithRetries(mode);
    if (st != 0) {
        ShowMsgId(9, 0, RmText::kInquiryData);
        return st;
    }
    bool line = true;
    if (mode == 0) {
        line = RealMode() ? CurrentRevisionRealMode() : CurrentRevision();
        if (Is(gInq + 32, "1.06") && Is(gInq + 8, "KALMORE DVD-ROM KRM-610 ")) gPatch = 1;
        // Only sets gKernel; any other revision leaves the value of an earlier reading in place.
        if (Is(gInq + 32, "0000") && Is(gInq + 8, "KALMORE DVD-RW  KRW-")) gKernel = 1;
        // Has to precede DeriveModelFlags, whose version rules compare gVer.
        gVer = VersionCode(gInq + 32);
        DeriveModelFlags();
    } else if (Is(gInq + 16, "DVD-RW")) {
        FormatOut("\nNew Revision    >> %.24s %.5s %.8s", Txt(8), Txt(32), Txt(37));
    } else {
        FormatOut("\nNew Revision    >> %.24s %.5s %.10s", Txt(8), Txt(32), Txt(37));
    }
    if (line) PrintOut(gOutStr);
    // The kernel flag refuses only when gUpgType is not 0. It is tested first, so its message is
    // the one shown when both flags are set.
    if (gKrnlUpg && gUpgType != 0) {
        ShowMsgId(56, 0);
        return -1;
    }
    if (gReqUpg) {
        ShowMsgId(55, 0, RmText::kNeedUtility);
        return -1;
    }
    return 0;
}

void ResetIdentState() {
    memset(gInq, 0, sizeof gInq);
    memset(gRwInfo, 0, sizeof gRwInfo);
    gVer = 0;
    gFwDate = 0;
    gKrnlUpg = gProtect = gReqUpg = gPatch = 0;
}
