// SPDX-License-Identifier: MIT
// ASPI for Win32 (WNASPI32.DLL) on Windows 95, 98 and Me: our declarations of the request blocks the
// program sends, the two entries bound by ordinal, and the ASPI path of ExecCmdApi.
//
// The library owns a request block from SendASPI32Command until the block's status leaves SS_PENDING.
// Every wait for that is bounded here. A request that does not finish in time is withdrawn with an abort
// request; when the library does not let it go, the block and its event are set aside untouched (never
// reused, freed or closed) and later requests get a fresh block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "command/cmdirp.h"
#include "win/win32.h"

namespace win {

// Command codes, status values and flags of the request blocks.
inline constexpr uint8_t kScHaInquiry = 0x00, kScExecScsiCmd = 0x02, kScAbortSrb = 0x03;
inline constexpr uint8_t kSsPending = 0x00, kSsComp = 0x01, kSsAborted = 0x02, kSsErr = 0x04;
inline constexpr uint8_t kSrbDirIn = 0x08, kSrbDirOut = 0x10, kSrbEventNotify = 0x40;
// GetASPI32SupportInfo status (bits 8 to 15) with which the manager reports no host adapter to serve.
inline constexpr uint8_t kAspiNoAdapters = 0xE4;

struct SrbHaInquiry {
    uint8_t cmd;  // kScHaInquiry
    uint8_t status;
    uint8_t haId;
    uint8_t flags;
    uint32_t hdrRsvd;
    uint8_t haCount;
    uint8_t haScsiId;
    uint8_t haManagerId[16];
    uint8_t haIdentifier[16];  // the adapter's driver name, space or zero padded
    uint8_t haUnique[16];
    uint16_t haRsvd1;
};
static_assert(sizeof(SrbHaInquiry) == 60);
static_assert(offsetof(SrbHaInquiry, haIdentifier) == 26);

struct SrbExecScsiCmd {
    uint8_t cmd;     // kScExecScsiCmd
    uint8_t status;  // kSsPending while the library works on it
    uint8_t haId;
    uint8_t flags;  // direction bits, kSrbEventNotify
    uint32_t hdrRsvd;
    uint8_t target;
    uint8_t lun;
    uint16_t rsvd1;
    uint32_t bufLen;
    uint8_t* bufPointer;
    uint8_t senseLen;  // sense bytes the library copies on error completion
    uint8_t cdbLen;
    uint8_t haStat;
    uint8_t targStat;
    void* postProc;  // with kSrbEventNotify: the event the library signals at completion
    void* rsvd2;
    uint8_t rsvd3[16];
    uint8_t cdbByte[16];
    uint8_t senseArea[20];  // fixed-format sense data after an error completion
};
static_assert(offsetof(SrbExecScsiCmd, bufPointer) == 16, "32-bit request block");
static_assert(offsetof(SrbExecScsiCmd, postProc) == 24);
static_assert(offsetof(SrbExecScsiCmd, cdbByte) == 48);
static_assert(offsetof(SrbExecScsiCmd, senseArea) == 64);
static_assert(sizeof(SrbExecScsiCmd) == 84);

struct SrbAbort {
    uint8_t cmd;  // kScAbortSrb
    uint8_t status;
    uint8_t haId;
    uint8_t flags;
    uint32_t hdrRsvd;
    void* toAbort;
};
static_assert(sizeof(SrbAbort) == 12);

inline constexpr size_t kSrbBlockBytes = 0x200000;
// Longest any drive takes for one command (the re-flash on the switch back is the slowest, 180 s):
// the bound of the waits that have no time-out of their own.
inline constexpr uint32_t kAspiLongestWaitMs = 600000;
// Discovery: INQUIRY and the signature read are answered at once by any drive worth updating.
inline constexpr uint32_t kAspiProbeWaitMs = 10000;
inline constexpr uint32_t kAspiPollMs = 500;

extern uint8_t* pSrb;  // the one execute request block (in a 2 MiB block, see InitAspi)
extern Handle hSrb;    // its memory

// Loads WNASPI32.DLL and binds ordinals 1 and 2. 0 bound; 1 the library or an entry is missing.
int LoadAspi();
Dword AspiSupportInfo();
// HA inquiry of adapter ha (synchronous); copies the 16-byte identifier. 0 good, -1 failed.
int AspiHaInquiry(SrbHaInquiry* block, int ha, uint8_t identifier[16]);

// Discovery probes: INQUIRY into inq (96) and the signature block into info (48). 0 good, -1 not.
int InqAspi(int ha, int target, uint8_t* inq);
int RdSigAspi(int ha, int target, uint8_t* info);

// The ASPI path of ExecCmdApi for the target at (ha, target). Results as ExecCmdApi.
int ExecAspi(TagCmdIrp* irp, int ha, int target);

// The update command left running (kRuleCompletesLater): 1 still running, 0 completed, -1 error
// completion, 2 none (not left running, or already collected).
int AspiPollPending();

// Withdraws what the library still holds and frees the blocks that are no longer its (EndCmdApi).
void EndAspiRequests();

void ResetAspiState();

}  // namespace win
