// SPDX-License-Identifier: MIT
// --rehearse: what the tool hands to the rehearsal of one drive and what it gets back. The rehearsal itself
// runs the whole update on an emulated twin of the drive and so belongs to the bench (sim/rehearsal.h); the
// executable's main wires it in (ToolIo::rehearse).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tool {

// What the identification reads of the real drive gave.
struct RehearsalDrive {
    std::string node;
    uint8_t inquiry[96] = {};
    uint8_t info[48] = {};       // drive information block
    int disc = 0;                // 0 none, 1 loaded, 2 becoming ready
    uint8_t regionScheme = 1;    // REPORT KEY (RPC state) byte 6
    bool writeProtected = false;  // the identification asks for the write-protect release
    int model = 0;               // model code of the definition entry that accepts the drive
    // A read-only drive (a read-only entry accepted it): what its ROM identification said.
    bool readOnly = false;
    uint8_t romModel[16] = {};   // model string
    uint8_t romCpu[16] = {};     // CPU string
    bool tagAt16 = false;        // the vendor tag stood at byte 16 of its identification block
    uint32_t romSize = 0;        // the entry's image size
    std::string newRevision;     // the entry's revision: what the drive reports after the update
};

// What the rehearsal came to.
struct RehearsalResult {
    bool ran = false;          // the bench could be set up
    int exitCode = 1;          // of the rehearsed run
    bool kernel = false;       // the twin is left in kernel mode
    std::string revision;      // normal firmware revision the twin is left running
    std::string error;
};

}  // namespace tool
