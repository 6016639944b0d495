// SPDX-License-Identifier: MIT
// fwtool --jobs N: the drives of a tower updated at the same time, one process per drive.
//
// The shared run keeps its state in run-wide globals and goes over its drives one after another, so the
// parallel run is one process per drive: after discovery the tool forks a child for each drive found (up
// to N at once), and the child runs the update exactly as `fwtool --yes --device NODE` would, with its own
// exclusive open and lock. The parent
// - asks the consent questions once for the whole run before any child starts (with --yes not at all);
//   the children never read the terminal (their standard input is /dev/null);
// - reads each child's standard output and error through pipes and writes them line by line, a drive's
//   console lines prefixed with its node, so no line is torn; on a terminal it keeps one status line per
//   drive while they are written and prints each drive's text after;
// - collects each drive's outcome, which the child reports over a third pipe in the line format below,
//   and prints the final lines (one per drive, in the order of the nodes) and the exit code over all.
// A drive's failure ends that drive's child only. Signals the parent takes are passed to every child, each
// of which holds them through its drive's critical part as a single run does; the run ends when every
// child has. Children live in their own process group and ignore SIGPIPE and write errors on the pipes:
// a parent killed with SIGKILL leaves every started drive with its own process, which finishes it.
#pragma once
#include <string>
#include <vector>

#include "linux/linux_host.h"
#include "linux/sg_layer.h"
#include "tool/drives.h"
#include "tool/options.h"
#include "tool/tool.h"

namespace tool {

// The run of --jobs (options.jobs > 1, the update action); returns the process exit code.
int RunJobs(const LinuxOptions& options, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo io);

// What a drive's child reports to the parent, one record a line, fields separated by tabs (no field holds
// a tab or a line feed):
//   drive NODE IDENT FROM LAST MODE WROTE SWITCHED-BACK OUTCOME BUSY REASON
//   busy NODE WHY          a node that could not be held
//   stopped                an updater ended the run (the drive failed with -1)
//   step NAME              the drive's step: writing, re-flashing, confirming
// MODE is 0 unknown, 1 normal, 2 kernel; OUTCOME the DriveOutcome's number; flags 0 or 1.
struct JobOutcome {
    std::vector<DriveRecord> drives;
    BusyNodes busy;
    bool stopped = false;
    std::string step;  // the last step reported
};
std::string OutcomeLines(const std::vector<DriveRecord>& drives, const BusyNodes& busy, bool stopped);
// Reads one line (without its line feed) into out; false for a line that is not a record.
bool ReadOutcomeLine(const std::string& line, JobOutcome* out);

// A console line of a drive as a terminal leaves it: what follows the last carriage return (a progress
// line's last state), the line ending kept.
std::string ShownPart(const std::string& line);

}  // namespace tool
