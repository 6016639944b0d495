// Reliability sweeps over whole bench runs:
//   faults  every command of each scenario fails in turn, with each of five faults;
//   power   power is lost at each command, then the program runs again on the same drive.
// Each run happens in a child process, so a crash (or a sanitizer report) is counted, not fatal.
//
// usage: reliability-sweep faults|power [--stride N] [--jobs N]   (--stride N: every Nth command only)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emu/bench.h"

namespace {

struct Scenario {
    const char* name;
    std::function<emu::BenchOptions()> make;
    std::string newRevision;
};

emu::BenchOptions Quiet(emu::BenchOptions o) {
    o.console = nullptr;
    o.boxes = nullptr;
    return o;
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> s;
    s.push_back({"rewritable", [] { return Quiet({}); }, "1.22"});
    s.push_back({"rewritable+kernel",
                 [] {
                     emu::BenchOptions o;
                     o.customEntry = true;
                     o.entry.upgType = 0;
                     return Quiet(o);
                 },
                 "1.22"});
    s.push_back({"protected",
                 [] {
                     emu::BenchOptions o;
                     o.customEntry = true;
                     o.entry.product = "DVD-RW  KRW-230 ";
                     o.entry.model = 0x1005;
                     o.drives[0].config.product = "DVD-RW  KRW-230 ";
                     o.drives[0].config.family = 0x1005;
                     o.drives[0].config.revision = "1.22";
                     o.drives[0].config.reflashMs = 20000;
                     o.drives[0].config.writeProtected = true;
                     o.image.ident = "KALMORE DVD-RW  KRW-230 ";
                     o.image.ver = "1.30 ";
                     return Quiet(o);
                 },
                 "1.30"});
    s.push_back({"read-only",
                 [] {
                     emu::BenchOptions o;
                     o.drives = {emu::BenchDrive::ReadOnly()};
                     return Quiet(o);
                 },
                 "1.08"});
    return s;
}

struct Transport {
    const char* name;
    emu::Via via;
};
const Transport kTransports[] = {{"direct", emu::Via::kDirect}, {"aspi", emu::Via::kAspi}, {"ide", emu::Via::kIde}};

struct Fault {
    const char* name;
    emu::Sense sense;
    bool timeout;
};
const Fault kFaults[] = {{"NOT READY", {0x02, 0x04, 0x00}, false},
                         {"HARDWARE ERROR", {0x04, 0x44, 0x00}, false},
                         {"ILLEGAL REQUEST", {0x05, 0x24, 0x00}, false},
                         {"UNIT ATTENTION", {0x06, 0x29, 0x00}, false},
                         {"time-out", {}, true}};

// Parsed trace line of a request.
struct Cmd {
    std::string cdb;
    int rc;
};

std::vector<Cmd> Commands(const std::vector<std::string>& trace) {
    std::vector<Cmd> out;
    for (const std::string& l : trace) {
        if (l.rfind("C ", 0) != 0) continue;
        size_t c = l.find("cdb="), r = l.find("rc=");
        Cmd cmd;
        cmd.cdb = l.substr(c + 4, l.find(' ', c) - c - 4);
        cmd.rc = atoi(l.c_str() + r + 3);
        out.push_back(cmd);
    }
    return out;
}

bool Starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Commands that change what a drive runs: mode switches, firmware blocks, update mode and start.
bool Writes(const std::string& cdb) {
    return Starts(cdb, "3b04") || Starts(cdb, "3b05") || Starts(cdb, "3b07") || Starts(cdb, "3b0130") ||
           Starts(cdb, "3b01ff") || Starts(cdb, "3b0142");
}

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

int Judge(const emu::BenchOptions& o, const emu::BenchResult& r, const std::vector<Cmd>& clean, const Scenario& sc,
          bool readOnly, bool uaFault, bool timeoutFault) {
    int v = kOk;
    const emu::BenchDriveState& d = r.drives.at(0);
    bool runsNew = !d.kernel && d.normalValid && d.revision == sc.newRevision;
    bool success = r.console.find("\nSuccess to update the firmware.") != std::string::npos;
    if (success && !runsNew) v |= kFalseSuccess;
    std::vector<Cmd> cmds = Commands(r.trace);
    // The injected failure is the first request whose outcome differs from the run without faults (the
    // drive's count of commands and the trace's need not agree: an empty IDE position is no drive command).
    size_t at = 0;
    while (at < cmds.size() && at < clean.size() && cmds[at].cdb == clean[at].cdb && cmds[at].rc == clean[at].rc) ++at;
    if (at < cmds.size() && !uaFault) {
        const Cmd& failed = cmds[at];
        bool beforeFirstWrite = true;
        for (size_t i = 0; i < at; ++i)
            if (Writes(cmds[i].cdb)) beforeFirstWrite = false;
        // On the register-level layer a time-out and an error look alike; the disc check then takes the
        // drive's own answer to REQUEST SENSE, so a TEST UNIT READY that timed out is judged by that.
        bool askedDrive = o.via == emu::Via::kIde && timeoutFault && Starts(failed.cdb, "000000");
        if (failed.rc != 0 && beforeFirstWrite && !askedDrive && Checks(failed.cdb, readOnly)) {
            for (size_t i = at + 1; i < cmds.size(); ++i)
                if (Writes(cmds[i].cdb)) v |= kWriteAfterFailedCheck;
        }
    }
    int exit = r.exitCodes.back();
    const std::string& c = r.console;
    if (o.via == emu::Via::kIde) {
        // The real-mode run prints no summary and no message 36: a success is exit 0.
        if (success && exit != 0) v |= kWrongEnd;
        return v;
    }
    // The end the design gives: exit 1 after message 36, exit 0 with the summary only for an update.
    bool ended36 = c.size() >= 2 && c.find("\r\nUpdate program is terminated by occuring an error.\r\n") != std::string::npos;
    if (exit == 1 && !ended36) v |= kWrongEnd;
    if (exit == 0 && ended36) v |= kWrongEnd;
    bool completed = c.find("\r\nUpdate operation is completed.") != std::string::npos;
    if (completed != (exit == 0 && success)) v |= kWrongEnd;
    return v;
}

// Runs the jobs in child processes, at most `parallel` at a time; each result is the child's exit code,
// or -1 when it crashed.
std::vector<int> InChildren(const std::vector<std::function<int()>>& jobs, int parallel) {
    std::vector<int> results(jobs.size(), -1);
    std::vector<std::pair<pid_t, size_t>> running;
    size_t next = 0;
    fflush(stdout);
    fflush(stderr);
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && static_cast<int>(running.size()) < parallel) {
            pid_t pid = fork();
            if (pid == 0) _exit(jobs[next]());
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
    return results;
}

// Runs fn in a child: returns its verdict, or -1 when it crashed.
int InChild(const std::function<int()>& fn) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

int FaultSweep(int stride, int parallel) {
    if (stride == 1)
        printf("every command fails in turn, with each of %zu faults\n", sizeof kFaults / sizeof kFaults[0]);
    else
        printf("commands 1, %d, %d, ... fail in turn (one in %d), with each of %zu faults\n", 1 + stride,
               1 + 2 * stride, stride, sizeof kFaults / sizeof kFaults[0]);
    printf("%-18s %-9s %6s %16s %26s %9s %10s\n", "scenario", "transport", "runs", "false successes",
           "writes after failed check", "crashes", "wrong end");
    int bad = 0;
    for (const Scenario& sc : Scenarios()) {
        bool readOnly = sc.make().ReadOnlyRun();
        for (const Transport& t : kTransports) {
            emu::BenchOptions base = sc.make();
            base.via = t.via;
            emu::BenchResult clean;
            if (!emu::RunBench(base, &clean) || clean.exitCodes.back() != 0) {
                printf("%-18s %-9s the run without faults does not succeed\n", sc.name, t.name);
                ++bad;
                continue;
            }
            int n = static_cast<int>(clean.commands);
            std::vector<Cmd> cleanCmds = Commands(clean.trace);
            int runs = 0, falseSuccess = 0, writes = 0, crashes = 0, wrongEnd = 0;
            std::vector<std::function<int()>> jobs;
            for (int at = 1; at <= n; at += stride) {
                for (const Fault& f : kFaults) {
                    jobs.push_back([&sc, &t, &f, &cleanCmds, at, readOnly] {
                        emu::BenchOptions o = sc.make();
                        o.via = t.via;
                        o.drives[0].faults.failAt = at;
                        o.drives[0].faults.failSense = f.sense;
                        o.drives[0].faults.failTimeout = f.timeout;
                        emu::BenchResult r;
                        if (!emu::RunBench(o, &r)) return static_cast<int>(kNoBench);
                        int verdict = Judge(o, r, cleanCmds, sc, readOnly, f.sense.key == 0x06, f.timeout);
                        if (verdict && getenv("SWEEP_VERBOSE"))
                            fprintf(stderr, "%s %s command %d %s: verdict %d\n", sc.name, t.name, at, f.name, verdict);
                        return verdict;
                    });
                }
            }
            for (int v : InChildren(jobs, parallel)) {
                ++runs;
                if (v < 0) {
                    ++crashes;
                    continue;
                }
                if (v & kFalseSuccess) ++falseSuccess;
                if (v & kWriteAfterFailedCheck) ++writes;
                if (v & (kWrongEnd | kNoBench)) ++wrongEnd;
            }
            printf("%-18s %-9s %6d %16d %26d %9d %10d\n", sc.name, t.name, runs, falseSuccess, writes, crashes, wrongEnd);
            bad += falseSuccess + writes + crashes + wrongEnd;
        }
    }
    return bad == 0 ? 0 : 1;
}

int PowerSweep(int stride) {
    int bad = 0;
    for (const Scenario& sc : Scenarios()) {
        emu::BenchOptions base = sc.make();
        emu::BenchResult clean;
        if (!emu::RunBench(base, &clean)) return 1;
        int n = static_cast<int>(clean.commands);
        printf("\n%s: power lost at each of %d commands, then a second run\n", sc.name, n);
        printf("%6s  %-44s %s\n", "cmd", "drive after the first run", "second run");
        int recovered = 0, notRecovered = 0, lost = 0, crashes = 0;
        for (int at = 1; at <= n; at += stride) {
            int pipefd[2];
            if (pipe(pipefd) != 0) return 1;
            int v = InChild([&] {
                close(pipefd[0]);
                emu::BenchOptions o = sc.make();
                o.drives[0].faults.powerLossAt = at;
                emu::BenchResult first;
                if (!emu::RunBench(o, &first)) return 2;
                // The drive as it came back: a fresh bench run on a drive in that state.
                const emu::BenchDriveState& d = first.drives[0];
                char line[128];
                snprintf(line, sizeof line, "%s, firmware %s%s", d.kernel ? (d.readOnly ? "update mode" : "kernel mode") : "normal",
                         d.revision.c_str(), d.normalValid ? "" : " (not bootable)");
                o.runs = 2;
                emu::BenchResult both;
                if (!emu::RunBench(o, &both)) return 2;
                const emu::BenchDriveState& e = both.drives[0];
                bool ok = !e.kernel && e.normalValid && e.revision == sc.newRevision && both.exitCodes.back() == 0;
                // A rewritable drive's kernel survives any power loss; a read-only drive whose re-flash was
                // cut short has lost its identification with its ROM, and nothing may be written to it.
                bool kernelIntact = !d.readOnly || d.normalValid;
                std::string msg = std::string(line) + (ok             ? "|recovered"
                                                       : kernelIntact ? "|NOT recovered"
                                                                      : "|not recovered: ROM erased, no intact kernel");
                if (write(pipefd[1], msg.data(), msg.size()) < 0) return 3;
                close(pipefd[1]);
                return ok ? 0 : kernelIntact ? 1 : 4;
            });
            close(pipefd[1]);
            char buf[256] = {};
            ssize_t got = read(pipefd[0], buf, sizeof buf - 1);
            close(pipefd[0]);
            std::string text = got > 0 ? std::string(buf, static_cast<size_t>(got)) : "";
            size_t bar = text.find('|');
            if (v < 0) {
                ++crashes;
                printf("%6d  %-44s %s\n", at, "(crashed)", "");
                continue;
            }
            printf("%6d  %-44s %s\n", at, text.substr(0, bar).c_str(), bar == std::string::npos ? "?" : text.c_str() + bar + 1);
            (v == 0 ? recovered : v == 4 ? lost : notRecovered)++;
        }
        printf("%s: %d recovered, %d with an intact kernel not recovered, %d without an intact kernel, %d crashes\n",
               sc.name, recovered, notRecovered, lost, crashes);
        bad += notRecovered + crashes;
    }
    return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int stride = 1;
    int parallel = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    if (parallel < 1) parallel = 1;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--stride") && i + 1 < argc) stride = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--jobs") && i + 1 < argc) parallel = std::max(1, atoi(argv[++i]));
        else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc > 1 && !strcmp(argv[1], "faults")) return FaultSweep(stride, parallel);
    if (argc > 1 && !strcmp(argv[1], "power")) return PowerSweep(stride);
    fprintf(stderr, "usage: reliability-sweep faults|power [--stride N] [--jobs N]\n");
    return 2;
}
