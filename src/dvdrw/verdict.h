// SPDX-License-Identifier: MIT
// The verdict on a rewritable drive before anything is written: what its checks found, in the order the
// update takes them, decides whether it goes on. The update, the listing and the consent of a run over
// several drives all ask here, so none of them can come to another answer than the run.
#pragma once
#include <cstdint>

#include "base/host.h"
#include "command/decision.h"

// How the caution of an image that cannot be taken back is met.
enum class Caution : uint8_t {
    kNone,    // the entry carries none, or nobody is asked (real-mode rules)
    kNotice,  // the family is exempt: a notice to switch the drive off once, no question
    kAsk,     // the operator is asked, and only Yes goes on
};

// What the checks found; a check not made (yet) counts as passed.
struct RwFacts {
    int inquiry = 0;           // the revision display before the update (ShowInq): 0 or its failure
    int current = 0;           // the current-firmware check: -1 refused, 0 older, 1 already current
    int cautionAnswer = kBoxYes;  // the answer to the caution question (Yes when not asked)
    int disc = 0;              // the disc check: 0 no disc, non-zero refused
    int region = 0;            // the region check: 0 passed, or its result
    int confirmAnswer = kBoxYes;  // the answer to the last question before the write (Yes when not asked)
};

// The check that decided (kNone: none stopped the drive).
enum class RwCheck : uint8_t { kNone, kInquiry, kCurrent, kCaution, kDisc, kRegion, kConfirm };

struct RwVerdict {
    Decision decision;
    RwCheck by;
    int result;       // what the update of this drive returns when it goes no further
    int message;      // the message the update shows for the decision, -1 none (the check showed its own)
    int messageFlags; // and how (ShowMsgId's flags)
    Caution caution;  // how the caution is met (for the question before any write)
    bool kernelFirst; // the kernel part is written before the normal part
    bool inKernel;    // the drive already runs its kernel: no switch, no region check
};

// How the current entry's caution is met for the current drive.
Caution CautionFor();
// The verdict on the current drive from what its checks found.
RwVerdict JudgeDvdrw(const RwFacts& facts);
