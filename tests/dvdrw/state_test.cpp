// SPDX-License-Identifier: MIT
// Disc, kernel-mode and kernel-version checks against a scripted drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/definition.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "dvdrw/image.h"
#include "dvdrw/state.h"
#include "run/fwtool.h"
#include "support/fakes.h"
#include "support/one_target.h"

namespace {

using test::Check;
using test::Good;

// Runs the disc and kernel checks against a scripted drive: each test queues answers in
// dev.script, or sets dev.responder, then calls one check and compares its return value with the
// text in host.out and, for the disc checks, the commands in dev.log. The globals gModel, gIntel
// and gKernel steer or record the outcome, so the tests set them before the call.
class StateTest : public test::OneTarget {
protected:
    // Builds a 96-byte INQUIRY answer padded with spaces. The copy lengths are fixed, so ident
    // must supply 24 characters (vendor and product, bytes 8 to 31) and rev four (bytes 32 to 35).
    // The date starts at byte 37, which leaves byte 36 a space.
    static std::vector<uint8_t> Inq(const char* ident, const char* rev, const char* date = "08/07/25") {
        std::vector<uint8_t> d(96, ' ');
        memcpy(d.data() + 8, ident, 24);
        memcpy(d.data() + 32, rev, 4);
        memcpy(d.data() + 37, date, strlen(date));
        return d;
    }
};

TEST_F(StateTest, DiscInsertionDecisions) {
    struct {
        const char* name;
        std::vector<test::Answer> tur;  // answers after the stop
        int model, intel;
        int result;
        const char* message;
        // Expected number of commands after the stop. Unit attentions are asked again, so two of
        // them followed by "no disc" make 3, and the log then holds 4 entries.
        size_t turs;
    } cases[] = {
        {"NoDisc", {Check(2, 0x3A, 0)}, 0x100D, 0, 0, "", 1},
        {"NoDiscTrayOpen", {Check(2, 0x3A, 2)}, 0x100D, 0, 0, "", 1},
        {"InitializingRequired", {Check(2, 4, 2)}, 0x100D, 0, 0, "", 1},
        {"BecomingReady", {Check(2, 4, 1)}, 0x100D, 0, -1, "\nError : Drive is now becoming ready.\nPlease eject the disc",
         1},
        {"DiscLoaded", {Good()}, 0x100D, 0, -1, "\nDisc is inserted into DVD-RW.\nPlease eject a disc.", 1},
        {"DiscLoaded1041", {Good()}, 0x1041, 0, 0, "", 1},
        {"UnitAttentionThenNoDisc", {Check(6, 0x28, 0), Check(6, 0x29, 0), Check(2, 0x3A, 0)}, 0x100D, 0, 0, "", 3},
        {"Unknown", {Check(4, 0x44, 0)}, 0x100D, 0, -1, "\nError : Unknown Error is occurred.", 1},
        {"NoSenseWithoutIntel", {Check(0, 0, 0)}, 0x100D, 0, -1, "\nError : Unknown Error is occurred.", 1},
        {"NoSenseWithIntel", {Check(0, 0, 0)}, 0x100D, 1, 0, "", 1},
    };
    for (const auto& c : cases) {
        // The drive and host are shared by all rows, so an unused answer or old text would spill
        // into the next one.
        dev.log.clear();
        dev.script.clear();
        host.out.clear();
        host.boxes.clear();
        gModel = c.model;
        gIntel = c.intel;
        dev.script.push_back(Good());  // START STOP UNIT
        for (const auto& a : c.tur) dev.script.push_back(a);
        EXPECT_EQ(ChkDiscInsertion(), c.result) << c.name;
        EXPECT_EQ(host.out, c.message) << c.name;
        // Stops the test before log[0] is read from an empty log.
        ASSERT_GE(dev.log.size(), 1u);
        EXPECT_EQ(dev.log[0].CdbHex(), "1b0000000000") << c.name;
        EXPECT_EQ(dev.log[0].timeout, 0) << c.name;
        EXPECT_EQ(dev.log.size(), 1 + c.turs) << c.name;
    }
}

TEST_F(StateTest, DiscLoadedIsAnInformationBox) {
    dev.script = {Good(), Good()};
    EXPECT_EQ(ChkDiscInsertion(), -1);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].style, 0x40u);
}

// A responder never runs out of answers, so only the limit ends the loop. The log holds one stop,
// the first poll and kMaxUnitAttentions repeats, hence the 2.
TEST_F(StateTest, EndlessUnitAttentionIsBounded) {
    dev.responder = [](const test::Recorded& r) { return r.cdb[0] == 0x1B ? Good() : Check(6, 0x29, 0); };
    EXPECT_EQ(ChkDiscInsertion(), -1);
    EXPECT_EQ(host.out, "\nError : Unknown Error is occurred.");
    EXPECT_EQ(dev.log.size(), 2u + kMaxUnitAttentions);
}

TEST_F(StateTest, KernelModeByInquiry) {
    struct {
        const char* ident;
        const char* rev;
        int result, kernel;
    } cases[] = {{"KALMORE DVD-RW  KRW-340S", "0000", 0, 1},
                 {"KALMORE DVD-RW  KRW-340S", "0001", 0, 1},
                 {"KALMORE DVD-RW  KRW-230 ", "0009", 0, 1},
                 {"KALMORE DVD-RW  KRW-340S", "1.10", -1, 0},
                 {"KALMORE DVD-ROM KRM-610 ", "0000", -1, 0}};
    for (const auto& c : cases) {
        // Starts from the opposite value, so the check passes only if ChkKrnlMode writes gKernel
        // in both directions.
        gKernel = 1 - c.kernel;
        dev.script.push_back(Good(Inq(c.ident, c.rev)));
        host.out.clear();
        EXPECT_EQ(ChkKrnlMode(), c.result) << c.rev;
        EXPECT_EQ(gKernel, c.kernel) << c.rev;
        EXPECT_EQ(host.out, "");
    }
    // A failed inquiry returns the same -1 as a drive outside kernel mode; only the message tells
    // them apart.
    dev.script.push_back(Check(2, 4, 1));
    EXPECT_EQ(ChkKrnlMode(), -1);
    EXPECT_EQ(host.out, "\nFailed to execute Inquiry Command for kernel mode.");
}

TEST_F(StateTest, KernelVersion) {
    // The image's own revision and date, which the drive's answer has to match in full: one day's
    // difference already gives 0.
    memcpy(pText + 0x150, "0002", 4);
    memcpy(pText + 0x130, "08/07/20", 8);
    struct {
        int model;
        const char* rev;
        const char* date;
        int result;
    } cases[] = {{0x100D, "0002", "08/07/20", 1},
                 {0x100D, "0002", "08/07/21", 0},
                 {0x100D, "0001", "08/07/20", 0},
                 {0x1003, "0002", "08/07/20", 0}};
    for (const auto& c : cases) {
        gModel = c.model;
        dev.script.push_back(Good(Inq("KALMORE DVD-RW  KRW-340S", c.rev, c.date)));
        host.out.clear();
        EXPECT_EQ(ChkKrnlVer(), c.result) << c.rev << c.date << c.model;
        EXPECT_EQ(host.out, c.result == 1 ? "\nNeed not to update the Kernel." : "");
    }
    // gModel still holds 0x1003 from the last row, which gave 0 there, yet a failed inquiry must
    // give -1.
    dev.script.push_back(Check(2, 4, 1));
    host.out.clear();
    EXPECT_EQ(ChkKrnlVer(), -1);
    EXPECT_EQ(host.out, "\nFailed to execute Inquiry Command.");
}

}  // namespace
