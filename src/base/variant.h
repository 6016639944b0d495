// SPDX-License-Identifier: MIT
// Which rules the shared program follows: the Win32 console build's or the real-mode build's.
#pragma once

enum class Variant { kWin32, kRealMode };

// Set once by the executable's main before the run; tests switch it to cover both rule sets. Kept with the
// run's values (runstate.cpp).
extern Variant gVariant;

inline bool RealMode() { return gVariant == Variant::kRealMode; }
