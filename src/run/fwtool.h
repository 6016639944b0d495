// SPDX-License-Identifier: MIT
// Program entry and the update run over all targets.
#pragma once
#include "base/runstate.h"
#include "base/variant.h"

class DeviceLayer;
class Host;

// Updaters by drive class; each returns 0 (updated), -1 (stop the run) or another value (this drive only).
// A null entry means no updater exists for that class: the target counts as not updated.
struct Updaters {
    int (*readOnly)();
    int (*rewritable)();
};
// The updaters the run uses (the real ones by default; tests substitute their own).
void SetUpdaters(const Updaters& u);

// Told the result of each target as the run finishes it (target index, the updater's result); null when
// nobody listens. Builds that report per-drive outcomes set it; the run itself does not change.
using TargetDoneHook = void (*)(int dev, int result);
void SetTargetDoneHook(TargetDoneHook hook);

void ChkOption(int argc, char** argv);

// The whole run, under the rules the variant selects; returns the process exit code. The device layer,
// host and variant must be set.
int FwMain(int argc, char** argv);
// Runs, on the current target, the updater that the class of entry 0's model code selects; a class
// without an updater gives 1 (not updated).
int UpdateTarget();

void ResetRunState();

// How a run of the shared modules is set up by whoever runs them (the mains, the Linux tool, its listing
// and jobs, the bench).
struct RunSetup {
    Variant variant;
    DeviceLayer* layer;    // null: no drive is reached
    Host* host;
    void (*resetLayer)();  // the device layer's own state, reset right after the shared modules' (or null)
};
// Every module reset, then the rules, the device layer and the host chosen.
void BeginRun(const RunSetup& setup);
// The discovery a run makes before its first question, with nobody asked (notices go to the console):
// the definition, the command interface and the targets; returns the number of targets.
int DiscoverTargets(unsigned codePage);
// Resets the state of every module of the program (run, definition, console, command layer, images).
void ResetAllState();
