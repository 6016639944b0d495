// SPDX-License-Identifier: MIT
// fwtool-sim: the unchanged program on emulated drives, on a virtual clock. The options are the bench's
// (sim::ParseBenchArgs), so the sweeps can give a run the same command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "release.h"
#include "sim/bench.h"

namespace {

[[noreturn]] void Usage(const std::string& why) {
    fprintf(stderr, "fwtool-sim: %s\n(try --help)\n", why.c_str());
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            fputs(sim::BenchHelp(), stdout);
            return 0;
        }
        if (a == "--version") {
            fputs("fwtool-sim " FWTOOL_VERSION " (the program on emulated drives)\n" FWTOOL_LICENCE_TEXT, stdout);
            return 0;
        }
    }
    sim::BenchOptions o;
    std::string error;
    if (!sim::ParseBenchArgs(args, &o, &error)) Usage(error);
    sim::BenchResult r;
    if (!sim::RunBench(o, &r)) {
        fprintf(stderr, "fwtool-sim: %s\n", r.error.c_str());
        return 2;
    }
    sim::PrintSummary(r, stderr);
    if (!o.summaryFile.empty()) {
        FILE* f = fopen(o.summaryFile.c_str(), "w");
        if (f) sim::WriteSummary(r, f);
        if (!f || fclose(f) != 0) {
            fprintf(stderr, "fwtool-sim: cannot write the summary %s\n", o.summaryFile.c_str());
            return 2;
        }
    }
    return r.exitCodes.empty() ? 2 : r.exitCodes.back();
}
