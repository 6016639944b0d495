// SPDX-License-Identifier: MIT
// Images pinned by their definition: an entry's sha256 (and kernel-sha256) takes the one file it names
// and refuses any other before any question and before any command that writes, in the run, --list,
// --rehearse and fwimage check; the digest is judged on the bytes the loader read for the image's seal,
// so a file replaced after the check is still refused. Drives are the bench's behind the faked SG_IO.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/fwimage_run.h"
#include "emu/rom_image.h"
#include "emu/rw_image.h"
#include "tool/bench_tool.h"
#include "tool/definition_file.h"
#include "tool/digest.h"

namespace {

namespace fs = std::filesystem;
using tooltest::ReadFile;

const char kRwEntry[] =
    "[[entry]]\nfile = \"A0814001.122\"\nvendor = \"KALMORE\"\nproduct = \"DVD-RW  KRW-340S\"\noem = \"GENERAL\"\n"
    "model = 0x100D\nupgrade = 1\nsize = 0x200000\nrelease-date = 2008-07-25\nrw-key = 0x4B4D0D22\n";
const char kRoEntry[] =
    "[[entry]]\nfile = \"KRM610.HEX\"\nvendor = \"KALMORE\"\nproduct = \"DVD-ROM KRM-610\"\nmodel = 0x0000\n"
    "size = 0x21000\nrevision = \"1.08\"\nmodel-key = \"KALMORE KRM-610\"\ncpu = \"KLM-CPU2\"\n";
const std::string kOther(64, 'a');  // a digest no test file has

class Pin : public tooltest::BenchTool {
public:
    Pin() : BenchTool("fwtool-pin") {}

    std::vector<uint8_t> rwImage = emu::MakeRwImage(emu::RwImageFields{});
    std::string hexText = [] {
        emu::RomImageFields f;
        f.cpu = std::string("KLM-CPU2", 8) + std::string(8, '\0');
        return emu::WriteHex(emu::MakeRomImage(f));
    }();

