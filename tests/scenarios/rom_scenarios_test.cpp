// SPDX-License-Identifier: MIT
// End-to-end runs of the read-only-drive update: the whole program on emulated DVD-ROM drives, judged by
// the console text, the boxes, the commands that reached the drive and what the drive's ROM holds
// afterwards. The drive checks every block, the host tag and the patch key with its own code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "emu/clock.h"
#include "emu/rom_drive.h"
#include "sim/bench.h"
#include "support/bench_scenario.h"
#include "support/temp_folder.h"
#include "support/texts.h"
#include "support/trace_reader.h"

namespace {

using namespace test::text;
using test::ExpectBoxes;

namespace fs = std::filesystem;

// ---- Texts the operator sees ------------------------------------------------------------------------


const std::string kKrm610 = "KALMORE DVD-ROM KRM-610 ";

// The revision lines of a read-only drive: the date as "%.8s" before the update (bytes 39 and 42 are '/'),
// as "%.10s" after it (the product is no DVD-RW).
std::string Current(const std::string& rev, const std::string& date, const std::string& ident = kKrm610) {
    return "\nCurrent Revision>> " + ident + " " + rev + "  " + date;
}
std::string NewRev(const std::string& rev, const std::string& date10) {
    return "\nNew Revision    >> " + kKrm610 + " " + rev + "  " + date10;
}

// The family's CPU text, zero-filled to its 16-byte field.
std::string CpuField(const std::string& text) {
    std::string s = text;
    s.resize(16, '\0');
    return s;
}

// ---- Reading the trace ------------------------------------------------------------------------------

using namespace test::trace;  // Command, Box, CommandsOf, BoxesOf, Only ...

Box ExpectBox(int flags, const std::string& text) { return {flags, 1, Escaped(text)}; }

// Every WRITE BUFFER changes the drive: update mode, a block, the update command.
bool HasWriteCommand(const std::vector<Command>& cmds) { return !Only(cmds, "3b").empty(); }

// ROM read-backs of whole 8000h blocks (the compares), as opposed to the identification reads.
std::vector<Command> CompareReads(const std::vector<Command>& cmds) {
    std::vector<Command> out;
    for (const Command& c : Only(cmds, "3c0180"))
        if (c.len == 0x8000) out.push_back(c);
    return out;
}
std::vector<std::string> IdentReads(const std::vector<Command>& cmds) {
    std::vector<std::string> out;
    for (const Command& c : Only(cmds, "3c0180"))
        if (c.len != 0x8000) out.push_back(c.cdb);
    return out;
}

std::vector<uint32_t> Offsets(const std::vector<Command>& cmds) {
    std::vector<uint32_t> out;
    for (const Command& c : cmds) out.push_back(c.Offset());
    return out;
}

// Commands numbered below seq, and from seq on (the numbers go on from one run to the next).
std::vector<Command> Before(const std::vector<Command>& cmds, int seq) {
    std::vector<Command> out;
    for (const Command& c : cmds)
        if (c.seq < seq) out.push_back(c);
    return out;
}
std::vector<Command> From(const std::vector<Command>& cmds, int seq) {
    std::vector<Command> out;
    for (const Command& c : cmds)
        if (c.seq >= seq) out.push_back(c);
    return out;
}

// Lines after the first one that starts with marker (nothing when there is none).
std::vector<std::string> LinesAfter(const std::vector<std::string>& trace, const std::string& marker) {
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].rfind(marker, 0) == 0)
            return {std::next(trace.begin(), static_cast<std::ptrdiff_t>(i) + 1), trace.end()};
    return {};
}

const std::string kRead1000 = "3c018000100000004000";
const std::string kRead1C000 = "3c018001c00000004000";
const std::string kRead1F000 = "3c018001f00000002000";

// ---- Fixture ----------------------------------------------------------------------------------------

class RomScenarioBase : public test::BenchScenario {
protected:
    RomScenarioBase() {
        opt.drives = {sim::BenchDrive::ReadOnly()};
    }

    emu::RomDriveConfig& Drive() { return opt.drives[0].rom; }

    // The same model-code row for the drive, the file's image and the entry.
    void UseRow(int model) {
        const bool tag16 = model == 8;
        Drive().modelRow = model;
        Drive().tagAt16 = tag16;
        opt.romImage.modelRow = model;
        opt.romImage.tagAt16 = tag16;
        opt.romEntry.model = model;
    }

    // The same, counted as the drive's fault plan counts: commands that reached its connector, discovery
    // probes that no trace line shows included, other IDE positions left out.
    int WireSeqOf(const std::string& prefix, int nth = 1) {
        sim::BenchResult dry;
        if (!sim::RunBench(opt, &dry) || dry.drives.empty()) return -1;
        std::vector<Command> own;
        for (const Command& c : CommandsOf(dry.trace))
            if (c.dev == 0) own.push_back(c);
        const int unseen = static_cast<int>(dry.drives[0].wireCommands) - static_cast<int>(own.size());
        int seen = 0;
        for (size_t i = 0; i < own.size(); ++i)
            if (own[i].Is(prefix) && ++seen == nth) return std::max(0, unseen) + static_cast<int>(i) + 1;
        return -1;
    }
};

