#include "ide/timer.h"

namespace ide {

volatile int32_t time_count = 0;
volatile uint32_t clock_count = 0;
InterruptHandler old_handler = nullptr;

namespace {
bool gHooked = false;
uint8_t gFoundControl = kPitMode3LoHi;  // channel 0's mode as found
bool gIrq0WasMasked = false;
}  // namespace

uint8_t ControlWordFor(uint8_t status) {
    const uint8_t access = (status >> 4) & 3, mode = (status >> 1) & 3, bcd = status & 1;
    if (access != 3 || bcd != 0 || (mode != 2 && mode != 3)) return kPitMode3LoHi;
    return static_cast<uint8_t>(0x30 | mode << 1);
}

void SetTmrHndr() {
    Ports& io = ThePorts();
    io.Out8(kPitControl, kPitReadBackStatus0);
    gFoundControl = ControlWordFor(io.In8(kPitChannel0));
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
    time_count = time_count + 1;
    clock_count = clock_count + 1;
    if (clock_count >= kTicksPerBiosTick) {
        clock_count = 0;
        // The BIOS handler keeps the time of day and acknowledges the controller itself; a second
        // end-of-interrupt here could acknowledge some other line that is in service.
        if (old_handler) {
            old_handler();
            return;
        }
    }
    ThePorts().Out8(kPicCommand, kEndOfInterrupt);
}

void RestoreTmrHndr() {
    if (!gHooked) return;
    Ports& io = ThePorts();
    // The mode found, with divisor 0: 65536 periods, the standard 18.2 Hz.
    io.Out8(kPitControl, gFoundControl);
    io.Out8(kPitChannel0, 0x00);
    io.Out8(kPitChannel0, 0x00);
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
    gIrq0WasMasked = false;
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
