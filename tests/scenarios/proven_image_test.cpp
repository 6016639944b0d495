// SPDX-License-Identifier: MIT
// One image, proven once: the image must be for the drive, the bytes sent must be those that were checked,
// and "Success" must mean that the drive runs the image. Each case under the Win32 rules (direct) and under
// the real-mode rules (the register-level layer on an emulated PC).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "support/temp_folder.h"
#include "support/texts.h"
#include "support/trace_reader.h"

namespace {

using namespace test::text;
using test::trace::Command;
using test::trace::CommandsOf;
using test::trace::Only;
namespace fs = std::filesystem;

const std::string kKernelName = "A0814000.122";

// What each set of rules shows and ends with.
struct Outcome {
    std::string shows;  // a text the console must hold
    int exitCode;
    bool success;       // "Success to update the firmware." is printed
    int normalBlocks;   // normal-image blocks sent (WRITE BUFFER mode 7 to F0h)
    std::string driveDate;  // the date the drive reports at the end
};

struct ProvenCase {
    const char* name;
    std::function<void(sim::BenchOptions&)> setup;
    // Changes the files as the drive is switched into its kernel (after every check and question); null:
    // the files stay as they are.
    std::function<void(const fs::path& dir)> onKernelSwitch;
    Outcome win32, realMode;
};

struct Param {
    ProvenCase c;
    bool realMode;
};

void PrintTo(const Param& p, std::ostream* os) { *os << p.c.name << (p.realMode ? " real-mode" : " Win32"); }

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// One byte of a file changed in place.
void Flip(const fs::path& p, uint32_t at) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(at);
    char c = 0;
    f.get(c);
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x5A));
}

class ProvenImage : public ::testing::TestWithParam<Param> {
protected:
    test::TempFolder folder{"fwproven"};
    const fs::path& dir = folder.Path();
    sim::BenchOptions opt;
    sim::BenchResult res;
};

TEST_P(ProvenImage, EndsAsTheDriveStands) {
    const ProvenCase& c = GetParam().c;
    const bool realMode = GetParam().realMode;
    const Outcome& want = realMode ? c.realMode : c.win32;
    opt.imagesDir = dir.string();
    opt.console = nullptr;
    opt.boxes = nullptr;
    opt.answers[47] = 7;  // a drive that does not run the image is given up, not flashed again
    opt.via = realMode ? sim::Via::kIde : sim::Via::kDirect;
    c.setup(opt);
    bool changed = false;
    if (c.onKernelSwitch) {
        opt.onCommand = [&](const emu::Packet& p) {
            // WRITE BUFFER mode 4: the switch into kernel mode.
            if (!changed && p.cdb[0] == 0x3B && (p.cdb[1] & 0x1F) == 4) {
                changed = true;
                c.onKernelSwitch(dir);
            }
        };
    }
    ASSERT_TRUE(sim::RunBench(opt, &res)) << res.error;
    if (c.onKernelSwitch) {
        EXPECT_TRUE(changed) << "the drive was never switched into its kernel";
    }
    EXPECT_NE(res.console.find(want.shows), std::string::npos) << res.console;
    EXPECT_EQ(res.exitCodes.at(0), want.exitCode) << res.console;
    EXPECT_EQ(res.console.find(kMsg12) != std::string::npos, want.success) << res.console;
    std::vector<Command> cmds = CommandsOf(res.trace);
    EXPECT_EQ(Only(cmds, "3b07f0").size(), static_cast<size_t>(want.normalBlocks));
    // No drive is ever switched back to be flashed a second time.
    EXPECT_LE(Only(cmds, "3b05").size(), 1u);
    ASSERT_EQ(res.drives.size(), 1u);
    EXPECT_EQ(res.drives[0].date.substr(0, 8), want.driveDate);
    if (want.success) {
        EXPECT_FALSE(res.drives[0].kernel);
        // The last revision line is the drive's true answer.
        const std::string line = "\nNew Revision    >> KALMORE DVD-RW  KRW-340S " + res.drives[0].revision;
        size_t last = res.console.rfind("\nNew Revision");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(res.console.substr(last, line.size()), line);
    }
}

std::string Msg11Win32(const std::string& name) {
    return "\r\nFailed to load binary file.\r\n(File Name : " + name + ")";
}
std::string Msg11RealMode(const std::string& name) { return "\nFailed to load binary file.\n(File Name : " + name + ")"; }

const std::string kIllegalRealMode = "\nA0814001.122 is illegal normal file.";

