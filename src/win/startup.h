// SPDX-License-Identifier: MIT
// Start-up and release of the Windows command interface: the transport chosen from the Windows version,
// the shared buffers, the Intel IDE driver and IEEE 1394 checks, and the auto-insert registry check.
#pragma once
#include <cstddef>
#include <cstdint>

#include "win/win32.h"

namespace win {

extern uint8_t gHaCnt;         // ASPI host adapters
extern char gHaName[256][32];  // each adapter's 16-byte identifier (HA_Identifier)

// Zero-filled fixed global memory of the given size; null when the system has none. *mem receives
// the handle that FreeFixed takes.
uint8_t* AllocFixed(size_t bytes, Handle* mem);
// Unlocks and frees the block of *mem (if any) and clears *mem.
void FreeFixed(Handle* mem);

// InitCmdApi: gIf from the Windows version, then InitSpti or InitAspi.
int InitCmdApiWin();
// True between a successful InitCmdApiWin and EndCmdApiWin: the buffers and the transport are there.
bool CmdApiReady();
// Pass-through start-up: 0 ready, -1 a buffer could not be had.
int InitSpti();
// ASPI start-up: 0 ready, -1 no buffers, 1 WNASPI32.DLL missing, 2 no adapters, 3 adapter count 0.
int InitAspi();
// Adds the auto-insert settings of the IEEE 1394 drives present now to gAutoInsCnt (ASPI).
void ChkAutoInsert();
// 0 when the instance name belongs to a device the Config Manager lists as present, else -1.
int ChkSbp2Present(const char* name);

// EndCmdApi: EndAspi or EndSpti by gIf.
void EndCmdApiWin();
void EndSpti();
void EndAspi();

void ResetStartupState();

}  // namespace win
