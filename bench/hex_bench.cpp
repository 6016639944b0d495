// SPDX-License-Identifier: MIT
// HEX loader benchmark: fwimage hex against srec_cat on the same 1 MiB image, side by side.
//
// usage: hex-bench [FWIMAGE] [PAIRS]   (FWIMAGE defaults to the fwimage next to this program)
// The two tools run alternately after two warm-up pairs; the ratio of their CPU time (user + system, from
// wait4) is taken pair by pair (median, min, max). CPU time, not wall time: on a shared machine a run's wall
// time takes in whatever else the cores were doing. The wall-time ratio is printed beside it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emu/rom_image.h"

namespace fs = std::filesystem;

namespace {

struct Spent {
    double wall = 0;  // s, from fork to its end
    double cpu = 0;   // s, user + system of the child
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the program itself (no shell in between, which would add its own start-up to both sides), its
// standard output to /dev/null.
Spent Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int rc = -1;
    rusage use{};
    if (pid < 0 || wait4(pid, &rc, 0, &use) != pid) rc = -1;
    auto t1 = std::chrono::steady_clock::now();
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        fprintf(stderr, "hex-bench: command failed: %s\n", args[0].c_str());
        exit(1);
    }
    return {std::chrono::duration<double>(t1 - t0).count(), Seconds(use.ru_utime) + Seconds(use.ru_stime)};
}

std::vector<char> Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path self = fs::absolute(argv[0]).parent_path();
    std::string fwimage = argc > 1 ? argv[1] : (self / "fwimage").string();
    int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
        fprintf(stderr, "hex-bench: srec_cat (Debian package srecord) is not installed\n");
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / "fwtool-hex-bench";
    fs::create_directories(dir);
    // A 1 MiB image with its identification, 16-byte records and type 02 segment records.
    emu::RomImageFields f;
    f.size = 0x100000;
    std::vector<uint8_t> image = emu::MakeRomImage(f);
    emu::HexOptions o;
    o.recordLen = 16;
    std::string hex = emu::WriteHex(image, o);
    fs::path in = dir / "IMAGE.HEX", ours = dir / "fwimage.bin", theirs = dir / "srec_cat.bin";
    std::ofstream(in, std::ios::binary) << hex;

    std::vector<std::string> fwCmd = {fwimage, "hex", in.string(), "--size", "0x100000", "--out", ours.string()};
    std::vector<std::string> srecCmd = {"srec_cat", in.string(), "-intel", "-o", theirs.string(), "-binary"};
    std::vector<double> tf, ts, cf, cs, ratio, wallRatio;
    for (int i = 0; i < 2; ++i) {  // warm-up: page cache, dynamic loader
        Run(fwCmd);
        Run(srecCmd);
    }
    for (int i = 0; i < runs; ++i) {  // alternate, so both see the same machine
        const Spent fw = Run(fwCmd), srec = Run(srecCmd);
        tf.push_back(fw.wall);
        ts.push_back(srec.wall);
        cf.push_back(fw.cpu);
        cs.push_back(srec.cpu);
        // A run too short for the clock's grain would divide by zero: a microsecond at least.
        ratio.push_back(std::max(fw.cpu, 1e-6) / std::max(srec.cpu, 1e-6));
        wallRatio.push_back(fw.wall / srec.wall);
    }
    std::vector<char> a = Slurp(ours), b = Slurp(theirs);
    std::vector<char> want(image.begin(), image.end());
    bool same = a == b && a == want;
    printf("HEX file: %s (%zu bytes, %zu records of 16 bytes, 1 MiB image)\n", in.string().c_str(), hex.size(),
           image.size() / 16);
    printf("%-10s %14s %14s %14s\n", "tool", "median CPU s", "best CPU s", "median wall s");
    printf("%-10s %14.4f %14.4f %14.4f\n", "fwimage", Median(cf), *std::min_element(cf.begin(), cf.end()),
           Median(tf));
    printf("%-10s %14.4f %14.4f %14.4f\n", "srec_cat", Median(cs), *std::min_element(cs.begin(), cs.end()),
           Median(ts));
    printf("same bytes: %s\n", same ? "yes" : "NO");
    auto [rMin, rMax] = std::minmax_element(ratio.begin(), ratio.end());
    auto [wMin, wMax] = std::minmax_element(wallRatio.begin(), wallRatio.end());
    printf(
        "CPU ratio fwimage / srec_cat over %d pairs: median %.3f, min %.3f, max %.3f "
        "(goal: median at most 0.10, worst pair at most 0.15)\n",
        runs, Median(ratio), *rMin, *rMax);
    printf("wall ratio fwimage / srec_cat over %d pairs: median %.3f, min %.3f, max %.3f\n", runs,
           Median(wallRatio), *wMin, *wMax);
    fs::remove_all(dir);
    return same ? 0 : 1;
}
