// SPDX-License-Identifier: MIT
// Reliability sweeps over whole bench runs:
//   faults  every command of each scenario fails in turn, with one of six faults (a read answered short
//           among them): the fault kinds take turns from one command to the next, and each transport starts
//           the turn one kind further on, so every kind fails on every scenario and transport and each
//           command meets a different kind on each transport (--every-fault: each command with each of the
//           six); then each drive fault (blocks answered GOOD and not taken, a re-flash that fails after it
//           was accepted) once;
//   power   power is lost at each command, then the program runs again on the same drive.
// Each run happens in a child process, so a crash (or a sanitizer report) is counted, not fatal. A scenario
// is a fwtool-sim command line, so the same run can be made by this program's own bench (the native
// transports) or by fwtool-sim.exe under Wine (the Windows transports), and judged the same way.
//
// usage: reliability-sweep faults|power [--stride N] [--every-fault] [--jobs N] [--via NAME,...]
//                                       [--windows-sim PATH [--windows-stride N] [--only-windows]]
//   --stride N          native transports: every Nth command only (default 1)
//   --windows-sim PATH  also sweep spti and win-aspi with PATH (fwtool-sim.exe) under Wine, in the Wine
//                       prefix wine/ beside it; skipped with a note when PATH does not exist
//   --windows-stride N  the Windows transports: every Nth command only (default 5: each run starts Wine)
//   --only-windows      the Windows transports only
//   --via NAME,...      only these transports (direct, aspi, ide, sg, spti, win-aspi)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "support/trace_reader.h"

