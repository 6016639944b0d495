// SPDX-License-Identifier: MIT
// The emulated Windows machine of a bench run (fwtool-sim.exe --via spti / --via win-aspi): the bench's
// drives placed where the real Windows layer looks for them.
//
// - pass-through: Windows XP; drive letters from E: on, one per drive (D: is another maker's DVD-ROM
//   drive of nobody's, C: the system disk, Z: Wine's root: the layer must pass over them).
// - ASPI: Windows 98; two drives per IDE adapter "ESDI_506", at targets 0 and 1.
//
// Wiring into a run (the Windows build only, where src/win is there):
//   WinBench wb(clock, WinTransport::kPassThrough, drives);
//   wb.Machine().Install();
//   win::SetWin32(&sim::EmulatedWin32());
//   win::WinDeviceLayer layer;            // the real Windows layer
//   SimHost host(wb.Machine().SystemClock(), trace);  // the host's time is the machine's
// The machine must outlive the run.
#pragma once
#include <memory>
#include <vector>

#include "emu/clock.h"
#include "emu/device.h"
#include "emu/win_system.h"

namespace sim {

enum class WinTransport { kPassThrough, kAspi };

class WinBench {
public:
    WinBench(emu::VirtualClock& driveClock, WinTransport transport, const std::vector<emu::Device*>& drives);
    emu::WinSystem& Machine() { return *sys_; }

private:
    std::unique_ptr<emu::WinSystem> sys_;
    std::vector<std::unique_ptr<emu::Device>> others_;
};

}  // namespace sim
