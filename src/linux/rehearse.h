// --rehearse: the whole update of one drive run on an emulated twin of it (the bench's rewritable drive
// behind the bench's SG_IO ioctl), set up from what the real drive reported, by this tool itself as
// `fwtool --yes --device NODE` would run it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace lnx {

// What the identification reads of the real drive gave.
struct RehearsalDrive {
    std::string node;
    uint8_t inquiry[96] = {};
    uint8_t info[48] = {};       // drive information block
    int disc = 0;                // 0 none, 1 loaded, 2 becoming ready
    uint8_t regionScheme = 1;    // REPORT KEY (RPC state) byte 6
    bool writeProtected = false;  // the identification asks for the write-protect release
    int model = 0;               // model code of the definition entry that accepts the drive
};

// What the rehearsal came to.
struct RehearsalResult {
    bool ran = false;          // the bench could be set up
    int exitCode = 1;          // of the rehearsed run
    bool kernel = false;       // the twin is left in kernel mode
    std::string revision;      // normal firmware revision the twin is left running
    std::string error;
};

// Runs the update on the twin with the image files of the current directory, under --yes (consent
// questions Yes, at most two retries), on the virtual clock. The program's console text goes to out
// unchanged, then the command summary, what the tool said of the twin on standard error (each line marked
// "twin:") and what the drive would be left running.
RehearsalResult RehearseOnTwin(const RehearsalDrive& drive, FILE* out);

}  // namespace lnx