namespace {

struct Scenario {
    const char* name;
    std::vector<std::string> args;  // fwtool-sim options
    std::string newRevision;
    std::string newDate;  // rewritable drives: the image's date, as the drive then reports it
};

std::vector<Scenario> Scenarios() {
    return {
        {"rewritable", {}, "1.22", "08/07/25"},
        {"rewritable+kernel", {"--entry", "upg=0"}, "1.22", "08/07/25"},
        // A KRW-230 at 1.22 whose write protection must be released; its re-flash takes 20 s.
        {"protected",
         {"--entry", "model=1005,product=DVD-RW__KRW-230_", "--drive",
          "product=DVD-RW__KRW-230_,family=1005,rev=1.22,reflash=20000,protect", "--image",
          "ident=KALMORE_DVD-RW__KRW-230_,ver=1.30_"},
         "1.30", "08/07/25"},
        {"read-only", {"--rom-drive", "default"}, "1.08", ""},
        // Model code 8: no ROM compare before or after the re-flash.
        {"read-only-8", {"--rom-drive", "row=8,tag16", "--rom-entry", "model=8", "--rom-image", "row=8,tag16"}, "1.08", ""},
        // A re-flash answered at once, then NOT READY while the drive writes its ROM for 50 s.
        {"read-only-busy", {"--rom-drive", "reflash-not-ready=50000"}, "1.08", ""},
    };
}

struct Transport {
    const char* name;
    sim::Via via;
    bool windows;  // fwtool-sim.exe under Wine
};
const Transport kTransports[] = {
    {"direct", sim::Via::kDirect, false}, {"aspi", sim::Via::kAspi, false},
    {"ide", sim::Via::kIde, false},
#ifdef FWTOOL_SG_TRANSPORT
    {"sg", sim::Via::kSg, false},
#endif
    {"spti", sim::Via::kSpti, true},      {"win-aspi", sim::Via::kWinAspi, true},
};

struct Fault {
    const char* name;
    const char* option;  // the SENSE of --fail N:SENSE
    bool attention;
    bool timeout;
};
const Fault kFaults[] = {{"NOT READY", "020400", false, false},
                         {"HARDWARE ERROR", "044400", false, false},
                         {"ILLEGAL REQUEST", "052400", false, false},
                         {"UNIT ATTENTION", "062900", true, false},
                         {"time-out", "timeout", false, true},
                         // A read answered GOOD with half its data (any other command is carried out).
                         {"short read", "short", false, false}};

// Faults of the drive itself, one run each: it takes no block it answers GOOD, its re-flash fails after
// the update command was accepted, it comes back with the image's revision and its old date, or with its
// old revision for a few seconds. Each applies where the drive has the step.
struct DriveFault {
    const char* name;  // --fault
    bool readOnlyOnly;
    bool rewritableOnly;
};
const DriveFault kDriveFaults[] = {{emu::kFaultBlocksNotTaken, false, false},
                                   {emu::kFaultUpdateFails, true, false},
                                   {emu::kFaultOldDate, false, true},
                                   {emu::kFaultLateRevision, false, false}};

struct Config {
    int stride = 1;
    int windowsStride = 5;
    int parallel = 1;
    std::string windowsSim;  // absolute path of fwtool-sim.exe, empty: no Windows transports
    std::string winePrefix;
    bool onlyWindows = false;
    bool everyFault = false;        // each failing command with every fault kind, not one in turn
    std::vector<std::string> only;  // --via
};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A stream written in text mode by a Windows program: every LF it wrote went out as CR LF.
std::string FromTextMode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

enum class RunEnd { kRan, kNoBench, kCrashed };

// fwtool-sim.exe under Wine with args, a trace and a summary file; r gets its console text, trace, exit
// codes and drive states from the summary. kCrashed: it did not come to its summary, or its exit code is not
// the summary's.
RunEnd RunUnderWine(const Config& cfg, const std::vector<std::string>& args, sim::BenchResult* r, int limitSeconds,
                    std::string* why) {
    *r = sim::BenchResult{};
    char tmpl[] = "/tmp/fwtool-sweep-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = "no temporary folder";
        return RunEnd::kNoBench;
    }
    std::string dir = tmpl;
    std::vector<std::string> all =
        Plus({"wine", cfg.windowsSim}, Plus(args, {"--trace", "trace.txt", "--summary", "summary.txt"}));
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // Wine and whatever it starts, to be stopped together
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open("stdout.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open("stderr.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("WINEPREFIX", cfg.winePrefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("wine", argv.data());
        _exit(127);
    }
    int status = 0;
    bool hung = false;
    for (int waited = 0;; waited += 10) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (waited >= limitSeconds * 1000) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            hung = true;
            break;
        }
        usleep(10000);
    }
    r->console = FromTextMode(ReadAll(dir + "/stdout.bin"));
    std::string err = FromTextMode(ReadAll(dir + "/stderr.bin"));
    for (std::string& l : Lines(ReadAll(dir + "/trace.txt"))) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        r->trace.push_back(l);
    }
    if (hung) {
        std::filesystem::remove_all(dir);
        *why = "no end after " + std::to_string(limitSeconds) + " s";
        return RunEnd::kCrashed;
    }
    std::error_code ec;
    bool summaryWritten = std::filesystem::exists(dir + "/summary.txt", ec);
    std::string summary = summaryWritten ? ReadAll(dir + "/summary.txt") : "";
    std::filesystem::remove_all(dir);
    if (!summaryWritten) {
        bool benchError = WIFEXITED(status) && WEXITSTATUS(status) == 2 && err.find("fwtool-sim: ") != std::string::npos;
        *why = "no summary; standard error: " + err.substr(0, 300);
        return benchError ? RunEnd::kNoBench : RunEnd::kCrashed;
    }
    std::string console = std::move(r->console);
    std::vector<std::string> trace = std::move(r->trace);
    if (!sim::ReadSummary(summary, r) || r->exitCodes.empty() || r->drives.empty()) {
        *why = "summary without exit code or drive: " + summary.substr(0, 300);
        return RunEnd::kCrashed;
    }
    r->console = std::move(console);
    r->trace = std::move(trace);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != (r->exitCodes.back() & 0xFF)) {
        *why = "process ended with status " + std::to_string(status) + ", summary says exit code " +
               std::to_string(r->exitCodes.back());
        return RunEnd::kCrashed;
    }
    return RunEnd::kRan;
}

