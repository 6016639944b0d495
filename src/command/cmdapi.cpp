// SPDX-License-Identifier: MIT
#include "command/cmdapi.h"

#include <cstring>

#include "base/runstate.h"

// Forwards device calls to the installed layer and holds the command state they share. Without a
// layer, starting up or executing a command returns -1 and enumeration reports no targets.
int32_t gTimeout;
uint8_t gSns[64];
int gIf;
int gIntel;
int gIEEE = -1;
uint8_t gAutoInsCnt;
uint8_t* pBuff;
uint8_t* pParam;
uint32_t gBuffSize;
uint32_t gTextSize;
uint32_t gParamSize;

namespace {
DeviceLayer* gLayer = nullptr;
}

void SetDeviceLayer(DeviceLayer* layer) { gLayer = layer; }
DeviceLayer* ActiveDeviceLayer() { return gLayer; }

int InitCmdApi() { return gLayer ? gLayer->InitCmdApi() : -1; }
void EndCmdApi() {
    if (gLayer) gLayer->EndCmdApi();
}
int EnumDevice() {
    if (!gLayer) return gDevn = 0;
    return gLayer->EnumDevice();
}
int ExecCmdApi(TagCmdIrp* irp) {
    // What a read leaves in its buffer is the drive's alone: nothing of an earlier read stays behind.
    if (irp->dir == kDirIn && irp->buf && irp->xferLen > 0) memset(irp->buf, 0, static_cast<size_t>(irp->xferLen));
    return gLayer ? gLayer->ExecCmdApi(irp) : -1;
}

bool TargetOnIeeeAdapter() {
    // The -1 test comes before the comparison, so an unset gIEEE cannot match an adapter number of
    // -1.
    return gIf == 1 && gIEEE != -1 && gLayer && gLayer->TargetAdapter(gDevId) == gIEEE;
}

// Buffer pointers are cleared without freeing what they point to, and the installed layer stays in
// place.
void ResetCmdApiState() {
    gTimeout = 0;
    memset(gSns, 0, sizeof gSns);
    gDevn = 0;
    gIf = 0;
    gIntel = 0;
    gIEEE = -1;
    gAutoInsCnt = 0;
    pBuff = pText = pParam = nullptr;
    gBuffSize = gTextSize = gParamSize = 0;
}
