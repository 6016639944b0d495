// SPDX-License-Identifier: MIT
#include "base/definition.h"
#include "base/messages.h"
#include "command/ident.h"
#include "dvdrom/verdict.h"
#include "dvdrw/update.h"
#include "tool/drives.h"

namespace tool {

// Turns fixed-width drive bytes into readable text and decides what a drive's update came to.
// Classify first picks the outcome from the busy flag, the updater's return value and the messages
// recorded for the drive, then words a reason for refusals and failures, with RefusalReason as its
// table. One of those reasons also depends on the run-wide gPatch and gFwSize, so these must still
// hold that drive's values when Classify is called.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    // A non-blank was found above, so the last one exists too: for " ab " b is 1, the last is 2
    // and the length 2.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Stops at n bytes or at the first zero byte, whichever comes first, so p needs no terminator.
std::string Field(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && p[i]; ++i) {
        // Replacement comes before the blank test, so a tab turns into '?' and is not merged:
        // "AB", 0x07, two blanks, "C " gives "AB? C".
        char c = static_cast<char>(p[i] >= 0x20 && p[i] < 0x7F ? p[i] : '?');
        if (c == ' ' && !s.empty() && s.back() == ' ') continue;
        s += c;
    }
    return Trim(s);
}

std::string Field(InqField f) { return Field(f.at, f.len); }

// Null is a normal answer here: it makes Classify go on to an earlier message.
const char* RefusalReason(int id) {
    switch (id) {
        case kMsgNoDriveInfo: return "the drive information block could not be read";
        case kMsgHwRevision: return "hardware id does not match";
        case kMsgNormalOem: return "OEM mark of the normal firmware does not match";
        case kMsgKernelOem: return "OEM mark of the kernel does not match";
        case kMsgDiscInserted: return "a disc is in the drive";
        case kMsgBecomingReady: return "the drive is becoming ready with a disc";
        case kMsgUnknownError:
        case kMsgSenseDenied: return "the drive's state could not be read";
        case kMsgInquiryFailed: return "INQUIRY failed";
        case kMsgLoadFailed: return "the image file could not be loaded";
        case kMsgBadKernelFile:
        case kMsgBadFwFile:
        case kMsgTooOldFile: return "the image file is not for this drive";
        case kMsgNotSupported: return "the drive's identification does not match the definition";
        case kMsgAutoInsert: return "this drive cannot be updated on this connection";
        case kMsgUtilityTooOld: return "the drive's firmware is newer than this program supports";
        case kMsgKernelFirst: return "the drive's kernel must be updated first";
        case kMsgModelCode: return "model code is not matched";
        case kMsgCpuType: return "CPU type is not matched";
        case kMsgRegion: return "region check failed";
        case kMsgOlderThanProduction: return "the drive's firmware is too old to be updated";
        default: return nullptr;
    }
}

// Outcome and reason are set afresh on each call; the messages, mode and flags of the record are
// only read.
void Classify(DriveRecord& d, int r, const BusyNodes& busyNodes) {
    auto seen = [&d](int id) {
        for (int m : d.messages)
            if (m == id) return true;
        return false;
    };
    d.reason.clear();
    // The order of these tests is the rule: busy wins over any return value, and a message that
    // the firmware is the latest or that the user canceled wins over -1.
    if (d.busy) {
        d.outcome = DriveOutcome::kRefused;
        d.reason = "busy";
        // The reason becomes "busy: " and the text noted for this node, or stays plain "busy" when
        // the node is not in the list.
        for (const auto& b : busyNodes)
            if (b.first == d.node) d.reason += ": " + b.second;
    } else if (r == 0) {
        d.outcome = DriveOutcome::kUpdated;
    } else if (seen(kMsgLatest) || seen(kMsgRomLatest)) {
        d.outcome = DriveOutcome::kCurrent;
    } else if (r == kRwDeclined || seen(kMsgCanceled)) {
        d.outcome = DriveOutcome::kDeclined;
    } else if (r == -1) {
        d.outcome = DriveOutcome::kFailed;
    } else {
        // Any other nonzero return counts as a refusal for now; d.changed can still turn it into a
        // failure at the end.
        d.outcome = DriveOutcome::kRefused;
    }
    if (d.outcome == DriveOutcome::kRefused || d.outcome == DriveOutcome::kFailed) {
        // Walks from the newest message back and takes the first that has a reason. A busy drive
        // already has one, so the loop does not run for it.
        for (auto it = d.messages.rbegin(); it != d.messages.rend() && d.reason.empty(); ++it)
            if (const char* why = RefusalReason(*it)) d.reason = why;
        // This is the fallback when no message explains the result. The chain below may still
        // replace the reason, since a message naming the failed stage says more than a general
        // refusal.
        if (d.reason.empty()) d.reason = d.outcome == DriveOutcome::kFailed ? "an error stopped the run" : "not updated";
        // The retry question follows any attempt that does not end at the image's revision: the reason is
        // what the drive was last seen running.
        if (seen(kMsgRetry))
            d.reason = d.mode == Mode::kKernel ? "it did not come back in normal mode"
                       : d.mode == Mode::kNormal ? "it came back in normal mode without the new firmware"
                                                 : "it did not come back with the new firmware";
        else if (seen(kMsgNormalPartFailed)) d.reason = "the firmware transfer failed";
        else if (seen(kMsgKernelPartFailed)) d.reason = "the kernel transfer failed";
        else if (seen(kMsgToKernelFailed)) d.reason = "the switch into update mode failed";
        // The read-only family: what failed, and what the drive said last since its re-flash.
        else if (seen(kMsgRomVerify))
            d.reason = d.mode == Mode::kNormal ? "verify error: the drive reports " + d.lastRev : "verify error";
        else if (seen(kMsgRomUpdateFailed)) d.reason = "the re-flash command failed";
        else if (seen(kMsgRomXferFailed)) d.reason = "the firmware transfer failed";
        else if (seen(kMsgRomToUpdateFailed)) d.reason = "the switch into update mode failed";
        // A read-only drive at the patched revision that its entry cannot bring the patch to.
        else if (seen(kMsgNotSupported) && gPatch == 1 && PatchRegionWhy(static_cast<uint32_t>(gFwSize)))
            d.reason = PatchRegionWhy(static_cast<uint32_t>(gFwSize));
        // Added after the reason is final: a drive left in update mode may read "it did not come
        // back in normal mode (last answer 02-04-01)".
        if (d.mode == Mode::kKernel && !d.reflashSense.empty()) d.reason += " (last answer " + d.reflashSense + ")";
        // Refused means the drive is as it was; once it took a switch into update mode it is a failure.
        if (d.changed) d.outcome = DriveOutcome::kFailed;
    }
}

}  // namespace tool
