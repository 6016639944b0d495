// SPDX-License-Identifier: MIT
// One whole update on every transport of the bench: the default rewritable update and the read-only one,
// judged by the console text, literal to the byte, and by what the drive holds afterwards. The Linux
// build's SG_IO layer runs here natively, the Windows layer's pass-through and ASPI in the Windows test
// build under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "support/texts.h"

namespace {

using namespace test::text;

const std::string kCurRomRealMode = kCurrent105 + "  ";

// The rewritable update under the Win32 rules (every transport but the IDE ports) and under the real-mode
// rules.
const std::string kRwWin32 =
    kBanner + kMsg34 + kCurrent110 + kMsg61 + "\n" + FullProgress() + kReflash + kNew122 + kMsg12 + kMsg35;
const std::string kRwRealMode = kBanner + kIdeRwStart + kChosen + kCurrent110 + kMsg61RealMode + "\n" +
                                ProgressRealMode() + kReflashRealMode + kNew122 + kMsg12;

// The read-only update: the pass-through's update command returns when the drive is done (the bench's
// drive takes 8 s of the 30 s it is given, so 22 s are counted down), ASPI's at once (30 s counted down);
// the real-mode rules count nothing.
std::string RomWin32(int countdownFrom) {
    return kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + Countdown(countdownFrom) + kNew108 + kMsg12 +
           kMsg35;
}
const std::string kRomRealMode =
    kBanner + kIdeRomStart + kMsg17RealMode + kCurRomRealMode + kMsg17RealMode + kRomMsg61RealMode + kNew108 + kMsg12;

struct TransportCase {
    const char* name;
    sim::Via via;
    bool readOnly;
    std::string console;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class WholeUpdate : public ::testing::TestWithParam<TransportCase> {};

TEST_P(WholeUpdate, EndsWithTheDriveOnTheNewFirmware) {
    const TransportCase& c = GetParam();
    sim::BenchOptions opt;
    opt.via = c.via;
    opt.console = nullptr;
    opt.boxes = nullptr;
    if (c.readOnly) opt.drives = {sim::BenchDrive::ReadOnly()};
    sim::BenchResult res;
    ASSERT_TRUE(sim::RunBench(opt, &res)) << res.error;

    ASSERT_EQ(res.exitCodes.size(), 1u);
    EXPECT_EQ(res.exitCodes[0], 0);
    EXPECT_EQ(res.console, c.console);
    ASSERT_EQ(res.drives.size(), 1u);
    const sim::BenchDriveState& d = res.drives[0];
    EXPECT_EQ(d.readOnly, c.readOnly);
    EXPECT_FALSE(d.kernel) << "left in kernel or update mode";
    EXPECT_TRUE(d.normalValid);
    EXPECT_TRUE(d.powered);
    // The whole rewritable image; the read-only image in four 32 KiB blocks and the last 1010h bytes.
    EXPECT_EQ(d.revision, c.readOnly ? "1.08" : "1.22");
    EXPECT_EQ(d.bytesWritten, c.readOnly ? 4u * 0x8000u + 0x1010u : 0x200000u);
}

// The transports this build has: the SG_IO layer in the Linux build, the Windows layer in the Windows one.
std::vector<TransportCase> Transports() {
    std::vector<TransportCase> rows = {
        {"RewritableOnThePassThrough", sim::Via::kDirect, false, kRwWin32},
        {"RewritableOnAspi", sim::Via::kAspi, false, kRwWin32},
        {"RewritableOnTheIdePorts", sim::Via::kIde, false, kRwRealMode},
        {"ReadOnlyOnThePassThrough", sim::Via::kDirect, true, RomWin32(21)},
        {"ReadOnlyOnAspi", sim::Via::kAspi, true, RomWin32(29)},
        {"ReadOnlyOnTheIdePorts", sim::Via::kIde, true, kRomRealMode},
    };
#ifdef FWTOOL_SG_TRANSPORT
    rows.push_back({"RewritableOnSgIo", sim::Via::kSg, false, kRwWin32});
    rows.push_back({"ReadOnlyOnSgIo", sim::Via::kSg, true, RomWin32(21)});
#endif
#ifdef FWTOOL_WIN_TRANSPORTS
    rows.push_back({"RewritableOnWindowsPassThrough", sim::Via::kSpti, false, kRwWin32});
    rows.push_back({"RewritableOnWindowsAspi", sim::Via::kWinAspi, false, kRwWin32});
    rows.push_back({"ReadOnlyOnWindowsPassThrough", sim::Via::kSpti, true, RomWin32(21)});
    rows.push_back({"ReadOnlyOnWindowsAspi", sim::Via::kWinAspi, true, RomWin32(29)});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Transport, WholeUpdate, ::testing::ValuesIn(Transports()),
    [](const ::testing::TestParamInfo<TransportCase>& i) { return std::string(i.param.name); });


// The drive's own times as fwtool-sim's --drive settings give them (tests that run the program in real
// time shorten them): the register-level update prints the same text, ends on the new firmware, and its
// virtual time falls by the time taken off (the program polls the drive, so a few ms more at most). The
// port accesses counted on the emulated PC cover at least the image's 16-bit data words.
struct TimingCase {
    const char* name;
    const char* settings;
    uint64_t removedMs;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class DriveTimings : public ::testing::TestWithParam<TimingCase> {};

sim::BenchResult RunIde(const std::vector<std::string>& args) {
    sim::BenchOptions opt;
    std::string why;
    EXPECT_TRUE(sim::ParseBenchArgs(args, &opt, &why)) << why;
    opt.via = sim::Via::kIde;
    opt.console = nullptr;
    opt.boxes = nullptr;
    sim::BenchResult res;
    EXPECT_TRUE(sim::RunBench(opt, &res)) << res.error;
    return res;
}

TEST_P(DriveTimings, ShortenTheUpdateByTheirOwnTime) {
    const TimingCase& c = GetParam();
    const sim::BenchResult base = RunIde({});
    const sim::BenchResult res = RunIde({"--drive", c.settings});
    ASSERT_EQ(res.exitCodes.size(), 1u);
    EXPECT_EQ(res.exitCodes[0], 0);
    EXPECT_EQ(res.console, kRwRealMode);
    ASSERT_EQ(res.drives.size(), 1u);
    EXPECT_EQ(res.drives[0].revision, "1.22");
    EXPECT_EQ(res.drives[0].bytesWritten, 0x200000u);
    ASSERT_LT(res.virtualMs, base.virtualMs);
    EXPECT_GE(base.virtualMs - res.virtualMs, c.removedMs);
    EXPECT_LE(base.virtualMs - res.virtualMs, c.removedMs + 60);
    EXPECT_GE(res.portAccesses, 0x200000u / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, DriveTimings,
    ::testing::Values(TimingCase{"ReflashInAFifthOfASecond", "reflash=200", 45000 - 200},
                      // One hand-over elapses on its own; the one back is part of the re-flash.
                      TimingCase{"QuickKernelSwitch", "switch=50", 500 - 50},
                      TimingCase{"QuickBlocks", "block=5", 64 * (30 - 5)},
                      TimingCase{"AllShort", "reflash=200,switch=50,block=5", 44800 + 450 + 1600}),
    [](const ::testing::TestParamInfo<TimingCase>& i) { return std::string(i.param.name); });

}  // namespace
