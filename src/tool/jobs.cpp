// SPDX-License-Identifier: MIT
// fwtool --jobs: the parent's run from discovery to the final lines, and each drive's result as --json shows it.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/definition.h"
#include "base/runstate.h"
#include "run/fwtool.h"
#include "tool/digest.h"
#include "tool/jobs_parts.h"
#include "tool/rights.h"
#include "tool/tool_run.h"

namespace tool {

namespace jobs {

namespace {

// A drive of the run as --json shows it: the listing's fields from what it came to, and the outcome.
ListedDrive Listed(ListedDrive L, const DriveRecord& d, const std::string& image, const std::string& imageDir) {
    static const char* const kResult[] = {"interrupted", "updated", "current", "declined",
                                          "refused",     "failed",  "not-reached"};
    L.ran = true;
    L.result = kResult[static_cast<int>(d.outcome)];
    L.resultRevision = d.lastRev.empty() ? d.fromRev : d.lastRev;
    L.resultMode = d.mode == Mode::kKernel ? "update" : d.mode == Mode::kNormal ? "normal" : "unknown";
    L.written = d.wrote;
    switch (d.outcome) {
        case DriveOutcome::kUpdated: L.verdict = Verdict::kUpdate; break;
        case DriveOutcome::kCurrent: L.verdict = Verdict::kCurrent; break;
        default:
            L.verdict = d.busy ? Verdict::kBusy : Verdict::kRefused;
            L.reason = !d.reason.empty() ? d.reason : L.result;
            L.resultReason = d.reason;
    }
    if (L.verdict == Verdict::kUpdate || L.verdict == Verdict::kCurrent) {
        // The image the drive's process loaded, in the image folder (the current directory).
        L.image = true;
        L.imagePath = (imageDir.empty() ? std::string(".") : imageDir) + "/" + image;
        L.imageSha256 = FileSha256(image);
        L.to = L.resultRevision;
    }
    return L;
}

}  // namespace

int Parent::Run() {
    // Every large buffer (the drive buffers, the image buffer) comes fresh from the system and goes back
    // when freed, here and in each drive's process: the heap the processes share stays small, and a drive's
    // process never gets, and clears page by page, memory the parent used before.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Nor does the kernel back a buffer's first touched bytes with a whole huge page (2 MiB of a drive's
    // process where a few kilobytes are used); each drive's process inherits it.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    sigset_t set, old;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    if (io_.signals) {
        // Output errors are ignored: a closed pipe on standard output must not stop the drives.
        signal(SIGPIPE, SIG_IGN);
        // Blocked before the first child starts: each child inherits the mask, so a signal passed on is
        // held until its tool takes signals (before it sends its drive anything).
        pthread_sigmask(SIG_BLOCK, &set, &old);
        sigFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    }
    bool found = Discover();
    int code;
    if (!found) {
        // Nothing to share out: the run as it always was says so.
        if (sigFd_ >= 0) close(sigFd_), sigFd_ = -1, pthread_sigmask(SIG_SETMASK, &old, nullptr);
        LinuxOptions one = o_;
        one.jobs = 1;
        ToolRun run(one, os_, h_, io_);
        code = run.Run();
        if (o_.json) {
            messages_.Add(run.Messages().All());
            // The document says why it holds no drive, as --list's does.
            if (run.FoundNone()) Err("fwtool: no drive found\n");
            fputs(ListingJson({}, messages_.All(), code).c_str(), jsonOut_);
            fflush(jsonOut_);
        }
        return code;
    }
    // Without the right to send the firmware commands every drive would be refused at its first one: none
    // is asked about or started.
    bool rawio = io_.rawio ? io_.rawio() : ProcessHasRawIo();
    bool yes = rawio && Consent();
    std::vector<DriveRecord> drives;
    bool stopped = false;
    if (yes) {
        Hold();
        Loop();
        LetGo();
    }
    if (outTerm_) {
        // The drives' own text, after the status lines, as a terminal would have left each line.
        for (const Job& j : jobs_) {
            for (const std::string& line : j.held) {
                std::string s = j.first.node + ": " + ShownPart(line);
                fwrite(s.data(), 1, s.size(), h_.out);
            }
        }
        fflush(h_.out);
    }
    BusyNodes busy = busy_;
    for (Job& j : jobs_) {
        DriveRecord d = j.first;
        d.outcome = yes ? DriveOutcome::kNotReached : rawio ? DriveOutcome::kDeclined : DriveOutcome::kRefused;
        if (!rawio) d.reason = RawIoReason(static_cast<bool>(io_.rawio));
        bool reported = false;
        for (const DriveRecord& r : j.outcome.drives)
            if (r.node == j.first.node) d = r, reported = true;
        std::string heldElsewhere;
        for (const auto& b : j.outcome.busy)
            if (b.first == j.first.node) heldElsewhere = b.second;
        if (j.started && !reported && !heldElsewhere.empty()) {
            // Its process found the node held (another fwtool took it after this run's discovery): the
            // drive is busy, as a discovery that met the hold says.
            d.outcome = DriveOutcome::kRefused;
            d.busy = true;
            d.reason = "busy: " + heldElsewhere;
        } else if (j.started && !reported) {
            // Ended before its drive was announced (a signal during its discovery), or killed: what it
            // last said is all that is known.
            d.outcome = DriveOutcome::kPending;
            d.wrote = !j.outcome.step.empty();
        }
        // A drive's process that did not end by itself (killed, crashed) leaves its drive unaccounted for.
        if (j.started && !j.clean) stopped = true;
        stopped = stopped || j.outcome.stopped;
        for (const auto& b : j.outcome.busy) {
            bool have = false;
            for (const auto& e : busy) have = have || e.first == b.first;
            if (!have) busy.push_back(b);
        }
        drives.push_back(d);
    }
    if (signalled_)
        Err(std::string("fwtool: ") + SignalName(signalled_) + ": the run ended when every drive was safe\n",
            Severity::kWarning);
    // The records here are what each drive's process reported (the line format of jobs.h): a document of
    // the drives and their outcomes (--json) is made from them, as the final lines are.
    Say(EndLines(drives, busy));
    messages_.Add(EndMessages(drives, busy));
    code = ExitCode(drives, busy, stopped);
    if (o_.json) {
        // The definition's image file (entry 0 names the file every drive of the run is updated from).
        ResetAllState();
        SetDefData();
        std::string image(gFwFileA[0], strnlen(gFwFileA[0], sizeof gFwFileA[0]));
        std::vector<ListedDrive> listed;
        // Nodes this run's discovery found held by another fwtool, as --list shows them; then the drives.
        for (const auto& b : busy_) listed.push_back(BusyListed(b.first, b.second));
        for (size_t i = 0; i < jobs_.size(); ++i) listed.push_back(Listed(jobs_[i].listed, drives[i], image, o_.imageDir));
        fputs(ListingJson(listed, messages_.All(), code).c_str(), jsonOut_);
        fflush(jsonOut_);
    }
    if (sigFd_ >= 0) {
        close(sigFd_);
        sigFd_ = -1;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    return code;
}

}  // namespace jobs

int RunJobs(const LinuxOptions& options, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo io) {
    jobs::Parent p(options, os, std::move(hostIo), std::move(io));
    return p.Run();
}

}  // namespace tool
