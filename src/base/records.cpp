// SPDX-License-Identifier: MIT
#include "base/records.h"

// Defines the drive and image records that other modules fill.
uint8_t gInq[96];
uint8_t gRwInfo[64];

int gDevn;
uint8_t* pText;

char fNrmlVer[5];
