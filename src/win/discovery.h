// SPDX-License-Identifier: MIT
// Target discovery on both transports: drive letters D: to Z: on the pass-through, the targets of the
// IDE adapters (or of any adapter when there is no Intel driver) on ASPI; and the media-change-notification
// requests that keep Windows from reacting to a drive that drops off and comes back during an update.
#pragma once
#include <cstdint>

#include "win/win32.h"

namespace win {

struct DrvId {
    int ha;       // ASPI host adapter
    int target;   // ASPI target id (logical unit 0)
    char letter;  // pass-through drive letter
};
inline constexpr int kMaxTargets = 256;
inline constexpr int kMaxMcn = 23;  // letters D to Z

extern DrvId drvid[kMaxTargets];
extern uint8_t gMcnCnt;
extern char gMcnDrv[kMaxMcn];
extern Handle gMcnHandle[kMaxMcn];

// Finds the drives the definition applies to; fills drvid and gDevn and returns gDevn.
int EnumDeviceWin();

// Media-change notification off for entry gMcnCnt (pass-through only); on again for entry i.
int StartMcnCtrl();
int EndMcnCtrl(int i);

void ResetDiscoveryState();

}  // namespace win
