// SPDX-License-Identifier: MIT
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

// A resident program may have set channel 0 to another rate: it is measured before the hook changes it
// and given back, and while hooked the replaced handler is still called once per period of that rate.
TEST_F(Timer, RestoringPutsTheRateFoundBack) {
    struct Case {
        uint8_t control;
        uint32_t divisor;  // 65536 written as 0
    } cases[] = {{0x34, 16384}, {0x36, 16384}, {0x34, 65536}, {0x36, 65536}, {0x36, 32768}, {0x34, 11932},
                 {0x34, 2386}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int{c.control} << ", divisor " << c.divisor);
        ide::ResetTimerState();
        pc.Out8(0x43, c.control);
        pc.Out8(0x40, static_cast<uint8_t>(c.divisor & 0xFF));
        pc.Out8(0x40, static_cast<uint8_t>((c.divisor >> 8) & 0xFF));
        Idle(7);  // somewhere inside a period
        ide::SetTmrHndr();
        EXPECT_EQ(pc.Timer().Divisor(), 1229u);
        // The replaced handler (the BIOS here) once per period of the rate found, in whole ticks.
        const uint32_t ticks = (c.divisor + 614) / 1229;
        uint32_t bios = pc.Timer().BiosTicks();
        Idle(2000);
        const double calls = 2000.0 / (ticks * 1229 * 1000.0 / 1193182);
        EXPECT_NEAR(pc.Timer().BiosTicks() - bios, calls, 1.0);
        ide::RestoreTmrHndr();
        EXPECT_EQ(pc.Timer().ControlWord(), c.control);
        // The count seen first after a reload is at most one sample (three port cycles) below it; the
        // standard rate is written back as it was.
        if (c.divisor == 65536) {
            EXPECT_EQ(pc.Timer().Divisor(), 65536u);
        } else {
            EXPECT_LE(pc.Timer().Divisor(), c.divisor);
            EXPECT_GE(pc.Timer().Divisor() + 8, c.divisor);
        }
        bios = pc.Timer().BiosTicks();
        Idle(1000);
        EXPECT_NEAR(pc.Timer().BiosTicks() - bios, 1193182.0 / c.divisor, 1.0);
    }
}

// While the counts are read, IRQ 0 is held at the controller and let through after each reload: the
// BIOS misses no tick, and the line is open again afterwards.
TEST_F(Timer, MeasuringTheRateLosesNoTick) {
    Idle(30);
    const uint32_t bios = pc.Timer().BiosTicks();
    const uint64_t ns = pc.Time().NowNs();
    ide::RestoreTmrHndr();
    EXPECT_EQ(ide::MeasureDivisor(), 65536u);
    const uint64_t spent = pc.Time().NowNs() - ns;
    EXPECT_GE(spent, 54925000u);        // at least one period
    EXPECT_LE(spent, 4 * 54925000u);    // the two that agree, and the partial one before them
    EXPECT_EQ(pc.Timer().Missed(), 0u);
    EXPECT_EQ(pc.Timer().Mask() & 1, 0);
    Idle(0);
    const double due = (pc.Time().NowNs() / 1e9) * 1193182 / 65536 - 30e-3 * 1193182 / 65536;
    EXPECT_NEAR(pc.Timer().BiosTicks() - bios, due, 1.0);
}

// A counter that does not answer (an 8253 without latch, a binding that keeps no count): the standard
// rate, told quickly.
class FloatingCounter : public ide::Ports {
public:
    explicit FloatingCounter(emu::EmulatedPc& pc) : pc_(pc) {}
    uint8_t In8(uint16_t port) override { return port == 0x40 ? 0xFF : pc_.In8(port); }
    void Out8(uint16_t port, uint8_t value) override { pc_.Out8(port, value); }
    uint16_t In16(uint16_t port) override { return pc_.In16(port); }
    void Out16(uint16_t port, uint16_t value) override { pc_.Out16(port, value); }
    void InWords(uint16_t port, uint8_t* dst, size_t count) override { pc_.InWords(port, dst, count); }
    void OutWords(uint16_t port, const uint8_t* src, size_t count) override { pc_.OutWords(port, src, count); }
    ide::InterruptHandler GetVector(uint8_t number) override { return pc_.GetVector(number); }
    void SetVector(uint8_t number, ide::InterruptHandler handler) override { pc_.SetVector(number, handler); }
    void Halt() override { pc_.Halt(); }

private:
    emu::EmulatedPc& pc_;
};

TEST_F(Timer, ARateThatCannotBeMeasuredIsRestoredAsTheStandardOne) {
    pc.Out8(0x43, 0x34);
    pc.Out8(0x40, 0x00);
    pc.Out8(0x40, 0x40);  // 16384
    FloatingCounter floating(pc);
    ide::SetPorts(&floating);
    const uint64_t ns = pc.Time().NowNs();
    ide::SetTmrHndr();
    EXPECT_LE(pc.Time().NowNs() - ns, 10000000u);  // no waiting for periods that never come
    EXPECT_EQ(pc.Timer().Divisor(), 1229u);
    ide::RestoreTmrHndr();
    EXPECT_EQ(pc.Timer().Divisor(), 65536u);
    EXPECT_EQ(pc.Timer().ControlWord(), 0x36);  // no read-back either
    EXPECT_EQ(pc.Timer().Mask() & 1, 0);
}

// A resident hook between the program and the BIOS that acknowledges the controller and lets interrupts
// in before it returns: the ticks that come meanwhile belong to the program's count and to its division,
// so the hook (the time of day behind it) is still called once per 53 ticks.
emu::EmulatedPc* gHookPc = nullptr;
uint32_t gHookCalls = 0;
bool gHookBusy = false;
void EarlyAcknowledgingHook() {
    ++gHookCalls;
    gHookPc->Out8(0x20, 0x20);
    if (gHookBusy) return;  // a tick of its own slow part, before the program hooked in
    gHookBusy = true;
    gHookPc->Timer().LetInterruptsIn();
    for (int i = 0; i < 5; ++i) gHookPc->Halt();  // its slow part: five ticks come in
    gHookBusy = false;
}

TEST_F(Timer, TicksThatComeWhileTheReplacedHandlerRunsAreCountedIntoTheDivision) {
    gHookPc = &pc;
    gHookCalls = 0;
    pc.SetVector(0x08, EarlyAcknowledgingHook);
    ide::SetTmrHndr();
    ide::GetStartTime();
    const uint32_t calls = gHookCalls;
    const uint64_t ms = clock.NowMs();
    for (int i = 0; i < 10000; ++i) Idle(1);  // time passes as the processor sees it
    const double ticks = (clock.NowMs() - ms) * 1193182.0 / 1229 / 1000;
    EXPECT_NEAR(ide::ReportTime(), ticks, 2.0);          // every tick counted, nested ones too
    EXPECT_NEAR(gHookCalls - calls, ticks / 53, 1.0);    // 183 in 10 s, as without the hook's slow part
    EXPECT_EQ(pc.Timer().Missed(), 0u);
    EXPECT_EQ(pc.Timer().EndOfInterrupts(), pc.Timer().Interrupts());
    ide::RestoreTmrHndr();
    gHookPc = nullptr;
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
