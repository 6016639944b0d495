// fwtool for Linux: the program under the Win32 console rules, drives reached through SG_IO on the CD/DVD
// device nodes, questions asked on the terminal; options, per-drive outcomes and exit codes as a Linux
// tool gives them (linux/tool.h).
#include <csignal>

#include "linux/linux_host.h"
#include "linux/options.h"
#include "linux/rehearse.h"
#include "linux/sg_layer.h"
#include "linux/tool.h"

int main(int argc, char** argv) {
    // Output errors are ignored: a closed pipe on standard output must not stop a drive in mid-update
    // (the tool ignores SIGPIPE again when it takes the signals; this covers --help and usage errors).
    signal(SIGPIPE, SIG_IGN);
    lnx::LinuxOptions options = lnx::ParseLinuxOptions(argc, argv);
    lnx::RealSgOs os;
    lnx::ToolIo io;
    io.signals = true;
    io.rehearse = lnx::RehearseOnTwin;
    return lnx::RunLinuxTool(options, os, lnx::LinuxHostIo{}, io);
}
