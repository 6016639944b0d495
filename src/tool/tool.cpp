// SPDX-License-Identifier: MIT
#include "tool/tool.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/definition.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/opcodes.h"
#include "dvdrom/update.h"
#include "dvdrw/image.h"
#include "dvdrw/update.h"
#include "linux/regular_file.h"
#include "run/fwtool.h"
#include "tool/backup.h"
#include "tool/definition_run.h"
#include "tool/digest.h"
#include "tool/jobs.h"
#include "tool/pins.h"
#include "tool/line_ends.h"
#include "tool/rights.h"
#include "tool/syslog.h"
#include "tool/trace_file.h"
#include "tool/tool_run.h"

namespace tool {

ToolRun* ToolRun::current = nullptr;

void ToolRun::BeforeCommand(const std::string& node, const uint8_t* cdb, int) {
    if (guard_) guard_->Check();
    if (cdb[0] != op::kWriteBuffer) return;
    {
        std::lock_guard<std::mutex> l(mu_);
        DriveRecord* d = ByNode(node);
        if (!d) return;
        d->wrote = true;
        if (cdb[1] == vmode::kToNormal) d->switchedBack = true;
    }
    if (io_.step) io_.step(cdb[1] == vmode::kToNormal ? "re-flashing" : "writing");
    // From the first write on, the drive must not be left half-way by a signal.
    if (guard_) guard_->EnterCritical(node);
    if (cdb[1] == vmode::kToNormal && errTerm_) counter_ = std::make_unique<ElapsedCounter>(io_.err, node, io_.second);
}

void ToolRun::AfterCommand(const std::string& node, const uint8_t* cdb, int, const sg_io_hdr_t& hdr) {
    counter_.reset();
    bool good = lnx::SgStatusResult(hdr) == 0;
    // INQUIRY data as the drive returned it: at least the 36 bytes that hold the revision.
    const unsigned got = hdr.resid > 0 && static_cast<unsigned>(hdr.resid) <= hdr.dxfer_len ? hdr.dxfer_len - hdr.resid
                                                                                            : hdr.dxfer_len;
    if (cdb[0] == op::kInquiry && good && hdr.dxferp && got >= 36) {
        const uint8_t* q = static_cast<const uint8_t*>(hdr.dxferp);
        bool back = false;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (!inquiry_.count(node)) probed_.push_back(node);
            inquiry_[node].assign(q, q + std::min<unsigned>(got, 96));
            if (DriveRecord* d = ByNode(node)) {
                InquiryView v(q, got);
                d->lastRev = Field(v.Revision());
                // A read-only drive in update mode reports the revision it had: it is out of update
                // mode when it reports another one.
                if (v.KernelMode())
                    d->mode = Mode::kKernel;
                else if (!(d->held && d->lastRev == d->fromRev))
                    d->mode = Mode::kNormal, d->held = false;
                back = d->switchedBack;
                d->switchedBack = false;
            }
        }
        // The drive answered after the switch back: its attempt's critical part is over.
        if (back && guard_) guard_->LeaveCritical();
        if (back && io_.step) io_.step("confirming");
    }
    if (cdb[0] == op::kWriteBuffer) {
        std::lock_guard<std::mutex> l(mu_);
        if (DriveRecord* d = ByNode(node)) d->reached = true;
    }
    const bool vendor = cdb[0] == op::kWriteBuffer && (cdb[1] & 0x1F) == vmode::kVendor;
    const bool romSwitch = vendor && cdb[2] == vbuf::kExtMode;
    const bool romReflash = vendor && cdb[2] == vbuf::kExecUpdate;
    if (cdb[0] == op::kWriteBuffer && (cdb[1] == vmode::kToKernel || romSwitch) && good) {
        std::lock_guard<std::mutex> l(mu_);
        if (DriveRecord* d = ByNode(node)) {
            d->mode = Mode::kKernel;
            d->changed = true;
            d->held = d->held || romSwitch;
        }
    }
    if (!good || romReflash) {
        std::lock_guard<std::mutex> l(mu_);
        DriveRecord* d = ByNode(node);
        if (d && romReflash) {
            d->reflashSent = true;
            d->reflashSense.clear();
        }
        if (d && !good && d->reflashSent) {
            // What the drive last answered since its re-flash was started, for the end of the run.
            const uint8_t* sb = hdr.sbp;
            char text[16] = "BUSY";
            if (hdr.status != 0x08 && sb && hdr.sb_len_wr >= 14)
                snprintf(text, sizeof text, "%02x-%02x-%02x", sb[2] & 0x0F, sb[12], sb[13]);
            else if (hdr.status != 0x08)
                snprintf(text, sizeof text, "no answer");
            d->reflashSense = text;
        }
    }
}

