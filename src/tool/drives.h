// SPDX-License-Identifier: MIT
// What the Linux tool knows of each drive of a run, and what each came to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "command/ident.h"
#include "tool/tool.h"

namespace tool {

enum class Mode { kUnknown, kNormal, kKernel };

// What is known of one drive of the run.
struct DriveRecord {
    std::string node;
    std::string ident;  // "KALMORE DVD-RW KRW-340S 1.10"
    std::string fromRev, lastRev;
    Mode mode = Mode::kUnknown;
    bool wrote = false;         // a WRITE BUFFER was sent
    bool switchedBack = false;  // the switch back to normal firmware was sent in this attempt
    bool reached = false;       // a WRITE BUFFER reached the drive (the kernel carried it)
    bool changed = false;       // the drive took a command that changes it (a switch into update mode)
    bool held = false;          // read-only drive: in update mode until it reports another revision
    bool reflashSent = false;   // read-only drive: the re-flash command was sent
    std::string reflashSense;   // the last failure since then: "02-04-01", "BUSY", "no answer"
    int retryAsks = 0;
    std::vector<int> messages;  // ids shown while it was the current target
    DriveOutcome outcome = DriveOutcome::kNotReached;
    std::string reason;
    bool busy = false;
};

// Nodes that could not be held (node, why), in the order they were met.
using BusyNodes = std::vector<std::pair<std::string, std::string>>;

std::string Trim(const std::string& s);
// A fixed-width field as text: printable, blanks trimmed and runs of blanks made one ("DVD-RW  KRW-340S").
std::string Field(const uint8_t* p, size_t n);
std::string Field(InqField f);
// Short reason of a message with which the checks refuse a drive; null for other messages.
const char* RefusalReason(int id);
// The outcome (and its reason) of a drive whose updater returned r, from the messages shown for it.
void Classify(DriveRecord& d, int r, const BusyNodes& busyNodes);

}  // namespace tool
