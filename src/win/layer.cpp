// SPDX-License-Identifier: MIT
#include "win/layer.h"

#include "win/aspi.h"
#include "win/discovery.h"
#include "win/passthrough.h"
#include "win/startup.h"
#include "win/timing.h"

namespace win {

int WinDeviceLayer::InitCmdApi() { return InitCmdApiWin(); }

void WinDeviceLayer::EndCmdApi() { EndCmdApiWin(); }

int WinDeviceLayer::EnumDevice() { return EnumDeviceWin(); }

int WinDeviceLayer::ExecCmdApi(TagCmdIrp* irp) {
    // The index must lie below both the device count and the table size before drvid is read.
    if (irp->dev < 0 || irp->dev >= gDevn || irp->dev >= kMaxTargets) return -1;
    const DrvId& d = drvid[irp->dev];
    if (gIf == 0) return ExecSpti(irp, d.letter);
    return ExecAspi(irp, d.ha, d.target);
}

int WinDeviceLayer::LastSense(uint8_t* out, int max) { return gIf == 0 ? SptiLastSense(out, max) : -1; }

int WinDeviceLayer::PollPending() { return gIf == 1 ? AspiPollPending() : kPendingNone; }

int WinDeviceLayer::TargetAdapter(int dev) {
    if (gIf != 1 || dev < 0 || dev >= gDevn || dev >= kMaxTargets) return -1;
    return drvid[dev].ha;
}

void ResetWinState() {
    ResetPassThroughState();
    ResetAspiState();
    ResetStartupState();
    ResetDiscoveryState();
    ResetTimingState();
}

}  // namespace win
