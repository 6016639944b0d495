// SPDX-License-Identifier: MIT
// FWTOOL.EXE: the real-mode build of the program under DOS: the register-level ATA/ATAPI layer on the
// PC's own IDE ports, the tick timer on INT 08h, the real-mode rules of the run. The start-up code
// (src/dos/start.S) has checked the processor and entered big real mode before this runs.
#include "base/host.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "dos/dos.h"
#include "dos/machine.h"
#include "dos/ports.h"
#include "ide/timer.h"
#include "run/fwtool.h"

namespace {

ide::IdeDeviceLayer* gLayer = nullptr;

// Every way out gives the timer back (vector and standard rate) and the buffer.
void RestoreMachine() {
    if (gLayer) gLayer->EndCmdApi();
}

}  // namespace

extern "C" int DosMain() {
    dos::TakeVectors();
    dos::DosPorts ports;
    dos::DosDeviceLayer layer(ports);
    dos::DosHost host;
    gLayer = &layer;
    dos::OnExit(RestoreMachine);
    BeginRun({Variant::kRealMode, &layer, &host, ide::ResetTimerState});
    // The real-mode rules read no command line.
    static char name[] = "FWTOOL";
    char* argv[] = {name, nullptr};
    const int rc = FwMain(1, argv);
    dos::Exit(rc);
}
