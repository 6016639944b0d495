// fwtool for Linux: the program under the Win32 console rules, drives reached through SG_IO on the CD/DVD
// device nodes, questions asked on the terminal.
#include <csignal>

#include "command/cmdapi.h"
#include "driver/fwtool.h"
#include "driver/host.h"
#include "driver/variant.h"
#include "linux/linux_host.h"
#include "linux/sg_layer.h"

int main(int argc, char** argv) {
    // Output errors are ignored: a closed pipe on standard output must not stop a drive in mid-update.
    signal(SIGPIPE, SIG_IGN);
    ResetAllState();
    gVariant = Variant::kWin32;
    RealSgOs os;
    SgDeviceLayer layer(os);
    LinuxHost host;
    SetDeviceLayer(&layer);
    SetHost(&host);
    int rc = FwMain(argc, argv);
    SetDeviceLayer(nullptr);
    return rc;
}
