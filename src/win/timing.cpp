// SPDX-License-Identifier: MIT
#include "win/timing.h"

#include "win/win32.h"

namespace win {

uint32_t gTmPeriod;
uint32_t startTime;
uint32_t lapTime;
uint32_t stopTime;

namespace {

// Periods coarser than this are no use for millisecond pauses; a timer that grants none of them
// leaves the resolution as it is.
constexpr uint32_t kCoarsestPeriod = 1000;

// The finest period the system grants, counting up from 1 ms; 0 when it grants none.
uint32_t RaisePeriod() {
    for (uint32_t p = 1; p <= kCoarsestPeriod; ++p)
        if (W32().timeBeginPeriod(p) == kTimerNoError) return p;
    return 0;
}

}  // namespace

void StartTimer() {
    gTmPeriod = RaisePeriod();
    startTime = W32().timeGetTime();
}

uint32_t ReadTimer() {
    lapTime = W32().timeGetTime();
    return lapTime;
}

void StopTimer() {
    stopTime = W32().timeGetTime();
    if (gTmPeriod != 0) W32().timeEndPeriod(gTmPeriod);
}

void WaitTime(uint32_t ms) {
    // A bracket of its own: a pause inside a measurement (the re-flash countdown) leaves startTime
    // and gTmPeriod of that measurement alone.
    uint32_t period = RaisePeriod();
    uint32_t start = W32().timeGetTime();
    // Unsigned difference: right across the wrap of the millisecond counter.
    while (W32().timeGetTime() - start < ms) {
    }
    if (period != 0) W32().timeEndPeriod(period);
}

void ResetTimingState() { gTmPeriod = startTime = lapTime = stopTime = 0; }

}  // namespace win
