// SPDX-License-Identifier: MIT
#include "command/vendor.h"

#include <cstring>

#include "base/definition.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/opcodes.h"

uint32_t gErr;
uint8_t gRgn[8];
int gRwMode = -1;

int EntExtMode() {
    gTimeout = 1000;
    return WriteBuffer(gDevId, vmode::kVendor, vbuf::kExtMode, 0, 0, nullptr);
}

int ExecUpdate() { return WriteBuffer(gDevId, vmode::kVendor, vbuf::kExecUpdate, 0, 0, nullptr); }

int HexXfer(int32_t offset, uint16_t length, uint8_t* data) {
    return WriteBuffer(gDevId, vmode::kVendor, vbuf::kHexBlock, offset, length, data);
}

int RomXfer(int32_t offset, uint16_t length, uint8_t* data) {
    gTimeout = 5000;
    return ReadBuffer(gDevId, vmode::kVendor, vbuf::kRom, offset, length, data);
}

int DownloadKernel(int32_t offset, uint16_t length, uint8_t* data) {
    gTimeout = 20000;
    return WriteBuffer(gDevId, vmode::kDownload, vbuf::kKernelPart, offset, length, data);
}

int DownloadNormal(int32_t offset, uint16_t length, uint8_t* data) {
    gTimeout = 20000;
    return WriteBuffer(gDevId, vmode::kDownload, vbuf::kNormalPart, offset, length, data);
}

int GetDrvInfRw() {
    gRwMode = -1;
    int st = ReadBuffer(gDevId, vmode::kInfo, vbuf::kDriveInfo, 0, 48, gRwInfo);
    if (st == 0) {
        gKernel = gRwMode = (gRwInfo[32] == ' ') ? 1 : 0;
    }
    return st;
}

int DiscStop() {
    gTimeout = 0;
    return StartStopUnit(gDevId, 0, 0, 0, 0);
}

int GetDrvRgn() {
    int st = ReportKey(gDevId, 0, 0x08, 0, 8, gRgn);
    if (st != 0) return st;
    // Here -1 means the drive answered, but with another scheme in byte 6.
    return gRgn[6] == 1 ? 0 : -1;
}

int GetErrInfo() {
    int st = 0;
    // On ASPI the executor has kept the sense bytes already; the register-level layer keeps none, so the
    // real-mode rules ask the drive for them.
    if (gIf == 1 || RealMode()) {
        st = RequestSense(gDevId, gSns);
    } else if (DeviceLayer* layer = ActiveDeviceLayer()) {
        uint8_t sense[18];
        int n = layer->LastSense(sense, 18);
        // A negative count leaves gSns as it was; a short answer is padded with zeros.
        if (n >= 0) {
            memset(gSns, 0, 18);
            memcpy(gSns, sense, static_cast<size_t>(n > 18 ? 18 : n));
        }
    }
    gErr = 0;
    // Key 5, ASC 24h and ASCQ 00h give 0x052400.
    gErr = static_cast<uint32_t>(gSns[2]) << 16 | static_cast<uint32_t>(gSns[12]) << 8 | gSns[13];
    return st;
}

int PollExecUpdate() {
    // Prepare marks new requests kRuleCompletesLater while this is 1. Without an active layer the
    // result is -1, the same as an error completion.
    gXferBusy = 0;
    DeviceLayer* layer = ActiveDeviceLayer();
    if (!layer) return -1;
    return layer->PollPending();
}

void ResetVendorState() {
    gErr = 0;
    memset(gRgn, 0, sizeof gRgn);
    gRwMode = -1;
}
