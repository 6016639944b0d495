// SPDX-License-Identifier: MIT
// fwtool-ide's port binding: when it refuses to start, which ports it would ever reach on the hardware,
// and its tick source (the hooked handler run from the monotonic clock), here on a clock of the test's.
#if defined(__linux__)
#include "linux/ioports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command/cmdapi.h"
#include "ide/atapi.h"
#include "ide/timer.h"
#include "run/fwtool.h"

namespace {

// One listing in the layout of the kernel's I/O port table, with the result expected from it. The
// fields holder and range are null together; when set, range is the text of the listing's own
// line, so a driver on 0100-01ff is reported with that whole range and not with the part that
// overlaps a channel.
struct HolderCase {
    const char* what;
    const char* ioports;
    const char* holder;  // null: nothing stands in the way
    const char* range;
};

// The rows pin down what counts as a holder: a line whose range overlaps a channel port and whose
// label names a driver. PCI addresses such as 0000:00:01.1, "pnp 00:05" and "reserved" do not
// count. With several holders the first in the text wins: ide0 on 01f0 is listed before ide1 on
// 0170, so ide0 is expected. The StartRefusal test picks rows 0 and 1 by index, so new rows belong
// after them.
const HolderCase kHolders[] = {
    {"no IDE ports listed (this kind of machine)",
     "0000-0cf7 : PCI Bus 0000:00\n  0000-001f : dma1\n  0020-0021 : pic1\n  0040-0043 : timer0\n"
     "  03f8-03ff : serial\n0cf8-0cff : PCI conf1\n0d00-ffff : PCI Bus 0000:00\n",
     nullptr, nullptr},
    {"legacy controller with ata_piix bound",
     "0000-0cf7 : PCI Bus 0000:00\n  0170-0177 : 0000:00:01.1\n    0170-0177 : ata_piix\n"
     "  01f0-01f7 : 0000:00:01.1\n    01f0-01f7 : ata_piix\n  0376-0376 : 0000:00:01.1\n    0376-0376 : "
     "ata_piix\n",
     "ata_piix", "0170-0177"},
    {"controller present, no driver bound",
     "0000-0cf7 : PCI Bus 0000:00\n  0170-0177 : 0000:00:01.1\n  01f0-01f7 : 0000:00:01.1\n"
     "  0376-0376 : 0000:00:01.1\n  03f6-03f6 : 0000:00:01.1\n",
     nullptr, nullptr},
    {"pata driver on the primary channel only", "  01f0-01f7 : pata_amd\n  03f6-03f6 : pata_amd\n",
     "pata_amd", "01f0-01f7"},
    {"the old IDE driver", "01f0-01f7 : ide0\n03f6-03f6 : ide0\n0170-0177 : ide1\n", "ide0", "01f0-01f7"},
    {"only the control port held", "    0376-0376 : ata_generic\n", "ata_generic", "0376-0376"},
    {"a range that covers the channel", "  0100-01ff : somedriver\n", "somedriver", "0100-01ff"},
    {"neighbours of the channels' ports", "  01f8-01ff : foo\n  0377-0377 : bar\n  0160-016f : baz\n",
     nullptr, nullptr},
    {"resource labels", "  01f0-01f7 : pnp 00:05\n  0170-0177 : reserved\n", nullptr, nullptr},
};

TEST(IdePortsHolder, FindsTheDriverThatHoldsTheChannels) {
    for (const HolderCase& c : kHolders) {
        char name[64] = "", range[16] = "";
        const bool held = lnx::IdePortsHolder(c.ioports, name, sizeof name, range, sizeof range);
        EXPECT_EQ(held, c.holder != nullptr) << c.what;
        // A null holder must not reach the string comparison; a wrong result has already been
        // reported by the check above.
        if (held && c.holder) {
            EXPECT_STREQ(name, c.holder) << c.what;
            EXPECT_STREQ(range, c.range) << c.what;
        }
    }
}

TEST(StartRefusal, SaysWhyTheProgramCannotStart) {
    char why[512];
    ASSERT_TRUE(lnx::StartRefusal(false, "", why, sizeof why));
    EXPECT_NE(std::string(why).find("must be run as root"), std::string::npos) << why;

    ASSERT_TRUE(lnx::StartRefusal(true, kHolders[1].ioports, why, sizeof why));
    EXPECT_NE(std::string(why).find("\"ata_piix\" holds the IDE ports 0170-0177"), std::string::npos) << why;

    // Neither a listing without a holder nor a null listing is a reason to refuse.
    EXPECT_FALSE(lnx::StartRefusal(true, kHolders[0].ioports, why, sizeof why));
    EXPECT_FALSE(lnx::StartRefusal(true, nullptr, why, sizeof why));
}

// The kernel's timer and interrupt controller are never touched: only the channels' own ports.
TEST(IdeHardwarePort, OnlyTheChannelsOwnPortsReachTheHardware) {
    std::vector<uint16_t> reached;
    // The counter is wider than a port number: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (uint32_t p = 0; p < 0x10000; ++p)
        if (lnx::IdeHardwarePort(static_cast<uint16_t>(p))) reached.push_back(static_cast<uint16_t>(p));
    // Built in ascending order, as the scan finds them, because the vectors are compared element
    // by element: 8 + 8 + 2 = 18 ports.
    std::vector<uint16_t> want;
    for (uint16_t p = 0x170; p <= 0x177; ++p) want.push_back(p);
    for (uint16_t p = 0x1F0; p <= 0x1F7; ++p) want.push_back(p);
    want.push_back(0x376);
    want.push_back(0x3F6);
    EXPECT_EQ(reached, want);
}

// ---- The tick source, on the test's clock ------------------------------------------------------------

uint64_t gNow = 0;
std::vector<uint64_t> gSleeps;
uint64_t FakeNow() { return gNow; }
// The argument is a point in time in nanoseconds, not a duration. The clock jumps straight to it
// and never runs backwards, so a deadline already past is recorded but leaves the time alone.
void FakeSleep(uint64_t until) {
    gSleeps.push_back(until);
    if (until > gNow) gNow = until;
}

class LinuxTicks : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAllState();
        ide::ResetTimerState();
        // A tick source that counted from zero would find about 4854 ticks already due here.
        gNow = 5000000000u;  // the monotonic clock does not start at 0
        gSleeps.clear();
        ports = std::make_unique<lnx::LinuxIoPorts>(FakeNow, FakeSleep);
        ide::SetPorts(ports.get());
    }
    void TearDown() override {
        // The hook comes off while the ports are still set and alive; only then is the pointer
        // cleared and the object destroyed. This also runs after tests that have already removed
        // the hook.
        ide::RestoreTmrHndr();
        ide::SetPorts(nullptr);
        ports.reset();
    }
    std::unique_ptr<lnx::LinuxIoPorts> ports;
};

