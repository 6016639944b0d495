// SPDX-License-Identifier: MIT
#include "win/passthrough.h"

#include <cstdio>
#include <cstring>

#include "base/runstate.h"
#include "command/cmdapi.h"

namespace win {

Handle hDrv;
ScsiAddress gScsiAddr;
int gStatus;

namespace {

PassThroughRequest gSpt;  // reused for every request
uint8_t gLastSense[32];
int gLastSenseLen;
int32_t gMoved;  // data bytes in of the last request, as the port driver counted them

constexpr uint32_t kProbeSeconds = 2;

// CreateFileA reports failure with the invalid handle value, not null, so both count as closed.
bool IsOpen(Handle h) { return h != nullptr && h != kInvalidHandle; }

}  // namespace

int OpenDrv(char letter) {
    // Cleared on every open, so the mark never carries over from a previous letter.
    gIEEE = -1;
    char path[8];
    snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    hDrv = W32().CreateFileA(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                             kOpenExisting, 0);
    if (!IsOpen(hDrv)) {
        hDrv = nullptr;
        return -1;
    }
    uint8_t caps[24];
    Dword got = 0;
    if (!W32().DeviceIoControl(hDrv, kIoctlScsiGetCapabilities, nullptr, 0, caps, sizeof caps, &got)) {
        Dword err = W32().GetLastError();
        // Drivers that do not answer the capability query still carry pass-through requests.
        if (err != kErrorInvalidFunction && err != kErrorNotSupported) {
            CloseDrv();
            return -1;
        }
    }
    memset(&gScsiAddr, 0, sizeof gScsiAddr);
    if (!W32().DeviceIoControl(hDrv, kIoctlScsiGetAddress, nullptr, 0, &gScsiAddr, sizeof gScsiAddr, &got)) {
        if (W32().GetLastError() != kErrorNotSupported) {
            CloseDrv();
            return -1;
        }
        // The SBP-2 port of an IEEE 1394 drive has no SCSI address; the drive is driven with address 0.
        memset(&gScsiAddr, 0, sizeof gScsiAddr);
        gIEEE = gDevId;
    }
    return 0;
}

int CloseDrv() {
    if (IsOpen(hDrv)) W32().CloseHandle(hDrv);
    hDrv = nullptr;
    return 0;
}

uint32_t PassThroughSeconds(int32_t timeoutMs) { return RequestSeconds(timeoutMs); }

int SptiRequest(const uint8_t* cdb, int cdbLen, int dir, uint8_t* buf, uint32_t len, uint32_t seconds) {
    memset(&gSpt, 0, sizeof gSpt);
    PassThroughDirect& s = gSpt.sptd;
    s.length = sizeof(PassThroughDirect);
    s.pathId = gScsiAddr.pathId;
    s.targetId = gScsiAddr.targetId;
    s.lun = gScsiAddr.lun;
    if (cdbLen < 0) cdbLen = 0;
    if (cdbLen > 16) cdbLen = 16;
    s.cdbLength = static_cast<uint8_t>(cdbLen);
    s.senseInfoLength = 18;
    s.dataIn = dir == kDirIn ? kSptIn : dir == kDirOut ? kSptOut : kSptUnspecified;
    s.dataTransferLength = len;
    s.timeOutValue = seconds;
    s.dataBuffer = buf;
    s.senseInfoOffset = offsetof(PassThroughRequest, sense);
    memcpy(s.cdb, cdb, static_cast<size_t>(cdbLen));

    gLastSenseLen = 0;
    gMoved = 0;
    Dword got = 0;
    if (!W32().DeviceIoControl(hDrv, kIoctlScsiPassThroughDirect, &gSpt, sizeof gSpt, &gSpt, sizeof gSpt,
                               &got)) {
        // Time-outs, bus resets and vanished drives end here; the status byte is then meaningless.
        gStatus = kExecFailed;
        return gStatus;
    }
    if (dir == kDirIn) gMoved = static_cast<int32_t>(s.dataTransferLength < len ? s.dataTransferLength : len);
    if (s.scsiStatus == 0) {
        gStatus = kExecGood;
        return gStatus;
    }
    int n = s.senseInfoLength < sizeof gSpt.sense ? s.senseInfoLength : static_cast<int>(sizeof gSpt.sense);
    memcpy(gSns, gSpt.sense, static_cast<size_t>(n));
    memcpy(gLastSense, gSpt.sense, static_cast<size_t>(n));
    gLastSenseLen = n;
    gStatus = kExecBadStatus;
    return gStatus;
}

int ExecSpti(TagCmdIrp* irp, char letter) {
    if (OpenDrv(letter) != 0) return kExecNoDevice;
    uint32_t len = irp->xferLen > 0 ? static_cast<uint32_t>(irp->xferLen) : 0;
    int st = SptiRequest(irp->cdb, irp->cdbLen, irp->dir, irp->buf, len, PassThroughSeconds(irp->timeout));
    CloseDrv();
    if (irp->dir == kDirIn) irp->moved = gMoved;
    return st;
}

int InqSpti(uint8_t* inq) {
    static const uint8_t kInq[6] = {0x12, 0, 0, 0, 0x60, 0};
    memset(inq, 0, 96);  // a short answer must not leave the last drive's bytes behind
    int st = SptiRequest(kInq, 6, kDirIn, inq, 96, kProbeSeconds);
    return st == 0 && gMoved < kInquiryLeast ? -1 : st;
}

int RdSigSpti(uint8_t* info) {
    static const uint8_t kSig[10] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0};
    memset(info, 0, 48);
    int st = SptiRequest(kSig, 10, kDirIn, info, 48, kProbeSeconds);
    return st == 0 && gMoved < 48 ? -1 : st;
}

// With 18 bytes stored, a max of 8 copies 8; a negative max copies nothing and returns 0.
int SptiLastSense(uint8_t* out, int max) {
    int n = gLastSenseLen < max ? gLastSenseLen : max;
    if (n > 0) memcpy(out, gLastSense, static_cast<size_t>(n));
    return n < 0 ? 0 : n;
}

void ResetPassThroughState() {
    hDrv = nullptr;
    memset(&gScsiAddr, 0, sizeof gScsiAddr);
    gStatus = 0;
    memset(&gSpt, 0, sizeof gSpt);
    memset(gLastSense, 0, sizeof gLastSense);
    gLastSenseLen = 0;
}

}  // namespace win
