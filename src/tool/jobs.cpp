#include "tool/jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/definition.h"
#include "base/messages.h"
#include "base/records.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "dvdrw/image.h"
#include "run/fwtool.h"
#include "tool/digest.h"
#include "tool/json.h"
#include "tool/rights.h"
#include "tool/status_line.h"
#include "tool/tool_run.h"

namespace tool {

// ---- the outcome lines --------------------------------------------------------------------------------

namespace {

std::string Clean(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return r;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        size_t t = line.find('\t', at);
        f.push_back(line.substr(at, t == std::string::npos ? std::string::npos : t - at));
        if (t == std::string::npos) return f;
        at = t + 1;
    }
}

}  // namespace

std::string OutcomeLines(const std::vector<DriveRecord>& drives, const BusyNodes& busy, bool stopped) {
    std::string s;
    for (const auto& b : busy) s += "busy\t" + Clean(b.first) + "\t" + Clean(b.second) + "\n";
    for (const DriveRecord& d : drives) {
        s += "drive\t" + Clean(d.node) + "\t" + Clean(d.ident) + "\t" + Clean(d.fromRev) + "\t" + Clean(d.lastRev) +
             "\t" + std::to_string(static_cast<int>(d.mode)) + "\t" + (d.wrote ? "1" : "0") + "\t" +
             (d.switchedBack ? "1" : "0") + "\t" + std::to_string(static_cast<int>(d.outcome)) + "\t" +
             (d.busy ? "1" : "0") + "\t" + Clean(d.reason) + "\n";
    }
    if (stopped) s += "stopped\n";
    return s;
}

bool ReadOutcomeLine(const std::string& line, JobOutcome* out) {
    std::vector<std::string> f = SplitTabs(line);
    if (f[0] == "stopped" && f.size() == 1) return out->stopped = true;
    if (f[0] == "step" && f.size() == 2) return out->step = f[1], true;
    if (f[0] == "busy" && f.size() == 3) {
        for (const auto& b : out->busy)
            if (b.first == f[1]) return true;
        out->busy.emplace_back(f[1], f[2]);
        return true;
    }
    if (f[0] != "drive" || f.size() != 11) return false;
    int mode = atoi(f[5].c_str()), outcome = atoi(f[8].c_str());
    if (mode < 0 || mode > 2 || outcome < 0 || outcome > static_cast<int>(DriveOutcome::kNotReached)) return false;
    DriveRecord d;
    d.node = f[1];
    d.ident = f[2];
    d.fromRev = f[3];
    d.lastRev = f[4];
    d.mode = static_cast<Mode>(mode);
    d.wrote = f[6] == "1";
    d.switchedBack = f[7] == "1";
    d.outcome = static_cast<DriveOutcome>(outcome);
    d.busy = f[9] == "1";
    d.reason = f[10];
    // A later record of the same drive (the final one after a signal's) replaces the earlier.
    for (DriveRecord& e : out->drives)
        if (e.node == d.node) return e = d, true;
    out->drives.push_back(d);
    return true;
}

std::string ShownPart(const std::string& line) {
    std::string end, body = line;
    if (!body.empty() && body.back() == '\n') end.insert(0, 1, '\n'), body.pop_back();
    if (!body.empty() && body.back() == '\r') end.insert(0, 1, '\r'), body.pop_back();
    size_t cr = body.rfind('\r');
    return (cr == std::string::npos ? body : body.substr(cr + 1)) + end;
}

// ---- the parent's discovery ---------------------------------------------------------------------------

