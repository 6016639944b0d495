// SPDX-License-Identifier: MIT
// Device-layer seam: the one door to the drives, and the command-interface state it keeps.
//
// Contract every device layer meets:
// - InitCmdApi allocates the shared buffers (zero-filled) and sets gTimeout, gIf, gIntel, gIEEE; it returns
//   0 when ready, non-zero otherwise (discovery then finds no target).
// - EnumDevice probes each of its candidates with ProbeCandidate (command/probe.h), which keeps the drives
//   the definition applies to in the layer's target table; it sets gDevn and returns it.
// - ExecCmdApi runs one request to completion and returns 0 for good status, non-zero otherwise: -1 target
//   out of range, command failed or polling gave up; -2 open failed or a completion wait ran out; 2 the drive
//   returned a status other than GOOD. The builders of reads add -3: GOOD with fewer bytes than the read needs. After a failure the sense data is in gSns. It never writes more than
//   xferLen bytes into buf and does not keep the block.
// - EndCmdApi releases everything InitCmdApi acquired. It is called exactly once after InitCmdApi.
#pragma once
#include <cstdint>

#include "base/records.h"  // gDevn, pText: set here
#include "command/cmdirp.h"

// What ExecCmdApi returns.
constexpr int kExecGood = 0;
constexpr int kExecFailed = -1;     // target out of range, command failed, polling gave up
constexpr int kExecNoDevice = -2;   // open failed, or a completion wait ran out
constexpr int kExecBadStatus = 2;   // a status other than GOOD
// What PollPending returns.
constexpr int kPendingDoneBad = -1;
constexpr int kPendingDone = 0;
constexpr int kPendingRunning = 1;
constexpr int kPendingNone = 2;

class DeviceLayer {
public:
    virtual ~DeviceLayer() = default;
    virtual int InitCmdApi() = 0;
    virtual void EndCmdApi() = 0;
    virtual int EnumDevice() = 0;
    virtual int ExecCmdApi(TagCmdIrp* irp) = 0;
    // Pass-through only: copies the sense bytes returned with the last request (at most max) and returns
    // how many there were; -1 when the layer keeps no such record (gSns is then left as it is).
    virtual int LastSense(uint8_t* out, int max) {
        (void)out;
        (void)max;
        return -1;
    }
    // Asynchronous update command outstanding (ASPI): 1 still running, 0 completed without error,
    // -1 completed with an error, 2 nothing outstanding (the command was not left running, or its
    // completion was already collected).
    virtual int PollPending() { return kPendingNone; }
    // ASPI only: host adapter number of target dev, -1 when the layer has no adapters.
    virtual int TargetAdapter(int dev) {
        (void)dev;
        return -1;
    }
    // The drive address of target index (what the requests carry in dev): the IDE position 0..3 on the
    // register-level layer, the index itself elsewhere.
    virtual int TargetPosition(int index) { return index; }
};

// True on the ASPI path when the current target sits on the IEEE 1394 adapter.
bool TargetOnIeeeAdapter();

// The active device layer, chosen by the executable's main before the run.
void SetDeviceLayer(DeviceLayer* layer);
DeviceLayer* ActiveDeviceLayer();

int InitCmdApi();
void EndCmdApi();
int EnumDevice();
int ExecCmdApi(TagCmdIrp* irp);

// Command-interface state, written by the device layer and read by the shared program.
extern int32_t gTimeout;    // time-out the builders copy into each request
extern uint8_t gSns[64];    // fixed-format sense data of the last failed request
extern int gIf;             // 1 ASPI path, 0 pass-through path
extern int gIntel;          // non-zero: an Intel IDE driver was detected
extern int gIEEE;           // -1, or the IEEE 1394 target (pass-through) or adapter (ASPI)
extern uint8_t gAutoInsCnt;  // sum of the auto-insert settings of IEEE 1394 drives (ASPI)
extern uint8_t* pBuff;      // work buffer
extern uint8_t* pParam;     // mode-switch parameter block
extern uint32_t gBuffSize;  // sizes of the three buffers, kept so no step writes past one
extern uint32_t gTextSize;
extern uint32_t gParamSize;

void ResetCmdApiState();
