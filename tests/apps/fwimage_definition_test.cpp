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

TEST_F(FwimageDefinition, IllegalDefinitionIsNamedWithItsLine) {
    Write("d.toml", kEntry + "size = \"big\"\nrelease-date = 2008-11-04\n");
    Outcome r = RunIn(dir, "check A0814001.123 --definition d.toml");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "fwimage: d.toml:9: 'size' must be an integer\n");
}

}  // namespace
