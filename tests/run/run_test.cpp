// SPDX-License-Identifier: MIT
// The update run over all targets: announcements, the all-drives question, summary and exit codes.
#include <gtest/gtest.h>

#include <vector>

#include "run/fwtool.h"
#include "support/fakes.h"
#include "support/texts.h"

namespace {

using namespace test::text;

using test::ScriptedDevice;
using test::TestHost;

std::vector<int> gResults;
size_t gCall;
std::vector<int> gAllAutoSeen;

int FakeUpdater() {
    gAllAutoSeen.push_back(gAllAuto);
    return gCall < gResults.size() ? gResults[gCall++] : 1;
}

class RunTest : public ::testing::Test {
protected:
    ScriptedDevice dev;
    TestHost host;

    int Run(int targets, std::vector<int> results, std::deque<int> answers = {}) {
        test::Install(&dev, &host);
        SetUpdaters({nullptr, FakeUpdater});
        dev.targets = targets;
        host.answers = std::move(answers);
        gResults = std::move(results);
        gCall = 0;
        gAllAutoSeen.clear();
        char arg0[] = "fwtool";
        char* argv[] = {arg0, nullptr};
        return FwMain(1, argv);
    }
};

TEST_F(RunTest, NoTargetShowsMessage28AndExitsOne) {
    EXPECT_EQ(Run(0, {}), 1);
    EXPECT_EQ(host.out, kBanner + kMsg28);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].style, 0x40u);
    EXPECT_EQ(host.boxes[0].text, kMsg28);
    EXPECT_EQ(dev.initCalls, 1);
    EXPECT_EQ(dev.endCalls, 1);
    EXPECT_TRUE(gAllAutoSeen.empty());
}

TEST_F(RunTest, OneTargetIsConfirmedIndividually) {
    EXPECT_EQ(Run(1, {0}), 0);
    EXPECT_EQ(host.out, kBanner + kMsg34 + kMsg35);
    ASSERT_EQ(gAllAutoSeen.size(), 1u);
    EXPECT_EQ(gAllAutoSeen[0], 0);
    ASSERT_EQ(host.boxes.size(), 1u);  // only the summary: no all-drives question
    EXPECT_EQ(host.waits, std::vector<int32_t>{2000});
    EXPECT_EQ(dev.endCalls, 1);
}

struct TwoTargetCase {
    const char* name;
    int answer;  // to message 31
    std::vector<int> results;
    int exitCode;
    int allAuto;
    const char* tail;  // console text after the banner
    size_t waits;
};

class TwoTargets : public RunTest, public ::testing::WithParamInterface<TwoTargetCase> {};

TEST_P(TwoTargets, RunsAsPrescribed) {
    const auto& c = GetParam();
    EXPECT_EQ(Run(2, c.results, {c.answer, 1}), c.exitCode);
    ASSERT_GE(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].style, 0x24u);
    EXPECT_EQ(host.boxes[0].text, "\r\n2 target device(s) is found.\r\nDo you want to update all drives ?");
    for (int seen : gAllAutoSeen) EXPECT_EQ(seen, c.allAuto);
    EXPECT_EQ(host.out, kBanner + c.tail);
    EXPECT_EQ(host.waits.size(), c.waits);
    EXPECT_EQ(dev.endCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Run, TwoTargets,
    ::testing::Values(
        TwoTargetCase{"YesBothUpdated", 6, {0, 0}, 0, 1,
                      "\r\nStart updating the device No.1.\r\nStart updating the device No.2."
                      "\r\nUpdate operation is completed.",
                      2},
        TwoTargetCase{"NoFirstDeclined", 7, {7, 0}, 0, 0,
                      "\r\nStart updating the device No.1.\r\nStart updating the device No.2."
                      "\r\n1drive(s) have been updated successfully.",
                      1},
        // A box that could not be shown is no consent: every drive is asked on its own.
        TwoTargetCase{"UnansweredAsksEachDrive", 0, {0, 0}, 0, 0,
                      "\r\nStart updating the device No.1.\r\nStart updating the device No.2."
                      "\r\nUpdate operation is completed.",
                      2},
        TwoTargetCase{"FirstFatalStopsRun", 6, {-1, 0}, 1, 1,
                      "\r\nStart updating the device No.1."
                      "\r\nUpdate program is terminated by occuring an error.\r\n",
                      0},
        TwoTargetCase{"NoneUpdatedNoSummary", 6, {1, 1}, 0, 1,
                      "\r\nStart updating the device No.1.\r\nStart updating the device No.2.", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RunTest, FatalResultShowsWarningBoxAndSkipsSummary) {
    EXPECT_EQ(Run(2, {-1}, {6, 1}), 1);
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[1].style, 0x30u);
    EXPECT_EQ(gAllAutoSeen.size(), 1u);  // the second target is never run
}

TEST_F(RunTest, ClassWithoutUpdaterCountsAsNotUpdated) {
    test::Install(&dev, &host);
    SetUpdaters({nullptr, nullptr});
    dev.targets = 1;
    char* argv[] = {nullptr};
    EXPECT_EQ(FwMain(0, argv), 0);
    EXPECT_EQ(host.out, kBanner + kMsg34);
}

TEST_F(RunTest, OptionSwitchesAreAllOff) {
    optForce = optInq = 5;
    EXPECT_EQ(Run(1, {1}), 0);
    EXPECT_EQ(optInq | optForce | optInteractive | optChallenge | optDateIgnore | optModelIgnore, 0);
}

}  // namespace
