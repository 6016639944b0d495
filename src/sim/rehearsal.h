// SPDX-License-Identifier: MIT
// fwtool --rehearse: the whole update of one drive run on an emulated twin of it (the bench's rewritable
// drive behind the bench's SG_IO ioctl), set up from what the real drive reported, by the Linux tool itself
// as `fwtool --yes --device NODE` would run it.
#pragma once
#include <cstdio>

#include "tool/rehearse.h"

namespace sim {

// Runs the update on the twin with the image files of the current directory, under --yes (consent
// questions Yes, at most two retries), on the virtual clock. The program's console text goes to out
// unchanged, then the command summary, what the tool said of the twin on standard error (each line marked
// "twin:") and what the drive would be left running.
tool::RehearsalResult RehearseOnTwin(const tool::RehearsalDrive& drive, FILE* out);

}  // namespace sim
