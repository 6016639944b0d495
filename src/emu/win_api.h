// The Win32 table of the Windows layer bound to the emulated machine installed with WinSystem::Install().
#pragma once
#include "win/win32.h"

namespace emu {

const win::Win32Api& EmulatedWin32();

}  // namespace emu
