// SPDX-License-Identifier: MIT
// The records the catalogue shows and the definition's match reads. They live in the ground (records.cpp),
// so every floor links only downward; the module named beside each one fills it.
#pragma once
#include <cstdint>

// Drive records (the identification, src/command/ident.cpp).
extern uint8_t gInq[96];     // INQUIRY data of the current target
extern uint8_t gRwInfo[64];  // drive information block (48 bytes read)

// Command interface (the device layer, src/command/cmdapi.cpp).
extern int gDevn;       // number of targets
extern uint8_t* pText;  // image buffer

// Image values (the rewritable updater's image files, src/dvdrw/image.cpp).
extern char fNrmlVer[5];  // Ver of the last normal image