void ToolRun::OnMessage(int id, int flags) {
    if (flags == 1 || flags == 2) {
        question_ = id;
        if (guard_) guard_->Check();  // a question is no place to keep an interrupted run waiting
    }
    if (id == kMsgStartDevice) {
        // A new target is announced: name it, and take its node for the whole of its update.
        cur_ = gDevId;
        DriveRecord* d = Current();
        if (!d) return;
        {
            std::lock_guard<std::mutex> l(mu_);
            d->outcome = DriveOutcome::kPending;
        }
        if (noRawIo_) return;
        // A drive of --jobs: the operator said Yes for all drives at once, as to message 31 of a run
        // over several; the drive is not asked about on its own.
        if (io_.report) gAllAuto = 1;
        std::string lead = errTerm_ && host_ && host_->LastByte() != '\n' && host_->LastByte() != -1 ? "\n" : "";
        Err(lead + "device No." + std::to_string(gDevId + 1) + " is " + d->node + " (" + d->ident + ")\n",
            Severity::kInformation);
        if (!tos_.Hold(d->node)) d->busy = true;
        return;
    }
    if (DriveRecord* d = Current()) d->messages.push_back(id);
    if (id == 11) {
        // The file the message names, opened as the loader opens it: never waiting on a FIFO.
        char name[128];
        snprintf(name, sizeof name, "%s", MessageFile());
        FILE* f = lnx::OpenRegularNoWait(name);
        if (!f)
            Err("fwtool: " + ImagePath(name) + ": " + (errno == EINVAL ? "not a regular file" : strerror(errno)) + "\n");
        else
            fclose(f);
    }
    if (id == 20 || id == 21) {
        // A read-only drive's HEX file or patch file could not be loaded: the system's reason, when it is one.
        std::string name = id == 20 ? std::string(gFwFile, strnlen(gFwFile, sizeof gFwFile)) : "G6PATCH.HEX";
        FILE* f = fopen(name.c_str(), "r");
        if (!f)
            Err("fwtool: " + ImagePath(name.c_str()) + ": " + strerror(errno) + "\n");
        else
            fclose(f);
    }
}

int ToolRun::Answer(const char*) {
    int id = question_;
    question_ = -1;
    DriveRecord* d = Current();
    if (id == kMsgRetry) {
        // A drive that does not come back after two retries is not sent the image a third time unless
        // someone at the terminal says so.
        if (d) ++d->retryAsks;
        if ((opt_.yes || !inTerm_) && d && d->retryAsks > 2) {
            Err("\nfwtool: " + d->node + ": still in update mode after two retries; answered no\n", Severity::kWarning);
            return kBoxNo;
        }
        return opt_.yes ? kBoxYes : kBoxNone;
    }
    if (opt_.yes && (id == kMsgUpdateAll || id == kMsgCaution || id == kMsgConfirm)) return kBoxYes;
    return kBoxNone;
}

bool ToolRun::HasRawIo() const { return io_.rawio ? io_.rawio() : ProcessHasRawIo(); }

void ToolRun::CheckRights() {
    if (rightsChecked_) return;
    rightsChecked_ = true;
    noRawIo_ = !HasRawIo();
    if (noRawIo_ && gate_) gate_->Mute();
}

