// SPDX-License-Identifier: MIT
// The update run under the real-mode rules: IDE positions, start lines, no questions, exit codes.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "emu/clock.h"
#include "emu/rw_drive.h"
#include "run/fwtool.h"
#include "support/fakes.h"
#include "support/realmode_layer.h"
#include "support/texts.h"

namespace {

using namespace test::text;

const std::string kStart[4] = {
    "\nStart updating the master drive on primary IDE.",
    "\nStart updating the slave drive on primary IDE.",
    "\nStart updating the master drive on secondary IDE.",
    "\nStart updating the slave drive on secondary IDE.",
};

// What the run showed an updater when it called it.
struct Call {
    int devId;
    int allAuto;
    size_t waitsBefore;
    int options;  // the six switches OR-ed together
    uint64_t nowMs;
};

std::vector<int> gResults;
std::vector<Call> gCalls;
test::TickHost* gHost = nullptr;
emu::VirtualClock* gClock = nullptr;

int FakeUpdater() {
    size_t i = gCalls.size();
    gCalls.push_back({gDevId, gAllAuto, gHost->waits.size(),
                      optInq | optForce | optInteractive | optChallenge | optDateIgnore | optModelIgnore, gClock->NowMs()});
    PrintFormatted("\n(updater on %d)", gDevId);
    return i < gResults.size() ? gResults[i] : 1;
}

class RealModeRun : public ::testing::Test {
protected:
    emu::VirtualClock clock;
    std::vector<std::unique_ptr<emu::RewritableDrive>> drives;
    test::RealModeLayer layer;
    test::TickHost host{clock};

    void SetUp() override {
        ResetAllState();
        SetDeviceLayer(&layer);
        SetHost(&host);
        gVariant = Variant::kRealMode;
        SetUpdaters({nullptr, FakeUpdater});
        gHost = &host;
        gClock = &clock;
        gCalls.clear();
    }
    void TearDown() override {
        ResetAllState();
        SetDeviceLayer(nullptr);
    }
    void PlaceAt(int position, emu::RwDriveConfig config = {}) {
        drives.push_back(std::make_unique<emu::RewritableDrive>(clock, std::move(config)));
        layer.at[static_cast<size_t>(position)] = drives.back().get();
    }
    int Run(std::vector<int> results) {
        gResults = std::move(results);
        char arg0[] = "FWTOOL";
        char* argv[] = {arg0, nullptr};
        return FwMain(1, argv);
    }
};

TEST_F(RealModeRun, NoBufferEndsTheRunAsOneThatCouldNotStart) {
    PlaceAt(0);
    layer.noBuffer = true;
    EXPECT_EQ(Run({0}), 1);
    EXPECT_EQ(host.out, kBanner + "\nBuffer Allocate Error !");
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(layer.endCalls, 0);  // nothing was acquired, so nothing is given back
    EXPECT_TRUE(layer.log.empty());
}

TEST_F(RealModeRun, NoTargetIsPrintedDirectly) {
    emu::RwDriveConfig other;
    other.product = "DVD-RW  KRW-999X";  // fits no definition entry
    PlaceAt(1, other);
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(host.out, kBanner + "\nAvailable target is not found.");
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(layer.initCalls, 1);
    EXPECT_EQ(layer.endCalls, 1);
    EXPECT_TRUE(gCalls.empty());
}

class OnePosition : public RealModeRun, public ::testing::WithParamInterface<int> {};

TEST_P(OnePosition, DriveIsAnnouncedAndWorkedOnByItsPosition) {
    const int pos = GetParam();
    PlaceAt(pos);
    EXPECT_EQ(Run({0}), 0);
    EXPECT_EQ(host.out, kBanner + kStart[pos] + "\n(updater on " + std::to_string(pos) + ")");
}

INSTANTIATE_TEST_SUITE_P(RealMode, OnePosition, ::testing::Range(0, 4));

struct TwoDriveCase {
    const char* name;
    std::vector<int> results;
    int exitCode;
    size_t calls;
    std::vector<int32_t> waits;
    const char* tail;  // console text after the banner
};

class TwoDrives : public RealModeRun, public ::testing::WithParamInterface<TwoDriveCase> {};

// Drives on the primary slave and the secondary master.
TEST_P(TwoDrives, RunsWithoutQuestions) {
    const TwoDriveCase& c = GetParam();
    PlaceAt(1);
    PlaceAt(2);
    EXPECT_EQ(Run(c.results), c.exitCode);
    EXPECT_EQ(host.out, kBanner + c.tail);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.waits, c.waits);
    ASSERT_EQ(gCalls.size(), c.calls);
    const int positions[] = {1, 2};
    for (size_t i = 0; i < gCalls.size(); ++i) {
        EXPECT_EQ(gCalls[i].devId, positions[i]);
        EXPECT_EQ(gCalls[i].allAuto, 1);
        EXPECT_EQ(gCalls[i].options, -1);  // every switch off in this build's sense
    }
    EXPECT_EQ(layer.endCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    RealMode, TwoDrives,
    ::testing::Values(
        TwoDriveCase{"BothUpdated", {0, 0}, 0, 2, {2000, 2000},
                     "\nStart updating the slave drive on primary IDE.\n(updater on 1)"
                     "\nStart updating the master drive on secondary IDE.\n(updater on 2)"},
        // No summary either way: the run's outcome is the exit code.
        TwoDriveCase{"NoneUpdated", {1, 7}, 0, 2, {},
                     "\nStart updating the slave drive on primary IDE.\n(updater on 1)"
                     "\nStart updating the master drive on secondary IDE.\n(updater on 2)"},
        TwoDriveCase{"FirstFatal", {-1, 0}, 1, 1, {},
                     "\nStart updating the slave drive on primary IDE.\n(updater on 1)"},
        TwoDriveCase{"SecondFatalAfterSuccess", {0, -1}, 1, 2, {2000},
                     "\nStart updating the slave drive on primary IDE.\n(updater on 1)"
                     "\nStart updating the master drive on secondary IDE.\n(updater on 2)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RealModeRun, LastSuccessIsStillFollowedByThePause) {
    PlaceAt(3);
    EXPECT_EQ(Run({0}), 0);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].waitsBefore, 0u);
    EXPECT_EQ(host.waits, std::vector<int32_t>{2000});
    EXPECT_EQ(clock.NowMs() - gCalls[0].nowMs, 2060u);  // 2000 ticks of 1.030 ms after the updater
}

TEST_F(RealModeRun, ClassWithoutUpdaterCountsAsNotUpdated) {
    SetUpdaters({nullptr, nullptr});
    PlaceAt(0);
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(host.out, kBanner + kStart[0]);
}

TEST_F(RealModeRun, Win32RulesStillAnnounceByTargetNumber) {
    gVariant = Variant::kWin32;
    PlaceAt(2);
    host.answers = {1};
    EXPECT_EQ(Run({0}), 0);
    EXPECT_EQ(host.out, kBanner + "\r\nStart updating the device No.1.\n(updater on 0)\r\nUpdate operation is completed.");
}

}  // namespace
