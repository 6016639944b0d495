// SPDX-License-Identifier: MIT
// The Windows device layer: start-up, discovery and ExecCmdApi over the pass-through or ASPI, as the
// Windows version chooses. Every system call goes through the Win32 table (win32.h).
#pragma once
#include <cstdint>

#include "command/cmdapi.h"

namespace win {

class WinDeviceLayer : public DeviceLayer {
public:
    int InitCmdApi() override;
    void EndCmdApi() override;
    int EnumDevice() override;
    // 0 good; 2 drive status not GOOD (pass-through); -1 target out of range, error completion, a
    // request the system did not carry, or polling gave up; -2 the drive letter did not open or an
    // ASPI completion wait ran out.
    int ExecCmdApi(TagCmdIrp* irp) override;
    int LastSense(uint8_t* out, int max) override;
    int PollPending() override;
    int TargetAdapter(int dev) override;
};

// Resets the state of every Windows module (tests run many programs in one process).
void ResetWinState();

}  // namespace win
