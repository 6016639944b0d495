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

void ToolRun::OnTargetDone(int dev, int r) {
    if (dev < 0 || dev >= static_cast<int>(drives_.size())) return;
    {
        std::lock_guard<std::mutex> l(mu_);
        Classify(drives_[dev], r, busyNodes_);
        if (r == -1) stopped_ = true;
    }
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
    SetDeviceLayer(&layer_);
    SetHost(&host);
    current = this;
    SetTargetDoneHook([](int dev, int r) { current->OnTargetDone(dev, r); });
    SetUpdaters({UpdateReadOnly, UpdateRewritable});
    if (io_.signals) {
        // Output errors are ignored: a closed pipe on standard output must not stop a drive in mid-update.
        signal(SIGPIPE, SIG_IGN);
        SignalGuard::Owner owner;
        owner.endText = [this] {
            std::lock_guard<std::mutex> l(mu_);
            return EndLines();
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
        t.OnMessage(id, flags);
    });
    char arg0[] = "fwtool";
    char* argv[] = {arg0, nullptr};
    FwMain(1, argv);
    host.FinishOutput();
    if (guard_) guard_->Check();
    std::string end;
    int code;
    {
        std::lock_guard<std::mutex> l(mu_);
        end = EndLines();
        code = ExitCode();
    }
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

int RunLinuxTool(const LinuxOptions& o, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo io) {
    switch (o.action) {
        case LinuxOptions::Action::kHelp: fputs(LinuxUsage(), hostIo.out); return kExitDone;
        case LinuxOptions::Action::kVersion: fputs(LinuxVersion(), hostIo.out); return kExitDone;
        case LinuxOptions::Action::kUsageError:
            fprintf(io.err, "fwtool: %s\nTry 'fwtool --help' for more information.\n", o.error.c_str());
            return kExitUsage;
        default: break;
    }
    std::string back;
    if (!o.imageDir.empty()) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) back = cwd;
        if (chdir(o.imageDir.c_str()) != 0) {
            fprintf(io.err, "fwtool: %s: %s\n", o.imageDir.c_str(), strerror(errno));
            return kExitError;
        }
    }
    int code;
    {
        ToolRun run(o, os, std::move(hostIo), std::move(io));
        code = o.action == LinuxOptions::Action::kRun ? run.Run() : run.List(o.action == LinuxOptions::Action::kRehearse);
    }
    // Back where the caller was (tests run many times in one process).
    if (!back.empty() && chdir(back.c_str()) != 0) fprintf(stderr, "fwtool: %s: %s\n", back.c_str(), strerror(errno));
    return code;
}

}  // namespace tool
