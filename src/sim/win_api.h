// SPDX-License-Identifier: MIT
// The Win32 table of the Windows layer bound to the emulated machine installed with emu::WinSystem::Install().
#pragma once
#include "win/win32.h"

namespace sim {

const win::Win32Api& EmulatedWin32();

}  // namespace sim
