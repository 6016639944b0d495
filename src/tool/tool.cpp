#include "tool/tool.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/definition.h"
#include "base/messages.h"
#include "base/variant.h"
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
#include "tool/rights.h"
#include "tool/syslog.h"
#include "tool/tool_run.h"

namespace tool {

ToolRun* ToolRun::current = nullptr;

void ToolRun::BeforeCommand(const std::string& node, const uint8_t* cdb, int) {
    if (guard_) guard_->Check();
    if (cdb[0] != 0x3B) return;
    {
        std::lock_guard<std::mutex> l(mu_);
        DriveRecord* d = ByNode(node);
        if (!d) return;
        d->wrote = true;
        if (cdb[1] == 5) d->switchedBack = true;
    }
    if (io_.step) io_.step(cdb[1] == 5 ? "re-flashing" : "writing");
    // From the first write on, the drive must not be left half-way by a signal.
    if (guard_) guard_->EnterCritical(node);
    if (cdb[1] == 5 && errTerm_) counter_ = std::make_unique<ElapsedCounter>(io_.err, node, io_.second);
}

void ToolRun::AfterCommand(const std::string& node, const uint8_t* cdb, int, const sg_io_hdr_t& hdr) {
    counter_.reset();
    bool good = lnx::SgStatusResult(hdr) == 0;
    if (cdb[0] == 0x12 && good && hdr.dxferp && hdr.dxfer_len >= 36) {
        const uint8_t* q = static_cast<const uint8_t*>(hdr.dxferp);
        bool back = false;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (!inquiry_.count(node)) probed_.push_back(node);
            inquiry_[node].assign(q, q + std::min<unsigned>(hdr.dxfer_len, 96));
            if (DriveRecord* d = ByNode(node)) {
                d->lastRev = Field(q + 32, 4);
                d->mode = memcmp(q + 32, "000", 3) == 0 ? Mode::kKernel : Mode::kNormal;
                back = d->switchedBack;
                d->switchedBack = false;
            }
        }
        // The drive answered after the switch back: its attempt's critical part is over.
        if (back && guard_) guard_->LeaveCritical();
        if (back && io_.step) io_.step("confirming");
    }
    if (cdb[0] == 0x3B && cdb[1] == 4 && good) {
        std::lock_guard<std::mutex> l(mu_);
        if (DriveRecord* d = ByNode(node)) d->mode = Mode::kKernel;
    }
}

void ToolRun::OnMessage(int id, int flags) {
    if (flags == 1 || flags == 2) {
        question_ = id;
        if (guard_) guard_->Check();  // a question is no place to keep an interrupted run waiting
    }
    if (id == 34) {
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
        Err(lead + "device No." + std::to_string(gDevId + 1) + " is " + d->node + " (" + d->ident + ")\n");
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
    if (id == 47) {
        // A drive that does not come back after two retries is not sent the image a third time unless
        // someone at the terminal says so.
        if (d) ++d->retryAsks;
        if ((opt_.yes || !inTerm_) && d && d->retryAsks > 2) {
            Err("\nfwtool: " + d->node + ": still in update mode after two retries; answered no\n");
            return 7;
        }
        return opt_.yes ? 6 : 0;
    }
    if (opt_.yes && (id == 31 || id == 46 || id == 82)) return 6;
    return 0;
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
        if (!d.wrote || logged_.count(d.node)) continue;
        logged_.insert(d.node);
        char name[128];
        ImageFileName(1, name);
        UpdateLogEntry e;
        e.node = d.node;
        auto it = inquiry_.find(d.node);
        if (it != inquiry_.end()) e.drive = Field(it->second.data() + 8, 8) + " " + Field(it->second.data() + 16, 16);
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
            drives_[dev].reason = kNoRawIoReason;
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
    ResetAllState();
    gVariant = Variant::kWin32;
    hostIo_.answer = [this](const char* text) { return Answer(text); };
    lnx::LinuxHost host(hostIo_);
    host_ = &host;
    ConsoleGate gate(host, hostIo_.out);
    gate_ = &gate;
    SetDeviceLayer(&layer_);
    SetHost(&gate);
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
                if (it != t.inquiry_.end()) d.fromRev = Field(it->second.data() + 32, 4);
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
        code = ExitCode();
    }
    if (io_.report)
        io_.report(end);
    else
        Err(end);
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

}  // namespace

int RunLinuxTool(const LinuxOptions& o, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo io) {
    FILE* out = hostIo.out;
    FILE* err = io.err;
    switch (o.action) {
        case LinuxOptions::Action::kHelp: fputs(LinuxUsage(), out); return CheckOutput(out, err, kExitDone, 0);
        case LinuxOptions::Action::kVersion: fputs(LinuxVersion(), out); return CheckOutput(out, err, kExitDone, 0);
        case LinuxOptions::Action::kUsageError:
            fprintf(io.err, "fwtool: %s\nTry 'fwtool --help' for more information.\n", o.error.c_str());
            return kExitUsage;
        default: break;
    }
    if (o.action == LinuxOptions::Action::kBackup) {
        if (int code = BackupFileUsable(o.backup, err); code != kExitDone) return code;
    }
    // --definition and --image: the entries the run uses, installed before anything is opened.
    LinuxOptions eff = o;
    DefinitionScope definition;
    std::unique_ptr<PinnedImages> pinned;
    if (!o.definitions.empty() || !o.image.empty()) {
        std::string name;
        if (!o.image.empty() && !ImageByPath(o.image, &eff.imageDir, &name, io.err)) return kExitUsage;
        std::string error;
        if (!definition.Install(o.definitions, name, &error)) {
            if (!o.definitions.empty()) ShowDefinitionIllegal(hostIo);
            fprintf(io.err, "fwtool: %s\n", error.c_str());
            return kExitUsage;
        }
        // Only a name given with --image can fail to name the kernel image: the entry's own names do.
        if (!name.empty() && !definition.KernelImageNamed(name, &error)) {
            fprintf(io.err, "fwtool: %s\nTry 'fwtool --help' for more information.\n", error.c_str());
            return kExitUsage;
        }
        // The images the entries pin are judged as the loaders read them, in every action.
        pinned = std::make_unique<PinnedImages>(definition.Pins(), io.err, "fwtool", eff.imageDir.empty() ? "." : eff.imageDir);
        pinned->Install();
    }
    if (o.action == LinuxOptions::Action::kBackup) {
        // Nothing is read from the image folder: FILE stays where the caller named it.
        ToolRun run(eff, os, std::move(hostIo), std::move(io));
        int code = run.Backup();
        return CheckOutput(out, err, code, run.OutErrno());
    }
    std::string back;
    if (!eff.imageDir.empty()) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) back = cwd;
        if (chdir(eff.imageDir.c_str()) != 0) {
            fprintf(io.err, "fwtool: %s: %s\n", eff.imageDir.c_str(), strerror(errno));
            return kExitError;
        }
    }
    int code, outErrno = 0;
    if (o.action == LinuxOptions::Action::kRun && o.jobs > 1) {
        code = RunJobs(eff, os, std::move(hostIo), std::move(io));
    } else {
        ToolRun run(eff, os, std::move(hostIo), std::move(io));
        code = o.action == LinuxOptions::Action::kRun ? run.Run() : run.List(o.action == LinuxOptions::Action::kRehearse);
        outErrno = run.OutErrno();
    }
    // Back where the caller was (tests run many times in one process).
    if (!back.empty() && chdir(back.c_str()) != 0) fprintf(stderr, "fwtool: %s: %s\n", back.c_str(), strerror(errno));
    return CheckOutput(out, err, code, outErrno);
}

}  // namespace tool
