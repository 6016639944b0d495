// Program entry and the update run over all targets.
#pragma once
#include "base/runstate.h"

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
// Resets the state of every module of the program (run, definition, console, command layer, images).
void ResetAllState();