void ToolRun::LogWritten(const std::vector<DriveRecord>& drives) {
    std::lock_guard<std::mutex> l(logMu_);
    for (const DriveRecord& d : drives) {
        // A drive that no firmware command reached is as it was: nothing to log.
        if (!d.wrote || !d.reached || logged_.count(d.node)) continue;
        logged_.insert(d.node);
        char name[128];
        ImageFileName(1, name);
        UpdateLogEntry e;
        e.node = d.node;
        auto it = inquiry_.find(d.node);
        if (it != inquiry_.end()) {
            InquiryView q(it->second.data(), it->second.size());
            e.drive = Field(q.Vendor()) + " " + Field(q.Product());
        }
        e.image = ImagePath(name);
        e.sha256 = FileSha256(name);
        std::string line = UpdateLogLine(d, e);
        if (io_.log)
            io_.log(UpdateLogPriority(d), line);
        else
            SystemLog(UpdateLogPriority(d), line);
    }
}

void ToolRun::OnTargetDone(int dev, int r) {
    if (dev < 0 || dev >= static_cast<int>(drives_.size())) return;
    DriveRecord done;
    {
        std::lock_guard<std::mutex> l(mu_);
        Classify(drives_[dev], r, busyNodes_);
        std::string pin = PinnedImages::TakeRefusal();
        DriveOutcome o = drives_[dev].outcome;
        if (!pin.empty() && (o == DriveOutcome::kRefused || o == DriveOutcome::kFailed)) drives_[dev].reason = pin;
        if (noRawIo_) {
            drives_[dev].outcome = DriveOutcome::kRefused;
            drives_[dev].reason = RawIoReason(static_cast<bool>(io_.rawio));
        }
        if (r == -1) stopped_ = true;
        done = drives_[dev];
    }
    LogWritten({done});
    tos_.Release();
    if (guard_) {
        guard_->LeaveCritical();
        guard_->Check();
    }
}

int ToolRun::Run() {
    hostIo_.answer = [this](const char* text) { return Answer(text); };
    lnx::LinuxHost host(hostIo_);
    host_ = &host;
    ConsoleGate gate(host, hostIo_.out);
    gate.SetTrace(io_.trace);
    gate_ = &gate;
    BeginRun({Variant::kWin32, RunLayer(), &gate, nullptr});
    current = this;
    SetTargetDoneHook([](int dev, int r) { current->OnTargetDone(dev, r); });
    SetUpdaters({UpdateReadOnly, UpdateRewritable});
    if (io_.signals) {
        // Output errors are ignored: a closed pipe on standard output must not stop a drive in mid-update.
        signal(SIGPIPE, SIG_IGN);
        SignalGuard::Owner owner;
        owner.endText = [this] {
            std::vector<DriveRecord> drives;
            std::string end;
            {
                std::lock_guard<std::mutex> l(mu_);
                drives = drives_;
                if (io_.report)
                    io_.report(OutcomeLines(drives_, busyNodes_, stopped_));  // the run above says the final lines
                else
                    end = EndLines();
            }
            // A signal ends the run: the drives written to so far are logged as they are left.
            LogWritten(drives);
            return end;
        };
        owner.exitCode = [this] {
            std::lock_guard<std::mutex> l(mu_);
            return ExitCode();
        };
        owner.exit = io_.exit;
        owner.errFd = fileno(io_.err);
        guard_ = std::make_unique<SignalGuard>(owner);
        guard_->Start();
    }
    // The drive table is known only after discovery: the records are made when the first target is
    // announced (message 31 or 34), from the layer's targets.
    SetMessageObserver([](int id, int flags) {
        ToolRun& t = *current;
        if (t.drives_.empty() && (id == 31 || id == 34)) {
            std::lock_guard<std::mutex> l(t.mu_);
            for (const std::string& node : t.layer_.Targets()) {
                DriveRecord d;
                d.node = node;
                d.ident = t.Ident(node);
                auto it = t.inquiry_.find(node);
                if (it != t.inquiry_.end()) d.fromRev = Field(InquiryView(it->second.data(), it->second.size()).Revision());
                t.drives_.push_back(d);
            }
        }
        if (id == 31 || id == 34) t.CheckRights();
        t.OnMessage(id, flags);
    });
    char arg0[] = "fwtool";
    char* argv[] = {arg0, nullptr};
    FwMain(1, argv);
    host.FinishOutput();
    NoteOutput(gate, hostIo_.out);
    gate_ = nullptr;
    if (guard_) guard_->Check();
    std::string end;
    int code;
    {
        std::lock_guard<std::mutex> l(mu_);
        end = io_.report ? OutcomeLines(drives_, busyNodes_, stopped_) : EndLines();
        if (!io_.report) messages_.Add(EndMessages(drives_, busyNodes_));
        code = ExitCode();
    }
    if (io_.report)
        io_.report(end);
    else
        Say(end);
    if (guard_) guard_->Stop();
    guard_.reset();
    SetMessageObserver(nullptr);
    SetTargetDoneHook(nullptr);
    SetUpdaters({UpdateDvdrom, UpdateDvdrw});
    SetDeviceLayer(nullptr);
    SetHost(nullptr);
    current = nullptr;
    host_ = nullptr;
    return code;
}