using RomScenario = RomScenarioBase;

// ---- Whole updates --------------------------------------------------------------------------------------

TEST_F(RomScenario, UpdatesOnThePassThrough) {
    Run();
    EXPECT_EQ(Exit(), 0);
    EXPECT_EQ(res.console,
              kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + Countdown(21) + kNew108 + kMsg12 + kMsg35);
    ExpectBoxes(Boxes(), {ExpectBox(17, kMsg35)});

    // The command road, in order, with the time-out each command carried.
    const std::string inq = "C dev=0 cdb=120000006000 dir=1 len=96 to=5000 rc=0";
    auto read = [](uint32_t off) {
        char b[80];
        snprintf(b, sizeof b, "C dev=0 cdb=3c0180%06x00800000 dir=1 len=32768 to=5000 rc=0", off);
        return std::string(b);
    };
    auto block = [](uint32_t off, uint32_t len) {
        char b[80];
        snprintf(b, sizeof b, "C dev=0 cdb=3b01ff%06x00%04x00 dir=2 len=%u to=1000 rc=0", off, len, len);
        return std::string(b);
    };
    const std::string updateMode = "C dev=0 cdb=3b013000000000000000 dir=0 len=0 to=1000 rc=0";
    std::vector<std::string> want = {inq,
                                     "C dev=0 cdb=" + kRead1000 + " dir=1 len=64 to=5000 rc=0",
                                     inq,
                                     read(0),
                                     read(0x8000),
                                     read(0x10000),
                                     read(0x18000),
                                     updateMode,
                                     "C dev=0 cdb=1b0000000000 dir=0 len=0 to=0 rc=0",
                                     updateMode,
                                     block(0, 0x8000),
                                     block(0x8000, 0x8000),
                                     block(0x10000, 0x8000),
                                     block(0x18000, 0x8000),
                                     block(0x20000, 0x1010),
                                     "C dev=0 cdb=3b014200000000000000 dir=0 len=0 to=30000 rc=0"};
    for (int i = 0; i < 22; ++i) want.push_back("W 1000");
    for (const std::string& l : {std::string("W 2000"), read(0), read(0x8000), read(0x10000), read(0x18000), inq,
                                 std::string("W 2000"), "B 17 1 " + Escaped(kMsg35)})
        want.push_back(l);
    EXPECT_EQ(WithoutSequence(res.trace), want);

    ASSERT_EQ(res.drives.size(), 1u);
    EXPECT_TRUE(After().readOnly);
    EXPECT_FALSE(After().kernel);
    EXPECT_EQ(After().revision, "1.08");
    EXPECT_TRUE(After().normalValid);
    EXPECT_EQ(After().bytesWritten, 4u * 0x8000u + 0x1010u);
}

TEST_F(RomScenario, UpdatesOnTheAspiRules) {
    opt.via = sim::Via::kAspi;
    Run();
    EXPECT_EQ(Exit(), 0);
    // The update command comes back at once: 30 s of countdown, while the drive re-flashes behind it.
    EXPECT_EQ(res.console,
              kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + Countdown(29) + kNew108 + kMsg12 + kMsg35);
    ExpectBoxes(Boxes(), {ExpectBox(17, kMsg35)});
    std::vector<Command> update = Only(cmds, "3b0142");
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0].to, 0);
    EXPECT_EQ(update[0].rc, 0);
    // The countdown sends nothing; then the settling wait and the read-back of the new ROM.
    std::vector<std::string> after = LinesAfter(res.trace, "C " + std::to_string(update[0].seq) + " ");
    ASSERT_GE(after.size(), 32u);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 30), std::vector<std::string>(30, "W 1000"));
    EXPECT_EQ(after[30], "W 2000");
    EXPECT_EQ(Offsets(CompareReads(CommandsOf(after))), (std::vector<uint32_t>{0, 0x8000, 0x10000, 0x18000}));
    EXPECT_EQ(After().revision, "1.08");
    EXPECT_TRUE(After().normalValid);
    EXPECT_FALSE(After().kernel);
}

// ---- Every model-code row, on both interfaces ------------------------------------------------------------

struct RowCase {
    const char* name;
    int model;
    std::vector<std::string> identReads;
};

class RomScenarioRow : public RomScenarioBase,
                       public ::testing::WithParamInterface<std::tuple<RowCase, sim::Via>> {};

