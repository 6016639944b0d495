// SPDX-License-Identifier: MIT
// fwtool for Linux: the program under the Win32 console rules, drives reached through SG_IO on the CD/DVD
// device nodes, questions asked on the terminal; options, per-drive outcomes and exit codes as a Linux
// tool gives them (tool/tool.h).
#include <csignal>

#include "linux/linux_host.h"
#include "linux/sg_layer.h"
#include "sim/rehearsal.h"
#include "tool/options.h"
#include "tool/tool.h"

int main(int argc, char** argv) {
    // Output errors are ignored: a closed pipe on standard output must not stop a drive in mid-update
    // (the tool ignores SIGPIPE again when it takes the signals; this covers --help and usage errors).
    signal(SIGPIPE, SIG_IGN);
    tool::LinuxOptions options = tool::ParseLinuxOptions(argc, argv);
    lnx::RealSgOs os;
    tool::ToolIo io;
    io.signals = true;
    io.rehearse = sim::RehearseOnTwin;
    return tool::RunLinuxTool(options, os, lnx::LinuxHostIo{}, io);
}