int ToolSignalsSeen() { return ToolRun::current ? ToolRun::current->SignalsSeen() : 0; }

namespace {

// Standard output could not take all that was written to it: said as GNU tools say it, and the run ends
// with 1 (a drive left in update mode keeps 4).
int CheckOutput(FILE* out, FILE* err, int code, int knownErrno) {
    int e = fflush(out) != 0 ? errno : 0;
    if (!ferror(out) && e == 0) return code;
    if (knownErrno != 0) e = knownErrno;
    fprintf(err, "fwtool: write error%s%s\n", e ? ": " : "", e ? strerror(e) : "");
    fflush(err);
    return code == kExitUpdateMode ? code : kExitError;
}

// The run of the parsed options; *checked: standard output is to be checked for write errors (not after a
// usage error), *outErrno the reason of a failed write that is known.
// What write says on the stream it is given, as text (nothing when no stream can be made).
std::string Said(const std::function<void(FILE*)>& write) {
    char* said = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&said, &len);
    if (!f) return "";
    write(f);
    fclose(f);
    std::string lines(said ? said : "", said ? len : 0);
    free(said);
    return lines;
}

int RunTool(const LinuxOptions& o, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo io, bool* checked, int* outErrno) {
    FILE* out = hostIo.out;
    FILE* err = io.err;
    *checked = true;
    *outErrno = 0;
    switch (o.action) {
        case LinuxOptions::Action::kHelp: fputs(LinuxUsage(), out); return kExitDone;
        case LinuxOptions::Action::kVersion: fputs(LinuxVersion(), out); return kExitDone;
        case LinuxOptions::Action::kUsageError:
            fprintf(io.err, "fwtool: %s\nTry 'fwtool --help' for more information.\n", o.error.c_str());
            *checked = false;
            return kExitUsage;
        default: break;
    }
    // A run that stops before any drive is looked at: its lines on standard error, and with --json the
    // document of a run that found no drive, with them as its messages. Standard output is checked only
    // when the document was written to it.
    auto stop = [&](int code, const std::string& lines) {
        fputs(lines.c_str(), err);
        fflush(err);
        *checked = o.json;
        if (o.json) {
            RunMessages said;
            said.Add(Severity::kError, lines);
            fputs(ListingJson({}, said.All(), code).c_str(), out);
        }
        return code;
    };
    if (o.action == LinuxOptions::Action::kBackup) {
        // Before anything is opened: the file must be new, in a folder that is there.
        int usable = kExitError;
        std::string lines = Said([&](FILE* why) { usable = BackupFileUsable(o.backup, why); });
        if (usable != kExitDone) return stop(usable, lines);
    }
    // --definition and --image: the entries the run uses, installed before anything is opened.
    LinuxOptions eff = o;
    DefinitionScope definition;
    std::unique_ptr<PinnedImages> pinned;
    if (!o.definitions.empty() || !o.image.empty()) {
        std::string name;
        if (!o.image.empty()) {
            bool found = false;
            std::string lines = Said([&](FILE* why) { found = ImageByPath(o.image, &eff.imageDir, &name, why); });
            if (!found) return stop(kExitUsage, lines);
        }
        std::string error;
        if (!definition.Install(o.definitions, name, &error)) {
            // With --json the message goes with the tool's lines: standard output is the document's.
            lnx::LinuxHostIo shown = hostIo;
            if (o.json) shown.out = err;
            if (!o.definitions.empty()) ShowDefinitionIllegal(shown);
            if (o.json) fputs("\n", err);
            return stop(kExitUsage, "fwtool: " + error + "\n");
        }
        // Only a name given with --image can fail to name the kernel image: the entry's own names do.
        if (!name.empty() && !definition.KernelImageNamed(name, &error))
            return stop(kExitUsage, "fwtool: " + error + "\nTry 'fwtool --help' for more information.\n");
        // The images the entries pin are judged as the loaders read them, in every action.
        pinned = std::make_unique<PinnedImages>(definition.Pins(), io.err, "fwtool", eff.imageDir.empty() ? "." : eff.imageDir);
        pinned->Install();
    }
    // The trace file is named from where fwtool was started, and made before any drive is opened.
    TraceFile trace;
    if (!o.trace.empty()) {
        std::string why;
        if (!trace.Open(o.trace, &why)) return stop(kExitError, "fwtool: " + o.trace + ": " + why + "\n");
        io.trace = &trace.trace;
    }
    io.verbose = io.verbose || o.verbose;
    std::string back;
    // A backup reads no image: FILE stays where the caller named it.
    if (!eff.imageDir.empty() && o.action != LinuxOptions::Action::kBackup) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) back = cwd;
        if (chdir(eff.imageDir.c_str()) != 0) return stop(kExitError, "fwtool: " + eff.imageDir + ": " + strerror(errno) + "\n");
    }
    int code;
    if (o.action == LinuxOptions::Action::kRun && o.jobs > 1) {
        code = RunJobs(eff, os, std::move(hostIo), std::move(io));
    } else {
        ToolRun run(eff, os, std::move(hostIo), std::move(io));
        code = o.action == LinuxOptions::Action::kRun      ? run.Run()
               : o.action == LinuxOptions::Action::kBackup ? run.Backup()
                                                           : run.List(o.action == LinuxOptions::Action::kRehearse);
        *outErrno = run.OutErrno();
    }
    // Back where the caller was (tests run many times in one process).
    if (!back.empty() && chdir(back.c_str()) != 0) fprintf(stderr, "fwtool: %s: %s\n", back.c_str(), strerror(errno));
    if (trace.WriteErrno() != 0) {
        // A trace the operator cannot send is a failed run, as a lost standard output is; the drives are
        // as the run left them.
        fprintf(err, "fwtool: %s: write error: %s\n", o.trace.c_str(), strerror(trace.WriteErrno()));
        if (code != kExitUpdateMode) code = kExitError;
    }
    return code;
}

}  // namespace

int RunLinuxTool(const LinuxOptions& o, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo io) {
    // Standard output with Linux's line ends; whether it is a terminal is asked of the real stream.
    FILE* out = hostIo.out;
    FILE* err = io.err;
    if (hostIo.outIsTerminal < 0) hostIo.outIsTerminal = isatty(fileno(out)) == 1 ? 1 : 0;
    LineEndStream lf(out);
    if (lf.File()) hostIo.out = lf.File();
    bool checked = true;
    int outErrno = 0;
    int code = RunTool(o, os, std::move(hostIo), std::move(io), &checked, &outErrno);
    lf.Close();
    if (outErrno == 0) outErrno = lf.FailedErrno();
    return checked ? CheckOutput(out, err, code, outErrno) : code;
}

}  // namespace tool