TEST_P(RomScenarioRow, UpdatesTheDrive) {
    const RowCase& row = std::get<0>(GetParam());
    opt.via = std::get<1>(GetParam());
    const bool aspi = opt.via == sim::Via::kAspi;
    const bool coded = row.model == 9 || row.model == 11;
    UseRow(row.model);
    Run();
    EXPECT_EQ(Exit(), 0);
    // Models 9 and 11 allow the pass-through 10 s for the re-flash (8 s here), every other model 30 s;
    // ASPI counts 30 s whatever the model.
    const std::string countdown = aspi ? Countdown(29) : coded ? Countdown(1) : Countdown(21);
    EXPECT_EQ(res.console,
              kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + countdown + kNew108 + kMsg12 + kMsg35);
    EXPECT_EQ(IdentReads(cmds), row.identReads);
    // Only models 0 to 7 read the ROM back, before and after.
    EXPECT_EQ(CompareReads(cmds).size(), row.model <= 7 ? 8u : 0u);
    std::vector<Command> update = Only(cmds, "3b0142");
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0].to, coded ? 10000 : aspi ? 0 : 30000);
    EXPECT_EQ(Offsets(Only(cmds, "3b01ff")), (std::vector<uint32_t>{0, 0x8000, 0x10000, 0x18000, 0x20000}));
    EXPECT_EQ(After().revision, "1.08");
    EXPECT_TRUE(After().normalValid);
    EXPECT_FALSE(After().kernel);
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomScenarioRow,
    ::testing::Combine(::testing::Values(RowCase{"Model0", 0, {kRead1000}}, RowCase{"Model5", 5, {kRead1000}},
                                         RowCase{"Model8", 8, {kRead1000}},
                                         RowCase{"Model9", 9, {kRead1000, kRead1C000, kRead1F000}},
                                         RowCase{"Model10", 10, {kRead1000, kRead1C000}},
                                         RowCase{"Model11", 11, {kRead1000, kRead1C000, kRead1F000}}),
                       ::testing::Values(sim::Via::kDirect, sim::Via::kAspi)),
    [](const ::testing::TestParamInfo<std::tuple<RowCase, sim::Via>>& i) {
        return std::string(std::get<0>(i.param).name) +
               (std::get<1>(i.param) == sim::Via::kAspi ? "Aspi" : "PassThrough");
    });

// ---- Drives that are left alone before anything is written ----------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(sim::BenchOptions&)> setup;
    std::string tail;  // console text after the banner and message 34
    std::vector<Box> boxes;
    int exitCode;
    size_t compareReads;
    std::string hexText;  // written as the firmware file in place of the generated one, when set
};

class RomScenarioRefusal : public RomScenarioBase, public ::testing::WithParamInterface<RefusalCase> {
protected:
    std::optional<test::TempFolder> folder;  // only for a firmware file of the case's own
};

TEST_P(RomScenarioRefusal, NothingIsWritten) {
    const RefusalCase& c = GetParam();
    c.setup(opt);
    if (!c.hexText.empty()) {
        const fs::path& dir = folder.emplace("fwromsc").Path();
        opt.imagesDir = dir.string();
        opt.makeImages = false;
        std::ofstream(dir / opt.romEntry.file, std::ios::binary) << c.hexText;
    }
    const std::string startRev = Drive().revision;
    Run();
    EXPECT_EQ(Exit(), c.exitCode);
    EXPECT_EQ(res.console, kBanner + kMsg34 + c.tail);
    ExpectBoxes(Boxes(), c.boxes);
    EXPECT_FALSE(HasWriteCommand(cmds)) << Trace();
    EXPECT_EQ(CompareReads(cmds).size(), c.compareReads);
    EXPECT_FALSE(After().kernel);
    EXPECT_EQ(After().revision, startRev);
    EXPECT_TRUE(After().normalValid);
    EXPECT_EQ(After().bytesWritten, 0u);
}

