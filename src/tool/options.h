// SPDX-License-Identifier: MIT
// Command line of the Linux fwtool: the options an operator of hdparm or smartctl expects. No option at
// all means the run as it has always been.
#pragma once
#include <string>
#include <vector>

namespace tool {

struct LinuxOptions {
    enum class Action { kRun, kList, kRehearse, kBackup, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    bool yes = false;                  // --yes: consent questions answered Yes, retries bounded
    std::vector<std::string> devices;  // --device NODE, in the order given; empty: every drive found
    std::string imageDir;              // --image-dir DIR; empty: the current directory
    int jobs = 1;                      // --jobs N: drives updated at the same time, one process each
    std::string error;                 // the reason of a usage error
    bool json = false;                 // --json: the listing as a JSON document on standard output
    std::vector<std::string> definitions;  // --definition FILE, in the order given; empty: the built-in one
    std::string image;                 // --image FILE: the normal image (or HEX file) by its path
    bool verbose = false;              // -v, --verbose: each command, its status and sense on standard error
    std::string trace;                 // --trace FILE: the run's command trace, in the bench's format
    std::string backup;                // --backup FILE: the read-only drive's firmware into FILE (Intel HEX)
};

// Whether a command-line argument names a device node (and so is taken as --device): a block or character
// device, or a path under /dev/ that is not there. Anything else (an image file, a folder, a file under
// /dev/shm) is not a drive.
bool NamesDeviceNode(const char* arg);

// Most drives --jobs takes at once (a tower holds 16; the rest is headroom).
inline constexpr int kMaxJobs = 64;

// Parses argv (getopt_long; argv is not changed). An argument that names a device node is a --device, in
// the order given; any other argument, an unknown option, a missing value or two actions at once is a
// usage error.
LinuxOptions ParseLinuxOptions(int argc, char** argv);

// The usage text (ends with a line feed).
const char* LinuxUsage();
// The version line (ends with a line feed).
const char* LinuxVersion();

// Process exit codes of the Linux build.
enum LinuxExit : int {
    kExitDone = 0,        // every drive found was updated or already current
    kExitError = 1,       // no drive found, or an error stopped the run
    kExitUsage = 2,       // the command line was wrong
    kExitNotUpdated = 3,  // a drive was declined, refused or not updated
    kExitUpdateMode = 4,  // a drive was left in update (kernel) mode
};

}  // namespace tool
