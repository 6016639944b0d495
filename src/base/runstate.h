// SPDX-License-Identifier: MIT
// The values of the run that the layers below it read. They live in the ground (runstate.cpp), so every
// floor links only downward; the run sets them (run/fwtool.cpp) and the layers read them through this
// header, never including the run.
#pragma once
#include <cstdint>

// The current target, the host's code page, the update command left running, and the OEM code of the drive
// being updated. The command layer turns what a transport must know of them into the request
// (TagCmdIrp::rules); the transports read no other run state.
extern int gDevId;        // current target: its index (Win32 rules) or IDE position (real-mode rules)
extern unsigned gCdPage;  // code page the host reports (932: Japanese texts)
extern int gXferBusy;     // 1 while the read-only update command may complete after it returned
extern uint32_t gOemId;   // drive OEM code from its kernel OEM mark (set by the image checks)

// What the updaters and the catalogue read of the run itself: every drive updated unasked, the drives
// updated so far, and the option switches (always off: every check runs in its strict form).
extern int gAllAuto;
extern int gComplete;
extern int optInq, optForce, optInteractive, optChallenge, optDateIgnore, optModelIgnore;
