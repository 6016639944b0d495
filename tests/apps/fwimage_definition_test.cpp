// SPDX-License-Identifier: MIT
// fwimage check --definition: the files are checked against the definition file's entry instead of the
// built-in one (image size, release date, a HEX file's image size), and a definition that cannot be used
// is named with its line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "emu/rom_image.h"
#include "emu/rw_image.h"
#include "sim/bench.h"
#include "apps/fwimage_run.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using fwimagetest::Outcome;
using fwimagetest::RunIn;

const std::string kEntry =
    "[[entry]]\nfile = \"A0814001.123\"\nvendor = \"KALMORE\"\nproduct = \"DVD-RW  KRW-340S\"\noem = \"GENERAL\"\n"
    "model = 0x100D\nupgrade = 1\nrw-key = 0x4B4D0D22\n";

class FwimageDefinition : public ::testing::Test {
public:
    test::TempFolder folder{"fwimage-def"};
    const fs::path& dir = folder.Path();
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
};

TEST_F(FwimageDefinition, ImageIsCheckedAgainstTheDefinitionsEntry) {
    emu::RwImageFields f;
    f.ver = "1.23 ";
    f.date = "08/11/04";
    std::vector<uint8_t> img = emu::MakeRwImage(f);
    std::ofstream(dir / "A0814001.123", std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    struct Case {
        std::string tail;  // size and release date of the entry
        int exitCode;
        std::string seen;
    };
    const Case cases[] = {
        {"size = 0x200000\nrelease-date = 2008-11-04\n", 0, "ok: date 20081104h is not before the definition file's entry's release date 20081104h"},
        {"size = 0x200000\nrelease-date = 2008-11-05\n", 1, "refused: date 20081104h is before the definition file's entry's release date 20081105h"},
        {"size = 0x100000\nrelease-date = 2008-07-25\n", 1, "refused: size 200000h is not the definition file's entry's image size 100000h"},
    };
    // The option takes one file, before or after the images, as fwtool's does.
    const char* const orders[] = {"check A0814001.123 --definition d.toml", "check --definition d.toml A0814001.123",
                                  "check --definition=d.toml A0814001.123"};
    for (const Case& c : cases) {
        Write("d.toml", kEntry + c.tail);
        for (const char* args : orders) {
            Outcome r = RunIn(dir, args);
            EXPECT_EQ(r.exitCode, c.exitCode) << args << "\n" << r.out;
            EXPECT_NE(r.out.find(c.seen), std::string::npos) << args << "\n" << r.out;
            EXPECT_NE(r.out.find("file: A0814001.123 "), std::string::npos) << args << "\n" << r.out;
        }
    }
}

// Each --definition takes its one file, and the names between and after them are all images: the first
// definition file's entry is the one checked against.
TEST_F(FwimageDefinition, EveryNameBesideTheOptionsIsAnImage) {
    emu::RwImageFields f;
    f.ver = "1.23 ";
    f.date = "08/11/04";
    std::vector<uint8_t> img = emu::MakeRwImage(f);
    for (const char* name : {"A0814001.123", "B0814001.123"})
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    Write("new.toml", kEntry + "size = 0x200000\nrelease-date = 2008-11-04\n");
    Write("late.toml", kEntry + "size = 0x200000\nrelease-date = 2008-11-05\n");
    Outcome r = RunIn(dir, "check --definition new.toml A0814001.123 --definition late.toml B0814001.123");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("file: A0814001.123 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file: B0814001.123 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
    Outcome missing = RunIn(dir, "check A0814001.123 --definition");
    EXPECT_EQ(missing.exitCode, 2) << missing.out;
    EXPECT_EQ(missing.out, "fwimage: --definition needs a value\n");
}

TEST_F(FwimageDefinition, ReadOnlyEntryGivesTheHexImageSize) {
    Write("KRM610.HEX", emu::WriteHex(emu::MakeRomImage(emu::RomImageFields{})));
    Outcome without = RunIn(dir, "check KRM610.HEX");
    EXPECT_EQ(without.exitCode, 2) << without.out;
    Outcome r = RunIn(dir, "check KRM610.HEX --definition '" FWTOOL_SOURCE_DIR "/share/definitions/krm-610-1.08.toml'");
    EXPECT_NE(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("21000h"), std::string::npos) << r.out;
}

// A read-only entry: the image's model and CPU strings are judged at the offsets of the entry's model code as
// the read-only updater judges them (the CPU field holds the entry's text and zeros after it). Each case is
// also run on the bench, where the updater must come to the same verdict with the same entry and file.
TEST_F(FwimageDefinition, ReadOnlyImageStringsAreJudgedAsTheUpdaterJudgesThem) {
    const std::string z8(8, '\0'), z9(9, '\0');
    struct Case {
        const char* name;
        int model;
        std::string cpu;  // the entry's
        emu::RomImageFields image;
        int exitCode;
        std::string line;
    };
    auto image = [](int row, const std::string& model, const std::string& cpu) {
        emu::RomImageFields f;
        f.modelRow = row;
        f.tagAt16 = row == 8;
        f.model = model;
        f.cpu = cpu;
        f.size = 0x20000;
        return f;
    };
    const std::string entryName = "the definition file's entry's";
    const Case cases[] = {
        {"same", 0, "KLM-CPU2", image(0, "KALMORE KRM-610 ", "KLM-CPU2" + z8), 0,
         "ok: model code 0: model string at 1000h \"KALMORE KRM-610 \" and CPU string at 1010h \"KLM-CPU2........\" are " + entryName},
        {"other model", 0, "KLM-CPU2", image(0, "KALMORE KRM-620 ", "KLM-CPU2" + z8), 1,
         "refused: model code 0: model string at 1000h \"KALMORE KRM-620 \" is not " + entryName +
             " \"KALMORE KRM-610 \" (the updater: \"Model code is not matched.\")"},
        {"other CPU", 0, "KLM-CPU2", image(0, "KALMORE KRM-610 ", "KLM-CPU3" + z8), 1,
         "refused: model code 0: CPU string at 1010h \"KLM-CPU3........\" is not " + entryName +
             " \"KLM-CPU2........\" (the updater: \"Selected file is illegal fw file.\")"},
        // A shorter CPU text stands blank-filled to 8 bytes in the entry, then zeros.
        {"short CPU, a blank after it", 0, "KLM-CPU", image(0, "KALMORE KRM-610 ", "KLM-CPU " + z8), 0,
         "ok: model code 0: model string at 1000h \"KALMORE KRM-610 \" and CPU string at 1010h \"KLM-CPU ........\" are " + entryName},
        {"short CPU, zeros after it", 0, "KLM-CPU", image(0, "KALMORE KRM-610 ", "KLM-CPU" + z9), 1,
         "refused: model code 0: CPU string at 1010h \"KLM-CPU.........\" is not " + entryName +
             " \"KLM-CPU ........\" (the updater: \"Selected file is illegal fw file.\")"},
        {"model 8", 8, "KLM-CPU2", image(8, "KALMORE KRM-610 ", "KLM-CPU2" + z8), 0,
         "ok: model code 8: model string at 1010h \"KALMORE KRM-\" and CPU string at 1020h \"KLM-CPU2....\" are " + entryName},
        {"model 9, its codes", 9, "KLM-CPU2", image(9, "", ""), 0,
         "ok: model code 9: model string at 1F000h \"KALMORE-DVDROM09\" and CPU string at 1F010h \"KLM-CPU-V850E/16\" are " + entryName},
        {"model 9, a row 0 image", 9, "KLM-CPU2", image(0, "KALMORE KRM-610 ", "KLM-CPU2" + z8), 1,
         "refused: model code 9: model string at 1F000h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("KRM610.HEX", emu::WriteHex(emu::MakeRomImage(c.image)));
        Write("ro.toml", "[[entry]]\nfile = \"KRM610.HEX\"\nvendor = \"KALMORE\"\nproduct = \"DVD-ROM KRM-610\"\nmodel = " +
                             std::to_string(c.model) + "\nsize = 0x20000\nrevision = \"1.08\"\nmodel-key = \"KALMORE KRM-610\"\n"
                             "cpu = \"" + c.cpu + "\"\n");
        Outcome r = RunIn(dir, "check KRM610.HEX --definition ro.toml");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;

        // The updater on the bench: a drive of the same model-code row, the same entry and file.
        if (c.model != 0) continue;
        sim::BenchOptions o;
        o.console = nullptr;
        o.boxes = nullptr;
        o.drives = {sim::BenchDrive::ReadOnly()};
        o.drives[0].rom.romSize = 0x20000;
        const std::string cpu8 = c.cpu + std::string(8 - c.cpu.size(), ' ');  // as the definition file holds it
        o.drives[0].rom.romCpu = cpu8 + std::string(8, '\0');                // the drive the entry is for
        o.romEntry.size = 0x20000;
        o.romEntry.refCpu = cpu8;
        o.romImage = c.image;
        sim::BenchResult res;
        ASSERT_TRUE(sim::RunBench(o, &res)) << res.error;
        ASSERT_EQ(res.drives.size(), 1u);
        if (c.exitCode == 0) {
            EXPECT_EQ(res.exitCodes, std::vector<int>{0}) << res.console;
            EXPECT_EQ(res.drives[0].revision, "1.08");
        } else {
            EXPECT_EQ(res.exitCodes, std::vector<int>{1}) << res.console;
            EXPECT_EQ(res.drives[0].bytesWritten, 0u);
            const char* said = c.line.find("Model code") != std::string::npos ? "Model code is not matched."
                                                                             : "Selected file is illegal fw file.";
            EXPECT_NE(res.console.find(said), std::string::npos) << res.console;
        }
    }
}

// The KRM-610 at 1.06 takes the patch only after an image of 0x20000 bytes: with the installed 0x21000 entry
// the check names the drive it cannot update and why; with 0x20000 it has nothing to say.
TEST_F(FwimageDefinition, PatchDriveTheEntryCannotUpdateIsAFinding) {
    const std::string finding = "finding: a KRM-610 at 1.06, which takes G6PATCH.HEX, is refused with this entry: the "
                                "entry's image reaches into the patch block at 20000h";
    emu::RomImageFields f;
    f.cpu = sim::BenchRomCpu();
    Write("KRM610.HEX", emu::WriteHex(emu::MakeRomImage(f)));
    Outcome r = RunIn(dir, "check KRM610.HEX --definition '" FWTOOL_SOURCE_DIR "/share/definitions/krm-610-1.08.toml'");
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_NE(r.out.find(finding), std::string::npos) << r.out;
    f.size = 0x20000;
    Write("KRM610.HEX", emu::WriteHex(emu::MakeRomImage(f)));
    Write("ro.toml", "[[entry]]\nfile = \"KRM610.HEX\"\nvendor = \"KALMORE\"\nproduct = \"DVD-ROM KRM-610\"\nmodel = 0\n"
                     "size = 0x20000\nrevision = \"1.08\"\nmodel-key = \"KALMORE KRM-610\"\ncpu = \"KLM-CPU2\"\n");
    r = RunIn(dir, "check KRM610.HEX --definition ro.toml");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("finding:"), std::string::npos) << r.out;
}

TEST_F(FwimageDefinition, IllegalDefinitionIsNamedWithItsLine) {
    Write("d.toml", kEntry + "size = \"big\"\nrelease-date = 2008-11-04\n");
    Outcome r = RunIn(dir, "check A0814001.123 --definition d.toml");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "fwimage: d.toml:9: 'size' must be an integer\n");
}

}  // namespace