// One run of a scenario on a transport with extra options (a fault, a power loss).
RunEnd RunOne(const Config& cfg, const Scenario& sc, const Transport& t, const std::vector<std::string>& extra,
              sim::BenchResult* r, std::string* why) {
    std::vector<std::string> args = Plus(Plus(sc.args, {"--via", t.name}), extra);
    if (t.windows) return RunUnderWine(cfg, args, r, 120, why);
    sim::BenchOptions o;
    if (!sim::ParseBenchArgs(args, &o, why)) return RunEnd::kNoBench;
    o.console = nullptr;
    o.boxes = nullptr;
    if (!sim::RunBench(o, r)) {
        *why = r->error;
        return RunEnd::kNoBench;
    }
    return RunEnd::kRan;
}

// Parsed trace line of a request.
using Cmd = test::trace::Command;
using test::trace::ChangesTheDrive;  // mode switches, firmware blocks, update mode and start
using test::trace::CommandsOf;

bool Starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }


// Commands whose failure means the drive did not pass identification or a check. (A read-only drive has no
// information block: a failed read of it is judged with zeros, by design.)
bool Checks(const std::string& cdb, bool readOnly) {
    if (Starts(cdb, "12") || Starts(cdb, "a4") || Starts(cdb, "000000")) return true;
    if (!readOnly && Starts(cdb, "3c02f1")) return true;
    if (Starts(cdb, "3c02f2") || Starts(cdb, "3b01f2")) return true;  // the write-protect exchange
    // The identification blocks of a read-only drive (the ROM compare at 0, 8000h ... is no check).
    if (readOnly && (Starts(cdb, "3c0180001000") || Starts(cdb, "3c018001c000") || Starts(cdb, "3c018001f000")))
        return true;
    return false;
}

enum Verdict : int {
    kOk = 0,
    kFalseSuccess = 1,
    kWriteAfterFailedCheck = 2,
    kWrongEnd = 4,
    kNoBench = 8,
};
// A child reports its verdict as this plus the verdict bits; any other end of a child is a crash (a signal,
// a sanitizer's exit code).
constexpr int kVerdictBase = 64;

// What the clean run of a scenario on a transport gave.
struct Clean {
    std::vector<Cmd> cmds;
    int commands = 0;  // commands to fail in turn: every one that reached the drive's connector
    int probes = 0;    // of them, discovery's, before the program's first request
};

int Judge(sim::Via via, const sim::BenchResult& r, const Clean& clean, const Scenario& sc, bool readOnly,
          bool uaFault, bool timeoutFault, int failAt) {
    int v = kOk;
    const sim::BenchDriveState& d = r.drives.at(0);
    bool runsNew = !d.kernel && d.normalValid && d.revision == sc.newRevision &&
                   (readOnly || d.date.rfind(sc.newDate, 0) == 0);
    bool success = r.console.find("\nSuccess to update the firmware.") != std::string::npos;
    if (success && !runsNew) v |= kFalseSuccess;
    // Every scenario starts from a drive that needs the update: "already current" is never true of it.
    // (Message 55 says the drive is newer than this program: a refusal, not a claim.)
    bool current = r.console.find("already latest") != std::string::npos &&
                   r.console.find("If you want to update the current firmware") == std::string::npos;
    if (current && !runsNew) v |= kFalseSuccess;
    std::vector<Cmd> cmds = CommandsOf(r.trace);
    // The injected failure is the first request whose outcome differs from the run without faults (the
    // drive's count of commands and the trace's need not agree: an empty IDE position is no drive command,
    // a discovery probe is no request of the program).
    size_t at = 0;
    while (at < cmds.size() && at < clean.cmds.size() && cmds[at].cdb == clean.cmds[at].cdb &&
           cmds[at].rc == clean.cmds[at].rc)
        ++at;
    if (at < cmds.size() && !uaFault) {
        const Cmd& failed = cmds[at];
        bool beforeFirstWrite = true;
        for (size_t i = 0; i < at; ++i)
            if (ChangesTheDrive(cmds[i].cdb)) beforeFirstWrite = false;
        // On the register-level layer a time-out and an error look alike; the disc check then takes the
        // drive's own answer to REQUEST SENSE, so a TEST UNIT READY that timed out is judged by that.
        bool askedDrive = via == sim::Via::kIde && timeoutFault && Starts(failed.cdb, "000000");
        if (failed.rc != 0 && beforeFirstWrite && !askedDrive && Checks(failed.cdb, readOnly)) {
            for (size_t i = at + 1; i < cmds.size(); ++i)
                if (ChangesTheDrive(cmds[i].cdb)) v |= kWriteAfterFailedCheck;
        }
    }
    int exit = r.exitCodes.back();
    const std::string& c = r.console;
    if (via == sim::Via::kIde) {
        // The real-mode run prints no summary and no message 36: a success is exit 0.
        if (success && exit != 0) v |= kWrongEnd;
        return v;
    }
    // A drive that failed a discovery probe is no target: message 28 and exit 1, and nothing was sent to it.
    // No other fault may end the run that way.
    if (c.find("\r\nAvailable target is not found.") != std::string::npos) {
        if (failAt > clean.probes || exit != 1 || !cmds.empty()) v |= kWrongEnd;
        return v;
    }
    // The end the design gives: exit 1 after message 36, exit 0 with the summary only for an update.
    bool ended36 = c.find("\r\nUpdate program is terminated by occuring an error.\r\n") != std::string::npos;
    if (exit == 1 && !ended36) v |= kWrongEnd;
    if (exit == 0 && ended36) v |= kWrongEnd;
    bool completed = c.find("\r\nUpdate operation is completed.") != std::string::npos;
    if (completed != (exit == 0 && success)) v |= kWrongEnd;
    return v;
}

