// HEX loader benchmark: fwimage hex against srec_cat on the same 1 MiB image, side by side.
//
// usage: hex-bench [FWIMAGE] [PAIRS]   (FWIMAGE defaults to the fwimage next to this program)
// The two tools run alternately after two warm-up pairs; the ratio is taken pair by pair (median, min,
// max), so that a goal holds only when the worst pair holds it.
#include <fcntl.h>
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

// Runs the program itself (no shell in between, which would add its own start-up to both sides), its
// standard output to /dev/null; the wall time from fork to its end.
double RunSeconds(const std::vector<std::string>& args) {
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
    if (pid < 0 || waitpid(pid, &rc, 0) != pid) rc = -1;
    auto t1 = std::chrono::steady_clock::now();
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        fprintf(stderr, "hex-bench: command failed: %s\n", args[0].c_str());
        exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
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
    std::vector<double> tf, ts, ratio;
    for (int i = 0; i < 2; ++i) {  // warm-up: page cache, dynamic loader
        RunSeconds(fwCmd);
        RunSeconds(srecCmd);
    }
    for (int i = 0; i < runs; ++i) {  // alternate, so both see the same machine
        tf.push_back(RunSeconds(fwCmd));
        ts.push_back(RunSeconds(srecCmd));
        ratio.push_back(tf.back() / ts.back());
    }
    std::vector<char> a = Slurp(ours), b = Slurp(theirs);
    std::vector<char> want(image.begin(), image.end());
    bool same = a == b && a == want;
    double mf = Median(tf), ms = Median(ts);
    printf("HEX file: %s (%zu bytes, %zu records of 16 bytes, 1 MiB image)\n", in.string().c_str(), hex.size(),
           image.size() / 16);
    printf("%-10s %12s %12s\n", "tool", "median s", "best s");
    printf("%-10s %12.4f %12.4f\n", "fwimage", mf, *std::min_element(tf.begin(), tf.end()));
    printf("%-10s %12.4f %12.4f\n", "srec_cat", ms, *std::min_element(ts.begin(), ts.end()));
    printf("same bytes: %s\n", same ? "yes" : "NO");
    auto [rMin, rMax] = std::minmax_element(ratio.begin(), ratio.end());
    printf("ratio fwimage / srec_cat over %d pairs: median %.3f, min %.3f, max %.3f (goal: at most 0.10)\n", runs,
           Median(ratio), *rMin, *rMax);
    fs::remove_all(dir);
    return same ? 0 : 1;
}
