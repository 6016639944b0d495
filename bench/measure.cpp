// SPDX-License-Identifier: MIT
// bench-measure: runs a program several times and reports what the kernel accounted for it (wait4):
// CPU time, wall time and peak resident memory. The bench needs no GNU time this way.
//
// usage: bench-measure [--runs N] [--expect RC] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARGS...]
//        bench-measure --pairs N [--warmup W] [--expect RC] [--stdout FILE] [--stderr FILE]
//                      [--stdout-b FILE] [--stderr-b FILE] -- PROGRAM_A [ARGS...] --vs PROGRAM_B [ARGS...]
//
// Standard input is /dev/null (a question is never answered from the terminal); standard output and
// error go to /dev/null or, with --stdout/--stderr, to FILE (the last run's). Prints one line:
//   runs=N rc=RC cpu_ms=M user_ms=M sys_ms=M wall_ms=M minflt=F maxrss_kib=K self_rss_kib=S
// with the medians of the runs (F: page faults served without I/O, mostly first touches of fresh
// memory), the largest peak memory, and this helper's own peak memory at the
// start: the kernel carries the parent's resident size into a child's figure, so S is the floor of K.
//
// With --pairs, A and B run alternately (A B A B ...) after W warm-up pairs that are not counted, so that
// both see the same machine; the ratio A / B of CPU time (and of wall time) is taken pair by pair and
// reported as median, min and max:
//   pairs=N a_cpu_ms=M b_cpu_ms=M ratio_median=R ratio_min=R ratio_max=R wall_ratio_median=R
//   wall_ratio_min=R wall_ratio_max=R
// (a_cpu_ms, b_cpu_ms: the medians of each side). The worst pair is what a goal must hold against.
// Exits 1 when a run cannot start, is killed, or (with --expect) ends with another exit code.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Sample {
    double userMs = 0, sysMs = 0, wallMs = 0;
    long minFlt = 0;
    long maxRssKib = 0;
    int rc = -1;
};

[[noreturn]] void Usage(const char* why) {
    fprintf(
        stderr,
        "bench-measure: %s\nusage: bench-measure [--runs N] [--expect RC] [--stdout FILE] [--stderr FILE] "
        "-- PROGRAM [ARGS...]\n"
        "       bench-measure --pairs N [--warmup W] [options] -- PROGRAM_A [ARGS...] --vs PROGRAM_B [ARGS...]\n",
        why);
    exit(2);
}

double Ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Opens path for the child on fd (O_TRUNC: the file keeps the last run's text).
void Redirect(int fd, const char* path, int flags) {
    int f = open(path, flags, 0644);
    if (f < 0) {
        fprintf(stderr, "bench-measure: cannot open %s: %s\n", path, strerror(errno));
        _exit(127);
    }
    if (f != fd) {
        dup2(f, fd);
        close(f);
    }
}

bool RunOnce(char** argv, const char* out, const char* err, Sample* s) {
    const double t0 = NowMs();
    pid_t pid = fork();
    if (pid < 0) {
        perror("bench-measure: fork");
        return false;
    }
    if (pid == 0) {
        Redirect(0, "/dev/null", O_RDONLY);
        Redirect(1, out ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC);
        Redirect(2, err ? err : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            perror("bench-measure: wait4");
            return false;
        }
    }
    s->wallMs = NowMs() - t0;
    s->userMs = Ms(ru.ru_utime);
    s->sysMs = Ms(ru.ru_stime);
    s->minFlt = ru.ru_minflt;
    s->maxRssKib = ru.ru_maxrss;  // Linux: KiB
    if (!WIFEXITED(status)) {
        fprintf(stderr, "bench-measure: %s was killed by signal %d\n", argv[0], WTERMSIG(status));
        return false;
    }
    s->rc = WEXITSTATUS(status);
    if (s->rc == 127) {
        fprintf(stderr, "bench-measure: %s did not start\n", argv[0]);
        return false;
    }
    return true;
}

// One run that must succeed (and end with the expected code when one is given).
bool Checked(char** argv, const char* out, const char* err, bool expect, int expected, Sample* s) {
    if (!RunOnce(argv, out, err, s)) return false;
    if (expect && s->rc != expected) {
        fprintf(stderr, "bench-measure: %s ended with exit code %d, expected %d\n", argv[0], s->rc, expected);
        return false;
    }
    return true;
}

int RunPairs(char** a, char** b, int pairs, int warmup, bool expect, int expected, const char* out,
             const char* err, const char* outB, const char* errB) {
    std::vector<double> cpuA, cpuB, ratio, wallRatio;
    for (int p = 0; p < warmup + pairs; ++p) {
        Sample sa, sb;
        if (!Checked(a, out, err, expect, expected, &sa) || !Checked(b, outB, errB, expect, expected, &sb))
            return 1;
        if (p < warmup) continue;
        const double ca = sa.userMs + sa.sysMs, cb = sb.userMs + sb.sysMs;
        if (cb <= 0 || sb.wallMs <= 0) {
            fprintf(stderr, "bench-measure: %s used no measurable time; the ratio is undefined\n", b[0]);
            return 1;
        }
        cpuA.push_back(ca);
        cpuB.push_back(cb);
        ratio.push_back(ca / cb);
        wallRatio.push_back(sa.wallMs / sb.wallMs);
    }
    auto [rMin, rMax] = std::minmax_element(ratio.begin(), ratio.end());
    auto [wMin, wMax] = std::minmax_element(wallRatio.begin(), wallRatio.end());
    printf(
        "pairs=%d a_cpu_ms=%.3f b_cpu_ms=%.3f ratio_median=%.4f ratio_min=%.4f ratio_max=%.4f "
        "wall_ratio_median=%.4f wall_ratio_min=%.4f wall_ratio_max=%.4f\n",
        pairs, Median(cpuA), Median(cpuB), Median(ratio), *rMin, *rMax, Median(wallRatio), *wMin, *wMax);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    bool expect = false;
    int expected = 0;
    int pairs = 0;
    int warmup = 2;
    const char* out = nullptr;
    const char* err = nullptr;
    const char* outB = nullptr;
    const char* errB = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) Usage("an option needs a value");
        const char* v = argv[++i];
        if (a == "--runs") {
            runs = atoi(v);
        } else if (a == "--expect") {
            expect = true;
            expected = atoi(v);
        } else if (a == "--stdout") {
            out = v;
        } else if (a == "--stderr") {
            err = v;
        } else if (a == "--pairs") {
            pairs = atoi(v);
        } else if (a == "--warmup") {
            warmup = atoi(v);
        } else if (a == "--stdout-b") {
            outB = v;
        } else if (a == "--stderr-b") {
            errB = v;
        } else {
            Usage("unknown option");
        }
    }
    if (i >= argc) Usage("no program given");
    if (runs < 1) Usage("--runs must be at least 1");
    if (pairs > 0) {
        int vs = i;
        while (vs < argc && strcmp(argv[vs], "--vs") != 0) ++vs;
        if (vs == i || vs + 1 >= argc) Usage("--pairs needs PROGRAM_A ... --vs PROGRAM_B ...");
        if (warmup < 0) Usage("--warmup must not be negative");
        argv[vs] = nullptr;  // ends A's argument list
        return RunPairs(argv + i, argv + vs + 1, pairs, warmup, expect, expected, out, err, outB, errB);
    }

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::vector<double> cpu, user, sys, wall, faults;
    long maxRss = 0;
    int rc = -1;
    for (int r = 0; r < runs; ++r) {
        Sample s;
        if (!RunOnce(argv + i, out, err, &s)) return 1;
        if (expect && s.rc != expected) {
            fprintf(stderr, "bench-measure: %s ended with exit code %d, expected %d\n", argv[i], s.rc,
                    expected);
            return 1;
        }
        if (r > 0 && s.rc != rc) {
            fprintf(stderr, "bench-measure: %s ended with exit code %d after %d\n", argv[i], s.rc, rc);
            return 1;
        }
        rc = s.rc;
        cpu.push_back(s.userMs + s.sysMs);
        user.push_back(s.userMs);
        sys.push_back(s.sysMs);
        wall.push_back(s.wallMs);
        faults.push_back(static_cast<double>(s.minFlt));
        maxRss = std::max(maxRss, s.maxRssKib);
    }
    printf(
        "runs=%d rc=%d cpu_ms=%.3f user_ms=%.3f sys_ms=%.3f wall_ms=%.3f minflt=%.0f maxrss_kib=%ld "
        "self_rss_kib=%ld\n",
        runs, rc, Median(cpu), Median(user), Median(sys), Median(wall), Median(faults), maxRss,
        self.ru_maxrss);
    return 0;
}
