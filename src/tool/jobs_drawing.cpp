// SPDX-License-Identifier: MIT
// The parent of --jobs on a terminal: one status line per drive while they run.
#include <cstdio>
#include <string>
#include <vector>

#include "tool/jobs_parts.h"

namespace tool::jobs {

std::string Parent::Status(const Job& j) const {
    std::string s = j.first.node + ": ";
    const DriveRecord* d = nullptr;
    for (const DriveRecord& r : j.outcome.drives)
        if (r.node == j.first.node) d = &r;
    if (!j.started) return s + "waiting";
    if (j.ended && d) {
        switch (d->outcome) {
            case DriveOutcome::kUpdated: s += "updated"; break;
            case DriveOutcome::kCurrent: s += "already current"; break;
            case DriveOutcome::kDeclined: s += "declined"; break;
            case DriveOutcome::kRefused: s += "refused"; break;
            case DriveOutcome::kFailed: s += "failed"; break;
            default: s += "interrupted"; break;
        }
    } else if (j.ended) {
        s += "ended";
    } else {
        s += j.outcome.step.empty() ? "identifying" : j.outcome.step;
    }
    // Appended piece by piece: GCC 12 at -O3 takes the temporary string's copy here for an overlap.
    if (j.percent >= 0) s.append(" ").append(std::to_string(j.percent)).append("%");
    uint64_t ms = j.reflashFrom ? h_.nowMs() - j.reflashFrom : j.reflashMs;
    if (j.reflashed) s += ", re-flash " + std::to_string(ms / 1000) + " s";
    return s;
}

void Parent::Draw() {
    if (!outTerm_) return;
    std::vector<std::string> lines;
    for (const Job& j : jobs_) lines.push_back(Status(j));
    std::string s = block_.Redraw(lines);
    fwrite(s.data(), 1, s.size(), h_.out);
    fflush(h_.out);
}

void Parent::Clear() {
    std::string s = block_.Erase();
    fwrite(s.data(), 1, s.size(), h_.out);
    fflush(h_.out);
}

}  // namespace tool::jobs