std::vector<RefusalCase> Refusals() {
    using O = sim::BenchOptions;
    const Box b36 = ExpectBox(18, kMsg36);
    const std::string loaded = kMsg17 + kCurrent105;
    return {
        {"CurrentByVersion", [](O& o) { o.drives[0].rom.revision = "1.08"; },
         kMsg17 + Current("1.08", "07/03/15") + kMsg4, {}, 0, 0, ""},
        // The file holds the very build the drive runs, whatever the entry calls it.
        {"CurrentByRomCompare",
         [](O& o) {
             o.romImage.revision = "1.05";
             o.romImage.dateText = "07/03/15";
         },
         loaded + kMsg4, {ExpectBox(17, kMsg4)}, 0, 4, ""},
        // A rewritable drive's identity that the definition accepts for any entry.
        {"RewritableIdentity", [](O& o) { o.drives[0].rom.product = "DVD-RW  KRW-340S"; },
         kMsg17 + Current("1.05", "07/03/15", "KALMORE DVD-RW  KRW-340S") + kMsg49 + kMsg36, {b36}, 1, 0, ""},
        // A drive or file that does not fit the entry stops the whole run.
        {"DriveModelNotTheEntrys", [](O& o) { o.drives[0].rom.romModel = "KALMORE KRM-620 "; },
         loaded + kMsg64 + kMsg36, {b36}, 1, 0, ""},
        {"DriveCpuNotTheEntrys", [](O& o) { o.drives[0].rom.romCpu = CpuField("KLM-CPU3"); }, loaded + kMsg65 + kMsg36,
         {b36}, 1, 0, ""},
        {"FileForAnotherModel", [](O& o) { o.romImage.model = "KALMORE KRM-620 "; }, loaded + kMsg64 + kMsg36, {b36},
         1, 0, ""},
        {"FileForAnotherCpu", [](O& o) { o.romImage.cpu = CpuField("KLM-CPU3"); }, loaded + kMsg40 + kMsg36, {b36}, 1,
         0, ""},
        {"FileOfAnotherRow", [](O& o) { o.romImage.modelRow = 10; }, loaded + kMsg64 + kMsg36, {b36}, 1, 0, ""},
        {"InquiryFails",
         [](O& o) {
             o.drives[0].faults.failAt = 1;
             o.drives[0].faults.failSense = {0x04, 0x44, 0x00};
         },
         kMsg9, {ExpectBox(16, kMsg9)}, 0, 0, ""},
        {"IdentificationReadFails",
         [](O& o) {
             o.drives[0].faults.failAt = 2;
             o.drives[0].faults.failSense = {0x04, 0x44, 0x00};
         },
         "\r\nError Code : 044400" + kMsg0, {ExpectBox(16, kMsg0)}, 0, 0, ""},
        {"RomNotRecognised",
         [](O& o) {
             o.drives[0].rom.modelRow = 9;
             o.drives[0].rom.romCodeModel = "KALMORE-DVDROMXX";
         },
         "\r\nError Code : 000000" + kMsg0, {ExpectBox(16, kMsg0)}, 0, 0, ""},
        {"HexFileMissing", [](O& o) { o.makeImages = false; }, kNotFound + kMsg20 + kMsg36, {b36}, 1, 0, ""},
        {"HexFileWithoutStartCharacter", [](O&) {}, kMsg16 + kMsg20 + kMsg36, {b36}, 1, 0,
         ":0100000000FF\r\n;0100010000FE\r\n"},
        {"HexFileNotHexadecimal", [](O&) {}, "\r\nHEX record error at line 3: not a hexadecimal digit." + kMsg20 + kMsg36,
         {b36}, 1, 0, ":020000020000FC\r\n:0100000000FF\r\n:0100010G00FE\r\n"},
        {"PatchFileMissing",
         [](O& o) {
             o.drives[0].rom.revision = "1.06";
             o.drives[0].rom.romSize = o.romEntry.size = o.romImage.size = 0x20000;  // the image the patch follows
             o.makePatch = false;
         },
         kMsg17 + Current("1.06", "07/03/15") + kNotFound + kMsg21 + kMsg36, {b36}, 1, 0, ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Rom, RomScenarioRefusal, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// ---- The read-back after the re-flash -----------------------------------------------------------------------

struct FlawCase {
    const char* name;
    uint32_t flawAt;
    bool verifyError;
};

class RomScenarioVerify : public RomScenarioBase, public ::testing::WithParamInterface<FlawCase> {};

// A weak cell flips a bit at every re-flash; only a flaw inside the compared 20000h shows.
TEST_P(RomScenarioVerify, FlawInTheNewRom) {
    const FlawCase& c = GetParam();
    Drive().flawAt = c.flawAt;
    Run();
    EXPECT_EQ(Exit(), 0);
    const std::string head = kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + Countdown(21);
    if (c.verifyError) {
        // The drive is left alone: not counted as updated, so no closing message and no settling wait.
        EXPECT_EQ(res.console, head + kMsg25);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(res.trace.back().rfind("C ", 0), 0u) << Trace();
        EXPECT_EQ(Only(cmds, "12").size(), 3u) << "the revision is asked once, and not shown";
    } else {
        EXPECT_EQ(res.console, head + kNew108 + kMsg12 + kMsg35);
    }
    EXPECT_EQ(Offsets(CompareReads(cmds)), (std::vector<uint32_t>{0, 0x8000, 0x10000, 0x18000, 0, 0x8000, 0x10000,
                                                                  0x18000}));
    EXPECT_EQ(After().revision, "1.08");
}

INSTANTIATE_TEST_SUITE_P(Rom, RomScenarioVerify,
                         ::testing::Values(FlawCase{"InTheFirstBlock", 0x5000, true},
                                           FlawCase{"InTheLastComparedBlock", 0x1A000, true},
                                           FlawCase{"PastTheComparedLength", 0x20800, false}),
                         [](const ::testing::TestParamInfo<FlawCase>& i) { return std::string(i.param.name); });

// ---- How long the re-flash takes ----------------------------------------------------------------------------

struct ReflashCase {
    const char* name;
    sim::Via via;
    uint32_t reflashMs;
    std::string tail;  // console text after message 61
    int exitCode;
    const char* revision;  // what the drive reports afterwards
};

class RomScenarioReflash : public RomScenarioBase, public ::testing::WithParamInterface<ReflashCase> {};

TEST_P(RomScenarioReflash, CountdownFollowsTheDrive) {
    const ReflashCase& c = GetParam();
    opt.via = c.via;
    Drive().reflashMs = c.reflashMs;
    Run();
    EXPECT_EQ(Exit(), c.exitCode);
    EXPECT_EQ(res.console, kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + c.tail);
    EXPECT_EQ(After().revision, c.revision);
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomScenarioReflash,
    ::testing::Values(
        // The update command comes back after the whole limit: one sleep, and a negative count.
        ReflashCase{"PassThroughTakingTheWholeLimit", sim::Via::kDirect, 30000,
                    Countdown(-1, -1) + kNew108 + kMsg12 + kMsg35, 0, "1.08"},
        // The pass-through gives up after 30 s: the update command failed, and the run stops.
        ReflashCase{"PassThroughBeyondTheLimit", sim::Via::kDirect, 45000, kMsg24 + kMsg36, 1, "1.05"},
        // ASPI: the read-back after the countdown waits for the last seconds of the re-flash.
        ReflashCase{"AspiReadBackWaitsForTheDrive", sim::Via::kAspi, 36000, Countdown(29) + kNew108 + kMsg12 + kMsg35,
                    0, "1.08"},
        // ASPI: the drive is still writing when the read-back gives up.
        ReflashCase{"AspiStillWritingAtTheReadBack", sim::Via::kAspi, 45000, Countdown(29) + kMsg25, 0, "1.05"}),
    [](const ::testing::TestParamInfo<ReflashCase>& i) { return std::string(i.param.name); });

// ---- A refused block ---------------------------------------------------------------------------------------

TEST_F(RomScenario, RefusedBlockShowsItsSenseAndStopsTheRun) {
    Faults().failAt = SeqOf("3b01ff", 3);
    ASSERT_GT(Faults().failAt, 0);
    Faults().failSense = {0x85, 0x24, 0x00};
    Run();
    EXPECT_EQ(Exit(), 1);
    EXPECT_EQ(res.console,
              kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + "\nSense Code : 85-24-00" + kMsg23 + kMsg36);
    ExpectBoxes(Boxes(), {ExpectBox(18, kMsg36)});
    std::vector<Command> blocks = Only(cmds, "3b01ff");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].Offset(), 0x10000u);
    EXPECT_EQ(blocks[2].sense, "852400");
    EXPECT_TRUE(Only(cmds, "3b0142").empty());
    // The drive waits in update mode with its old firmware intact.
    EXPECT_TRUE(After().kernel);
    EXPECT_TRUE(After().normalValid);
    EXPECT_EQ(After().revision, "1.05");
}

// ---- The KRM-610 at 1.06 and its patch ----------------------------------------------------------------------

TEST_F(RomScenario, PatchedRevisionIsUpdatedWithG6Patch) {
    Drive().revision = "1.06";
    Drive().romSize = 0x20000;
    opt.romEntry.size = 0x20000;
    opt.romImage.size = 0x20000;
    Run();
    EXPECT_EQ(Exit(), 0);
    EXPECT_EQ(res.console, kBanner + kMsg34 + kMsg17 + Current("1.06", "07/03/15") + kMsg19 + kMsg17 + kMsg61 +
                               Countdown(21) + kNew108 + kMsg12 + kMsg35);
    // The final block ends at 20010h: the host tag, then the patch key the drive asks for.
    EXPECT_EQ(Offsets(Only(cmds, "3b01ff")), (std::vector<uint32_t>{0, 0x8000, 0x10000, 0x18000, 0x1F000}));
    std::vector<Command> update = Only(cmds, "3b0142");
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0].rc, 0);
    EXPECT_EQ(After().revision, "1.08");
    EXPECT_TRUE(After().normalValid);
}

