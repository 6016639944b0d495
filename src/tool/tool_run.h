// SPDX-License-Identifier: MIT
// One run of the Linux tool: the drive records it keeps while the shared run (or the listing) goes over
// the drives, fed by the SG_IO decorator below the layer and by the run's hooks.
#pragma once
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/host.h"
#include "dvdrom/update.h"
#include "dvdrw/update.h"
#include "linux/linux_host.h"
#include "linux/sg_layer.h"
#include "tool/backup.h"
#include "tool/console_gate.h"
#include "tool/drives.h"
#include "tool/json.h"
#include "tool/quiet_host.h"
#include "tool/report.h"
#include "tool/signals.h"
#include "tool/tool.h"

namespace tool {

class ToolRun : public ToolSgOs::Listener {
public:
    ToolRun(const LinuxOptions& o, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo io)
        : opt_(o), io_(std::move(io)), hostIo_(std::move(hostIo)),
          tos_(os, *this, io_, o.devices, o.action != LinuxOptions::Action::kRun), layer_(tos_) {
        if (io_.trace) traced_ = std::make_unique<TracingLayer>(layer_, *io_.trace);
        errTerm_ = io_.errIsTerminal >= 0 ? io_.errIsTerminal != 0 : isatty(fileno(io_.err)) == 1;
        inTerm_ = io_.inIsTerminal >= 0 ? io_.inIsTerminal != 0 : isatty(fileno(hostIo_.in)) == 1;
    }

    int Run();
    int List(bool rehearse);
    // --backup FILE: the one target's ROM into the file (tool/backup.h).
    int Backup();
    // Writes the backup's text to FILE and says so; the exit code.
    int Keep(const BackupDocument& doc, const std::string& text);
    // --list of the current target under a read-only entry: its lines; L gets what --json prints of it.
    // *fit: 0 refused, 1 current, 2 it would be updated (then *twin describes it for the rehearsal).
    std::string ListReadOnly(const std::string& node, const std::function<std::string()>& takeText, RehearsalDrive* twin,
                             int* fit, ListedDrive& L);
    // --list of the current target under a rewritable entry: its lines go to out as they are found, the
    // verdict (without the hold, which is the caller's) is returned. *fit: -1 no twin, 0 a twin the run
    // would not update, 1 one it would (*twin describes it for the rehearsal).
    std::string ListRewritable(const std::string& node, const std::function<void(const std::string&)>& out,
                               const std::function<std::string()>& takeText, bool rawio, RehearsalDrive* twin,
                               int* fit, ListedDrive& L);
    // The shared program's drive discovery with its text captured by quiet and every message kept for the
    // current drive (--list, --backup): the number of targets. EndQuietly undoes it.
    int EnumerateQuietly(QuietHost& quiet);
    void EndQuietly();
    // What --list and --json say of a node from its INQUIRY data, when the probe read it.
    void IdentifyListed(ListedDrive& L);
    // --list of the nodes the run does not take: drives of no definition, and nodes another fwtool holds.
    void ListUntaken(const std::vector<std::string>& targets, const std::function<void(const std::string&)>& out,
                     std::vector<ListedDrive>& listed);
    // --rehearse: the update on each twin; code is the listing's exit code, the result the run's
    // (kExitError when a rehearsal cannot run).
    int RehearseTwins(const std::vector<RehearsalDrive>& twins, const std::vector<size_t>& twinOf,
                      const std::vector<bool>& fits, const std::function<void(const std::string&)>& out,
                      std::vector<ListedDrive>& listed, int code);

    // Listener
    void SystemError(const std::string& node, int err, const char* hint) override {
        Err("fwtool: " + node + ": " + strerror(err) + (hint ? std::string(" (") + hint + ")" : "") + "\n");
    }
    void Busy(const std::string& node, const std::string& why) override {
        Err("fwtool: " + node + ": busy (" + why + "); left alone\n", Severity::kWarning);
        for (const auto& b : busyNodes_)
            if (b.first == node) return;
        busyNodes_.emplace_back(node, why);
    }
    void BeforeCommand(const std::string& node, const uint8_t* cdb, int len) override;
    void AfterCommand(const std::string& node, const uint8_t* cdb, int len, const sg_io_hdr_t& hdr) override;

    void OnMessage(int id, int flags);
    void OnTargetDone(int dev, int result);
    int Answer(const char* text);

