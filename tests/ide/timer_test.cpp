// The tick timer on the emulated PC: how it programs the interval timer and the interrupt controller,
// the tick rate, the waits, the BIOS time of day, and that everything is put back.
#include "ide/timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/console.h"
#include "base/host.h"
#include "command/cmdapi.h"
#include "ide/cmdapi_ide.h"
#include "run/fwtool.h"
#include "sim/ide_transport.h"
#include "support/fakes.h"

namespace {

class Timer : public ::testing::Test {
protected:
    emu::VirtualClock clock;
    emu::EmulatedPc pc{clock};

    void SetUp() override {
        ResetAllState();
        ide::ResetTimerState();
        ide::SetPorts(&pc);
    }
    void TearDown() override {
        ide::RestoreTmrHndr();
        ide::SetPorts(nullptr);
    }
    // Lets virtual time pass, then takes the timer interrupts that came due meanwhile (at the next port
    // cycle, as the processor would).
    void Idle(uint64_t ms) {
        clock.Advance(ms);
        pc.In8(0x21);
    }
};

TEST_F(Timer, TheHookProgramsTheTimerFor1229CountsAndOpensOnlyIrq0) {
    pc.Out8(0x21, 0xFF);  // a machine that came with every line masked
    const ide::InterruptHandler bios = pc.GetVector(0x08);
    ide::SetTmrHndr();
    EXPECT_EQ(pc.GetVector(0x08), &ide::TimerHandler);
    EXPECT_EQ(ide::old_handler, bios);
    EXPECT_EQ(pc.Timer().ControlWord(), 0x36);
    EXPECT_EQ(pc.Timer().Divisor(), 1229u);
    EXPECT_EQ(pc.Timer().Mask(), 0xFE);
}

TEST_F(Timer, OneSecondIs970TicksAndEveryTickIsAcknowledged) {
    ide::SetTmrHndr();
    ide::GetStartTime();
    const uint64_t interrupts = pc.Timer().Interrupts();
    Idle(1000);
    EXPECT_EQ(ide::ReportTime(), 970);  // 1193182 / 1229 = 970.9
    EXPECT_EQ(pc.Timer().Interrupts() - interrupts, 970u);
    EXPECT_EQ(pc.Timer().EndOfInterrupts(), pc.Timer().Interrupts());
    EXPECT_EQ(pc.Timer().Missed(), 0u);
    EXPECT_FALSE(pc.Timer().InService());
}

TEST_F(Timer, WaitTimeCountsTicksOf1030Microseconds) {
    ide::SetTmrHndr();
    uint64_t t0 = clock.NowMs();
    ide::WaitTime(2000);
    EXPECT_EQ(ide::ReportTime(), 2000);
    EXPECT_GE(clock.NowMs() - t0, 2059u);  // 2000 x 1229 / 1193182 Hz = 2.060 s
    EXPECT_LE(clock.NowMs() - t0, 2061u);
    t0 = clock.NowMs();
    const uint64_t before = pc.Timer().Interrupts();
    ide::WaitTime(0);
    EXPECT_EQ(clock.NowMs(), t0);
    EXPECT_EQ(pc.Timer().Interrupts(), before);  // returned without waiting for a tick
}

TEST_F(Timer, TheRealModeHostsWaitIsTheTickWait) {
    ide::SetTmrHndr();
    ide::RealModeHost host;
    SetHost(&host);
    const uint64_t t0 = clock.NowMs();
    WaitTime(100);  // what the shared program calls
    EXPECT_EQ(ide::ReportTime(), 100);
    EXPECT_GE(clock.NowMs() - t0, 102u);
    EXPECT_LE(clock.NowMs() - t0, 104u);
}

// 53 ticks make one BIOS tick: 54.6 ms instead of 54.9 ms.
TEST_F(Timer, TheBiosTimeOfDayKeepsGoingWhileHooked) {
    const uint32_t start = pc.Timer().BiosTicks();
    Idle(10000);
    EXPECT_EQ(pc.Timer().BiosTicks() - start, 182u);  // 10 s / 54.9 ms
    ide::SetTmrHndr();
    const uint32_t hooked = pc.Timer().BiosTicks();
    Idle(10000);
    EXPECT_EQ(pc.Timer().BiosTicks() - hooked, 183u);  // 10 s / 54.6 ms
}

TEST_F(Timer, RestoringPutsTheStandardRateAndTheOldVectorBack) {
    const ide::InterruptHandler bios = pc.GetVector(0x08);
    ide::SetTmrHndr();
    Idle(50);
    ide::RestoreTmrHndr();
    EXPECT_EQ(pc.GetVector(0x08), bios);
    EXPECT_EQ(pc.Timer().Divisor(), 65536u);
    EXPECT_EQ(pc.Timer().ControlWord(), 0x36);
    const int32_t frozen = ide::ReportTime();
    const uint32_t bios0 = pc.Timer().BiosTicks();
    Idle(1000);
    EXPECT_EQ(ide::ReportTime(), frozen);            // nothing counts ticks any more
    EXPECT_EQ(pc.Timer().BiosTicks() - bios0, 18u);  // 18.2 Hz again
}

// The machine is given back its channel 0 mode and its IRQ 0 mask bit as they were found.
TEST_F(Timer, RestoringPutsTheModeAndTheMaskFoundBack) {
    struct Case {
        uint8_t control, mask;
    } cases[] = {{0x34, 0xB8}, {0x36, 0xB8}, {0x34, 0xB9}, {0x36, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int{c.control} << ", mask " << int{c.mask});
        pc.Out8(0x43, c.control);
        pc.Out8(0x40, 0x00);
        pc.Out8(0x40, 0x00);
        pc.Out8(0x21, c.mask);
        ide::SetTmrHndr();
        EXPECT_EQ(pc.Timer().ControlWord(), 0x36);
        EXPECT_EQ(pc.Timer().Mask(), c.mask & 0xFE);
        Idle(20);
        ide::RestoreTmrHndr();
        EXPECT_EQ(pc.Timer().ControlWord(), c.control);
        EXPECT_EQ(pc.Timer().Divisor(), 65536u);
        EXPECT_EQ(pc.Timer().Mask(), c.mask);
    }
}

// The read-back status byte: bit 7 output, 6 null count, 5-4 access, 3-1 mode, 0 BCD.
TEST(TimerReadBack, OnlyAPeriodicBinaryLowHighModeIsTakenOver) {
    struct Case {
        uint8_t status, control;
    } cases[] = {
        {0x34, 0x34},  // SeaBIOS, Bochs: rate generator
        {0xB6, 0x36},  // square wave, output high
        {0x74, 0x34},  // null count set
        {0x3C, 0x34},  // mode 6 is mode 2
        {0x3E, 0x36},  // mode 7 is mode 3
        {0xFF, 0x36},  // no read-back: the bus floats
        {0x35, 0x36},  // BCD
        {0x30, 0x36},  // one-shot modes would stop the clock
        {0x38, 0x36},
        {0x16, 0x36},  // low byte only
        {0x00, 0x36},
    };
    for (const Case& c : cases) EXPECT_EQ(ide::ControlWordFor(c.status), c.control) << int{c.status};
}

// ---- The command interface installs and removes the hook -------------------------------------------------

TEST_F(Timer, EndCmdApiRemovesTheHookThatInitCmdApiInstalled) {
    const ide::InterruptHandler bios = pc.GetVector(0x08);
    ide::IdeDeviceLayer layer(pc);
    ASSERT_EQ(layer.InitCmdApi(), 0);
    EXPECT_EQ(pc.GetVector(0x08), &ide::TimerHandler);
    EXPECT_EQ(pc.Timer().Divisor(), 1229u);
    EXPECT_EQ(gTimeout, 35000);
    ASSERT_NE(pBuff, nullptr);
    EXPECT_EQ(pText, pBuff);
    EXPECT_EQ(pParam, pBuff);
    EXPECT_EQ(gBuffSize, 0x40000u);
    layer.EndCmdApi();
    EXPECT_EQ(pc.GetVector(0x08), bios);
    EXPECT_EQ(pc.Timer().Divisor(), 65536u);
    EXPECT_EQ(pBuff, nullptr);
}

void* NoMemory(size_t) { return nullptr; }

TEST_F(Timer, WithoutItsBufferTheInterfaceSaysSoAndTouchesNoPort) {
    test::TestHost host;
    SetHost(&host);
    const ide::InterruptHandler bios = pc.GetVector(0x08);
    const uint64_t ns = pc.Time().NowNs();
    ide::IdeDeviceLayer layer(pc, NoMemory);
    EXPECT_NE(layer.InitCmdApi(), 0);
    EXPECT_EQ(host.out, "\nBuffer Allocate Error !");
    EXPECT_EQ(pc.GetVector(0x08), bios);
    EXPECT_EQ(pc.Timer().Divisor(), 65536u);
    EXPECT_EQ(pc.Time().NowNs(), ns);  // not one port cycle
    EXPECT_EQ(pBuff, nullptr);
}

}  // namespace
