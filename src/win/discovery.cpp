#include "win/discovery.h"

#include <cstdio>
#include <cstring>

#include "command/cmdapi.h"
#include "command/ident.h"
#include "driver/definition.h"
#include "driver/runstate.h"
#include "win/aspi.h"
#include "win/passthrough.h"
#include "win/startup.h"

namespace win {

DrvId drvid[kMaxTargets];
uint8_t gMcnCnt;
char gMcnDrv[kMaxMcn];
Handle gMcnHandle[kMaxMcn];

namespace {

bool Usable(Handle h) { return h != nullptr && h != kInvalidHandle; }

// One media-change-notification request: TRUE suspends the notifications, FALSE lets them go again.
int McnControl(Handle h, bool suspend) {
    uint8_t flag = suspend ? 1 : 0;
    Dword got = 0;
    return W32().DeviceIoControl(h, kIoctlStorageMcnControl, &flag, 1, nullptr, 0, &got);
}

int EnumPassThrough() {
    gMcnCnt = 0;
    int j = 0;
    // A: and B: are floppy drives and C: the system disk: never touched.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (OpenDrv(letter) != 0) continue;
        if (InqSpti() != 0) {
            CloseDrv();
            continue;
        }
        // Write-once and CD/DVD devices (qualifier 0) get their notifications suspended.
        if ((pBuff[0] == 0x04 || pBuff[0] == 0x05) && gMcnCnt < kMaxMcn) {
            gMcnDrv[gMcnCnt] = letter;
            StartMcnCtrl();
            ++gMcnCnt;
        }
        if (RdSigSpti() != 0) memset(gRwInfo, 0, sizeof gRwInfo);
        if (ChkInq(pBuff) != -1 && j < kMaxTargets) {
            drvid[j].letter = letter;
            gDevId = j;
            ++j;
        }
        CloseDrv();
    }
    return j;
}

void ProbeAspi(int ha, int target, int* j) {
    if (InqAspi(ha, target) != 0) return;
    if (RdSigAspi(ha, target) != 0) memset(gRwInfo, 0, sizeof gRwInfo);
    if (ChkInq(pBuff) != -1 && *j < kMaxTargets) {
        drvid[*j].ha = ha;
        drvid[*j].target = target;
        ++*j;
    }
}

int EnumAspi() {
    int j = 0;
    if (gHaCnt == 0) return 0;
    for (int i = 0; i < gHaCnt; ++i) {
        int last;
        if (memcmp(gHaName[i], "ESDI_506", 8) == 0) {
            last = 1;  // the Windows 9x IDE port driver: master and slave
        } else if (memcmp(gHaName[i], "intelata", 8) == 0) {
            gIntel = 1;
            last = 1;
        } else {
            // With the Intel driver in charge of the IDE channels, other adapters hold no drive of ours.
            if (gIntel != 0) continue;
            last = 6;
        }
        for (int t = 0; t <= last; ++t) ProbeAspi(i, t, &j);
    }
    return j;
}

}  // namespace

int EnumDeviceWin() {
    memset(drvid, 0, sizeof drvid);
    int n = 0;
    if (CmdApiReady()) n = gIf == 1 ? EnumAspi() : EnumPassThrough();
    gDevn = n;
    return n;
}

int StartMcnCtrl() {
    if (gIf == 1) return 0;
    char path[8];
    snprintf(path, sizeof path, "\\\\.\\%c:", gMcnDrv[gMcnCnt]);
    // No access rights: the request is refused on a handle opened for reading or writing.
    Handle h = W32().CreateFileA(path, 0, kFileShareRead | kFileShareWrite, kOpenExisting, 0);
    gMcnHandle[gMcnCnt] = Usable(h) ? h : nullptr;
    if (!Usable(h)) return 0;
    return McnControl(h, true);
}

int EndMcnCtrl(int i) {
    if (gIf == 1 || i < 0 || i >= kMaxMcn || !Usable(gMcnHandle[i])) return 0;
    // The handle stays open: it goes with the process.
    return McnControl(gMcnHandle[i], false);
}

void ResetDiscoveryState() {
    memset(drvid, 0, sizeof drvid);
    gMcnCnt = 0;
    memset(gMcnDrv, 0, sizeof gMcnDrv);
    for (Handle& h : gMcnHandle) h = nullptr;
}

}  // namespace win
