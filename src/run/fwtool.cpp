// SPDX-License-Identifier: MIT
#include "run/fwtool.h"

#include "base/console.h"
#include "base/definition.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "dvdrom/update.h"
#include "dvdrw/image.h"
#include "dvdrw/update.h"

namespace {
constexpr Updaters kDefaultUpdaters = {UpdateDvdrom, UpdateDvdrw};
Updaters gUpdaters = kDefaultUpdaters;
TargetDoneHook gTargetDone = nullptr;

constexpr int kVerMajor = 2;
constexpr int kVerMinor = 57;
constexpr char kVerLetter = 'C';

int RunUpdater() {
    switch (gModelA[0] & 0xF000) {
        case 0x0000: return gUpdaters.readOnly ? gUpdaters.readOnly() : 1;
        case 0x1000: return gUpdaters.rewritable ? gUpdaters.rewritable() : 1;
        default: return 1;
    }
}

// The target's number as the run names it: an index under the Win32 rules, the IDE position under the
// real-mode rules.
int TargetId(int index) {
    if (!RealMode()) return index;
    DeviceLayer* layer = ActiveDeviceLayer();
    return layer ? layer->TargetPosition(index) : index;
}

}  // namespace

void SetUpdaters(const Updaters& u) { gUpdaters = u; }

void SetTargetDoneHook(TargetDoneHook hook) { gTargetDone = hook; }

void ChkOption(int, char**) {
    // No switch can be turned on: every check runs in its strict form.
    int off = RealMode() ? -1 : 0;
    optInq = off;
    optForce = off;
    optInteractive = off;
    optChallenge = off;
    optDateIgnore = off;
    optModelIgnore = off;
}

int UpdateTarget() { return RunUpdater(); }

// Under the real-mode rules the targets are IDE positions, nobody is asked anything, and the run reports
// its outcome only through the updaters' own lines and the exit code.
int FwMain(int argc, char** argv) {
    gAllAuto = 1;
    gXferBusy = 0;
    gAutoInsCnt = 0;
    PrintFormatted("\n/// ODD Firmware Update Utility Ver%1d.%02d%c\n", kVerMajor, kVerMinor, kVerLetter);
    if (!RealMode()) gCdPage = TheHost().CodePage();
    ChkOption(argc, argv);
    SetDefData();
    // Without its buffer the real-mode command interface has said so and holds nothing (not even the
    // timer): the run ends here, as a run that could not start.
    if (InitCmdApi() != 0 && RealMode()) return 1;
    if (EnumDevice() == 0) {
        ShowMsgId(28, 17);
        EndCmdApi();
        return 1;
    }
    // Under the real-mode rules every drive is updated unasked. Otherwise only an explicit Yes lets every
    // drive be updated unasked; an unanswered box asks per drive.
    if (!RealMode() && (gDevn <= 1 || ShowMsgId(kMsgUpdateAll, 2) != kBoxYes)) gAllAuto = 0;
    gComplete = 0;
    for (int i = 0; i < gDevn; ++i) {
        gDevId = TargetId(i);
        ShowMsgId(34, 0, RmText::kStartPosition, gDevId);
        int r = RunUpdater();
        if (gTargetDone) gTargetDone(i, r);
        if (r == 0) {
            ++gComplete;
            WaitTime(2000);  // milliseconds, or ticks under the real-mode rules
        } else if (r == -1) {
            ShowMsgId(36, 18, RmText::kNothing);
            EndCmdApi();
            return 1;
        }
    }
    if (gComplete == gDevn)
        ShowMsgId(35, 17, RmText::kNothing);
    else if (gComplete != 0)
        ShowMsgId(58, 17, RmText::kNothing);
    EndCmdApi();
    return 0;
}

void ResetRunState() {
    gAllAuto = 0;
    gComplete = 0;
    gDevId = 0;
    gCdPage = 0;
    optInq = optForce = optInteractive = optChallenge = optDateIgnore = optModelIgnore = 0;
    gXferBusy = 0;
    gUpdaters = kDefaultUpdaters;
    gTargetDone = nullptr;
    SetMessageObserver(nullptr);
}

void BeginRun(const RunSetup& setup) {
    ResetAllState();
    if (setup.resetLayer) setup.resetLayer();
    gVariant = setup.variant;
    SetDeviceLayer(setup.layer);
    SetHost(setup.host);
}

int DiscoverTargets(unsigned codePage) {
    gAllAuto = 1;
    gCdPage = codePage;
    SetDefData();
    InitCmdApi();
    return EnumDevice();
}

void ResetAllState() {
    ResetRunState();
    ResetDefinitionState();
    ResetConsoleState();
    ResetCmdApiState();
    ResetVendorState();
    ResetIdentState();
    ResetImageState();
    gVariant = Variant::kWin32;
}