    static ToolRun* current;
    // The updaters the run uses: a drive that could not be held is left alone before its updater sends it
    // anything (refused, not updated).
    static int UpdateReadOnly() { return current->Held() ? UpdateDvdrom() : 1; }
    static int UpdateRewritable() { return current->Held() ? UpdateDvdrw() : 1; }
    bool Held() {
        if (noRawIo_) return false;  // refused before its first question: sent nothing
        DriveRecord* d = Current();
        return !d || !d->busy;
    }
    // The device layer the run goes through: the SG_IO layer, traced with --trace.
    DeviceLayer* RunLayer() { return traced_ ? static_cast<DeviceLayer*>(traced_.get()) : &layer_; }
    int SignalsSeen() const { return guard_ ? guard_->Seen() : 0; }
    // errno of the first failed write to standard output, 0 when none failed or its reason is unknown.
    int OutErrno() const { return outErrno_; }

    // What the tool said of the run on standard error (the --json document carries it).
    const RunMessages& Messages() const { return messages_; }
    // The run found no drive, and no node it could not hold.
    bool FoundNone() const { return drives_.empty() && busyNodes_.empty(); }

private:
    // The tool's own lines, kept as the run's messages too.
    void Err(const std::string& s, Severity severity = Severity::kError) {
        Say(s);
        messages_.Add(severity, s);
    }
    void Say(const std::string& s) {
        fputs(s.c_str(), io_.err);
        fflush(io_.err);
    }
    DriveRecord* Current() { return cur_ >= 0 && cur_ < static_cast<int>(drives_.size()) ? &drives_[cur_] : nullptr; }
    DriveRecord* ByNode(const std::string& node) {
        for (DriveRecord& d : drives_)
            if (d.node == node) return &d;
        return nullptr;
    }
    std::string Ident(const std::string& node) const {
        auto it = inquiry_.find(node);
        if (it == inquiry_.end()) return "";
        InquiryView q(it->second.data(), it->second.size());
        return Field(q.Vendor()) + " " + Field(q.Product()) + " " + Field(q.Revision());
    }
    std::string ImagePath(const char* name) const {
        return (opt_.imageDir.empty() ? std::string(".") : opt_.imageDir) + "/" + name;
    }
    std::string EndLines() const { return tool::EndLines(drives_, busyNodes_); }
    // CAP_SYS_RAWIO, through the seam.
    bool HasRawIo() const;
    // Checked once, when the first target is announced or the first question is about to be asked: without
    // the right every drive is refused and nothing more is shown, asked or sent.
    void CheckRights();
    // The system log's line of each drive written to and not yet logged (the lock not held).
    void LogWritten(const std::vector<DriveRecord>& drives);
    // Keeps the reason of a failed write to standard output.
    void NoteOutput(const ConsoleGate& gate, FILE* out) {
        if (outErrno_ == 0 && gate.Failed()) outErrno_ = gate.FailedErrno();
        if (outErrno_ == 0 && fflush(out) != 0) outErrno_ = errno;
    }
    int ExitCode() const { return tool::ExitCode(drives_, busyNodes_, stopped_); }

    LinuxOptions opt_;
    ToolIo io_;
    lnx::LinuxHostIo hostIo_;
    ToolSgOs tos_;
    lnx::SgDeviceLayer layer_;
    std::unique_ptr<TracingLayer> traced_;
    std::unique_ptr<SignalGuard> guard_;
    lnx::LinuxHost* host_ = nullptr;
    bool errTerm_ = false, inTerm_ = false;
    std::map<std::string, std::vector<uint8_t>> inquiry_;  // last INQUIRY data of each node
    std::vector<std::string> probed_;                      // nodes that answered INQUIRY, in order
    std::vector<DriveRecord> drives_;
    BusyNodes busyNodes_;
    int cur_ = -1;
    int question_ = -1;  // id of the question being asked
    bool stopped_ = false;  // an updater ended the run
    std::unique_ptr<ElapsedCounter> counter_;
    ConsoleGate* gate_ = nullptr;
    bool rightsChecked_ = false;
    bool noRawIo_ = false;
    std::set<std::string> logged_;  // nodes the system log has a line of
    std::mutex logMu_;              // logged_: the main thread and the signal thread both log
    int outErrno_ = 0;
    RunMessages messages_;
    // The records, as the signal thread reads them when a signal ends the run. Never held while calling
    // into the guard.
    std::mutex mu_;
};

}  // namespace tool
