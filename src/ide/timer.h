// SPDX-License-Identifier: MIT
// Tick timer of the register-level build: a hook on the PC timer interrupt that counts ticks of
// 1229 input periods of the 1.193182 MHz interval timer (1.030 ms), and the waits and readings built on it.
//
// Between SetTmrHndr and RestoreTmrHndr the interval timer runs 53.3 times its standard rate and INT 08h
// points at TimerHandler, which passes every 53rd tick on to the handler it replaced so the BIOS time of
// day keeps advancing (with the timer found at another rate, one tick per period of that rate). Every path that installed the hook must remove it before the program ends; that
// gives channel 0 back the mode and reload value it was found with, and IRQ 0 its mask bit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/host.h"
#include "ide/ports.h"

namespace ide {

// Interval timer and interrupt controller ports.
constexpr uint16_t kPicCommand = 0x20, kPicMask = 0x21, kPitChannel0 = 0x40, kPitControl = 0x43;
constexpr uint8_t kPitMode3LoHi = 0x36;  // channel 0, low then high byte, square wave, binary
constexpr uint8_t kPitReadBackStatus0 = 0xE2;  // read-back: latch channel 0's status, not its count
constexpr uint8_t kPitLatch0 = 0x00;           // counter latch of channel 0
constexpr uint8_t kPicReadIrr = 0x0A;          // the controller's next read gives its request register
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint16_t kTickDivisor = 1229;     // 1.030 ms at 1.193182 MHz
constexpr uint32_t kTicksPerBiosTick = 53;  // 54.6 ms, standing in for the BIOS's 54.9 ms (65536 / 1229)

// Ticks since the last restart. TimerHandler and GetStartTime are its only writers; a 32-bit load is
// one instruction here, so a reader never sees it half updated.
extern volatile int32_t time_count;
// Ticks since the replaced handler was last called.
extern volatile uint32_t clock_count;
// Ticks that came while the replaced handler ran (one that acknowledges the controller early and lets
// interrupts in): each was acknowledged at once and is counted, into the ticks and the BIOS's division,
// when that handler returns. C linkage: the DOS program's interrupt entry counts them itself.
extern "C" volatile uint32_t nested_count;
// The INT 08h vector found by SetTmrHndr (null until then).
extern InterruptHandler old_handler;

// The control word that gives channel 0 back its mode as SetTmrHndr found it, from the status byte the
// 8254's read-back returns: mode 2 (rate generator) or 3 (square wave), low then high byte, binary.
// Anything else gives the standard mode 3: a one-shot mode would stop the time of day, and a timer without
// read-back (an 8253, some emulators) answers FFh or a count byte, which at worst reads as mode 2 or 3,
// both at the standard rate.
uint8_t ControlWordFor(uint8_t status);

// Channel 0's reload value as the machine runs it, from latched counts (IRQ 0 held at the controller
// meanwhile and let through once after every reload, so no tick is lost): the largest count seen after
// a reload, once two periods in a row agree. 65536 is the standard rate; 0 when it cannot be told (a
// counter that does not answer or does not run, or counts that never settle).
uint32_t MeasureDivisor();

void SetTmrHndr();
void TimerHandler();
// What a tick does that comes while the replaced handler runs: acknowledged and counted for later.
void NestedTick();
void RestoreTmrHndr();

void GetStartTime();
int32_t ReportTime();
// Returns once ticks have passed; restarts the tick counter, so no deadline survives a wait.
void WaitTime(int32_t ticks);

void ResetTimerState();

// Host for the real-mode rules: console text to a stream, no boxes (nothing is ever asked), the English
// texts, and time in ticks of the hook above.
class RealModeHost : public Host {
public:
    // out: where console text goes (standard output when null).
    explicit RealModeHost(FILE* out = nullptr) : out_(out) {}
    void Write(const char* text, size_t len) override;
    int MessageBox(const char* text, const char* caption, unsigned style) override;
    unsigned CodePage() override { return 437; }
    void WaitTime(int32_t ticks) override;
    void StartTimer() override { GetStartTime(); }
    uint32_t ReadTimer() override { return static_cast<uint32_t>(ReportTime()); }
    void StopTimer() override {}

private:
    FILE* out_;
};

}  // namespace ide