std::vector<ProvenCase> Cases() {
    using O = sim::BenchOptions;
    const auto none = [](O&) {};
    return {
        // The drive already runs 1.22 with an older date and takes none of the blocks: it never runs the
        // image, so there is no "Success", and the operator's No to the retry ends it.
        {"AlreadyAt122OlderDateBlocksNotTaken",
         [](O& o) {
             o.drives[0].config.revision = "1.22";
             o.drives[0].config.dateText = "08/07/01";
             o.drives[0].faults.blocksNotTaken = true;
         },
         nullptr,
         {"\nNew Revision    >> KALMORE DVD-RW  KRW-340S 1.22  08/07/01", 1, false, 64, "08/07/01"},
         {"\nNew Revision    >> KALMORE DVD-RW  KRW-340S 1.22  08/07/01", 1, false, 64, "08/07/01"}},
        // Same hardware identification, another product: refused before any question or write.
        {"ImageForAnotherProduct", [](O& o) { o.image.ident = "KALMORE DVD-RW  KRW-340 "; }, nullptr,
         {kMsg40, 0, false, 0, "07/12/01"},
         {"\nA0814001.122 is not correct F/W file.", 0, false, 0, "07/12/01"}},
        {"DateMonth13", [](O& o) { o.image.date = "08/13/01"; }, nullptr, {kMsg40 + kMsg11, 1, false, 0, "07/12/01"},
         {kIllegalRealMode + "\nFailed to load binary normal file.", 1, false, 0, "07/12/01"}},
        {"ImageOverTheBuffer", [](O& o) { o.image.size = 0x800001; }, nullptr, {kMsg40 + kMsg11, 1, false, 0, "07/12/01"},
         {kIllegalRealMode + "\nFailed to load binary normal file.", 1, false, 0, "07/12/01"}},
        // A file of 4 GiB + 2 MiB that starts with a valid image (sparse): its size is not the entry's.
        {"Sparse4GiBPlus2MiB",
         [](O& o) {
             o.makeImages = false;
             const fs::path p = fs::path(o.imagesDir) / "A0814001.122";
             WriteFile(p, emu::MakeRwImage(o.image));
             fs::resize_file(p, (uint64_t{4} << 30) + 0x200000);
         },
         nullptr, {kMsg40 + kMsg11, 1, false, 0, "07/12/01"},
         {kIllegalRealMode + "\nFailed to load binary normal file.", 1, false, 0, "07/12/01"}},
        // A byte of the normal image changes after the checks. The Win32 rules hold the checked image and
        // send it; the real-mode rules read each block again, find the changed one and send nothing more.
        {"ByteChangedAfterTheChecks", none,
         [](const fs::path& d) { Flip(d / "A0814001.122", 0x123457); },
         {kNew122 + kMsg12, 0, true, 64, "08/07/25"},
         {Msg11RealMode("A0814001.122"), 1, false, 0x123457 / 0x8000, "07/12/01"}},
        // The file is swapped for another image after the Yes, where the Win32 rules read it again (after
        // the write-protect release): nothing of it is sent, under either rules.
        {"FileSwappedAfterTheYes",
         [](O& o) {
             o.customEntry = true;
             o.entry.model = 0x1005;
             o.entry.product = "DVD-RW  KRW-230 ";
             o.drives[0].config.product = "DVD-RW  KRW-230 ";
             o.drives[0].config.family = 0x1005;
             o.drives[0].config.revision = "1.22";
             o.drives[0].config.writeProtected = true;
             o.drives[0].config.reflashMs = 20000;
             o.image.ident = "KALMORE DVD-RW  KRW-230 ";
             o.image.ver = "1.30 ";
         },
         [](const fs::path& d) {
             emu::RwImageFields other;
             other.ident = "KALMORE DVD-RW  KRW-230 ";
             other.ver = "1.30 ";
             other.date = "08/07/26";
             WriteFile(d / "A0814001.122", emu::MakeRwImage(other));
         },
         {Msg11Win32("A0814001.122"), 1, false, 0, "07/12/01"},
         {Msg11RealMode("A0814001.122"), 1, false, 0, "07/12/01"}},
        // The drive reports its old revision for a few seconds after the switch back: asked again, it
        // reports the image; one transfer, one re-flash, and the message is true.
        {"OldRevisionForAFewSeconds", [](O& o) { o.drives[0].faults.staleIdentityMs = 5000; }, nullptr,
         {kNew122 + kMsg12, 0, true, 64, "08/07/25"},
         {kNew122 + kMsg12, 0, true, 64, "08/07/25"}},
        // ... and for longer than the 30 s the switch back is given: it is asked until the bound of 180 s,
        // and never sent the image a second time while it may still be coming back.
        {"OldRevisionFor40Seconds", [](O& o) { o.drives[0].faults.staleIdentityMs = 40000; }, nullptr,
         {kNew122 + kMsg12, 0, true, 64, "08/07/25"},
         {kNew122 + kMsg12, 0, true, 64, "08/07/25"}},
        {"OldRevisionFor150Seconds", [](O& o) { o.drives[0].faults.staleIdentityMs = 150000; }, nullptr,
         {kNew122 + kMsg12, 0, true, 64, "08/07/25"},
         {kNew122 + kMsg12, 0, true, 64, "08/07/25"}},
        // The re-flash takes the revision but the drive keeps its old date: not the image.
        {"NewRevisionOldDate", [](O& o) { o.drives[0].faults.keepsOldDate = true; }, nullptr,
         {"\nNew Revision    >> KALMORE DVD-RW  KRW-340S 1.22  07/12/01", 1, false, 64, "07/12/01"},
         {"\nNew Revision    >> KALMORE DVD-RW  KRW-340S 1.22  07/12/01", 1, false, 64, "07/12/01"}},
        // The kernel image changes after the checks: it is named by its own name, and nothing of the
        // normal image follows.
        {"KernelImageChanged",
         [](O& o) {
             o.customEntry = true;
             o.entry.upgType = 0;
         },
         [](const fs::path& d) { Flip(d / kKernelName, 0x9000); },
         {Msg11Win32(kKernelName), 1, false, 0, "07/12/01"},
         {Msg11RealMode(kKernelName), 1, false, 0, "07/12/01"}},
    };
}