// The KRM-610 at 1.06 with an entry that cannot bring the patch along: an image that reaches into the patch
// block (the second load of the firmware file replaces it), one that ends before it (the transfer carries
// none of it), or the real-mode rules (no patch file at all). Without the patch the drive would turn the
// re-flash down and stay in its update mode; it is left alone before anything is written, on every way in.
TEST_F(RomScenario, PatchDriveThatWouldNotGetThePatchIsLeftAlone) {
    struct Case {
        sim::Via via;
        uint32_t size;
    };
    const Case kCases[] = {
        {sim::Via::kDirect, 0x21000}, {sim::Via::kAspi, 0x21000}, {sim::Via::kSg, 0x21000},
        {sim::Via::kDirect, 0x19000}, {sim::Via::kDirect, 0x20010}, {sim::Via::kIde, 0x21000},
        {sim::Via::kIde, 0x20000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "via " << static_cast<int>(c.via) << ", size " << std::hex << c.size);
        opt = sim::BenchOptions{};
        opt.console = nullptr;
        opt.boxes = nullptr;
        opt.drives = {sim::BenchDrive::ReadOnly()};
        opt.via = c.via;
        Drive().revision = "1.06";
        Drive().needsPatch = true;
        opt.romEntry.size = c.size;
        opt.romImage.size = c.size;
        // The ROM the drive holds before the run, from a drive of the same make.
        emu::VirtualClock clock;
        const std::vector<uint8_t> factoryRom = emu::ReadOnlyDrive(clock, Drive()).RomBytes();
        Run();
        EXPECT_EQ(Exit(), 1);
        EXPECT_NE(res.console.find("Current Firmware is not supported by this program."), std::string::npos)
            << res.console;
        EXPECT_EQ(res.console.find(kMsg19), std::string::npos) << res.console;
        EXPECT_FALSE(HasWriteCommand(cmds)) << Trace();
        EXPECT_FALSE(After().kernel) << "left in update mode";
        EXPECT_TRUE(After().normalValid);
        EXPECT_EQ(After().revision, "1.06");
        EXPECT_EQ(After().bytesWritten, 0u);
        EXPECT_TRUE(After().rom == factoryRom) << "the ROM changed";
    }
}