    // The definition d.toml: entry with `sha256 = pin` (none when empty).
    void Definition(const std::string& entry, const std::string& pin) {
        std::ofstream(dir / "d.toml") << entry << (pin.empty() ? "" : "sha256 = \"" + pin + "\"\n");
    }
    void WriteRw() { tooltest::WriteBytes(dir / "A0814001.122", rwImage); }
    void WriteHex() { std::ofstream(dir / "KRM610.HEX", std::ios::binary) << hexText; }
    std::string RwSha() const { return tool::Sha256(rwImage.data(), rwImage.size()); }
    std::string HexSha() const { return tool::Sha256(hexText.data(), hexText.size()); }
};

// The entry's sha256 is read, in either case of its digits, and a wrong one is a fault of the file.
TEST(PinKeys, DigestsAreSixtyFourHexDigits) {
    struct Case {
        std::string lines;
        std::string error;  // empty: taken
    };
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const Case cases[] = {
        {"sha256 = \"" + upper + "\"\n", ""},
        {"sha256 = \"" + upper + "\"\nkernel-sha256 = \"" + kOther + "\"\n", ""},
        {"sha256 = \"" + upper.substr(1) + "\"\n", "d.toml:11: 'sha256' must be a SHA-256 of 64 hex digits"},
        {"sha256 = \"" + upper.substr(1) + "g\"\n", "d.toml:11: 'sha256' must be a SHA-256 of 64 hex digits"},
        {"sha256 = 12\n", "d.toml:11: 'sha256' must be a string"},
    };
    for (const Case& c : cases) {
        std::vector<DefEntry> entries;
        std::vector<tool::EntryPins> pins;
        std::string error;
        bool ok = tool::ParseDefinition(std::string(kRwEntry) + c.lines, "d.toml", &entries, &error, &pins);
        EXPECT_EQ(ok, c.error.empty()) << c.lines << error;
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_EQ(pins.size(), 1u);
        EXPECT_EQ(pins[0].image, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    }
    // A read-only drive has no kernel image.
    std::vector<DefEntry> entries;
    std::string error;
    EXPECT_FALSE(tool::ParseDefinition(std::string(kRoEntry) + "kernel-sha256 = \"" + kOther + "\"\n", "d.toml",
                                       &entries, &error));
    EXPECT_EQ(error, "d.toml:10: key 'kernel-sha256' is for rewritable entries (model 0x0000 is read-only)");
}

// Pinned to its own digest a rewritable drive's image is taken as without a pin; pinned to another, it is
// refused with message 40 before any question, and nothing is written; --list and --rehearse say why.
TEST_F(Pin, RewritableImageTakenOnlyWhenItIsThePinnedFile) {
    WriteRw();
    emu::RwDriveConfig cfg;
    cfg.revision = "1.10";
    emu::RewritableDrive& d = RwDrive("/dev/sr0", cfg);

    Definition(kRwEntry, kOther);
    const std::string said = "fwtool: ./A0814001.122: sha256 " + RwSha() + " is not the definition's " + kOther + "\n";
    // As any image the loader refuses, the run ends there (exit 1).
    Result run = Run({"--definition", "d.toml"}, "y\ny\ny\n");
    EXPECT_EQ(run.rc, 1) << run.err;
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/dev/sr0: failed (sha256 " + RwSha() + " is not the definition's " + kOther + "); nothing written"),
              std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Selected file is illegal fw file."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Do you"), std::string::npos) << "no question is asked";
    EXPECT_EQ(Writes(run.requests), 0u);
    EXPECT_EQ(d.Revision(), "1.10");

    Result list = Run({"--definition", "d.toml", "--list", "--json"});
    EXPECT_EQ(list.rc, 3) << list.err;
    nlohmann::json doc = nlohmann::json::parse(list.out);
    EXPECT_EQ(doc["drives"][0]["verdict"], "refused");
    EXPECT_NE(doc["drives"][0]["reason"].get<std::string>().find("sha256 " + RwSha() + " is not the definition's " + kOther),
              std::string::npos) << doc;
    EXPECT_NE(list.err.find(said), std::string::npos) << list.err;

    Result rehearse = Run({"--definition", "d.toml", "--rehearse"});
    EXPECT_EQ(rehearse.rc, 3) << rehearse.err;
    EXPECT_EQ(rehearse.out.find("--- rehearsal of"), std::string::npos) << rehearse.out;
    EXPECT_EQ(Writes(rehearse.requests), 0u);

    for (const std::string& pin : {RwSha(), std::string()}) {
        SCOPED_TRACE(pin.empty() ? "unpinned" : "pinned");
        Definition(kRwEntry, pin);
        Result l = Run({"--definition", "d.toml", "--list"});
        EXPECT_NE(l.out.find("update: would update 1.10 -> 1.22"), std::string::npos) << l.out << l.err;
        EXPECT_EQ(l.err.find("sha256"), std::string::npos) << l.err;
    }
    Result ok = Run({"--definition", "d.toml", "--yes"});
    EXPECT_EQ(ok.rc, 0) << ok.out << ok.err;
    EXPECT_EQ(d.Revision(), "1.22");
}

// A kernel image the entry pins by kernel-sha256 (the kernel part is written too): refused as an illegal
// kernel image when it is not the pinned file; the normal image's pin alone does not judge it.
TEST_F(Pin, KernelImageTakenOnlyWhenItIsThePinnedFile) {
    WriteRw();
    emu::RwImageFields k;
    k.kind = 'K';
    const std::vector<uint8_t> kernel = emu::MakeRwImage(k);
    tooltest::WriteBytes(dir / "A0814000.122", kernel);
    const std::string kernelSha = tool::Sha256(kernel.data(), kernel.size());
    std::string entry = kRwEntry;
    entry.replace(entry.find("upgrade = 1"), 11, "upgrade = 0");
    emu::RwDriveConfig cfg;
    cfg.revision = "1.10";
    emu::RewritableDrive& d = RwDrive("/dev/sr0", cfg);

    Definition(entry + "kernel-sha256 = \"" + kOther + "\"\n", RwSha());
    Result wrong = Run({"--definition", "d.toml", "--yes"});
    EXPECT_NE(wrong.rc, 0);
    EXPECT_NE(wrong.err.find("fwtool: ./A0814000.122: sha256 " + kernelSha + " is not the definition's " + kOther),
              std::string::npos) << wrong.err;
    EXPECT_NE(wrong.out.find("Selected file is illegal kernel file."), std::string::npos) << wrong.out;
    EXPECT_EQ(Writes(wrong.requests), 0u);
    EXPECT_EQ(d.Revision(), "1.10");

    Definition(entry + "kernel-sha256 = \"" + kernelSha + "\"\n", RwSha());
    Result right = Run({"--definition", "d.toml", "--yes"});
    EXPECT_EQ(right.rc, 0) << right.out << right.err;
    EXPECT_EQ(d.Revision(), "1.22");
}

// A read-only drive's HEX file: the loader's refusal (message 20) when it is not the pinned file.
TEST_F(Pin, HexFileTakenOnlyWhenItIsThePinnedFile) {
    WriteHex();
    emu::ReadOnlyDrive& d = RomDrive("/dev/sr0");
    const std::vector<uint8_t> rom = d.RomBytes();
    Definition(kRoEntry, kOther);
    Result run = Run({"--definition", "d.toml", "--yes"});
    EXPECT_NE(run.rc, 0);
    EXPECT_NE(run.err.find("fwtool: ./KRM610.HEX: sha256 " + HexSha() + " is not the definition's " + kOther + "\n"),
              std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Failed to load HEX file."), std::string::npos) << run.out;
    EXPECT_EQ(Writes(run.requests), 0u);
    EXPECT_EQ(d.RomBytes(), rom);

    Result list = Run({"--definition", "d.toml", "--list"});
    EXPECT_EQ(list.rc, 3);
    EXPECT_NE(list.out.find("cannot be used (sha256 " + HexSha() + " is not the definition's " + kOther + ")"),
              std::string::npos) << list.out;

    Definition(kRoEntry, HexSha());
    Result ok = Run({"--definition", "d.toml", "--yes"});
    EXPECT_EQ(ok.rc, 0) << ok.out << ok.err;
    EXPECT_EQ(d.Revision(), "1.08");
}

// The file is replaced by another valid one once the run has checked and sealed it: what reaches the
// drive is the pinned file or nothing, and the replaced file is refused where it is read again.
TEST_F(Pin, FileReplacedAfterTheCheckIsRefused) {
    // A HEX file of another build of 1.08, which the ROM compare reads past.
    WriteHex();
    emu::ReadOnlyDrive& d = RomDrive("/dev/sr0");
    const std::vector<uint8_t> rom = d.RomBytes();
    Definition(kRoEntry, HexSha());
    emu::RomImageFields other;
    other.cpu = std::string("KLM-CPU2", 8) + std::string(8, '\0');
    std::vector<uint8_t> otherImage = emu::MakeRomImage(other);
    otherImage[0x9000] ^= 0xFF;
    const std::string otherText = emu::WriteHex(otherImage);
    bool replaced = false;
    beforeRequest = [&](const uint8_t* cdb) {
        // The compare's first ROM read: the file was loaded, checked and sealed just before.
        if (!replaced && cdb[0] == 0x3C && cdb[2] == 0x80 && cdb[3] == 0 && cdb[4] == 0 && cdb[5] == 0 && cdb[7] == 0x80) {
            std::ofstream(dir / "KRM610.HEX", std::ios::binary) << otherText;
            replaced = true;
        }
    };
    Result r = Run({"--definition", "d.toml", "--yes"});
    EXPECT_TRUE(replaced);
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("fwtool: ./KRM610.HEX: sha256 " + tool::Sha256(otherText.data(), otherText.size()) +
                         " is not the definition's " + HexSha()),
              std::string::npos) << r.err;
    EXPECT_EQ(Writes(r.requests), 0u);
    EXPECT_EQ(d.RomBytes(), rom);

    // Two rewritable drives, the image replaced once the first is being written: the first gets the
    // sealed image, the second (whose load reads the file again) is refused by the pin.
    beforeRequest = nullptr;
    WriteRw();
    emu::RwDriveConfig cfg;
    cfg.revision = "1.10";
    drives.clear();
    os.nodes.clear();
    emu::RewritableDrive& first = RwDrive("/dev/sr0", cfg);
    emu::RewritableDrive& second = RwDrive("/dev/sr1", cfg);
    Definition(kRwEntry, RwSha());
    emu::RwImageFields f;
    f.date = "08/07/30";
    const std::vector<uint8_t> later = emu::MakeRwImage(f);
    replaced = false;
    beforeRequest = [&](const uint8_t* cdb) {
        if (!replaced && cdb[0] == 0x3B) {
            tooltest::WriteBytes(dir / "A0814001.122", later);
            replaced = true;
        }
    };
    Result w = Run({"--definition", "d.toml", "--yes"});
    EXPECT_TRUE(replaced);
    EXPECT_EQ(first.Revision(), "1.22") << w.err;
    EXPECT_TRUE(first.FlashedNormal() == rwImage);
    EXPECT_EQ(second.Revision(), "1.10");
    EXPECT_NE(w.err.find("fwtool: ./A0814001.122: sha256 " + tool::Sha256(later.data(), later.size()) +
                         " is not the definition's " + RwSha()),
              std::string::npos) << w.err;
    size_t toSecond = 0;
    for (const sgtest::SgRequest& q : w.requests) toSecond += q.node == "/dev/sr1" && q.cdb[0] == 0x3B;
    EXPECT_EQ(toSecond, 0u);
    EXPECT_NE(w.rc, 0);
}

// fwimage check --definition judges the file by the first entry's pin.
TEST_F(Pin, FwimageCheckJudgesThePin) {
    WriteRw();
    WriteHex();
    for (const bool hex : {false, true}) {
        SCOPED_TRACE(hex ? "HEX file" : "normal image");
        const std::string file = hex ? "KRM610.HEX" : "A0814001.122";
        const std::string sha = hex ? HexSha() : RwSha();
        Definition(hex ? kRoEntry : kRwEntry, kOther);
        fwimagetest::Outcome wrong = fwimagetest::RunIn(dir, "check " + file + " --definition d.toml");
        EXPECT_NE(wrong.exitCode, 0) << wrong.out;
        EXPECT_NE(wrong.out.find("fwimage: " + file + ": sha256 " + sha + " is not the definition's " + kOther),
                  std::string::npos) << wrong.out;
        Definition(hex ? kRoEntry : kRwEntry, sha);
        fwimagetest::Outcome right = fwimagetest::RunIn(dir, "check " + file + " --definition d.toml");
        Definition(hex ? kRoEntry : kRwEntry, "");
        fwimagetest::Outcome none = fwimagetest::RunIn(dir, "check " + file + " --definition d.toml");
        EXPECT_EQ(right.exitCode, none.exitCode) << right.out;
        EXPECT_EQ(right.out.find("is not the definition's"), std::string::npos) << right.out;
    }
}

}  // namespace