namespace {

void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a parent gone: nobody to tell, the drive goes on
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The text discovery prints, kept from the terminal: each drive's own process prints its run whole.
class Quiet : public Host {
public:
    explicit Quiet(Host& real) : real_(real) {}
    void Write(const char*, size_t) override {}
    int MessageBox(const char*, const char*, unsigned) override { return 0; }
    unsigned CodePage() override { return real_.CodePage(); }
    void WaitTime(int32_t) override {}
    void StartTimer() override {}
    uint32_t ReadTimer() override { return 0; }
    void StopTimer() override {}

private:
    Host& real_;
};

// What the parent learns of the drives before any child starts: the nodes, their identification, the
// nodes it could not even probe.
class Discovery : public ToolSgOs::Listener {
public:
    explicit Discovery(FILE* err) : err_(err) {}
    void SystemError(const std::string& node, int err, const char* hint) override {
        Say("fwtool: " + node + ": " + strerror(err) + (hint ? std::string(" (") + hint + ")" : "") + "\n");
    }
    void Busy(const std::string& node, const std::string& why) override {
        Say("fwtool: " + node + ": busy (" + why + "); left alone\n");
        for (const auto& b : busy)
            if (b.first == node) return;
        busy.emplace_back(node, why);
    }
    void BeforeCommand(const std::string&, const uint8_t*, int) override {}
    void AfterCommand(const std::string& node, const uint8_t* cdb, int, const sg_io_hdr_t& hdr) override {
        if (cdb[0] == 0x12 && lnx::SgStatusResult(hdr) == 0 && hdr.dxferp && hdr.dxfer_len >= 36) {
            const uint8_t* q = static_cast<const uint8_t*>(hdr.dxferp);
            inquiry[node].assign(q, q + std::min<unsigned>(hdr.dxfer_len, 96));
        }
    }
    DriveRecord Record(const std::string& node) {
        DriveRecord d;
        d.node = node;
        auto it = inquiry.find(node);
        if (it != inquiry.end()) {
            const uint8_t* q = it->second.data();
            d.ident = Field(q + 8, 8) + " " + Field(q + 16, 16) + " " + Field(q + 32, 4);
            d.fromRev = Field(q + 32, 4);
        }
        return d;
    }
    void Say(const std::string& s) {
        fputs(s.c_str(), err_);
        fflush(err_);
    }

    std::map<std::string, std::vector<uint8_t>> inquiry;
    BusyNodes busy;

private:
    FILE* err_;
};

// ---- a drive's own process -----------------------------------------------------------------------------

// A stream on one end of a pipe to the parent: unbuffered (a signal's _exit loses nothing), and a parent
// that is gone is no error: the drive's update goes on whatever happens to its text.
FILE* PipeStream(int fd) {
    cookie_io_functions_t f = {};
    f.write = [](void* c, const char* buf, size_t n) -> ssize_t {
        WriteAll(static_cast<int>(reinterpret_cast<intptr_t>(c)), std::string(buf, n));
        return static_cast<ssize_t>(n);
    };
    FILE* s = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", f);
    if (s) setvbuf(s, nullptr, _IONBF, 0);
    return s;
}

[[noreturn]] void RunDrive(const LinuxOptions& o, const std::string& node, lnx::SgOs& os,
                           const lnx::LinuxHostIo& hostIo, const ToolIo& io, int outFd, int errFd, int repFd) {
    // Its own process group: a signal for the terminal's foreground group reaches the parent only, which
    // passes it on; the drive's process outlives a parent killed outright.
    setpgid(0, 0);
    signal(SIGPIPE, SIG_IGN);
    FILE* out = PipeStream(outFd);
    // The tool's own text keeps a descriptor of its own: a held signal's line is written to it directly.
    FILE* err = fdopen(errFd, "w");
    if (err) setvbuf(err, nullptr, _IONBF, 0);
    FILE* in = fopen("/dev/null", "r");
    if (!out || !err || !in) _exit(kExitError);
    // Whatever else would write to the standard streams goes to the parent too, and nothing here reads
    // the terminal.
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    dup2(fileno(in), STDIN_FILENO);
    LinuxOptions c = o;
    c.jobs = 1;
    c.yes = true;  // the parent has asked the questions, once for all drives
    c.devices = {node};
    lnx::LinuxHostIo h = hostIo;
    h.out = out;
    h.in = in;
    h.outIsTerminal = 0;
    h.answer = nullptr;
    ToolIo t = io;
    t.err = err;
    t.errIsTerminal = 0;
    t.inIsTerminal = 0;
    t.report = [repFd](const std::string& lines) { WriteAll(repFd, lines); };
    auto last = std::make_shared<std::string>();
    t.step = [repFd, last](const char* step) {
        if (*last == step) return;
        *last = step;
        WriteAll(repFd, "step\t" + *last + "\n");
    };
    auto end = io.jobEnd;
    t.exit = [end, node](int code) {
        if (end) end(node);
        _exit(code);
    };
    t.jobEnd = nullptr;
    int code;
    {
        ToolRun run(c, os, h, t);
        code = run.Run();
    }
    if (end) end(node);
    _exit(code);
}

// ---- the parent ----------------------------------------------------------------------------------------

struct Job {
    DriveRecord first;  // as discovery saw it
    ListedDrive listed;  // what --json says of it: its identification as discovery read it
    pid_t pid = -1;
    int fd[3] = {-1, -1, -1};   // console text, tool text, outcome lines
    std::string buf[3];
    std::vector<std::string> held;  // console lines kept for after the status lines
    JobOutcome outcome;
    int percent = -1;
    uint64_t reflashFrom = 0, reflashMs = 0;
    bool reflashed = false;
    bool started = false, ended = false, clean = false;
};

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

class Parent {
public:
    Parent(const LinuxOptions& o, lnx::SgOs& os, lnx::LinuxHostIo h, ToolIo io)
        : o_(o), os_(os), h_(std::move(h)), io_(std::move(io)) {
        // With --json standard output carries the document alone; the drives' text goes to standard error.
        jsonOut_ = h_.out;
        if (o_.json) {
            h_.out = io_.err;
            h_.outIsTerminal = io_.errIsTerminal;
        }
        outTerm_ = h_.outIsTerminal >= 0 ? h_.outIsTerminal != 0 : isatty(fileno(h_.out)) == 1;
        errTerm_ = io_.errIsTerminal >= 0 ? io_.errIsTerminal != 0 : isatty(fileno(io_.err)) == 1;
        if (!h_.nowMs) h_.nowMs = lnx::MonotonicMs;
    }
    int Run();

private:
    bool Discover();
    bool Consent();
    void Start(Job& j);
    void Loop();
    void Read(Job& j, int k);
    void Lines(Job& j, int k, bool all);
    void Reap(Job& j);
    void Draw();
    void Clear();
    std::string Status(const Job& j) const;
    void Err(const std::string& s) {
        fputs(s.c_str(), io_.err);
        fflush(io_.err);
    }

