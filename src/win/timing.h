// SPDX-License-Identifier: MIT
// Time base of the Windows build: pauses and elapsed-time readings on the multimedia timer, with its
// resolution raised for the length of each measurement.
#pragma once
#include <cstdint>

namespace win {

extern uint32_t gTmPeriod;  // resolution StartTimer obtained, in ms (0: none was granted)
extern uint32_t startTime;
extern uint32_t lapTime;
extern uint32_t stopTime;

// Raises the timer resolution to the finest period the system grants and takes startTime.
void StartTimer();
// Takes lapTime and returns it.
uint32_t ReadTimer();
// Takes stopTime and gives the resolution back.
void StopTimer();
// Returns after at least ms milliseconds, reading the clock continuously with the resolution raised;
// a counter wrap does not shorten it. Does not disturb a measurement in progress.
void WaitTime(uint32_t ms);

void ResetTimingState();

}  // namespace win
