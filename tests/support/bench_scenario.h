// SPDX-License-Identifier: MIT
// What every family's bench scenario fixture shares: the bench's options (the program's text and boxes
// kept, not printed), its result and the commands of its trace; and the check of a run's boxes.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "support/trace_reader.h"

namespace test {

class BenchScenario : public ::testing::Test {
protected:
    sim::BenchOptions opt;
    sim::BenchResult res;
    std::vector<trace::Command> cmds;

    BenchScenario() {
        opt.console = nullptr;
        opt.boxes = nullptr;
    }

    emu::FaultPlan& Faults() { return opt.drives[0].faults; }
    const sim::BenchDriveState& After(size_t i = 0) const { return res.drives.at(i); }
    int Exit(size_t run = 0) const { return res.exitCodes.at(run); }
    std::vector<trace::Box> Boxes() const { return trace::BoxesOf(res.trace); }
    std::vector<int> Waits() const { return trace::WaitsOf(res.trace); }

    void Run() {
        ASSERT_TRUE(sim::RunBench(opt, &res)) << res.error;
        ASSERT_EQ(res.exitCodes.size(), static_cast<size_t>(opt.runs));
        cmds = trace::CommandsOf(res.trace);
    }

    // Sequence number of the nth (from 1) command starting with prefix in an undisturbed run of the
    // current setup: where a fault is to hit.
    int SeqOf(const std::string& prefix, int nth = 1) {
        sim::BenchResult dry;
        if (!sim::RunBench(opt, &dry)) return -1;
        int seen = 0;
        for (const trace::Command& c : trace::CommandsOf(dry.trace))
            if (c.Is(prefix) && ++seen == nth) return c.seq;
        return -1;
    }

    std::string Trace() const {
        std::string s;
        for (const std::string& l : res.trace) s += l + "\n";
        return s;
    }
};

inline void ExpectBoxes(const std::vector<trace::Box>& got, const std::vector<trace::Box>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].flags, want[i].flags) << "box " << i;
        EXPECT_EQ(got[i].answer, want[i].answer) << "box " << i;
        EXPECT_EQ(got[i].text, want[i].text) << "box " << i;
    }
}

}  // namespace test