// ---- Power loss ----------------------------------------------------------------------------------------------

// On ASPI the power fails while the drive is still writing its ROM (the read-back after the countdown
// is the first command it sees); the next run finds the drive in update mode and finishes.
TEST_F(RomScenario, PowerLossDuringTheReflashIsFinishedByTheNextRun) {
    opt.via = sim::Via::kAspi;
    Drive().reflashMs = 36000;
    Faults().powerLossAt = SeqOf("3c018000000000800000", 2);
    ASSERT_GT(Faults().powerLossAt, 0);
    opt.runs = 2;
    Run();
    EXPECT_EQ(res.exitCodes, (std::vector<int>{0, 0}));
    const size_t second = res.console.find(kBanner, 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(res.console.substr(0, second),
              kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + Countdown(29) + kMsg25);
    // The boot code answers while the ROM holds no valid firmware.
    EXPECT_EQ(res.console.substr(second), kBanner + kMsg34 + kMsg17 + Current("0000", "00/00/00") + kMsg17 + kMsg61 +
                                              Countdown(29) + kNew108 + kMsg12 + kMsg35);

    const int lost = Faults().powerLossAt;
    std::vector<Command> run1 = Before(cmds, lost + 1);
    ASSERT_FALSE(run1.empty());
    EXPECT_EQ(run1.back().rc, -2) << "the drive is gone";
    std::vector<Command> run2 = From(cmds, lost + 1);
    EXPECT_EQ(IdentReads(run2), (std::vector<std::string>{kRead1000}));
    EXPECT_EQ(Offsets(Only(run2, "3b01ff")), (std::vector<uint32_t>{0, 0x8000, 0x10000, 0x18000, 0x20000}));
    ExpectBoxes(Boxes(), {ExpectBox(17, kMsg35)});
    EXPECT_FALSE(After().kernel);
    EXPECT_TRUE(After().normalValid);
    EXPECT_EQ(After().revision, "1.08");
}

// Power fails as the drive starts its re-flash: the ROM is erased, identification blocks and all, so the
// next run cannot identify the drive and sends it nothing that writes.
TEST_F(RomScenario, PowerLossAtTheUpdateCommandLeavesADriveNoRunCanIdentify) {
    Faults().powerLossAt = SeqOf("3b0142");
    ASSERT_GT(Faults().powerLossAt, 0);
    opt.runs = 2;
    Run();
    EXPECT_EQ(res.exitCodes, (std::vector<int>{0, 0}));
    const size_t second = res.console.find(kBanner, 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(res.console.substr(0, second), kBanner + kMsg34 + kMsg17 + kCurrent105 + kMsg17 + kMsg61 + kMsg24);
    EXPECT_EQ(res.console.substr(second), kBanner + kMsg34 + "\r\nError Code : 000000" + kMsg0);
    std::vector<Command> run2 = From(cmds, Faults().powerLossAt + 1);
    EXPECT_EQ(IdentReads(run2), (std::vector<std::string>{kRead1000, kRead1C000, kRead1F000}));
    EXPECT_FALSE(HasWriteCommand(run2));
    ExpectBoxes(Boxes(), {ExpectBox(16, kMsg0)});
    EXPECT_TRUE(After().kernel);
    EXPECT_FALSE(After().normalValid);
    EXPECT_EQ(After().revision, "0000");
}

// ---- A re-flash that did not take ---------------------------------------------------------------------------

// The real-mode rules' texts from message 61 on.
const std::string kNew105 = NewRev("1.05", "07/03/15  ");

struct LateFaultCase {
    const char* name;
    const char* fault;  // --fault
    int model;
    sim::Via via;
    std::string tail;  // console text from message 61 on
    int exitCode;
    const char* revision;  // what the drive reports afterwards
    bool romValid;
};

void PrintTo(const LateFaultCase& c, std::ostream* os) { *os << c.name; }

class RomScenarioLateFault : public RomScenarioBase, public ::testing::WithParamInterface<LateFaultCase> {};

// The drive accepts the update command and then fails the re-flash, or answers every block GOOD without
// taking it and comes back with its old firmware. Neither is ever reported as "Success": on ASPI the
// error completion is a failed update like a refused start; without the ROM compare (models 8 to 11) the
// revision the drive reports must be the file's.
TEST_P(RomScenarioLateFault, IsNeverASuccess) {
    const LateFaultCase& c = GetParam();
    UseRow(c.model);
    opt.via = c.via;
    std::string why;
    ASSERT_TRUE(sim::ParseBenchArgs({"--fault", c.fault}, &opt, &why)) << why;
    Run();
    EXPECT_EQ(Exit(), c.exitCode);
    const std::string& out = res.console;
    const std::string head = c.via == sim::Via::kIde ? kRomMsg61RealMode : kMsg61;
    const size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at), head + c.tail);
    EXPECT_EQ(out.find("Success"), std::string::npos);
    EXPECT_EQ(After().revision, c.revision);
    EXPECT_EQ(After().normalValid, c.romValid);
    EXPECT_EQ(After().kernel, !c.romValid) << "a drive without firmware waits in update mode";
    // The blocks went out in full either way.
    EXPECT_EQ(Offsets(Only(cmds, "3b01ff")), (std::vector<uint32_t>{0, 0x8000, 0x10000, 0x18000, 0x20000}));
}

