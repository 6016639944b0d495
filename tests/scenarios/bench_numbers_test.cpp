// SPDX-License-Identifier: MIT
// The bench's own options: a number that is negative, out of its field's range or not a number at all is
// a usage error (never wrapped into a huge count), and a drive that never leaves its kernel is given up
// after the bench's default Yes to the retry question has been spent, so no bench run goes on for ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench.h"
#include "support/trace_reader.h"

namespace {

struct BadNumber {
    const char* name;
    std::vector<std::string> args;
    const char* names;  // what the error text must name
};

void PrintTo(const BadNumber& c, std::ostream* os) { *os << c.name; }

class BenchNumbers : public ::testing::TestWithParam<BadNumber> {};

TEST_P(BenchNumbers, AreRefused) {
    const BadNumber& c = GetParam();
    sim::BenchOptions o;
    std::string why;
    EXPECT_FALSE(sim::ParseBenchArgs(c.args, &o, &why));
    EXPECT_NE(why.find(c.names), std::string::npos) << why;
    EXPECT_LE(o.drives.size(), 1u) << "no drive list was made from the bad number";
}

INSTANTIATE_TEST_SUITE_P(
    Bench, BenchNumbers,
    ::testing::Values(BadNumber{"NegativeDrives", {"--drives", "-1"}, "--drives"},
                      BadNumber{"HugeDrives", {"--drives", "2147483647"}, "--drives"},
                      BadNumber{"MoreDrivesThanTheDeviceTable", {"--drives", "257"}, "--drives"},
                      BadNumber{
                          "DrivesPastUnsignedLong", {"--drives", "99999999999999999999999"}, "--drives"},
                      BadNumber{"DrivesWithBlank", {"--drives", " 2"}, "--drives"},
                      // A read-only entry whose 32 KiB blocks would carry 3000h bytes past its image.
                      BadNumber{"RomEntrySendingPastTheImage", {"--rom-entry", "size=0x15000"}, "--rom-entry size=0x15000"},
                      BadNumber{"DrivesWithPlus", {"--drives", "+2"}, "--drives"},
                      BadNumber{"ZeroRuns", {"--runs", "0"}, "--runs"},
                      BadNumber{"NegativeRuns", {"--runs", "-2"}, "--runs"},
                      BadNumber{"RunsWrappingToOne", {"--runs", "4294967297"}, "--runs"},
                      BadNumber{"NegativePowerLoss", {"--power-loss", "-3"}, "--power-loss"},
                      BadNumber{"PowerLossPastInt", {"--power-loss", "2147483648"}, "--power-loss"},
                      BadNumber{"NegativeFail", {"--fail", "-1"}, "fail"},
                      BadNumber{"NegativeAnswerId", {"--answer", "-47=no"}, "--answer"},
                      BadNumber{"CodePagePastSixteenBits", {"--codepage", "65536"}, "--codepage"},
                      BadNumber{"NegativeFlash", {"--drive", "flash=-1"}, "flash"},
                      BadNumber{"FlashPastWriteBufferOffsets", {"--drive", "flash=0x1000001"}, "flash"},
                      BadNumber{"NegativePosition", {"--drive", "pos=-1"}, "pos"},
                      BadNumber{"FamilyPastSixteenBits", {"--drive", "family=10000"}, "family"},
                      BadNumber{"NegativeReflash", {"--drive", "reflash=-5"}, "reflash"},
                      BadNumber{"EntrySizePastWriteBufferOffsets", {"--entry", "size=0x1000001"}, "size"},
                      BadNumber{"ImageSizeNegative", {"--image", "size=-1"}, "size"},
                      BadNumber{"RomImageSeedPastThirtyTwoBits", {"--rom-image", "seed=0x100000000"}, "seed"},
                      BadNumber{"LateRevisionNegative", {"--fault", "late-revision:-1"}, "ms"}),
    [](const ::testing::TestParamInfo<BadNumber>& i) { return std::string(i.param.name); });

// The largest values the bench allows are still taken.
TEST(BenchNumbers, LimitsAreTaken) {
    sim::BenchOptions o;
    std::string why;
    ASSERT_TRUE(sim::ParseBenchArgs({"--drives", "256", "--runs", "100", "--codepage", "65535"}, &o, &why))
        << why;
    EXPECT_EQ(o.drives.size(), 256u);
    EXPECT_EQ(o.runs, 100);
    EXPECT_EQ(o.codePage, 65535u);
    ASSERT_TRUE(sim::ParseBenchArgs({"--drive", "flash=0x1000000,family=ffff"}, &o, &why)) << why;
    EXPECT_EQ(o.drives.back().config.flashSize, 0x1000000u);
    ASSERT_TRUE(sim::ParseBenchArgs({"--rom-entry", "size=0x20000"}, &o, &why)) << why;
    EXPECT_EQ(o.romEntry.size, 0x20000u);
}

struct StuckDrive {
    const char* name;
    std::vector<std::string> args;
    std::vector<int> answers;  // to the retry question, in turn
};

void PrintTo(const StuckDrive& c, std::ostream* os) { *os << c.name; }

class NeverTakesTheImage : public ::testing::TestWithParam<StuckDrive> {};

// A drive with no flash to write refuses the first block and stays in its kernel: the bench answers Yes to
// the retry twice, then No, and the run ends on message 36 with the drive still in its kernel.
TEST_P(NeverTakesTheImage, IsGivenUpAfterTheRetries) {
    const StuckDrive& c = GetParam();
    sim::BenchOptions o;
    std::string why;
    ASSERT_TRUE(sim::ParseBenchArgs(c.args, &o, &why)) << why;
    o.console = nullptr;
    o.boxes = nullptr;
    sim::BenchResult r;
    ASSERT_TRUE(sim::RunBench(o, &r)) << r.error;
    ASSERT_EQ(r.exitCodes.size(), 1u);
    EXPECT_EQ(r.exitCodes[0], 1);
    std::vector<int> asked;
    for (const test::trace::Box& b : test::trace::BoxesOf(r.trace))
        if (b.text.find("Do you retry to update ?") != std::string::npos) asked.push_back(b.answer);
    EXPECT_EQ(asked, c.answers);
    // Each attempt starts again at the first block, which the drive refuses: one block an attempt.
    const auto blocks = test::trace::Only(test::trace::CommandsOf(r.trace), "3b07f0");
    ASSERT_EQ(blocks.size(), c.answers.size());
    for (const auto& blk : blocks) EXPECT_EQ(blk.Offset(), 0u);
    ASSERT_EQ(r.drives.size(), 1u);
    EXPECT_TRUE(r.drives[0].kernel);
    EXPECT_NE(r.drives[0].revision, "1.22");
}

INSTANTIATE_TEST_SUITE_P(
    Bench, NeverTakesTheImage,
    ::testing::Values(StuckDrive{"PassThrough", {"--drive", "flash=0"}, {6, 6, 7}},
                      StuckDrive{"Aspi", {"--via", "aspi", "--drive", "flash=0"}, {6, 6, 7}},
                      StuckDrive{"EveryQuestionYes", {"--answer", "yes", "--drive", "flash=0"}, {6, 6, 7}},
                      StuckDrive{"RetryAnsweredNo", {"--answer", "47=no", "--drive", "flash=0"}, {7}}),
    [](const ::testing::TestParamInfo<StuckDrive>& i) { return std::string(i.param.name); });

}  // namespace