// Runs the jobs in child processes, at most `parallel` at a time. Each result is the child's exit code, or
// -1 when it was ended by a signal; a job may leave a line of text in *note (up to 255 bytes).
std::vector<int> InChildren(const std::vector<std::function<int(std::string*)>>& jobs, int parallel,
                            std::vector<std::string>* notes = nullptr) {
    constexpr size_t kNote = 256;
    std::vector<int> results(jobs.size(), -1);
    size_t bytes = std::max<size_t>(1, jobs.size()) * kNote;
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        perror("mmap");
        exit(2);
    }
    char* slots = static_cast<char*>(shared);
    memset(slots, 0, bytes);
    std::vector<std::pair<pid_t, size_t>> running;
    size_t next = 0;
    fflush(stdout);
    fflush(stderr);
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && static_cast<int>(running.size()) < parallel) {
            pid_t pid = fork();
            if (pid == 0) {
                std::string note;
                int rc = jobs[next](&note);
                snprintf(slots + next * kNote, kNote, "%s", note.c_str());
                fflush(stdout);
                fflush(stderr);
                _exit(rc);
            }
            running.push_back({pid, next++});
        }
        int status = 0;
        pid_t done = wait(&status);
        for (size_t i = 0; i < running.size(); ++i) {
            if (running[i].first != done) continue;
            results[running[i].second] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            running.erase(running.begin() + static_cast<long>(i));
            break;
        }
    }
    if (notes) {
        notes->clear();
        for (size_t i = 0; i < jobs.size(); ++i) notes->push_back(std::string(slots + i * kNote));
    }
    munmap(shared, bytes);
    return results;
}

std::vector<const Transport*> Chosen(const Config& cfg, const std::vector<std::string>& nativeDefault) {
    std::vector<const Transport*> out;
    for (const Transport& t : kTransports) {
        bool wanted;
        if (!cfg.only.empty())
            wanted = std::find(cfg.only.begin(), cfg.only.end(), t.name) != cfg.only.end();
        else if (t.windows)
            wanted = !cfg.windowsSim.empty();
        else
            wanted = !cfg.onlyWindows &&
                     std::find(nativeDefault.begin(), nativeDefault.end(), t.name) != nativeDefault.end();
        if (wanted && t.windows && cfg.windowsSim.empty()) wanted = false;
        if (wanted && cfg.onlyWindows && !t.windows) wanted = false;
        if (wanted) out.push_back(&t);
    }
    return out;
}

int StrideOf(const Config& cfg, const Transport& t) { return t.windows ? cfg.windowsStride : cfg.stride; }