TEST_F(LinuxTicks, TheHookedHandlerRunsOncePerProgrammedPeriodOfTheMonotonicClock) {
    ide::SetTmrHndr();
    EXPECT_EQ(ports->GetVector(0x08), &ide::TimerHandler);
    gNow += 1000000000u;  // one second
    ports->In8(0x1F7);    // the next port cycle takes the ticks that came due
    // A period is 1229 / 1193182 s, about 1.030 ms, so one second holds 970.86 periods and only
    // the 970 complete ones count.
    EXPECT_EQ(ide::ReportTime(), 970);
}

TEST_F(LinuxTicks, WaitTimeSleepsTickByTickFor2060Milliseconds) {
    ide::SetTmrHndr();
    const uint64_t t0 = gNow;
    ide::WaitTime(2000);
    EXPECT_EQ(ide::ReportTime(), 2000);
    // 2000 periods take 2060.04 ms; the bounds leave about 1 ms on either side.
    EXPECT_GE(gNow - t0, 2059000000u);
    EXPECT_LE(gNow - t0, 2061000000u);
    EXPECT_EQ(gSleeps.size(), 2000u);  // one sleep to each tick, no spinning
}

TEST_F(LinuxTicks, WithoutTheHookNothingCountsAndUnopenedPortsReadAsAnEmptyBus) {
    gNow += 1000000000u;
    EXPECT_EQ(ports->In8(0x1F7), 0xFF);  // not opened: no port reaches the hardware
    EXPECT_EQ(ide::ReportTime(), 0);
    ide::SetTmrHndr();
    ide::RestoreTmrHndr();
    EXPECT_NE(ports->GetVector(0x08), &ide::TimerHandler);
    // A full second passes after the hook is removed, enough for 970 ticks if the handler were
    // still being run.
    gNow += 1000000000u;
    ports->In8(0x1F7);
    EXPECT_EQ(ide::ReportTime(), 0);
}

}  // namespace
#endif  // __linux__
