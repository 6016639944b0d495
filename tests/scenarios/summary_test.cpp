// SPDX-License-Identifier: MIT
// fwtool-sim --summary: what the sweeps read of a run made elsewhere (fwtool-sim.exe under Wine) must be
// what the run knew, or a sweep judges a run it has not seen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/bench.h"

namespace {

TEST(Summary, EveryDriveStateTheSweepsJudgeIsReadBack) {
    sim::BenchResult r;
    r.exitCodes = {1, 0};
    r.virtualMs = 61234;
    r.waitedMs = 4000;
    r.commands = 75;
    sim::BenchDriveState rw;
    rw.revision = "1.22";
    rw.date = "08/07/25";
    rw.normalValid = true;
    rw.powered = true;
    rw.bytesWritten = 0x200000;
    rw.commands = 70;
    rw.wireCommands = 72;
    sim::BenchDriveState rom;
    rom.readOnly = true;
    rom.kernel = true;
    rom.revision = "0000";
    r.drives = {rw, rom};

    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    ASSERT_TRUE(out);
    sim::WriteSummary(r, out);
    fclose(out);
    std::string written(text, len);
    free(text);

    sim::BenchResult back;
    ASSERT_TRUE(sim::ReadSummary(written, &back)) << written;
    EXPECT_EQ(back.exitCodes, r.exitCodes);
    EXPECT_EQ(back.virtualMs, r.virtualMs);
    EXPECT_EQ(back.commands, r.commands);
    ASSERT_EQ(back.drives.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const sim::BenchDriveState& a = r.drives[i];
        const sim::BenchDriveState& b = back.drives[i];
        EXPECT_EQ(b.readOnly, a.readOnly) << i;
        EXPECT_EQ(b.kernel, a.kernel) << i;
        EXPECT_EQ(b.revision, a.revision) << i;
        EXPECT_EQ(b.date, a.date) << i << " (a rewritable drive's success needs its date)";
        EXPECT_EQ(b.normalValid, a.normalValid) << i;
        EXPECT_EQ(b.bytesWritten, a.bytesWritten) << i;
        EXPECT_EQ(b.wireCommands, a.wireCommands) << i;
    }
}

}  // namespace