// The caption lines of a table: which commands are made to fail (or lose power) on which transports.
void Caption(const Config& cfg, const std::vector<const Transport*>& ts, bool power) {
    for (bool windows : {false, true}) {
        std::string names;
        for (const Transport* t : ts)
            if (t->windows == windows) names += std::string(names.empty() ? "" : ", ") + t->name;
        if (names.empty()) continue;
        int stride = windows ? cfg.windowsStride : cfg.stride;
        if (windows) names += " (fwtool-sim.exe under Wine)";
        std::string which = "every command";
        if (stride > 1) {
            names += ", stride " + std::to_string(stride);
            which = "commands 1, " + std::to_string(1 + stride) + ", " + std::to_string(1 + 2 * stride) + ", ...";
        }
        if (power)
            printf("%s: power is lost at %s in turn, then the program runs again\n", names.c_str(), which.c_str());
        else if (cfg.everyFault)
            printf("%s: %s fail%s in turn, with each of %zu faults\n", names.c_str(), which.c_str(),
                   stride > 1 ? "" : "s", sizeof kFaults / sizeof kFaults[0]);
        else
            printf(
                "%s: %s fail%s in turn, with one of %zu faults, the kinds taking turns (each transport one "
                "kind further on)\n",
                names.c_str(), which.c_str(), stride > 1 ? "" : "s", sizeof kFaults / sizeof kFaults[0]);
    }
}

bool CleanRun(const Config& cfg, const Scenario& sc, const Transport& t, Clean* clean, std::string* why) {
    sim::BenchResult r;
    // Under Wine the first run may have to build the prefix.
    RunEnd end = t.windows ? RunUnderWine(cfg, Plus(sc.args, {"--via", t.name}), &r, 300, why)
                           : RunOne(cfg, sc, t, {}, &r, why);
    if (end != RunEnd::kRan) return false;
    if (r.exitCodes.back() != 0) {
        *why = "exit code " + std::to_string(r.exitCodes.back());
        return false;
    }
    clean->cmds = CommandsOf(r.trace);
    int wire = r.drives.empty() ? 0 : static_cast<int>(r.drives[0].wireCommands);
    clean->commands = std::max(static_cast<int>(r.commands), wire);
    clean->probes = std::max(0, wire - static_cast<int>(r.commands));
    return true;
}

struct DriveFaultRun {
    const Scenario* sc;
    const Transport* t;
    Clean clean;
    bool readOnly;
};

// Each drive fault once on every scenario and transport where the drive has the step; one line a run.
int DriveFaultSweep(const Config& cfg, const std::vector<DriveFaultRun>& runs) {
    std::vector<std::string> labels;
    std::vector<std::function<int(std::string*)>> jobs;
    for (const DriveFaultRun& run : runs) {
        for (const DriveFault& f : kDriveFaults) {
            if ((f.readOnlyOnly && !run.readOnly) || (f.rewritableOnly && run.readOnly)) continue;
            labels.push_back(std::string(run.sc->name) + " " + run.t->name + " " + f.name);
            jobs.push_back([&cfg, &run, &f](std::string* note) {
                sim::BenchResult r;
                std::string whyNot;
                std::vector<std::string> extra = {"--fault", f.name};
                // A rewritable drive that takes no block comes back with its old firmware each time: the
                // operator gives up the retry that message 47 offers, as one would after the first.
                if (!run.readOnly) extra.insert(extra.end(), {"--answer", "47=no"});
                switch (RunOne(cfg, *run.sc, *run.t, extra, &r, &whyNot)) {
                    case RunEnd::kCrashed: *note = "crashed: " + whyNot.substr(0, 200); return 1;
                    case RunEnd::kNoBench: *note = whyNot.substr(0, 200); return kVerdictBase + kNoBench;
                    case RunEnd::kRan: break;
                }
                char line[64];
                snprintf(line, sizeof line, "exit %d, drive at %s", r.exitCodes.back(), r.drives.at(0).revision.c_str());
                *note = line;
                return kVerdictBase + Judge(run.t->via, r, run.clean, *run.sc, run.readOnly, false, false, 0);
            });
        }
    }
    if (jobs.empty()) return 0;
    printf("\ndrive faults, one run each\n%-40s %-16s %s\n", "scenario, transport, fault", "verdict", "end");
    std::vector<std::string> notes;
    std::vector<int> results = InChildren(jobs, cfg.parallel, &notes);
    int bad = 0, falseSuccess = 0, writes = 0, crashes = 0, wrongEnd = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        int v = results[i];
        std::string verdict;
        if (v < kVerdictBase || v >= kVerdictBase + 16) {
            ++crashes;
            verdict = "crash";
        } else {
            v -= kVerdictBase;
            if (v & kFalseSuccess) ++falseSuccess, verdict += "false success ";
            if (v & kWriteAfterFailedCheck) ++writes, verdict += "write after check ";
            if (v & (kWrongEnd | kNoBench)) ++wrongEnd, verdict += "wrong end";
            if (verdict.empty()) verdict = "ok";
        }
        if (v != 0) ++bad;
        printf("%-40s %-16s %s\n", labels[i].c_str(), verdict.c_str(), notes[i].c_str());
    }
    printf("drive faults: %zu runs, %d false successes, %d writes after failed check, %d crashes, %d wrong ends\n",
           results.size(), falseSuccess, writes, crashes, wrongEnd);
    fflush(stdout);
    return bad;
}

