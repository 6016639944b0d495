// SPDX-License-Identifier: MIT
// Update sequence of one rewritable drive, the current target gDevId, under either rule set.
#pragma once
#include <cstdint>

// The operator declined (the value of the box's No).
constexpr int kRwDeclined = 7;

// 0 updated; -1 stop the whole run; 1 this drive not updated; kRwDeclined the operator declined (Win32
// rules); another value: the region check's result.
int UpdateDvdrw();

// Keeps the image of kind now in the image buffer (loaded and accepted by LoadBinToBuf for the selected
// entry) for the rest of the run: its sent bytes are copied to room (roomSize bytes), which nobody may
// write from then on, and sealed from there. Every later update in this process, or in a process started
// from it, then reads no file for that image: it checks the held header and proves each block just before
// it sends it from room. False when the image cannot be held (each update then loads its own).
bool HoldLoadedImage(int kind, uint8_t* room, uint32_t roomSize);