    LinuxOptions o_;
    lnx::SgOs& os_;
    lnx::LinuxHostIo h_;
    ToolIo io_;
    bool outTerm_ = false, errTerm_ = false;
    FILE* jsonOut_ = nullptr;
    std::vector<Job> jobs_;
    BusyNodes busy_;
    int sigFd_ = -1;
    int signalled_ = 0;
    StatusBlock block_;
    bool caution_ = false;
    char cautionVer_[sizeof fNrmlVer] = {};
};

bool Parent::Discover() {
    Discovery found(io_.err);
    ToolSgOs tos(os_, found, io_, o_.devices, true);
    lnx::SgDeviceLayer layer(tos);
    lnx::LinuxHost host(h_);
    Quiet quiet(host);
    ResetAllState();
    gVariant = Variant::kWin32;
    SetDeviceLayer(&layer);
    SetHost(&quiet);
    gAllAuto = 1;
    gCdPage = host.CodePage();
    SetDefData();
    InitCmdApi();
    int n = EnumDevice();
    std::vector<std::string> targets = layer.Targets();
    // Whether a drive's definition entry carries the caution of an image that cannot be taken back
    // (read-only identification, as --list does): then that question is part of the run's consent.
    for (int i = 0; i < n && !o_.yes && !caution_; ++i) {
        gDevId = i;
        caution_ = ChkDrvFirm() == 0 && gCaution != 0 && !(gModel == 0x1006 && gVer < 0x0023) && LoadBinToBuf(1) == 0;
        if (caution_) memcpy(cautionVer_, fNrmlVer, sizeof cautionVer_);
    }
    EndCmdApi();
    SetDeviceLayer(nullptr);
    SetHost(nullptr);
    busy_ = found.busy;
    for (const std::string& node : targets) {
        Job j;
        j.first = found.Record(node);
        j.listed.node = node;
        j.listed.target = true;
        auto it = found.inquiry.find(node);
        if (it != found.inquiry.end() && it->second.size() >= 36) {
            const uint8_t* q = it->second.data();
            j.listed.identified = true;
            j.listed.vendor = Field(q + 8, 8);
            j.listed.product = Field(q + 16, 16);
            j.listed.revision = Field(q + 32, 4);
            j.listed.date = it->second.size() >= 47 ? Field(q + 37, q[39] == '/' ? 8 : 10) : "";
        }
        jobs_.push_back(std::move(j));
    }
    return n > 0;
}

// The questions of the run, once: whether to update every drive found, and the caution of an image that
// cannot be taken back. Before any drive is written; --yes asks nothing.
bool Parent::Consent() {
    if (o_.yes) return true;
    lnx::LinuxHost host(h_);
    ResetAllState();
    gVariant = Variant::kWin32;
    gAllAuto = 1;
    gCdPage = host.CodePage();
    SetDefData();
    gDevn = static_cast<int>(jobs_.size());
    SetHost(&host);
    if (caution_) memcpy(fNrmlVer, cautionVer_, sizeof cautionVer_);
    bool yes = ShowMsgId(31, 2) == 6 && (!caution_ || ShowMsgId(46, 2) == 6);
    if (!yes) ShowMsgId(33, 18);
    if (host.LastByte() != '\n' && host.LastByte() != -1) host.Write("\n", 1);
    fflush(h_.out);
    SetHost(nullptr);
    ResetAllState();
    return yes;
}

void Parent::Start(Job& j) {
    int p[3][2];
    for (int k = 0; k < 3; ++k) {
        if (pipe(p[k]) != 0) {
            for (int m = 0; m < k; ++m) close(p[m][0]), close(p[m][1]);
            Err("fwtool: " + j.first.node + ": " + strerror(errno) + "\n");
            j.started = j.ended = true;
            return;
        }
    }
    fflush(h_.out);
    fflush(io_.err);
    pid_t pid = fork();
    if (pid == 0) {
        for (int k = 0; k < 3; ++k) close(p[k][0]);
        for (Job& other : jobs_)
            for (int& fd : other.fd)
                if (fd >= 0) close(fd);
        if (sigFd_ >= 0) close(sigFd_);
        RunDrive(o_, j.first.node, os_, h_, io_, p[0][1], p[1][1], p[2][1]);
    }
    for (int k = 0; k < 3; ++k) close(p[k][1]);
    j.started = true;
    if (pid < 0) {
        Err("fwtool: " + j.first.node + ": " + strerror(errno) + "\n");
        for (int k = 0; k < 3; ++k) close(p[k][0]);
        j.ended = true;
        return;
    }
    setpgid(pid, pid);  // as the child does itself: whichever comes first
    j.pid = pid;
    for (int k = 0; k < 3; ++k) j.fd[k] = p[k][0];
}

void Parent::Read(Job& j, int k) {
    char buf[65536];
    ssize_t n = read(j.fd[k], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        close(j.fd[k]);
        j.fd[k] = -1;
        Lines(j, k, true);
        return;
    }
    std::string chunk(buf, static_cast<size_t>(n));
    if (k == 0) {
        // The progress of the transfer, as the drive's text shows it.
        for (size_t at = chunk.find("Processing "); at != std::string::npos; at = chunk.find("Processing ", at + 1)) {
            size_t d = at + 11, e = d;
            while (e < chunk.size() && chunk[e] >= '0' && chunk[e] <= '9') ++e;
            if (e > d && e < chunk.size() && chunk[e] == '%') j.percent = atoi(chunk.substr(d, e - d).c_str());
        }
    }
    j.buf[k] += chunk;
    Lines(j, k, false);
}

// Whole lines of one stream; at its end the rest as a line of its own.
void Parent::Lines(Job& j, int k, bool all) {
    std::string& b = j.buf[k];
    size_t at = 0;
    for (;;) {
        size_t nl = b.find('\n', at);
        std::string line;
        if (nl == std::string::npos) {
            if (!all || at >= b.size()) break;
            line = b.substr(at) + "\n";
            at = b.size();
        } else {
            line = b.substr(at, nl + 1 - at);
            at = nl + 1;
        }
        if (k == 0) {
            if (outTerm_) {
                j.held.push_back(line);
            } else {
                std::string s = j.first.node + ": " + line;
                fwrite(s.data(), 1, s.size(), h_.out);
                fflush(h_.out);
            }
        } else if (k == 1) {
            if (line == "\n") continue;  // a line feed that ended a terminal's progress line
            if (errTerm_ && outTerm_) Clear();
            Err(line);
        } else {
            std::string l = line.substr(0, line.size() - 1);
            std::string before = j.outcome.step;
            ReadOutcomeLine(l, &j.outcome);
            if (j.outcome.step != before) {
                uint64_t now = h_.nowMs();
                if (j.outcome.step == "re-flashing") j.reflashFrom = now, j.reflashMs = 0, j.reflashed = true;
                else if (before == "re-flashing") j.reflashMs = now - j.reflashFrom, j.reflashFrom = 0;
            }
        }
    }
    b.erase(0, at);
}

void Parent::Reap(Job& j) {
    int st = 0;
    while (waitpid(j.pid, &st, 0) < 0 && errno == EINTR) {
    }
    j.ended = true;
    j.clean = WIFEXITED(st);
    if (j.reflashFrom) j.reflashMs = h_.nowMs() - j.reflashFrom, j.reflashFrom = 0;
}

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
    if (j.percent >= 0) s += " " + std::to_string(j.percent) + "%";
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

void Parent::Loop() {
    size_t next = 0;
    int limit = o_.jobs;
    for (;;) {
        int running = 0;
        for (const Job& j : jobs_) running += j.started && !j.ended;
        while (!signalled_ && next < jobs_.size() && running < limit) {
            Start(jobs_[next++]);
            running += !jobs_[next - 1].ended;
        }
        if (running == 0) break;
        std::vector<pollfd> fds;
        std::vector<std::pair<size_t, int>> who;
        for (size_t i = 0; i < jobs_.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (jobs_[i].fd[k] >= 0) fds.push_back({jobs_[i].fd[k], POLLIN, 0}), who.emplace_back(i, k);
        if (sigFd_ >= 0) fds.push_back({sigFd_, POLLIN, 0});
        Draw();
        int r = poll(fds.data(), fds.size(), outTerm_ ? 250 : -1);
        if (r < 0 && errno != EINTR) break;
        for (size_t f = 0; r > 0 && f < fds.size(); ++f) {
            if (!(fds[f].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (f < who.size()) {
                Read(jobs_[who[f].first], who[f].second);
                continue;
            }
            signalfd_siginfo si;
            if (read(sigFd_, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
            // Every drive's process gets it and holds it through its drive's critical part; drives not
            // started are not started.
            if (!signalled_) signalled_ = static_cast<int>(si.ssi_signo);
            for (Job& j : jobs_)
                if (j.started && !j.ended && j.pid > 0) kill(j.pid, static_cast<int>(si.ssi_signo));
        }
        for (Job& j : jobs_)
            if (j.started && !j.ended && j.pid > 0 && j.fd[0] < 0 && j.fd[1] < 0 && j.fd[2] < 0) Reap(j);
    }
    Draw();
}

int Parent::Run() {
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
        return run.Run();
    }
    // Without the right to send the firmware commands every drive would be refused at its first one: none
    // is asked about or started.
    bool rawio = io_.rawio ? io_.rawio() : ProcessHasRawIo();
    bool yes = rawio && Consent();
    std::vector<DriveRecord> drives;
    bool stopped = false;
    if (yes) Loop();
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
    if (signalled_) Err(std::string("fwtool: ") + SignalName(signalled_) + ": the run ended when every drive was safe\n");
    // The records here are what each drive's process reported (the line format of jobs.h): a document of
    // the drives and their outcomes (--json) is made from them, as the final lines are.
    Err(EndLines(drives, busy));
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
        fputs(ListingJson(listed).c_str(), jsonOut_);
        fflush(jsonOut_);
    }
    if (sigFd_ >= 0) {
        close(sigFd_);
        sigFd_ = -1;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    return code;
}

}  // namespace

int RunJobs(const LinuxOptions& options, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo io) {
    Parent p(options, os, std::move(hostIo), std::move(io));
    return p.Run();
}

}  // namespace tool
