// SPDX-License-Identifier: MIT
// fwtool-ide: the real-mode build of the program on the IDE channels of a Linux PC: the register-level
// ATA/ATAPI layer on the real I/O ports (as root, with no kernel driver on the channels), the tick
// timer run from the monotonic clock, the real-mode rules of the run.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/host.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "ide/cmdapi_ide.h"
#include "ide/timer.h"
#include "linux/ioports.h"
#include "linux/regular_file.h"
#include "release.h"
#include "run/fwtool.h"

namespace {

// On Linux a name may be a FIFO or a device: only a regular file is read as an image.
class LinuxRealModeHost : public ide::RealModeHost {
public:
    bool RegularFile(const char* path) override {
        std::error_code ec;
        return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
    }
    FILE* OpenRegularFile(const char* path) override { return lnx::OpenRegularNoWait(path); }
};

}  // namespace

int main(int argc, char** argv) {
    // The version is asked of the package's programs without root and without touching a port; the
    // real-mode program itself takes no options.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            fputs("fwtool-ide " FWTOOL_VERSION " (register-level build)\n" FWTOOL_LICENCE_TEXT, stdout);
            return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
        }
    }
    // A closed pipe on standard output must not stop a drive in mid-update.
    signal(SIGPIPE, SIG_IGN);
    lnx::LinuxIoPorts ports;
    char why[512];
    if (ports.Open(why, sizeof why) != 0) {
        fprintf(stderr, "%s\n", why);
        return 1;
    }
    ide::IdeDeviceLayer layer(ports);
    LinuxRealModeHost host;
    BeginRun({Variant::kRealMode, &layer, &host, ide::ResetTimerState});
    int rc = FwMain(argc, argv);
    SetDeviceLayer(nullptr);
    return rc;
}
