// SPDX-License-Identifier: MIT
// fwtool.exe: the program under the Win32 rules on the real system, through the SCSI pass-through on
// Windows NT and later and through ASPI on Windows 95, 98 and Me.
#include "base/host.h"
#include "base/variant.h"
#include "run/fwtool.h"
#include "win/host.h"
#include "win/layer.h"
#include "win/win32.h"

int main(int argc, char** argv) {
    static win::WinHost host;
    static win::WinDeviceLayer layer;
    win::SetWin32(&win::SystemWin32());
    BeginRun({Variant::kWin32, &layer, &host, win::ResetWinState});
    return FwMain(argc, argv);
}
