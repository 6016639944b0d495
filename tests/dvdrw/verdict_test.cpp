// SPDX-License-Identifier: MIT
// The verdict before the first write: which check decides, in the update's order, and what it returns.
#include "dvdrw/verdict.h"

#include <gtest/gtest.h>

#include "base/definition.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/ident.h"
#include "dvdrw/update.h"

namespace {

struct VerdictCase {
    const char* name;
    RwFacts facts;
    Decision decision;
    RwCheck by;
    int result;
    int message;
};

RwFacts Facts(int inquiry, int current, int caution, int disc, int region, int confirm) {
    RwFacts f;
    f.inquiry = inquiry;
    f.current = current;
    f.cautionAnswer = caution;
    f.disc = disc;
    f.region = region;
    f.confirmAnswer = confirm;
    return f;
}

class VerdictTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = {gVariant, gCaution, gModel, gVer, gUpgType, gKernel};
        gVariant = Variant::kWin32;
        gCaution = 1;
        gModel = 0x1005;
        gVer = 0x0110;
        gUpgType = 1;
        gKernel = 0;
    }
    void TearDown() override {
        gVariant = saved_.variant;
        gCaution = saved_.caution;
        gModel = saved_.model;
        gVer = saved_.ver;
        gUpgType = saved_.upgType;
        gKernel = saved_.kernel;
    }
    struct {
        Variant variant;
        int caution, model;
        uint16_t ver;
        int upgType, kernel;
    } saved_{};
};

TEST_F(VerdictTest, TheFirstCheckThatStopsTheDriveDecides) {
    const int Y = kBoxYes, N = kBoxNo;
    const VerdictCase kCases[] = {
        {"all passed", Facts(0, 0, Y, 0, 0, Y), Decision::kGo, RwCheck::kNone, 0, -1},
        {"inquiry failed", Facts(2, 1, N, 1, 5, N), Decision::kRefused, RwCheck::kInquiry, -1, -1},
        {"current before all else", Facts(0, 1, N, 1, 5, N), Decision::kCurrent, RwCheck::kCurrent, 1, -1},
        {"image refused", Facts(0, -1, N, 1, 5, N), Decision::kRefused, RwCheck::kCurrent, 1, -1},
        {"drive information failed", Facts(0, 2, Y, 0, 0, Y), Decision::kRefused, RwCheck::kCurrent, 1, -1},
        {"caution declined", Facts(0, 0, N, 1, 5, N), Decision::kDeclined, RwCheck::kCaution, 1, kMsgCanceled},
        {"caution unanswered", Facts(0, 0, kBoxNone, 0, 0, Y), Decision::kDeclined, RwCheck::kCaution, 1, kMsgCanceled},
        {"disc loaded", Facts(0, 0, Y, -1, 5, N), Decision::kRefused, RwCheck::kDisc, 1, -1},
        {"region", Facts(0, 0, Y, 0, 5, N), Decision::kRefused, RwCheck::kRegion, 5, kMsgRegion},
        {"confirm declined", Facts(0, 0, Y, 0, 0, N), Decision::kDeclined, RwCheck::kConfirm, kRwDeclined, -1},
    };
    for (const VerdictCase& c : kCases) {
        RwVerdict v = JudgeDvdrw(c.facts);
        EXPECT_EQ(v.decision, c.decision) << c.name;
        EXPECT_EQ(v.by, c.by) << c.name;
        if (v.decision != Decision::kGo) {
            EXPECT_EQ(v.result, c.result) << c.name;
        }
        EXPECT_EQ(v.message, c.message) << c.name;
    }
}

TEST_F(VerdictTest, TheCautionOfTheExemptFamilyIsANoticeAndNeverDeclines) {
    gModel = 0x1006;
    gVer = 0x0022;
    RwVerdict v = JudgeDvdrw(Facts(0, 0, kBoxNo, 0, 0, kBoxYes));
    EXPECT_EQ(v.caution, Caution::kNotice);
    EXPECT_EQ(v.decision, Decision::kGo);
    gVer = 0x0023;
    v = JudgeDvdrw(Facts(0, 0, kBoxNo, 0, 0, kBoxYes));
    EXPECT_EQ(v.caution, Caution::kAsk);
    EXPECT_EQ(v.decision, Decision::kDeclined);
}

TEST_F(VerdictTest, NobodyIsAskedUnderTheRealModeRules) {
    gVariant = Variant::kRealMode;
    EXPECT_EQ(CautionFor(), Caution::kNone);
    EXPECT_EQ(JudgeDvdrw(Facts(0, 0, kBoxNone, 0, 0, kBoxYes)).decision, Decision::kGo);
    gVariant = Variant::kWin32;
    gCaution = 0;
    EXPECT_EQ(CautionFor(), Caution::kNone);
}

TEST_F(VerdictTest, ADriveInItsKernelSkipsTheRegionAndKeepsTheKernelPartOrder) {
    gKernel = 1;
    gUpgType = 0;
    RwVerdict v = JudgeDvdrw(Facts(0, 0, kBoxYes, 0, 5, kBoxYes));
    EXPECT_EQ(v.decision, Decision::kGo);
    EXPECT_TRUE(v.inKernel);
    EXPECT_TRUE(v.kernelFirst);
}

}  // namespace
