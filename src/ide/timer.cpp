// SPDX-License-Identifier: MIT
#include "ide/timer.h"

namespace ide {

volatile int32_t time_count = 0;
volatile uint32_t clock_count = 0;
volatile uint32_t nested_count = 0;  // C linkage from its declaration
InterruptHandler old_handler = nullptr;

namespace {
bool gHooked = false;
uint8_t gFoundControl = kPitMode3LoHi;  // channel 0's mode as found
uint32_t gFoundDivisor = 65536;         // and its reload value
uint32_t gTicksPerChain = kTicksPerBiosTick;  // ticks per call of the replaced handler: one of its periods
bool gIrq0WasMasked = false;
bool gIrq0Held = false;  // IRQ 0 masked for a measurement that has not finished
bool gChaining = false;  // the replaced handler is running

uint32_t LatchedCount(Ports& io) {
    io.Out8(kPitControl, kPitLatch0);
    const uint32_t lo = io.In8(kPitChannel0);
    const uint32_t hi = io.In8(kPitChannel0);
    const uint32_t count = lo | hi << 8;
    return count == 0 ? 65536u : count;
}

// The reload has just raised IRQ 0 at the controller: let that tick be taken, then hold the line again.
void LetTickThrough(Ports& io, uint8_t mask) {
    io.Out8(kPicMask, static_cast<uint8_t>(mask & ~0x01));
    for (int i = 0; i < 64; ++i) {
        io.Out8(kPicCommand, kPicReadIrr);
        if ((io.In8(kPicCommand) & 0x01) == 0) break;
    }
    io.Out8(kPicMask, static_cast<uint8_t>(mask | 0x01));
}
}  // namespace

uint8_t ControlWordFor(uint8_t status) {
    const uint8_t access = (status >> 4) & 3, mode = (status >> 1) & 3, bcd = status & 1;
    if (access != 3 || bcd != 0 || (mode != 2 && mode != 3)) return kPitMode3LoHi;
    return static_cast<uint8_t>(0x30 | mode << 1);
}

uint32_t MeasureDivisor() {
    Ports& io = ThePorts();
    // A sample takes a few port cycles, so the count seen first after a reload is below the reload value
    // by up to one sample's step; the step is the smallest fall seen between two samples. Latched counts
    // are held while the controller holds the tick, so the sample after a reload is never late.
    constexpr uint32_t kMaxSamples = 2000000, kStuck = 1000;
    constexpr int kMaxReloads = 16;
    const uint8_t mask = io.In8(kPicMask);
    const bool open = (mask & 0x01) == 0;
    if (open) {
        gIrq0Held = true;
        io.Out8(kPicMask, static_cast<uint8_t>(mask | 0x01));
    }
    uint32_t prev = LatchedCount(io), last = 0, step = 0, same = 0, found = 0;
    int reloads = 0;
    for (uint32_t n = 0; n < kMaxSamples && reloads < kMaxReloads; ++n) {
        const uint32_t count = LatchedCount(io);
        if (count == prev) {
            if (++same >= kStuck) break;  // no counter answers, or it does not run
            continue;
        }
        same = 0;
        if (count < prev) {
            if (step == 0 || prev - count < step) step = prev - count;
            prev = count;
            continue;
        }
        prev = count;  // reloaded: the first count of a period, the largest it shows
        if (open) LetTickThrough(io, mask);
        if (++reloads >= 3 && step != 0) {  // mode 3 reloads twice a period
            const uint32_t hi = count > last ? count : last, lo = count > last ? last : count;
            if (hi - lo <= 2 * step + 2) {
                found = hi;
                break;
            }
        }
        last = count;
    }
    if (open) {
        io.Out8(kPicMask, mask);
        gIrq0Held = false;
    }
    const uint32_t slack = 2 * step + 2;
    if (found == 0 || slack >= found / 4) return 0;  // unsteady, or too fast to tell
    return 65536 - found <= slack ? 65536 : found;
}

void SetTmrHndr() {
    Ports& io = ThePorts();
    io.Out8(kPitControl, kPitReadBackStatus0);
    gFoundControl = ControlWordFor(io.In8(kPitChannel0));
    const uint32_t divisor = MeasureDivisor();
    gFoundDivisor = divisor != 0 ? divisor : 65536;
    // The replaced handler is called at the rate it was set up for (a resident program that runs the
    // timer faster hands the BIOS its share itself): 53 ticks at the standard rate.
    gTicksPerChain = (gFoundDivisor + kTickDivisor / 2) / kTickDivisor;
    if (gTicksPerChain == 0) gTicksPerChain = 1;
    old_handler = io.GetVector(kTimerVector);
    io.SetVector(kTimerVector, TimerHandler);
    gHooked = true;
    // Let IRQ 0 through the master controller, leaving every other line as it was.
    const uint8_t mask = io.In8(kPicMask);
    gIrq0WasMasked = (mask & 0x01) != 0;
    io.Out8(kPicMask, static_cast<uint8_t>(mask & ~0x01));
    io.Out8(kPitControl, kPitMode3LoHi);
    io.Out8(kPitChannel0, static_cast<uint8_t>(kTickDivisor & 0xFF));
    io.Out8(kPitChannel0, static_cast<uint8_t>(kTickDivisor >> 8));
}

void TimerHandler() {
    if (gChaining) {  // a binding that enters the handler again for a tick that came meanwhile
        NestedTick();
        return;
    }
    time_count = time_count + 1;
    clock_count = clock_count + 1;
    if (clock_count >= gTicksPerChain) {
        clock_count = clock_count - gTicksPerChain;
        // The BIOS handler keeps the time of day and acknowledges the controller itself; a second
        // end-of-interrupt here could acknowledge some other line that is in service.
        if (old_handler) {
            gChaining = true;
            old_handler();
            gChaining = false;
            // Interrupts are off again: the ticks that came meanwhile join the count and the division,
            // so the BIOS is handed one tick per 53 however they arrived.
            const uint32_t nested = nested_count;
            nested_count = 0;
            time_count = time_count + static_cast<int32_t>(nested);
            clock_count = clock_count + nested;
            return;
        }
    }
    ThePorts().Out8(kPicCommand, kEndOfInterrupt);
}

void NestedTick() {
    nested_count = nested_count + 1;
    ThePorts().Out8(kPicCommand, kEndOfInterrupt);
}

void RestoreTmrHndr() {
    Ports& io = ThePorts();
    if (gIrq0Held) {  // ended while measuring: the line was open
        gIrq0Held = false;
        io.Out8(kPicMask, static_cast<uint8_t>(io.In8(kPicMask) & ~0x01));
    }
    if (!gHooked) return;
    // The mode and the reload value found (65536 is written as 0).
    io.Out8(kPitControl, gFoundControl);
    io.Out8(kPitChannel0, static_cast<uint8_t>(gFoundDivisor & 0xFF));
    io.Out8(kPitChannel0, static_cast<uint8_t>((gFoundDivisor >> 8) & 0xFF));
    io.SetVector(kTimerVector, old_handler);
    if (gIrq0WasMasked) io.Out8(kPicMask, static_cast<uint8_t>(io.In8(kPicMask) | 0x01));
    gHooked = false;
}


void GetStartTime() { time_count = 0; }

int32_t ReportTime() { return time_count; }

void WaitTime(int32_t ticks) {
    GetStartTime();
    while (ReportTime() < ticks) ThePorts().Halt();
}

void ResetTimerState() {
    time_count = 0;
    clock_count = 0;
    old_handler = nullptr;
    gHooked = false;
    gFoundControl = kPitMode3LoHi;
    gFoundDivisor = 65536;
    gTicksPerChain = kTicksPerBiosTick;
    gIrq0WasMasked = false;
    gIrq0Held = false;
    gChaining = false;
    nested_count = 0;
}

void RealModeHost::Write(const char* text, size_t len) {
    FILE* f = out_ ? out_ : stdout;
    fwrite(text, 1, len, f);
    fflush(f);
}

// The real-mode catalogue never shows a box; should anything ask, nobody answers.
int RealModeHost::MessageBox(const char*, const char*, unsigned) { return 0; }

void RealModeHost::WaitTime(int32_t ticks) { ide::WaitTime(ticks); }

}  // namespace ide
