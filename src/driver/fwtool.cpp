#include "driver/fwtool.h"

#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "driver/console.h"
#include "driver/definition.h"
#include "driver/host.h"
#include "driver/messages.h"
#include "driver/variant.h"
#include "dvdrom/update.h"
#include "dvdrw/image.h"
#include "dvdrw/update.h"

Variant gVariant = Variant::kWin32;

int gAllAuto;
int gComplete;
int gDevId;
unsigned gCdPage;
int optInq, optForce, optInteractive, optChallenge, optDateIgnore, optModelIgnore;
int gXferBusy;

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

// The run under the Win32 rules.
int Win32Main(int argc, char** argv) {
    gAllAuto = 1;
    gXferBusy = 0;
    gAutoInsCnt = 0;
    PrintFormatted("\n/// ODD Firmware Update Utility Ver%1d.%02d%c\n", kVerMajor, kVerMinor, kVerLetter);
    gCdPage = TheHost().CodePage();
    ChkOption(argc, argv);
    SetDefData();
    InitCmdApi();
    if (EnumDevice() == 0) {
        ShowMsgId(28, 17);
        EndCmdApi();
        return 1;
    }
    if (gDevn > 1) {
        // Only an explicit Yes lets every drive be updated unasked; an unanswered box asks per drive.
        if (ShowMsgId(31, 2) != 6) gAllAuto = 0;
    } else {
        gAllAuto = 0;
    }
    gComplete = 0;
    for (int i = 0; i < gDevn; ++i) {
        gDevId = i;
        ShowMsgId(34, 0);
        int r = RunUpdater();
        if (gTargetDone) gTargetDone(i, r);
        if (r == 0) {
            ++gComplete;
            WaitTime(2000);
        } else if (r == -1) {
            ShowMsgId(36, 18);
            EndCmdApi();
            return 1;
        }
    }
    if (gComplete == gDevn)
        ShowMsgId(35, 17);
    else if (gComplete != 0)
        ShowMsgId(58, 17);
    EndCmdApi();
    return 0;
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

int FwMain(int argc, char** argv) {
    if (RealMode()) return RealModeMain(argc, argv);
    return Win32Main(argc, argv);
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
