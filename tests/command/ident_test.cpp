// SPDX-License-Identifier: MIT
// The revision display: lines, derived version and date, and the per-model flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/definition.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "run/fwtool.h"
#include "support/fakes.h"
#include "support/one_target.h"

namespace {

using test::Check;
using test::Good;

// Lays out the 96 bytes that ShowInq reads: identification at 8, revision at 32, a blank at 36 and
// the date at 37. The copies take exactly 24 and 4 bytes whatever the strings hold, so an
// identification must be padded to 24 characters and a revision to 4.
std::vector<uint8_t> InquiryData(const std::string& ident24, const std::string& rev4, const std::string& date) {
    std::vector<uint8_t> d(96, 0);
    d[0] = 5;
    memcpy(d.data() + 8, ident24.data(), 24);
    memcpy(d.data() + 32, rev4.data(), 4);
    d[36] = ' ';
    std::string dt = test::Pad(date, 10);
    memcpy(d.data() + 37, dt.data(), 10);
    return d;
}

class IdentTest : public test::OneTarget {
protected:
    // Scripts one good answer and clears the output first, so that host.out afterwards holds just
    // what this call printed. Globals such as gKernel and gUpgType are left alone; a test that
    // depends on them sets them itself.
    int Show(int mode, const std::string& ident, const std::string& rev, const std::string& date) {
        dev.script.push_back(Good(InquiryData(ident, rev, date)));
        host.out.clear();
        return ShowInq(mode);
    }
};

TEST_F(IdentTest, ShortDateForm) {
    EXPECT_EQ(Show(0, "KALMORE DVD-RW  KRW-340S", "1.22", "08/07/25"), 0);
    EXPECT_EQ(host.out, "\nCurrent Revision>> KALMORE DVD-RW  KRW-340S 1.22  08/07/25");
    // The revision is packed as hexadecimal digits with the dot dropped: "1.22" becomes 0x122.
    EXPECT_EQ(gVer, 0x122);
    // The short form is read as year, month, day, and 20 is put in front of the year: "08/07/25"
    // becomes 0x20080725, so dates compare in calendar order as plain numbers.
    EXPECT_EQ(gFwDate, 0x20080725u);
    EXPECT_EQ(gKernel, 0);
}

TEST_F(IdentTest, KernelRevisionLeavesTheDateUnset) {
    EXPECT_EQ(Show(0, "KALMORE DVD-RW  KRW-340S", "0000", "08/07/25"), 0);
    EXPECT_EQ(gVer, 0);
    EXPECT_EQ(gFwDate, 0u);
    EXPECT_EQ(gKernel, 1);
    // Cleared by hand, because a 1 left by the first call would hide whether the second one sets
    // it.
    gKernel = 0;
    Show(0, "KALMORE DVD-RW  KRW-340S", "0001", "08/07/25");
    EXPECT_EQ(gKernel, 0);  // only 0000 counts here
    EXPECT_EQ(gFwDate, 0u);
}

TEST_F(IdentTest, LongDateForm) {
    EXPECT_EQ(Show(0, "KALMORE DVD-RW  KRW-340S", "1.22", "2008/07/25"), 0);
    EXPECT_EQ(host.out, "\nCurrent Revision>> KALMORE DVD-RW  KRW-340S 1.22  2008/07/25");
    // The same number as from the short form, so both spellings of one day compare equal.
    EXPECT_EQ(gFwDate, 0x20080725u);
}

TEST_F(IdentTest, MonthNameFormPrintsNoLine) {
    EXPECT_EQ(Show(0, "Luxaren DVD-RW  LX-1     ", "1.03", "Jul252008"), 0);
    EXPECT_EQ(host.out, "");
    EXPECT_EQ(gFwDate, 0x20080725u);
    // A blank in the tens place of the day counts as zero: "Dec 12008" is day 01 of month 12 in
    // 2008.
    Show(0, "Luxaren DVD-RW  LX-1     ", "1.03", "Dec 12008");
    EXPECT_EQ(gFwDate, 0x20081201u);
    // An unknown month name is not refused; the month digits become 00 while the day and year are
    // still taken.
    Show(0, "Luxaren DVD-RW  LX-1     ", "1.03", "Xyz012008");
    EXPECT_EQ(gFwDate, 0x20080001u);
}

TEST_F(IdentTest, NewRevisionLine) {
    EXPECT_EQ(Show(1, "KALMORE DVD-RW  KRW-340S", "1.22", "2008/07/25"), 0);
    // In mode 1 this rewritable model's line ends after eight date characters, which cuts the long
    // form to "2008/07/". The DVD-ROM model in the next call gets the full ten.
    EXPECT_EQ(host.out, "\nNew Revision    >> KALMORE DVD-RW  KRW-340S 1.22  2008/07/");
    EXPECT_EQ(Show(1, "KALMORE DVD-ROM KRM-610 ", "1.22", "2008/07/25"), 0);
    EXPECT_EQ(host.out, "\nNew Revision    >> KALMORE DVD-ROM KRM-610  1.22  2008/07/25");
}

TEST_F(IdentTest, FlagsFromTheModelTables) {
    struct {
        const char* ident;
        const char* rev;
        int upgType;
        // A result of -1 goes with a message, but a raised flag need not refuse. KRW-210 at 1.28
        // sets krnlUpg in both of its rows, yet is turned down with upgType 1 and passes with
        // upgType 0.
        int result, krnlUpg, protect, reqUpg, patch;
        // A short tag, not the printed text; the loop below turns it into the full wording. An
        // empty tag means that no update advice may appear.
        const char* message;  // shown after the line
    } cases[] = {
        {"KALMORE DVD-RW  KRW-210 ", "1.28", 1, -1, 1, 0, 0, 0, "need the kernel"},
        {"KALMORE DVD-RW  KRW-210 ", "1.28", 0, 0, 1, 0, 0, 0, ""},
        {"KALMORE DVD-RW  KRW-210 ", "1.29", 1, 0, 0, 0, 0, 0, ""},
        {"KALMORE DVD-RW  KRW-210 ", "1.80", 1, 0, 0, 1, 0, 0, ""},
        {"KALMORE DVD-RW  KRW-210 ", "2.01", 1, -1, 0, 1, 1, 0, "utility"},
        {"KALMORE DVD-RW  KRW-230 ", "1.09", 1, -1, 1, 0, 0, 0, "need the kernel"},
        {"KALMORE DVD-RW  KRW-230 ", "1.22", 1, 0, 0, 1, 0, 0, ""},
        {"KALMORE DVD-RW  KRW-230 ", "1.34", 1, -1, 0, 1, 1, 0, "utility"},
        {"KALMORE DVD-RW  KRW-220 ", "1.29", 1, 0, 0, 0, 0, 0, ""},
        {"KALMORE DVD-RW  KRW-220 ", "1.41", 1, 0, 0, 1, 0, 0, ""},
        {"KALMORE DVD-RW  KRW-220 ", "1.42", 1, -1, 0, 1, 1, 0, "utility"},
        {"KALMORE DVD-RW  KRW-220 ", "4.21", 1, 0, 0, 1, 0, 0, ""},
        {"NIMB    NV-W80E         ", "1.09", 1, -1, 1, 0, 0, 0, "need the kernel"},
        {"NIMB    NV-W80E         ", "1_09", 1, 0, 0, 0, 0, 0, ""},  // byte 33 must be '.'
        {"ORVO    DVD-RW XRW-0702P", "1.05", 0, 0, 1, 0, 0, 0, ""},
        {"KALMORE DVD-ROM KRM-610 ", "1.06", 1, 0, 0, 0, 0, 1, ""},
        {"KALMORE DVD-ROM KRM-610 ", "1.07", 1, 0, 0, 0, 0, 0, ""},
    };
    // The flags are not cleared between rows, so the table also checks that ShowInq resets them:
    // KRW-210 at 2.01 leaves protect and reqUpg at 1, and the following KRW-230 row at 1.09
    // expects both at 0.
    for (const auto& c : cases) {
        gUpgType = c.upgType;
        EXPECT_EQ(Show(0, c.ident, c.rev, "08/07/25"), c.result) << c.ident << c.rev;
        EXPECT_EQ(gKrnlUpg, c.krnlUpg) << c.ident << c.rev;
        EXPECT_EQ(gProtect, c.protect) << c.ident << c.rev;
        EXPECT_EQ(gReqUpg, c.reqUpg) << c.ident << c.rev;
        EXPECT_EQ(gPatch, c.patch) << c.ident << c.rev;
        std::string msg = c.message;
        if (msg == "need the kernel")
            EXPECT_NE(host.out.find("\r\nIf you want to update the current firmware, \r\nthen you need to update the "
                                    "kernel part of firmware."),
                      std::string::npos);
        else if (msg == "utility")
            EXPECT_NE(host.out.find("\r\nFW is already latest.\r\nIf you want to update the current firmware, \r\n"
                                    "then you need to update this utility software."),
                      std::string::npos);
        else
            EXPECT_EQ(host.out.find("If you want"), std::string::npos);
    }
}

TEST_F(IdentTest, Krw220AboveFourTwentyNeedsTheVolkKernel) {
    // The eight-character mark at offset 24 decides here: the table above expects 0 for the same
    // drive and revision, without this mark being written.
    memcpy(gRwInfo + 24, "VOLK    ", 8);
    EXPECT_EQ(Show(0, "KALMORE DVD-RW  KRW-220 ", "4.21", "08/07/25"), -1);
    EXPECT_EQ(gReqUpg, 1);
}

TEST_F(IdentTest, ModeOneLeavesTheFlagsClear) {
    gUpgType = 1;
    // A mode 0 call first raises the flags, so the zeros checked after the mode 1 call show that
    // they were cleared and not merely never set.
    Show(0, "KALMORE DVD-RW  KRW-210 ", "2.01", "08/07/25");
    EXPECT_EQ(gReqUpg, 1);
    EXPECT_EQ(Show(1, "KALMORE DVD-RW  KRW-210 ", "2.01", "08/07/25"), 0);
    // The OR is zero only when all four flags are zero.
    EXPECT_EQ(gReqUpg | gProtect | gKrnlUpg | gPatch, 0);
    EXPECT_EQ(gFwDate, 0u);
    EXPECT_EQ(gVer, 0x201);  // kept from the last mode 0 call
}

TEST_F(IdentTest, FailedInquiryShowsMessageNine) {
    dev.script.push_back(Check(0x02, 0x04, 0x00));
    EXPECT_EQ(ShowInq(0), 2);
    EXPECT_EQ(host.out, "\nFailed to execute Inquiry Command.");
}

TEST_F(IdentTest, RetriesAfterTheSwitchOnAspiWithTheIntelDriver) {
    gIf = 1;
    gIntel = 1;
    // Three refusals and then a good answer: four commands go out, with a wait of 3000 after each
    // of the three failures.
    for (int i = 0; i < 3; ++i) dev.script.push_back(Check(0x02, 0x04, 0x01));
    dev.script.push_back(Good(InquiryData("KALMORE DVD-RW  KRW-340S", "1.22", "08/07/25")));
    EXPECT_EQ(ShowInq(1), 0);
    EXPECT_EQ(dev.log.size(), 4u);
    EXPECT_EQ(host.waits, (std::vector<int32_t>{3000, 3000, 3000}));
    // Seven failures in all: message 9.
    dev.log.clear();
    // Waits and commands pile up over calls, so both logs are emptied before the second count.
    host.waits.clear();
    for (int i = 0; i < 7; ++i) dev.script.push_back(Check(0x02, 0x04, 0x01));
    EXPECT_EQ(ShowInq(1), 2);
    EXPECT_EQ(dev.log.size(), 7u);
    // One wait fewer than commands: the seventh failure ends the attempts, and nothing is waited
    // for after it.
    EXPECT_EQ(host.waits.size(), 6u);
}

TEST_F(IdentTest, Model1003AsksTwiceAfterTheSwitch) {
    gModel = 0x1003;
    // The two answers differ only in the revision, so the bytes at offset 32 of gInq tell which
    // one was kept.
    dev.script.push_back(Good(InquiryData("KALMORE DVD-RW  KRW-340S", "0000", "08/07/25")));
    dev.script.push_back(Good(InquiryData("KALMORE DVD-RW  KRW-340S", "1.22", "08/07/25")));
    EXPECT_EQ(ShowInq(1), 0);
    EXPECT_EQ(host.waits, std::vector<int32_t>{3000});
    EXPECT_EQ(memcmp(gInq + 32, "1.22", 4), 0);  // the second answer counts
}

}  // namespace
