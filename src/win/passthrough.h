// SPDX-License-Identifier: MIT
// SCSI pass-through on a drive letter: the drive handle, the SCSI_PASS_THROUGH_DIRECT request with its
// sense buffer, and the executor the pass-through path of ExecCmdApi uses (Windows NT, 2000, XP and later).
#pragma once
#include <cstddef>
#include <cstdint>

#include "command/cmdirp.h"
#include "win/win32.h"

namespace win {

// SCSI_PASS_THROUGH_DIRECT as the 32-bit system expects it.
struct PassThroughDirect {
    uint16_t length;     // in: size of this structure
    uint8_t scsiStatus;  // out: SCSI status byte
    uint8_t pathId;      // in: from the drive's SCSI address
    uint8_t targetId;
    uint8_t lun;
    uint8_t cdbLength;            // in
    uint8_t senseInfoLength;      // in: room for sense data; out: sense bytes returned
    uint8_t dataIn;               // in: kSptOut, kSptIn or kSptUnspecified
    uint32_t dataTransferLength;  // in: bytes to move; out: bytes moved
    uint32_t timeOutValue;        // in: seconds
    void* dataBuffer;             // in: the caller's buffer, used by the drive directly
    uint32_t senseInfoOffset;     // in: where the sense buffer starts, from the start of the request
    uint8_t cdb[16];              // in
};
inline constexpr uint8_t kSptOut = 0, kSptIn = 1, kSptUnspecified = 2;

// The request as it is sent: the structure, then its sense buffer.
struct PassThroughRequest {
    PassThroughDirect sptd;
    uint32_t filler;
    uint8_t sense[32];
};
static_assert(sizeof(PassThroughDirect) == 44, "32-bit SCSI_PASS_THROUGH_DIRECT");
static_assert(offsetof(PassThroughRequest, sense) == 48);
static_assert(sizeof(PassThroughRequest) == 80);

struct ScsiAddress {  // SCSI_ADDRESS
    uint32_t length;
    uint8_t portNumber;
    uint8_t pathId;
    uint8_t targetId;
    uint8_t lun;
};
static_assert(sizeof(ScsiAddress) == 8);

extern Handle hDrv;            // the drive letter OpenDrv opened, or null
extern ScsiAddress gScsiAddr;  // its SCSI address (all zero when the letter reports none)
extern int gStatus;            // last pass-through result: 0 good, 2 drive status not GOOD, -1 not carried

// Opens "\\.\<letter>:" for reading and writing and reads its SCSI address. A letter whose address query
// is not supported (a drive behind IEEE 1394) is still opened, with address 0, and marks gIEEE = gDevId.
// Returns 0, or -1 when the letter cannot be used (hDrv is then closed).
int OpenDrv(char letter);
// Closes hDrv and clears it; returns 0.
int CloseDrv();

// Time-out the pass-through gives a request, in seconds (RequestSeconds).
uint32_t PassThroughSeconds(int32_t timeoutMs);

// One request on hDrv. dir is kDirNone, kDirIn or kDirOut; buf (caller's, len bytes) is used by the
// drive directly. Returns 0 (GOOD), 2 (any other status; its sense bytes copied to gSns) or -1 (the
// system did not carry the request: DeviceIoControl failed, which is never taken for a good one).
int SptiRequest(const uint8_t* cdb, int cdbLen, int dir, uint8_t* buf, uint32_t len, uint32_t seconds);

// The pass-through path of ExecCmdApi for the target on this letter: opens it, carries the request and
// closes it. -2 when the letter cannot be opened.
int ExecSpti(TagCmdIrp* irp, char letter);

// Discovery probes on hDrv: INQUIRY into inq (96 bytes) and the signature block into info (48).
int InqSpti(uint8_t* inq);
int RdSigSpti(uint8_t* info);

// Sense bytes returned with the last pass-through request (at most max); 0 after a good or failed one.
int SptiLastSense(uint8_t* out, int max);

void ResetPassThroughState();

}  // namespace win
