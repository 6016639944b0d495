// SPDX-License-Identifier: MIT
// The DOS program's hold on the machine: the interrupt vectors it takes over (general-protection fault,
// Ctrl-Break, Ctrl-C, critical error), the Ctrl-C and Ctrl-Break rule and the exit that gives everything
// back.
#pragma once

namespace dos {

// Takes INT 0Dh, 1Bh, 23h and 24h (the old vectors are kept for the exit).
void TakeVectors();
// From now on Ctrl-C and Ctrl-Break are held: a drive may be in its update mode.
void HoldBreak();
// Ends the program through Exit when Ctrl-C or Ctrl-Break was pressed and may end it. Once a BIOS tick
// (about 55 ms) DOS is given its look at the keyboard first.
void PollBreak();
// The same at a point where the program may stop (a step, a position): DOS always gets its look.
void CheckBreak();

}  // namespace dos