std::vector<LateFaultCase> LateFaults() {
    using V = sim::Via;
    std::vector<LateFaultCase> rows;
    for (int model : {0, 8}) {
        const bool m0 = model == 0;
        // The pass-through waits for the update command: its error is a refused start (the drive only).
        rows.push_back({m0 ? "UpdateFailsPassThroughModel0" : "UpdateFailsPassThroughModel8", "update-fails", model,
                        V::kDirect, kMsg24, 0, "0000", false});
        // ASPI collects the completion during the countdown: a failed update, the run stops.
        rows.push_back({m0 ? "UpdateFailsAspiModel0" : "UpdateFailsAspiModel8", "update-fails", model, V::kAspi,
                        Countdown(29) + kMsg24 + kMsg36, 1, "0000", false});
        rows.push_back({m0 ? "UpdateFailsRealModeModel0" : "UpdateFailsRealModeModel8", "update-fails", model, V::kIde,
                        "\nFailed to update FW.", 1, "0000", false});
        // Models 0 to 7 find the old ROM in the compare; models 8 to 11 by the revision.
        const std::string seen = m0 ? "" : kNew105;
        rows.push_back({m0 ? "BlocksNotTakenPassThroughModel0" : "BlocksNotTakenPassThroughModel8", "blocks-not-taken",
                        model, V::kDirect, Countdown(21) + seen + kMsg25, 0, "1.05", true});
        rows.push_back({m0 ? "BlocksNotTakenAspiModel0" : "BlocksNotTakenAspiModel8", "blocks-not-taken", model,
                        V::kAspi, Countdown(29) + seen + kMsg25, 0, "1.05", true});
        rows.push_back({m0 ? "BlocksNotTakenRealModeModel0" : "BlocksNotTakenRealModeModel8", "blocks-not-taken", model,
                        V::kIde,
                        (m0 ? std::string() : "\nNew Revision    >> KALMORE DVD-ROM KRM-610  1.05  07/03/15  ") +
                            "\nVerify error occured.",
                        m0 ? 0 : 1, "1.05", true});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rom, RomScenarioLateFault, ::testing::ValuesIn(LateFaults()),
                         [](const ::testing::TestParamInfo<LateFaultCase>& i) { return std::string(i.param.name); });

// ---- A re-flash that the drive answers NOT READY while it writes its ROM ---------------------------------

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct NotReadyCase {
    const char* name;
    sim::Via via;
    uint32_t writingMs;  // the drive answers the update command at once and writes this long
    bool updated;        // the run waits for it; otherwise it gives up after 180 s in all
};

class RomScenarioNotReady : public RomScenarioBase, public ::testing::WithParamInterface<NotReadyCase> {};

// After the re-flash command a drive answers NOT READY, IN PROCESS OF BECOMING READY while it writes: the
// verify asks again once a second, the countdown line counting on, up to 180 s from the re-flash command.
TEST_P(RomScenarioNotReady, IsWaitedForUpToItsBound) {
    const NotReadyCase& c = GetParam();
    opt.via = c.via;
    Drive().reflashNotReadyMs = c.writingMs;
    Run();
    const std::string& out = res.console;
    const bool realMode = c.via == sim::Via::kIde;
    EXPECT_EQ(out.find("Success") != std::string::npos, c.updated) << out;
    EXPECT_EQ(out.find(realMode ? "\nVerify error occured." : kMsg25) != std::string::npos, !c.updated) << out;
    // Judged by the drive: updated, or the run ended while it was still writing, its ROM not yet the new one.
    EXPECT_EQ(After().revision, c.updated ? "1.08" : "1.05");
    if (!realMode) {
        // One line a second: the 30 of the countdown, and on below zero while the drive writes, never
        // past the bound of 180 s.
        const size_t lines = Count(out, "\rRemaining time is ");
        EXPECT_GE(lines, static_cast<size_t>(std::min<uint32_t>(c.writingMs, 180000) / 1000) - 3) << out;
        EXPECT_LE(lines, 180u) << out;
        EXPECT_EQ(out.find("Remaining time is -151sec"), std::string::npos) << out;
    }
}

std::vector<NotReadyCase> NotReadyCases() {
    std::vector<NotReadyCase> v;
    for (sim::Via via : {sim::Via::kDirect, sim::Via::kAspi, sim::Via::kIde}) {
        v.push_back({via == sim::Via::kDirect ? "PassThrough50s" : via == sim::Via::kAspi ? "Aspi50s" : "RealMode50s",
                     via, 50000, true});
        v.push_back({via == sim::Via::kDirect ? "PassThrough150s" : via == sim::Via::kAspi ? "Aspi150s" : "RealMode150s",
                     via, 150000, true});
        v.push_back({via == sim::Via::kDirect ? "PassThrough200s" : via == sim::Via::kAspi ? "Aspi200s" : "RealMode200s",
                     via, 200000, false});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Rom, RomScenarioNotReady, ::testing::ValuesIn(NotReadyCases()),
                         [](const ::testing::TestParamInfo<NotReadyCase>& i) { return std::string(i.param.name); });

// ---- Reads answered GOOD with half their data -------------------------------------------------------------

struct ShortReadCase {
    const char* name;
    const char* cdb;  // the read answered short: the nth command starting with these bytes
    int nth;
    bool anyWrite;   // whether the run goes on to change the drive
    bool success;    // whether it ends in "Success"
    const char* revision;  // what the drive then reports
};

class RomScenarioShortRead : public RomScenarioBase,
                             public ::testing::WithParamInterface<std::tuple<ShortReadCase, sim::Via>> {};

// A read that returns less than it asked for is a failed read, whatever is left in the buffer: the
// identification is not read, a compare before the update counts as a difference, a verify read fails.
// INQUIRY data of 48 bytes is as good as any of 36 or more.
TEST_P(RomScenarioShortRead, IsAFailedRead) {
    const ShortReadCase& c = std::get<0>(GetParam());
    opt.via = std::get<1>(GetParam());
    Faults().failAt = WireSeqOf(c.cdb, c.nth);
    ASSERT_GT(Faults().failAt, 0);
    Faults().failShort = true;
    Run();
    EXPECT_EQ(HasWriteCommand(cmds), c.anyWrite) << Trace();
    EXPECT_EQ(res.console.find("Success") != std::string::npos, c.success) << res.console;
    EXPECT_EQ(res.console.find("already latest") != std::string::npos, false) << res.console;
    EXPECT_EQ(After().revision, c.revision);
}

const ShortReadCase kShortReads[] = {
    {"IdentificationBlock", "3c0180001000", 1, false, false, "1.05"},
    {"FirstCompare", "3c0180000000", 1, true, true, "1.08"},
    {"LastCompare", "3c0180018000", 1, true, true, "1.08"},
    {"Verify", "3c0180000000", 2, true, false, "1.08"},
    {"Inquiry", "12", 1, true, true, "1.08"},
};

std::vector<sim::Via> ShortReadVias() {
    std::vector<sim::Via> v = {sim::Via::kDirect, sim::Via::kAspi, sim::Via::kIde};
#ifdef FWTOOL_SG_TRANSPORT
    v.push_back(sim::Via::kSg);
#endif
    return v;
}

INSTANTIATE_TEST_SUITE_P(Rom, RomScenarioShortRead,
                         ::testing::Combine(::testing::ValuesIn(kShortReads), ::testing::ValuesIn(ShortReadVias())),
                         [](const ::testing::TestParamInfo<std::tuple<ShortReadCase, sim::Via>>& i) {
                             const sim::Via via = std::get<1>(i.param);
                             const char* w = via == sim::Via::kDirect ? "PassThrough"
                                             : via == sim::Via::kAspi ? "Aspi"
                                             : via == sim::Via::kIde  ? "RealMode"
                                                                      : "SgIo";
                             return std::string(std::get<0>(i.param).name) + w;
                         });

}  // namespace
