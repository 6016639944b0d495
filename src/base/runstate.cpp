// SPDX-License-Identifier: MIT
#include "base/runstate.h"

#include "base/variant.h"

// Defines the run's shared values: Win32 rules at first, everything else zero.
Variant gVariant = Variant::kWin32;

int gDevId;
unsigned gCdPage;
int gXferBusy;
uint32_t gOemId;

int gAllAuto;
int gComplete;
int optInq, optForce, optInteractive, optChallenge, optDateIgnore, optModelIgnore;