int FaultSweep(const Config& cfg) {
    std::vector<DriveFaultRun> driveFaultRuns;
    const std::vector<Scenario> scenarios = Scenarios();  // the drive-fault runs point into it
    std::vector<const Transport*> ts = Chosen(cfg, {"direct", "aspi", "ide", "sg"});
    Caption(cfg, ts, false);
    printf("%-18s %-9s %6s %16s %26s %9s %10s\n", "scenario", "transport", "runs", "false successes",
           "writes after failed check", "crashes", "wrong end");
    int bad = 0;
    for (const Scenario& sc : scenarios) {
        sim::BenchOptions parsed;
        std::string why;
        if (!sim::ParseBenchArgs(sc.args, &parsed, &why)) {
            printf("%-18s bad scenario: %s\n", sc.name, why.c_str());
            ++bad;
            continue;
        }
        bool readOnly = parsed.ReadOnlyRun();
        for (const Transport* tp : ts) {
            const Transport& t = *tp;
            Clean clean;
            if (!CleanRun(cfg, sc, t, &clean, &why)) {
                printf("%-18s %-9s the run without faults does not succeed (%s)\n", sc.name, t.name, why.c_str());
                ++bad;
                continue;
            }
            int runs = 0, falseSuccess = 0, writes = 0, crashes = 0, wrongEnd = 0;
            std::vector<std::function<int(std::string*)>> jobs;
            // The fault kind of the n-th failing command: the kinds in turn, each transport one further on,
            // so that the same command meets a different kind on each transport.
            const size_t kinds = sizeof kFaults / sizeof kFaults[0];
            const size_t shift = static_cast<size_t>(&t - kTransports);
            size_t point = 0;
            for (int at = 1; at <= clean.commands; at += StrideOf(cfg, t), ++point) {
                for (size_t kind = 0; kind < kinds; ++kind) {
                    if (!cfg.everyFault && kind != (point + shift) % kinds) continue;
                    const Fault& f = kFaults[kind];
                    jobs.push_back([&cfg, &sc, &t, &f, &clean, at, readOnly](std::string*) {
                        std::string fail = std::to_string(at) + ":" + f.option, whyNot;
                        sim::BenchResult r;
                        int verdict = kNoBench;
                        switch (RunOne(cfg, sc, t, {"--fail", fail}, &r, &whyNot)) {
                            case RunEnd::kCrashed:
                                if (getenv("SWEEP_VERBOSE"))
                                    fprintf(stderr, "%s %s command %d %s: crashed: %s\n", sc.name, t.name, at, f.name,
                                            whyNot.c_str());
                                return 1;
                            case RunEnd::kNoBench: verdict = kNoBench; break;
                            case RunEnd::kRan:
                                verdict = Judge(t.via, r, clean, sc, readOnly, f.attention, f.timeout, at);
                                break;
                        }
                        if (verdict && getenv("SWEEP_VERBOSE"))
                            fprintf(stderr, "%s %s command %d %s: verdict %d %s\n", sc.name, t.name, at, f.name,
                                    verdict, whyNot.c_str());
                        return kVerdictBase + verdict;
                    });
                }
            }
            for (int v : InChildren(jobs, cfg.parallel)) {
                ++runs;
                if (v < kVerdictBase || v >= kVerdictBase + 16) {
                    ++crashes;
                    continue;
                }
                v -= kVerdictBase;
                if (v & kFalseSuccess) ++falseSuccess;
                if (v & kWriteAfterFailedCheck) ++writes;
                if (v & (kWrongEnd | kNoBench)) ++wrongEnd;
            }
            printf("%-18s %-9s %6d %16d %26d %9d %10d\n", sc.name, t.name, runs, falseSuccess, writes, crashes, wrongEnd);
            fflush(stdout);
            bad += falseSuccess + writes + crashes + wrongEnd;
            driveFaultRuns.push_back({&sc, &t, clean, readOnly});
        }
    }
    bad += DriveFaultSweep(cfg, driveFaultRuns);
    return bad == 0 ? 0 : 1;
}

