// SPDX-License-Identifier: MIT
// Vendor maintenance functions carried by WRITE BUFFER and READ BUFFER, on the current target gDevId.
#pragma once
#include <cstdint>

extern uint32_t gErr;     // sense key << 16 | ASC << 8 | ASCQ of the last failed command
extern uint8_t gRgn[8];   // region playback control state; byte 6 is the scheme
extern int gRwMode;       // -1 no valid reading, 0 normal firmware, 1 kernel

int EntExtMode();
int ExecUpdate();
int HexXfer(int32_t offset, uint16_t length, uint8_t* data);
int RomXfer(int32_t offset, uint16_t length, uint8_t* data);
int DownloadKernel(int32_t offset, uint16_t length, uint8_t* data);
int DownloadNormal(int32_t offset, uint16_t length, uint8_t* data);
int GetDrvInfRw();
int DiscStop();
int GetDrvRgn();
int GetErrInfo();
// The update command left running on ASPI: 1 still running, 0 completed, -1 error completion, 2 none.
int PollExecUpdate();

void ResetVendorState();
