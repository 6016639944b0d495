// SPDX-License-Identifier: MIT
// The built-in definition and the choice of the entry that applies to a drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/definition.h"
#include "base/variant.h"
#include "command/ident.h"
#include "run/fwtool.h"

namespace {

class DefinitionTest : public ::testing::Test {
protected:
    uint8_t inq[96] = {};
    void SetUp() override {
        ResetAllState();
        EXPECT_EQ(SetDefData(), 1);
    }
    void Drive(const char* ident24, const char* kernelOem, const char* normalOem) {
        memset(inq, 0, sizeof inq);
        memcpy(inq + 8, ident24, 24);
        memset(gRwInfo, 0, sizeof gRwInfo);
        if (kernelOem) memcpy(gRwInfo + 24, kernelOem, 8);
        if (normalOem) memcpy(gRwInfo + 32, normalOem, 8);
    }
};

TEST_F(DefinitionTest, BuiltInEntry) {
    EXPECT_EQ(gRefNum, 1);
    EXPECT_STREQ(gFwFileA[0], "A0814001.122");
    EXPECT_EQ(gFwVer, 0x122);
    EXPECT_EQ(memcmp(gVenderA[0], "KALMORE ", 8), 0);
    EXPECT_EQ(memcmp(gProductIdA[0], "DVD-RW  KRW-340S", 16), 0);
    EXPECT_EQ(memcmp(gOemStr[0], "GENERAL ", 8), 0);
    EXPECT_EQ(gModelA[0], 0x100D);
    EXPECT_EQ(gUpgTypeA[0], 1);
    EXPECT_EQ(gFwSizeA[0], 0x200000);
    EXPECT_EQ(gRelDateA[0], 0x20080725u);
    EXPECT_EQ(gCautionA[0], 0);
    EXPECT_EQ(gRwKeyA[0], BuiltInRwKey());
    EXPECT_EQ(memcmp(gFileTypeA[0], "BIN\0", 4), 0);
    for (int i = 1; i < kDefEntries; ++i) {
        EXPECT_EQ(gFwFileA[i][0], 0);
        EXPECT_EQ(gModelA[i], 0);
    }
}

struct InqCase {
    const char* name;
    const char* ident;
    const char* kernelOem;  // null: left zero
    const char* normalOem;
    int index;
    int kernel;
};

class ChkInqTable : public DefinitionTest, public ::testing::WithParamInterface<InqCase> {};

TEST_P(ChkInqTable, ChoosesTheEntry) {
    const InqCase& c = GetParam();
    Drive(c.ident, c.kernelOem, c.normalOem);
    gKernel = 0;
    EXPECT_EQ(ChkInq(inq), c.index);
    EXPECT_EQ(gKernel, c.kernel);
}

INSTANTIATE_TEST_SUITE_P(
    Definition, ChkInqTable,
    ::testing::Values(
        InqCase{"NormalOem", "KALMORE DVD-RW  KRW-340S", "GENERAL ", "GENERAL ", 0, 0},
        InqCase{"KernelModeOem", "KALMORE DVD-RW  KRW-340S", "GENERAL ", "        ", 0, 1},
        InqCase{"KernelModeOtherKernelOem", "KALMORE DVD-RW  KRW-340S", "MOSSE   ", "        ", -1, 0},
        InqCase{"OtherNormalOem", "KALMORE DVD-RW  KRW-340S", "GENERAL ", "MOSSE   ", -1, 0},
        InqCase{"SharedIdentWithBlank", "KALMORE DVD-RW  KRW-340 ", "GENERAL ", "GENERAL ", 0, 0},
        InqCase{"SharedIdentOemStillApplies", "KALMORE DVD-RW  KRW-340 ", "GENERAL ", "PARTS   ", -1, 0},
        InqCase{"AllZeroInformation", "KALMORE DVD-RW  KRW-340S", nullptr, nullptr, -1, 0},
        InqCase{"OtherProduct", "KALMORE DVD-RW  KRW-230 ", "GENERAL ", "GENERAL ", -1, 0},
        InqCase{"CaseCounts", "Kalmore DVD-RW  KRW-340S", "GENERAL ", "GENERAL ", -1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DefinitionTest, OemRuleOnlyForRewritableAndClass4000) {
    Drive("KALMORE DVD-RW  KRW-340S", nullptr, nullptr);
    struct {
        int model;
        int index;
    } cases[] = {{0x100D, -1}, {0x1041, -1}, {0x4001, -1}, {0x0009, 0}, {0x2000, 0}, {0x1100, 0}};
    for (const auto& c : cases) {
        gModelA[0] = c.model;
        EXPECT_EQ(ChkInq(inq), c.index) << std::hex << c.model;
    }
}

TEST_F(DefinitionTest, LowerIndexWinsAndSharedIdentsApplyToEveryEntry) {
    gRefNum = 3;
    memcpy(gVenderA[1], "KALMORE ", 8);
    memcpy(gProductIdA[1], "DVD-RW  KRW-N28 ", 16);
    memcpy(gOemStr[1], "MOSSE   ", 8);
    gModelA[1] = 0x1048;
    memcpy(gVenderA[2], "KALMORE ", 8);
    memcpy(gProductIdA[2], "DVD-RW  KRW-N28 ", 16);
    memcpy(gOemStr[2], "MOSSE   ", 8);
    gModelA[2] = 0x1048;
    Drive("KALMORE DVD-RW  KRW-N28 ", "MOSSE   ", "MOSSE   ");
    EXPECT_EQ(ChkInq(inq), 1);
    Drive("KALMORE DVD-RW  KRW-340S", "MOSSE   ", "MOSSE   ");
    EXPECT_EQ(ChkInq(inq), 1);  // entry 0 wants GENERAL; entry 1 accepts the shared identification
}

TEST_F(DefinitionTest, RealModeKnowsOneSharedIdentification) {
    gVariant = Variant::kRealMode;
    memcpy(gProductIdA[0], "DVD-RW  KRW-999 ", 16);
    Drive("KALMORE DVD-RW  KRW-340S", "GENERAL ", "GENERAL ");
    EXPECT_EQ(ChkInq(inq), -1);
    Drive("KALMORE DVD-RW  KRW-340 ", "GENERAL ", "GENERAL ");
    EXPECT_EQ(ChkInq(inq), 0);
    gModelA[0] = 0x4001;  // the real-mode OEM rule is for class 1000h only
    Drive("KALMORE DVD-RW  KRW-340 ", nullptr, nullptr);
    EXPECT_EQ(ChkInq(inq), 0);
}

TEST_F(DefinitionTest, SelectedEntryBecomesCurrent) {
    memcpy(gEnterKeyA[0], "KEYTEXT", 7);
    memcpy(gRefCpuA[0], "CPU12345", 8);
    gCautionA[0] = 1;
    SelDefEntry(0);
    EXPECT_EQ(gSelOemStr, 0);
    EXPECT_STREQ(gFwFile, "A0814001.122");
    EXPECT_EQ(memcmp(gVender, "KALMORE \0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(memcmp(gProductId, "DVD-RW  KRW-340S", 16), 0);
    EXPECT_EQ(memcmp(gRefCpu, "CPU12345\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_STREQ(gEnterKey, "KEYTEXT");
    EXPECT_EQ(gModel, 0x100D);
    EXPECT_EQ(gFwSize, 0x200000);
    EXPECT_EQ(gUpgType, 1);
    EXPECT_EQ(gCaution, 1);
    EXPECT_EQ(gRwKey, BuiltInRwKey());
}

}  // namespace