int PowerSweep(const Config& cfg) {
    std::vector<const Transport*> ts = Chosen(cfg, {"direct"});
    Caption(cfg, ts, true);
    int bad = 0;
    for (const Scenario& sc : Scenarios()) {
        for (const Transport* tp : ts) {
            const Transport& t = *tp;
            Clean clean;
            std::string why;
            if (!CleanRun(cfg, sc, t, &clean, &why)) {
                printf("\n%s over %s: the run without power loss does not succeed (%s)\n", sc.name, t.name, why.c_str());
                ++bad;
                continue;
            }
            int stride = StrideOf(cfg, t);
            printf("\n%s over %s: power lost at %s of %d commands, then a second run\n", sc.name, t.name,
                   stride == 1 ? "each" : ("one in " + std::to_string(stride)).c_str(), clean.commands);
            printf("%6s  %-44s %s\n", "cmd", "drive after the first run", "second run");
            std::vector<int> points;
            std::vector<std::function<int(std::string*)>> jobs;
            for (int at = 1; at <= clean.commands; at += stride) {
                points.push_back(at);
                jobs.push_back([&cfg, &sc, &t, at](std::string* note) {
                    std::string n = std::to_string(at), whyNot;
                    sim::BenchResult first, both;
                    if (RunOne(cfg, sc, t, {"--power-loss", n}, &first, &whyNot) != RunEnd::kRan) {
                        *note = "(no first run: " + whyNot.substr(0, 180) + ")";
                        return 2;
                    }
                    // The drive as it came back, then a fresh bench run with a second program run on it.
                    const sim::BenchDriveState& d = first.drives.at(0);
                    char line[128];
                    snprintf(line, sizeof line, "%s, firmware %s%s",
                             d.kernel ? (d.readOnly ? "update mode" : "kernel mode") : "normal", d.revision.c_str(),
                             d.normalValid ? "" : " (not bootable)");
                    if (RunOne(cfg, sc, t, {"--power-loss", n, "--runs", "2"}, &both, &whyNot) != RunEnd::kRan) {
                        *note = std::string(line) + "|(no second run: " + whyNot.substr(0, 100) + ")";
                        return 2;
                    }
                    const sim::BenchDriveState& e = both.drives.at(0);
                    bool ok = !e.kernel && e.normalValid && e.revision == sc.newRevision && both.exitCodes.back() == 0;
                    // A rewritable drive's kernel survives any power loss; a read-only drive whose re-flash was
                    // cut short has lost its identification with its ROM, and nothing may be written to it.
                    bool kernelIntact = !d.readOnly || d.normalValid;
                    *note = std::string(line) + (ok             ? "|recovered"
                                                 : kernelIntact ? "|NOT recovered"
                                                                : "|not recovered: ROM erased, no intact kernel");
                    return kVerdictBase + (ok ? 0 : kernelIntact ? 1 : 4);
                });
            }
            std::vector<std::string> notes;
            std::vector<int> results = InChildren(jobs, cfg.parallel, &notes);
            int recovered = 0, notRecovered = 0, lost = 0, crashes = 0;
            for (size_t i = 0; i < results.size(); ++i) {
                int v = results[i] - kVerdictBase;
                const std::string& text = notes[i];
                size_t bar = text.find('|');
                if (v != 0 && v != 1 && v != 4) {
                    ++crashes;
                    printf("%6d  %-44s %s\n", points[i], text.empty() ? "(crashed)" : text.substr(0, bar).c_str(),
                           bar == std::string::npos ? "" : text.c_str() + bar + 1);
                    continue;
                }
                printf("%6d  %-44s %s\n", points[i], text.substr(0, bar).c_str(),
                       bar == std::string::npos ? "?" : text.c_str() + bar + 1);
                (v == 0 ? recovered : v == 4 ? lost : notRecovered)++;
            }
            printf("%s over %s: %d recovered, %d with an intact kernel not recovered, %d without an intact kernel, "
                   "%d crashes\n",
                   sc.name, t.name, recovered, notRecovered, lost, crashes);
            fflush(stdout);
            bad += notRecovered + crashes;
        }
    }
    return bad == 0 ? 0 : 1;
}

