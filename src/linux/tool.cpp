/*
 * Carries out fwtool's actions, from the help text to a full update, a listing or a rehearsal.
 * RunLinuxTool answers the plain ones itself, moves into the image directory and hands the rest to
 * a ToolRun. Run installs the device layer, the host and several hooks as globals, calls FwMain,
 * and builds one DriveRecord per drive from the commands, messages and results it observes; the
 * end text and the exit code come from those records. List calls the driver's checks itself with
 * their output captured, and can pass what it read on to rehearsals. The signal thread may read
 * the records at any time, so Run's changes to what it reports are made under mu_.
 */
#include "linux/tool.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/host.h"
#include "driver/messages.h"
#include "driver/variant.h"
#include "dvdrom/update.h"
#include "dvdrw/image.h"
#include "dvdrw/update.h"

namespace lnx {

namespace {

// The last mode a drive was seen in. It stays kUnknown until a good INQUIRY or switch into kernel
// mode passes after the record was made, so discovery's own INQUIRY does not set it.
enum class Mode { kUnknown, kNormal, kKernel };

// What is known of one drive of the run.
struct DriveRecord {
    std::string node;
    std::string ident;  // "KALMORE DVD-RW KRW-340S 1.10"
    // fromRev comes from discovery's INQUIRY data, while lastRev follows each later good INQUIRY
    // and is set together with mode.
    std::string fromRev, lastRev;
    Mode mode = Mode::kUnknown;
    bool wrote = false;         // a WRITE BUFFER was sent
    bool switchedBack = false;  // the switch back to normal firmware was sent in this attempt
    int retryAsks = 0;
    std::vector<int> messages;  // ids shown while it was the current target
    DriveOutcome outcome = DriveOutcome::kNotReached;
    std::string reason;
    bool busy = false;
};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    // Without this return, a string of blanks alone would reach substr with b at npos, which
    // throws.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A fixed-width field as text: printable, blanks trimmed and runs of blanks made one ("DVD-RW  KRW-340S").
std::string Field(const uint8_t* p, size_t n) {
    std::string s;
    // A NUL ends the field early, and a byte outside printable ASCII, such as 0xFF, becomes a
    // question mark so that it cannot disturb the terminal.
    for (size_t i = 0; i < n && p[i]; ++i) {
        char c = static_cast<char>(p[i] >= 0x20 && p[i] < 0x7F ? p[i] : '?');
        if (c == ' ' && !s.empty() && s.back() == ' ') continue;
        s += c;
    }
    return Trim(s);
}

// Short reasons of the messages with which the checks refuse a drive.
const char* RefusalReason(int id) {
    // A null result means the message gives no reason for a refusal, and callers go on to the next
    // message id.
    switch (id) {
        case 0: return "the drive information block could not be read";
        case 1: return "hardware id does not match";
        case 3: return "OEM mark of the normal firmware does not match";
        case 37: return "OEM mark of the kernel does not match";
        case 5: return "a disc is in the drive";
        case 6: return "the drive is becoming ready with a disc";
        case 7:
        case 8: return "the drive's state could not be read";
        case 9: return "INQUIRY failed";
        case 11: return "the image file could not be loaded";
        case 39:
        case 40:
        case 69: return "the image file is not for this drive";
        case 53: return "this drive cannot be updated on this connection";
        case 55: return "the drive's firmware is newer than this program supports";
        case 56: return "the drive's kernel must be updated first";
        case 71: return "region check failed";
        case 73: return "the drive's firmware is too old to be updated";
        default: return nullptr;
    }
}

// Captures what the shared checks print while --list runs them; questions get no answer.
class QuietHost : public Host {
public:
    explicit QuietHost(Host& real) : real_(real) {}
    void Write(const char* text, size_t len) override { text_.append(text, len); }
    int MessageBox(const char*, const char*, unsigned) override { return 0; }
    unsigned CodePage() override { return real_.CodePage(); }
    void WaitTime(int32_t) override {}
    void StartTimer() override { real_.StartTimer(); }
    uint32_t ReadTimer() override { return real_.ReadTimer(); }
    void StopTimer() override { real_.StopTimer(); }
    // Hands over the captured text and empties the buffer, so each call returns only what was
    // printed since the one before. List also calls it just to throw text away.
    std::string Take() {
        std::string t = text_;
        text_.clear();
        return t;
    }

private:
    Host& real_;
    std::string text_;
};

// Seconds the drive has been re-flashing, on standard error, while the switch back is outstanding.
class ElapsedCounter {
public:
    // second: waits one second (tests pass their own); the real clock's second when empty.
    ElapsedCounter(FILE* err, std::string node, std::function<void()> second)
        : err_(err), node_(std::move(node)), second_(std::move(second)) {
        // Started in the constructor's body, when the mutex, the condition variable and the flags
        // that Run uses already exist.
        thread_ = std::thread([this] { Run(); });
    }
    ~ElapsedCounter() {
        {
            // Setting the flag under the lock means Run cannot miss it between testing it and
            // going to sleep. After the join, shown_ can be read without the lock.
            std::lock_guard<std::mutex> l(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        if (shown_) fputs("\n", err_);
    }

private:
    void Run() {
        std::unique_lock<std::mutex> l(mu_);
        for (unsigned s = 1;; ++s) {
            if (second_) {
                // The lock is dropped during the wait so that the destructor can set done_
                // meanwhile; the test after relocking then ends the loop without printing another
                // second.
                l.unlock();
                second_();
                l.lock();
                if (done_) return;
            } else if (cv_.wait_for(l, std::chrono::seconds(1), [this] { return done_; })) {
                return;
            }
            // The first report starts a line of its own and later ones return to its start, so "1
            // s" is overwritten by "2 s". The destructor's newline closes that line.
            fprintf(err_, "%sfwtool: %s: waiting on the drive (re-flashing): %u s", shown_ ? "\r" : "\n",
                    node_.c_str(), s);
            fflush(err_);
            shown_ = true;
        }
    }
    FILE* err_;
    std::string node_;
    std::function<void()> second_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    bool shown_ = false;
    std::thread thread_;
};

// One run or one listing. Requests go from layer_ through tos_ to the SgOs the caller gave, and
// tos_ reports each command back here as the listener. The order of the members matters: tos_ is
// built with io_, and layer_ with tos_, so each must be declared after what it uses.
class ToolRun : public ToolSgOs::Listener {
public:
    ToolRun(const LinuxOptions& o, SgOs& os, LinuxHostIo hostIo, ToolIo io)
        : opt_(o), io_(std::move(io)), hostIo_(std::move(hostIo)),
          tos_(os, *this, io_, o.devices, o.action != LinuxOptions::Action::kRun), layer_(tos_) {
        // A value of 0 or more settles the question without looking at the stream, as a rehearsal
        // does with 0; a negative one asks isatty.
        errTerm_ = io_.errIsTerminal >= 0 ? io_.errIsTerminal != 0 : isatty(fileno(io_.err)) == 1;
        inTerm_ = io_.inIsTerminal >= 0 ? io_.inIsTerminal != 0 : isatty(fileno(hostIo_.in)) == 1;
    }

    int Run();
    int List(bool rehearse);

    // Listener
    void SystemError(const std::string& node, int err, const char* hint) override {
        Err("fwtool: " + node + ": " + strerror(err) + (hint ? std::string(" (") + hint + ")" : "") + "\n");
    }
    void Busy(const std::string& node, const std::string& why) override {
        Err("fwtool: " + node + ": busy (" + why + "); left alone\n");
        // A node reported busy again is printed again but recorded once, with its first reason, so
        // the end text names it a single time.
        for (const auto& b : busyNodes_)
            if (b.first == node) return;
        busyNodes_.emplace_back(node, why);
    }
    void BeforeCommand(const std::string& node, const uint8_t* cdb, int len) override;
    void AfterCommand(const std::string& node, const uint8_t* cdb, int len, const sg_io_hdr_t& hdr) override;

    void OnMessage(int id, int flags);
    void OnTargetDone(int dev, int result);
    int Answer(const char* text);

    // The hooks and updaters are functions without captures and reach the object through this
    // pointer. It is null outside Run and List, so they must not stay installed after either
    // returns.
    static ToolRun* current;
    // The updaters the run uses: a drive that could not be held is left alone before its updater sends it
    // anything (refused, not updated).
    static int UpdateReadOnly() { return current->Held() ? UpdateDvdrom() : 1; }
    static int UpdateRewritable() { return current->Held() ? UpdateDvdrw() : 1; }
    bool Held() {
        // No current drive counts as held. The 1 returned for a busy drive never reaches the
        // result tests in Classify, which looks at busy first.
        DriveRecord* d = Current();
        return !d || !d->busy;
    }
    int SignalsSeen() const { return guard_ ? guard_->Seen() : 0; }

private:
    void Err(const std::string& s) {
        fputs(s.c_str(), io_.err);
        fflush(io_.err);
    }
    // The pointer leads into drives_ and is good until the next push_back. It is null while cur_
    // is -1, as it is before the first target.
    DriveRecord* Current() { return cur_ >= 0 && cur_ < static_cast<int>(drives_.size()) ? &drives_[cur_] : nullptr; }
    DriveRecord* ByNode(const std::string& node) {
        for (DriveRecord& d : drives_)
            if (d.node == node) return &d;
        return nullptr;
    }
    std::string Ident(const std::string& node) const {
        auto it = inquiry_.find(node);
        if (it == inquiry_.end()) return "";
        // Bytes 32 to 35 are there to read because AfterCommand stores only replies of 36 bytes or
        // more.
        const uint8_t* q = it->second.data();
        return Field(q + 8, 8) + " " + Field(q + 16, 16) + " " + Field(q + 32, 4);
    }
    std::string ImagePath(const char* name) const {
        // For messages only: RunLinuxTool has already changed into the image directory, so the
        // files themselves are opened by their bare names.
        return (opt_.imageDir.empty() ? std::string(".") : opt_.imageDir) + "/" + name;
    }
    void Classify(DriveRecord& d, int result);
    std::string EndLines() const;
    int ExitCode() const;

    LinuxOptions opt_;
    ToolIo io_;
    LinuxHostIo hostIo_;
    ToolSgOs tos_;
    SgDeviceLayer layer_;
    std::unique_ptr<SignalGuard> guard_;
    LinuxHost* host_ = nullptr;
    bool errTerm_ = false, inTerm_ = false;
    std::map<std::string, std::vector<uint8_t>> inquiry_;  // last INQUIRY data of each node
    std::vector<std::string> probed_;                      // nodes that answered INQUIRY, in order
    std::vector<DriveRecord> drives_;
    std::vector<std::pair<std::string, std::string>> busyNodes_;
    // Index into drives_, equal to gDevId of the target being handled; -1 before there is one.
    int cur_ = -1;
    int question_ = -1;  // id of the question being asked
    bool stopped_ = false;  // an updater ended the run
    std::unique_ptr<ElapsedCounter> counter_;
    // The records, as the signal thread reads them when a signal ends the run. Never held while calling
    // into the guard.
    std::mutex mu_;
};

ToolRun* ToolRun::current = nullptr;

void ToolRun::BeforeCommand(const std::string& node, const uint8_t* cdb, int) {
    // Comes before the command is sent, so outside the critical part a held signal ends the run
    // here and the drive never gets this command.
    if (guard_) guard_->Check();
    if (cdb[0] != 0x3B) return;
    {
        // This block ends before EnterCritical is called. A signal thread ending the run holds the
        // guard's lock and then takes mu_, so taking the two the other way round here could
        // deadlock.
        std::lock_guard<std::mutex> l(mu_);
        DriveRecord* d = ByNode(node);
        if (!d) return;
        d->wrote = true;
        if (cdb[1] == 5) d->switchedBack = true;
    }
    // From the first write on, the drive must not be left half-way by a signal.
    if (guard_) guard_->EnterCritical(node);
    // Lives only as long as this one command: AfterCommand destroys it, which also joins its
    // thread, so no stray second is printed over later text.
    if (cdb[1] == 5 && errTerm_) counter_ = std::make_unique<ElapsedCounter>(io_.err, node, io_.second);
}

void ToolRun::AfterCommand(const std::string& node, const uint8_t* cdb, int, const sg_io_hdr_t& hdr) {
    counter_.reset();
    bool good = SgStatusResult(hdr) == 0;
    // The revision ends at byte 35, so a shorter reply could not be read in full and is ignored.
    if (cdb[0] == 0x12 && good && hdr.dxferp && hdr.dxfer_len >= 36) {
        const uint8_t* q = static_cast<const uint8_t*>(hdr.dxferp);
        bool back = false;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (!inquiry_.count(node)) probed_.push_back(node);
            inquiry_[node].assign(q, q + std::min<unsigned>(hdr.dxfer_len, 96));
            if (DriveRecord* d = ByNode(node)) {
                d->lastRev = Field(q + 32, 4);
                // A revision starting with "000", such as "0001", is the kernel's; "1.10" means
                // normal firmware.
                d->mode = memcmp(q + 32, "000", 3) == 0 ? Mode::kKernel : Mode::kNormal;
                // Copied and cleared under the lock, but acted on after it is released. Clearing
                // it also stops LeftState from saying that the drive has not answered since the
                // switch.
                back = d->switchedBack;
                d->switchedBack = false;
            }
        }
        // The drive answered after the switch back: its attempt's critical part is over.
        if (back && guard_) guard_->LeaveCritical();
    }
    // The mode is noted without waiting for an INQUIRY, so a run that ends right after the switch
    // still reports update mode.
    if (cdb[0] == 0x3B && cdb[1] == 4 && good) {
        std::lock_guard<std::mutex> l(mu_);
        if (DriveRecord* d = ByNode(node)) d->mode = Mode::kKernel;
    }
}

void ToolRun::OnMessage(int id, int flags) {
    if (flags == 1 || flags == 2) {
        // Remembered for Answer, which is given the question's text and not its id.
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
        // Begins with a newline only when standard error is a terminal and the console text may
        // have stopped in mid-line, so the notice does not run on from it.
        std::string lead = errTerm_ && host_ && host_->LastByte() != '\n' && host_->LastByte() != -1 ? "\n" : "";
        Err(lead + "device No." + std::to_string(gDevId + 1) + " is " + d->node + " (" + d->ident + ")\n");
        // When the node cannot be held, the drive is only marked here; Held then makes the updater
        // return before it sends a command.
        if (!tos_.Hold(d->node)) d->busy = true;
        return;
    }
    if (DriveRecord* d = Current()) d->messages.push_back(id);
    // Opens the image once more just to learn the system's reason. A file that opens but could not
    // be used for its content gets no extra line.
    if (id == 11) {
        char name[128];
        ImageFileName(1, name);
        FILE* f = fopen(name, "rb");
        if (!f)
            Err("fwtool: " + ImagePath(name) + ": " + strerror(errno) + "\n");
        else
            fclose(f);
    }
}

int ToolRun::Answer(const char*) {
    int id = question_;
    // Each id serves one question, so a later question that no message announced cannot inherit
    // this answer.
    question_ = -1;
    DriveRecord* d = Current();
    if (id == 47) {
        // A drive that does not come back after two retries is not sent the image a third time unless
        // someone at the terminal says so.
        if (d) ++d->retryAsks;
        // With --yes the first two retry questions get 6 (yes) and the third gets 7 (no). Without
        // it, and with no terminal, they get 0, 0 and then 7. An operator at a terminal without
        // --yes is asked each time.
        if ((opt_.yes || !inTerm_) && d && d->retryAsks > 2) {
            Err("\nfwtool: " + d->node + ": still in update mode after two retries; answered no\n");
            return 7;
        }
        return opt_.yes ? 6 : 0;
    }
    // Consent covers these three questions only; any other gets 0 even under --yes.
    if (opt_.yes && (id == 31 || id == 46 || id == 82)) return 6;
    return 0;
}

// Turns an updater's result and the messages shown on the way into an outcome. The order of the
// tests decides: busy comes first because no updater ran, and the messages for a current or
// declined drive are looked at before the result codes that would otherwise call it failed or
// refused.
void ToolRun::Classify(DriveRecord& d, int r) {
    auto seen = [&d](int id) {
        for (int m : d.messages)
            if (m == id) return true;
        return false;
    };
    d.reason.clear();
    if (d.busy) {
        d.outcome = DriveOutcome::kRefused;
        d.reason = "busy";
        for (const auto& b : busyNodes_)
            if (b.first == d.node) d.reason += ": " + b.second;
    } else if (r == 0) {
        d.outcome = DriveOutcome::kUpdated;
    } else if (seen(54) || seen(4)) {
        d.outcome = DriveOutcome::kCurrent;
    } else if (r == 7 || seen(33)) {
        d.outcome = DriveOutcome::kDeclined;
    } else if (r == -1) {
        d.outcome = DriveOutcome::kFailed;
    } else {
        d.outcome = DriveOutcome::kRefused;
    }
    if (d.outcome == DriveOutcome::kRefused || d.outcome == DriveOutcome::kFailed) {
        // Searches from the newest message back and stops at the first with a known reason: after
        // messages 5 and 9 the reason is "INQUIRY failed". The tests below then replace it when a
        // retry question or a failed transfer or switch tells more.
        for (auto it = d.messages.rbegin(); it != d.messages.rend() && d.reason.empty(); ++it)
            if (const char* why = RefusalReason(*it)) d.reason = why;
        if (d.reason.empty()) d.reason = d.outcome == DriveOutcome::kFailed ? "an error stopped the run" : "not updated";
        // The retry question follows any attempt that does not end at the image's revision: the reason is
        // what the drive was last seen running.
        if (seen(47))
            d.reason = d.mode == Mode::kKernel ? "it did not come back in normal mode"
                       : d.mode == Mode::kNormal ? "it came back in normal mode without the new firmware"
                                                 : "it did not come back with the new firmware";
        else if (seen(42)) d.reason = "the firmware transfer failed";
        else if (seen(41)) d.reason = "the kernel transfer failed";
        else if (seen(14)) d.reason = "the switch into update mode failed";
    }
}

void ToolRun::OnTargetDone(int dev, int r) {
    if (dev < 0 || dev >= static_cast<int>(drives_.size())) return;
    {
        std::lock_guard<std::mutex> l(mu_);
        // The outcome is settled before the Check below, so a signal held during the update ends
        // the run with this drive reported as updated or failed and not as interrupted.
        Classify(drives_[dev], r);
        if (r == -1) stopped_ = true;
    }
    tos_.Release();
    if (guard_) {
        guard_->LeaveCritical();
        guard_->Check();
    }
}

// The state a drive is left in, from what was last seen of it; running fwtool again is offered only where
// it recovers the drive (update mode) or finds out (no answer after the writes).
std::string LeftState(const DriveRecord& d) {
    // Tested first because mode still holds what was seen before the switch back. Update mode
    // comes before the test for writes, since a drive can be found in it and left so without a
    // write in this run.
    if (d.switchedBack) return "; no answer since the switch back to normal mode: run fwtool again to check it";
    if (d.mode == Mode::kKernel) return "; left in update mode: run fwtool again to recover it";
    if (!d.wrote) return "; nothing written, the drive is as it was";
    if (d.mode == Mode::kNormal) return "; the drive runs normal firmware " + d.lastRev;
    return "; the drive's state is unknown: run fwtool again to check it";
}

// Takes no lock itself: its callers hold mu_. Busy nodes without a record come first, and those
// with one are reported through their outcome, so no node appears twice. A finished drive reads,
// for example, "fwtool: /dev/sr0: updated (1.10 -> 1.20)".
std::string ToolRun::EndLines() const {
    std::string s;
    for (const auto& b : busyNodes_) {
        bool listed = false;
        for (const DriveRecord& d : drives_) listed = listed || d.node == b.first;
        if (!listed) s += "fwtool: " + b.first + ": refused (busy: " + b.second + ")\n";
    }
    for (const DriveRecord& d : drives_) {
        s += "fwtool: " + d.node + ": ";
        std::string from = d.fromRev.empty() ? "?" : d.fromRev;
        switch (d.outcome) {
            case DriveOutcome::kUpdated: s += "updated (" + from + " -> " + d.lastRev + ")"; break;
            case DriveOutcome::kCurrent: s += "already current (" + from + ")"; break;
            case DriveOutcome::kDeclined: s += "declined, nothing written"; break;
            case DriveOutcome::kRefused: s += "refused (" + d.reason + ")" + (d.wrote ? LeftState(d) : ", nothing written"); break;
            case DriveOutcome::kNotReached: s += "not updated (the run ended before it)"; break;
            // kPending below is a target that was announced but never reported done, which is how
            // a drive looks when a signal ends the run during its update.
            case DriveOutcome::kPending:
            case DriveOutcome::kFailed:
                s += d.outcome == DriveOutcome::kPending ? "interrupted" : "failed (" + d.reason + ")";
                s += LeftState(d);
                break;
        }
        s += "\n";
    }
    return s;
}

// The gravest state wins: a failed or interrupted drive in update mode outranks everything, then a
// run without drives or stopped by an error. One busy node is enough to return kExitNotUpdated
// even when the other drives were updated. The caller holds mu_.
int ToolRun::ExitCode() const {
    bool updateMode = false, notDone = !busyNodes_.empty();
    for (const DriveRecord& d : drives_) {
        if ((d.outcome == DriveOutcome::kFailed || d.outcome == DriveOutcome::kPending) && d.mode == Mode::kKernel)
            updateMode = true;
        if (d.outcome != DriveOutcome::kUpdated && d.outcome != DriveOutcome::kCurrent) notDone = true;
    }
    if (updateMode) return kExitUpdateMode;
    if (drives_.empty() && busyNodes_.empty()) return kExitError;
    if (stopped_) return kExitError;
    return notDone ? kExitNotUpdated : kExitDone;
}

int ToolRun::Run() {
    ResetAllState();
    gVariant = Variant::kWin32;
    // Set before the host is constructed, because the host is given hostIo_ in the next statement.
    hostIo_.answer = [this](const char* text) { return Answer(text); };
    LinuxHost host(hostIo_);
    host_ = &host;
    SetDeviceLayer(&layer_);
    SetHost(&host);
    // Must be set before the hooks can fire, since they use it without testing it for null.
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
        // Starts the guard before FwMain, so the threads that count elapsed seconds inherit the
        // blocked signals.
        guard_->Start();
    }
    // The drive table is known only after discovery: the records are made when the first target is
    // announced (message 31 or 34), from the layer's targets.
    SetMessageObserver([](int id, int flags) {
        ToolRun& t = *current;
        // The records are made once, and before OnMessage looks for the current one. They follow
        // the order of the layer's targets, which is what lets gDevId serve as the index.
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
    // The return value isn't used: the exit code is worked out from the records.
    FwMain(1, argv);
    host.FinishOutput();
    // Last chance for a signal that was held and not yet acted on; it must come while the guard
    // and its callbacks still exist.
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
    // The wrappers go through current, so the plain updaters are put back before it is cleared.
    SetUpdaters({UpdateDvdrom, UpdateDvdrw});
    SetDeviceLayer(nullptr);
    SetHost(nullptr);
    current = nullptr;
    host_ = nullptr;
    return code;
}

// Checks each drive against its image and prints a verdict without running an updater. An entry is
// added to twins and to fits together, and only when the image loads, so index i means the same
// drive in both.
int ToolRun::List(bool rehearse) {
    std::vector<RehearsalDrive> twins;
    std::vector<bool> fits;
    ResetAllState();
    gVariant = Variant::kWin32;
    LinuxHost host(hostIo_);
    QuietHost quiet(host);
    SetDeviceLayer(&layer_);
    SetHost(&quiet);
    current = this;
    SetMessageObserver([](int id, int) {
        if (DriveRecord* d = current->Current()) d->messages.push_back(id);
    });
    gAllAuto = 1;  // notices go to the console (captured), never into a box
    gCdPage = 437;
    SetDefData();
    InitCmdApi();
    int n = EnumDevice();
    // Discards what discovery printed, so that it does not turn up later in a reason taken from
    // the captured text.
    quiet.Take();
    auto out = [&host](const std::string& s) { host.Write(s.data(), s.size()); };
    const std::vector<std::string>& targets = layer_.Targets();
    // These nodes answered INQUIRY but were not accepted as targets; they are listed so that the
    // operator sees they were found.
    for (const std::string& node : probed_) {
        bool target = false;
        for (const std::string& t : targets) target = target || t == node;
        if (target) continue;
        out(node + ": " + Ident(node) + "\n  definition: does not apply (not a drive this program updates)\n");
    }
    for (int i = 0; i < n; ++i) {
        gDevId = i;
        DriveRecord d;
        d.node = targets[static_cast<size_t>(i)];
        drives_.push_back(d);
        cur_ = i;
        // The observer adds messages to this stored record, not to the copy d. The reference holds
        // until the next drive is appended.
        DriveRecord& r = drives_.back();
        std::string verdict;
        int st = ChkDrvFirm();
        std::string date = Field(gInq + 37, gInq[39] == '/' ? 8 : 10);
        out(d.node + ": " + Ident(d.node) + " (" + date + ")\n");
        if (st != 0) {
            out("  definition: the drive could not be identified\n");
            verdict = "refused: identification failed";
        } else {
            out("  definition: applies (" + Field(reinterpret_cast<const uint8_t*>(gVender), sizeof gVender) + " " +
                Field(reinterpret_cast<const uint8_t*>(gProductId), sizeof gProductId) + ")\n");
            char name[128];
            ImageFileName(1, name);
            if (LoadBinToBuf(1) != 0) {
                std::string why = Trim(quiet.Take());
                for (char& c : why)
                    if (c == '\r' || c == '\n') c = ' ';
                out("  image: " + ImagePath(name) + ": cannot be used (" + why + ")\n");
                verdict = "refused: the image file cannot be used";
            } else {
                out("  image: " + ImagePath(name) + " (" + Field(pText + kImgVer, 5) + ", " +
                    Field(pText + kImgDate, 8) + ")\n");
                // Drops the messages of identification and image loading, so a refusal below is
                // explained only by the two checks that follow.
                r.messages.clear();
                int si = ShowInq(0);
                // Skipped after a failed ShowInq. A negative value means the drive does not fit
                // the image, and 1 that it already runs it.
                int cur = si == 0 ? ChkCurFirm(1) : -1;
                quiet.Take();
                std::string disc;
                if (TestUnitReady(gDevId) == 0) {
                    disc = "a disc is loaded (an update would be refused until it is ejected)";
                } else {
                    // Sense key 2 with additional code 3Ah is SCSI's "medium not present". Any
                    // other failure counts as not ready, including one without sense data, where
                    // gSns is all zeros.
                    uint32_t key = gSns[2] & 0x0F, asc = gSns[12];
                    disc = key == 2 && asc == 0x3A ? "none" : "not ready";
                }
                out("  disc: " + disc + "\n");
                // In kernel mode the region is not read: the check counts as passed, and the twin
                // keeps its default region scheme.
                int rgn = gKernel ? 0 : GetDrvRgn();
                RehearsalDrive twin;
                twin.node = d.node;
                memcpy(twin.inquiry, gInq, sizeof twin.inquiry);
                memcpy(twin.info, gRwInfo, sizeof twin.info);
                twin.disc = disc == "none" ? 0 : disc == "not ready" ? 2 : 1;
                if (!gKernel) twin.regionScheme = gRgn[6];
                twin.writeProtected = gProtect != 0;
                twin.model = gModel;
                twins.push_back(twin);
                std::string rev = Field(gInq + 32, 4);
                if (si != 0 || cur < 0) {
                    const char* why = nullptr;
                    // Each known reason replaces the one before, so the last message that has one
                    // explains the refusal.
                    for (int m : r.messages) why = RefusalReason(m) ? RefusalReason(m) : why;
                    verdict = std::string("refused: ") + (why ? why : "the drive does not fit the image");
                } else if (cur == 1) {
                    verdict = "already current";
                } else if (rgn != 0) {
                    verdict = "refused: region check failed";
                } else if (gKernel) {
                    verdict = "would finish the update left in update mode (" + rev + " -> " + Field(pText + kImgVer, 4) + ")";
                } else {
                    verdict = "would update " + rev + " -> " + Field(pText + kImgVer, 4);
                }
                // A drive that is already current fits too, because cur is 1 there. A drive that
                // does not fit still gets its rehearsal, but the exit code will show it.
                fits.push_back(si == 0 && cur >= 0 && rgn == 0);
            }
        }
        out("  update: " + verdict + "\n");
    }
    // The image and buffers are gone after this; the rehearsals work from the copies in twins.
    EndCmdApi();
    SetMessageObserver(nullptr);
    SetDeviceLayer(nullptr);
    SetHost(nullptr);
    current = nullptr;
    // Nodes that answered but were not accepted have been listed above, so this line is left out
    // for them, though the exit code is still kExitError.
    if (n == 0 && probed_.empty()) Err("fwtool: no drive found\n");
    if (!rehearse || n == 0) return n > 0 ? kExitDone : kExitError;
    // The rehearsals come after the real drives' interface is closed: nothing more reaches them.
    int code = twins.size() == static_cast<size_t>(n) ? kExitDone : kExitNotUpdated;
    // The code starts as kExitNotUpdated when some drive got no twin. A rehearsal that runs the
    // tool again replaces the driver's global state, so nothing read from the globals is used from
    // here on.
    for (size_t i = 0; i < twins.size(); ++i) {
        out("\n--- rehearsal of " + twins[i].node + ": what the update prints ---\n");
        // Without a rehearsal callback the default result has ran false, and the listing ends with
        // an error.
        RehearsalResult rr = io_.rehearse ? io_.rehearse(twins[i], hostIo_.out) : RehearsalResult{};
        if (!rr.ran) {
            Err("fwtool: " + twins[i].node + ": the rehearsal could not run" + (rr.error.empty() ? "" : ": " + rr.error) + "\n");
            return kExitError;
        }
        // The code only gets worse: a twin left in its kernel sets kExitUpdateMode, and a later
        // twin that is merely refused does not lower it.
        if (rr.kernel)
            code = kExitUpdateMode;
        else if ((rr.exitCode != 0 || !fits[i]) && code == kExitDone)
            code = kExitNotUpdated;
    }
    return code;
}

}  // namespace

// Gives 0 when no run is active, and during a listing, which has no guard.
int ToolSignalsSeen() { return ToolRun::current ? ToolRun::current->SignalsSeen() : 0; }

int RunLinuxTool(const LinuxOptions& o, SgOs& os, LinuxHostIo hostIo, ToolIo io) {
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
        // A directory that cannot be entered ends the call here, before a ToolRun exists and any
        // drive is touched.
        if (chdir(o.imageDir.c_str()) != 0) {
            fprintf(io.err, "fwtool: %s: %s\n", o.imageDir.c_str(), strerror(errno));
            return kExitError;
        }
    }
    int code;
    {
        // The inner scope destroys the run, and with it the device layer, before the caller's
        // directory is restored.
        ToolRun run(o, os, std::move(hostIo), std::move(io));
        code = o.action == LinuxOptions::Action::kRun ? run.Run() : run.List(o.action == LinuxOptions::Action::kRehearse);
    }
    // Back where the caller was (tests run many times in one process).
    if (!back.empty() && chdir(back.c_str()) != 0) fprintf(stderr, "fwtool: %s: %s\n", back.c_str(), strerror(errno));
    return code;
}

}  // namespace lnx