std::vector<Param> Params() {
    std::vector<Param> out;
    for (const ProvenCase& c : Cases())
        for (bool realMode : {false, true}) out.push_back({c, realMode});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Proven, ProvenImage, ::testing::ValuesIn(Params()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(i.param.c.name) + (i.param.realMode ? "RealMode" : "Win32");
                         });

}  // namespace

namespace {

// A read-only drive that reports its old revision for a few seconds after its re-flash: asked again, it
// reports the file's; one re-flash, and the last revision line is the drive's true one. Model code 0
// (ROM compares) and 8 (none), under both rule sets.
struct RomLate {
    int model;
    bool realMode;
};

class ProvenRom : public ::testing::TestWithParam<RomLate> {};

TEST_P(ProvenRom, OldRevisionForAFewSecondsIsAskedAgain) {
    test::TempFolder folder{"fwprovenrom"};
    sim::BenchOptions opt;
    sim::BenchResult res;
    opt.imagesDir = folder.Path().string();
    opt.console = nullptr;
    opt.boxes = nullptr;
    opt.via = GetParam().realMode ? sim::Via::kIde : sim::Via::kDirect;
    opt.drives = {sim::BenchDrive::ReadOnly()};
    if (GetParam().model == 8) {
        opt.romEntry.model = 8;
        opt.drives[0].rom.modelRow = 8;
        opt.drives[0].rom.tagAt16 = true;
        opt.romImage.modelRow = 8;
        opt.romImage.tagAt16 = true;
    }
    // The Win32 rules count 30 s down after the update command: the old answer outlasts that.
    opt.drives[0].faults.staleIdentityMs = GetParam().realMode ? 5000 : 40000;
    ASSERT_TRUE(sim::RunBench(opt, &res)) << res.error;
    EXPECT_NE(res.console.find("\nNew Revision    >> KALMORE DVD-ROM KRM-610  1.05"), std::string::npos)
        << "first answered with the old revision: " << res.console;
    EXPECT_EQ(res.exitCodes.at(0), 0) << res.console;
    EXPECT_NE(res.console.find("\nSuccess to update the firmware."), std::string::npos) << res.console;
    EXPECT_EQ(Only(CommandsOf(res.trace), "3b0142").size(), 1u) << "one re-flash";
    ASSERT_EQ(res.drives.size(), 1u);
    EXPECT_EQ(res.drives[0].revision, "1.08");
    size_t last = res.console.rfind("\nNew Revision    >> ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(res.console.substr(last, kNew108.size() - 2), kNew108.substr(0, kNew108.size() - 2)) << res.console;
}

INSTANTIATE_TEST_SUITE_P(Proven, ProvenRom,
                         ::testing::Values(RomLate{0, false}, RomLate{0, true}, RomLate{8, false}, RomLate{8, true}),
                         [](const ::testing::TestParamInfo<RomLate>& i) {
                             return "Model" + std::to_string(i.param.model) + (i.param.realMode ? "RealMode" : "Win32");
                         });

}  // namespace