std::vector<std::string> SplitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// Wine's server of the prefix stays up between the runs (until a minute after the last): a run that starts
// while the server of the run before is shutting down fails with "wine client error ... Connection reset
// by peer", which would count as the program's crash.
void KeepWineServer(const std::string& prefix) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("WINEPREFIX", prefix.c_str(), 1);
        execlp("wineserver", "wineserver", "-p60", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);  // the server puts itself in the background
}

const char kUsage[] =
    "usage: reliability-sweep faults|power [--stride N] [--every-fault] [--jobs N] [--via NAME,...]\n"
    "                         [--windows-sim PATH [--windows-stride N] [--only-windows]]\n";

}  // namespace

int main(int argc, char** argv) {
    Config cfg;
    cfg.parallel = std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    std::string mode, windowsSim;
    CLI::App app("reliability-sweep");
    app.set_help_flag();
    app.add_option("mode", mode)->required();
    auto atLeastOne = [](int* to) { return [to](int n) { *to = std::max(1, n); }; };
    app.add_option_function<int>("--stride", atLeastOne(&cfg.stride));
    app.add_option_function<int>("--jobs", atLeastOne(&cfg.parallel));
    app.add_option("--windows-sim", windowsSim);
    app.add_option_function<int>("--windows-stride", atLeastOne(&cfg.windowsStride));
    app.add_flag("--only-windows", cfg.onlyWindows);
    app.add_flag("--every-fault", cfg.everyFault);
    app.add_option_function<std::string>("--via", [&](const std::string& v) { cfg.only = SplitList(v); });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "%s\n%s", e.what(), kUsage);
        return 2;
    }
    if (mode != "faults" && mode != "power") {
        fputs(kUsage, stderr);
        return 2;
    }
    for (const std::string& name : cfg.only) {
        bool known = false;
        for (const Transport& t : kTransports) known = known || name == t.name;
        if (!known) {
            fprintf(stderr, "no transport %s in this build\n", name.c_str());
            return 2;
        }
    }
    if (!windowsSim.empty()) {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::absolute(windowsSim, ec);
        if (ec || !std::filesystem::is_regular_file(exe, ec)) {
            printf("%s does not exist: the Windows transports are not swept\n", windowsSim.c_str());
            if (cfg.onlyWindows) return 2;
        } else {
            cfg.windowsSim = exe.string();
            cfg.winePrefix = (exe.parent_path() / "wine").string();
            KeepWineServer(cfg.winePrefix);
        }
    } else if (cfg.onlyWindows) {
        fprintf(stderr, "--only-windows needs --windows-sim PATH\n");
        return 2;
    }
    return mode == "faults" ? FaultSweep(cfg) : PowerSweep(cfg);
}
