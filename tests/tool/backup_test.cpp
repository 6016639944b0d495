// SPDX-License-Identifier: MIT
// fwtool --backup FILE on the bench's drives behind the faked SG_IO ioctl: a read-only drive's ROM kept as
// Intel HEX that the program's own HEX loader and srec_cat both read back to the ROM's bytes (its unit
// bytes included), only reads sent, an existing file never replaced, a rewritable drive and a ROM that
// does not read the same twice refused with no file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/definition.h"
#include "dvdrom/hex.h"
#include "emu/clock.h"
#include "emu/rom_drive.h"
#include "emu/rw_drive.h"
#include "linux/linux_host.h"
#include "linux/terminal.h"
#include "apps/fwimage_run.h"
#include "support/fake_sg_os.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "tool/backup.h"
#include "tool/options.h"
#include "tool/rights.h"
#include "tool/tool.h"
#include "tool/bench_tool.h"
#include "tool/tool_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kExample = tooltest::kShareDefinitions + "/krm-610-1.08.toml";

// The bench's KRM-610 with a serial number of its own.
emu::RomDriveConfig Krm610() {
    emu::RomDriveConfig c = tooltest::BenchKrm610();
    c.serial = "KRM610-SN-4711";
    return c;
}

// What a command line prints, as the shell runs it.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class Backup : public tooltest::BenchTool {
public:
    Backup() : BenchTool("fwtool-backup") {}

    emu::ReadOnlyDrive& RomDrive(const std::string& node, emu::RomDriveConfig cfg = Krm610()) {
        return BenchTool::RomDrive(node, cfg);
    }
    // Requests that are not reads: none may reach a drive in a backup.
    static std::vector<std::string> NotReads(const std::vector<sgtest::SgRequest>& rq) {
        std::vector<std::string> v;
        for (const sgtest::SgRequest& q : rq)
            if (q.cdb[0] != 0x12 && q.cdb[0] != 0x3C && q.cdb[0] != 0x00 && q.cdb[0] != 0x03) v.push_back(q.CdbHex());
        return v;
    }
    // (offset, length) of each ROM read (READ BUFFER mode 1, buffer 80h) that was sent.
    static std::vector<std::pair<uint32_t, uint32_t>> RomReads(const std::vector<sgtest::SgRequest>& rq) {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const sgtest::SgRequest& q : rq)
            if (q.cdb[0] == 0x3C && (q.cdb[1] & 0x1F) == 1 && q.cdb[2] == 0x80)
                v.emplace_back(q.cdb[3] << 16 | q.cdb[4] << 8 | q.cdb[5], q.cdb[6] << 16 | q.cdb[7] << 8 | q.cdb[8]);
        return v;
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
        return v;
    }
};

// The program's own HEX loader on the file, over size bytes.
std::vector<uint8_t> LoadWithOwnLoader(const fs::path& file, uint32_t size) {
    test::ScriptedDevice dev;
    test::TestHost host;
    test::Install(&dev, &host);
    SetDefData();
    SelDefEntry(0);
    gFwSize = static_cast<int>(size);
    std::vector<uint8_t> image(size + 16, 0x5A);
    std::vector<uint8_t> marks((size + 7) / 8);
    HexStats st{};
    int r = ParseHexFile(file.string().c_str(), image.data(), static_cast<uint32_t>(image.size()), &st, marks.data());
    test::Install(nullptr, nullptr);
    EXPECT_EQ(r, 0) << host.out;
    EXPECT_TRUE(st.endRecord);
    for (uint32_t i = 0; i < size; ++i)
        if (!MarkedByte(marks.data(), i)) {
            ADD_FAILURE() << "byte " << i << " is in no record";
            break;
        }
    image.resize(size);
    return image;
}

TEST_F(Backup, ReadOnlyDriveKeptAsHexThatBothLoadersReadBack) {
    emu::ReadOnlyDrive& d = RomDrive("/dev/sr0");
    const std::vector<uint8_t> rom = d.RomBytes();
    ASSERT_EQ(rom.size(), 0x21000u);
    Result r = Run({"--definition", kExample, "--backup", "krm.hex"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("/dev/sr0: firmware of KALMORE DVD-ROM KRM-610 1.05 (21000h bytes, read twice) kept in krm.hex"),
              std::string::npos) << r.err;

    // Only reads went out; the whole entry's size twice, 32 KiB at a time, as the compare reads it.
    EXPECT_TRUE(NotReads(r.requests).empty()) << NotReads(r.requests)[0];
    std::vector<std::pair<uint32_t, uint32_t>> reads = RomReads(r.requests);
    std::vector<std::pair<uint32_t, uint32_t>> pass = {
        {0, 0x8000}, {0x8000, 0x8000}, {0x10000, 0x8000}, {0x18000, 0x8000}, {0x20000, 0x1000}};
    ASSERT_GE(reads.size(), 2 * pass.size());
    std::vector<std::pair<uint32_t, uint32_t>> last(reads.end() - 2 * static_cast<long>(pass.size()), reads.end());
    std::vector<std::pair<uint32_t, uint32_t>> twice = pass;
    twice.insert(twice.end(), pass.begin(), pass.end());
    EXPECT_EQ(last, twice);
    EXPECT_FALSE(d.InUpdateMode());
    EXPECT_EQ(d.RomBytes(), rom);

    // The file: CR LF lines, type 04 and 00 records of 32 bytes, the end record.
    const std::string text = tooltest::ReadFile(dir / "krm.hex");
    std::vector<std::string> lines = tooltest::SplitLines(text);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], ":020000040000FA\r\n");
    EXPECT_EQ(lines[1].substr(0, 9), ":20000000");
    EXPECT_EQ(lines.back(), ":00000001FF\r\n");
    EXPECT_NE(text.find(":020000040002F8\r\n"), std::string::npos);
    for (const std::string& l : lines) ASSERT_EQ(l.substr(l.size() - 2), "\r\n") << l;

    // Read back by the program's loader and by srec_cat: the ROM, with the unit's own bytes.
    std::vector<uint8_t> own = LoadWithOwnLoader(dir / "krm.hex", 0x21000);
    EXPECT_TRUE(own == rom);
    EXPECT_EQ(std::string(own.begin() + 0x400, own.begin() + 0x40E), "KRM610-SN-4711");
    ASSERT_EQ(system("srec_cat krm.hex -Intel -o krm.bin -Binary"), 0);
    EXPECT_TRUE(Bytes(tooltest::ReadFile(dir / "krm.bin")) == rom);

    // fwimage check reads it as any HEX file of the entry: accepted (the example's entry carries one
    // finding of its own, that a drive at the patched revision is refused with it), nothing refused.
    fwimagetest::Outcome check = fwimagetest::RunIn(dir, "check krm.hex --definition '" + kExample + "'");
    EXPECT_EQ(check.exitCode, 3) << check.out;
    EXPECT_NE(check.out.find("ok: the updater's HEX loader builds the image"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("refused:"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("finding:"), check.out.rfind("finding:")) << check.out;
    EXPECT_NE(check.out.find("21000h"), std::string::npos) << check.out;

    // The digest printed is the file's, in sha256sum's form.
    EXPECT_EQ(r.out, Shell("sha256sum krm.hex"));
    std::ofstream(dir / "sums") << r.out;
    EXPECT_EQ(Shell("sha256sum -c --quiet sums 2>&1; echo $?"), "0\n");
}

TEST_F(Backup, JsonDocumentOfTheBackup) {
    RomDrive("/dev/sr0");
    Result r = Run({"--definition", kExample, "--backup", "k.hex", "--json"});
    ASSERT_EQ(r.rc, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["format_version"], nlohmann::json::array({1, 0}));
    EXPECT_EQ(doc["exit_status"], 0);
    const nlohmann::json& b = doc["backup"];
    EXPECT_EQ(b["node"], "/dev/sr0");
    EXPECT_EQ(b["identification"]["vendor"], "KALMORE");
    EXPECT_EQ(b["identification"]["product"], "DVD-ROM KRM-610");
    EXPECT_EQ(b["identification"]["revision"], "1.05");
    EXPECT_EQ(b["identification"]["date"], "07/03/15");
    EXPECT_EQ(b["size"], 0x21000);
    EXPECT_EQ(b["path"], "k.hex");
    EXPECT_EQ(b["sha256"].get<std::string>() + "  k.hex\n", Shell("sha256sum k.hex"));
    ASSERT_EQ(doc["messages"].size(), 1u) << doc;
    EXPECT_EQ(doc["messages"][0]["severity"], "information");
    std::string why;
    EXPECT_EQ(tooltest::ValidateListing(r.out, &why, "fwtool-backup.schema.json"), 0) << why << r.out;
    // The schema is no rubber stamp: a digest that is not one is refused.
    nlohmann::json bad = doc;
    bad["backup"]["sha256"] = "not a digest";
    EXPECT_EQ(tooltest::ValidateListing(bad.dump(), &why, "fwtool-backup.schema.json"), 1) << why;

    // Refused: the document says so, with nothing kept.
    drives.clear();
    os.nodes.clear();
    RwDrive("/dev/sr0");
    Result rw = Run({"--backup", "k3.hex", "--json"});
    EXPECT_EQ(rw.rc, 3);
    nlohmann::json refused = nlohmann::json::parse(rw.out);
    EXPECT_TRUE(refused["backup"].is_null());
    EXPECT_EQ(refused["exit_status"], 3);
    EXPECT_EQ(tooltest::ValidateListing(rw.out, &why, "fwtool-backup.schema.json"), 0) << why << rw.out;
    ASSERT_EQ(refused["messages"].size(), 1u);
    EXPECT_NE(refused["messages"][0]["text"].get<std::string>().find("this drive family has no read-back"),
              std::string::npos) << refused;
}

// Refusals: each leaves no file; a drive that does not read the same twice, a rewritable drive (whose
// family cannot read its firmware back), a process without the right the firmware commands need.
TEST_F(Backup, RefusedWithNoFile) {
    struct Case {
        const char* name;
        bool rewritable;
        bool rawio;
        const char* said;
    };
    const Case cases[] = {
        {"unstable", false, true, "/dev/sr0: backup refused (the ROM read is not stable); no file written"},
        {"rewritable", true, true, "/dev/sr0: backup refused (this drive family has no read-back of its firmware)"},
        {"no rawio", false, false, tool::kNoRawIoReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drives.clear();
        os.nodes.clear();
        rawio = c.rawio;
        std::vector<std::string> args = {"--backup", "b.hex"};
        if (c.rewritable) {
            RwDrive("/dev/sr0");
        } else {
            emu::RomDriveConfig cfg = Krm610();
            if (std::string(c.name) == "unstable") cfg.weakAt = 0x19123;
            RomDrive("/dev/sr0", cfg);
            args.insert(args.begin(), {"--definition", kExample});
        }
        Result r = Run(args);
        EXPECT_EQ(r.rc, 3) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(NotReads(r.requests).empty());
        EXPECT_TRUE(Files().empty()) << Files()[0];
    }
}

// An existing file is never replaced: refused before the drive is touched, and where it appears while
// the drive is read, refused when the file would be put in place.
TEST_F(Backup, ExistingFileKept) {
    RomDrive("/dev/sr0");
    std::ofstream(dir / "old.hex") << "mine\n";
    Result r = Run({"--definition", kExample, "--backup", "old.hex"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("fwtool: old.hex: exists; a backup never replaces a file"), std::string::npos) << r.err;
    EXPECT_TRUE(r.requests.empty());
    EXPECT_EQ(tooltest::ReadFile(dir / "old.hex"), "mine\n");

    // A dangling symbolic link is a name in use too.
    fs::create_symlink("nowhere", dir / "link.hex");
    EXPECT_EQ(Run({"--definition", kExample, "--backup", "link.hex"}).rc, 2);

    // The race: the name appears after the first check.
    EXPECT_EQ(tool::CreateNewFile((dir / "old.hex").string(), "new\n"), EEXIST);
    EXPECT_EQ(tooltest::ReadFile(dir / "old.hex"), "mine\n");
    EXPECT_EQ(Files().size(), 2u) << "no temporary file left";
    EXPECT_EQ(tool::CreateNewFile((dir / "new.hex").string(), "new\n"), 0);
    EXPECT_EQ(tooltest::ReadFile(dir / "new.hex"), "new\n");
    EXPECT_EQ(Files().size(), 3u);
}

// Several drives fit: the one to back up is named; a file in a folder that is not there is refused
// before the drive is read.
TEST_F(Backup, OneDriveNamedWhenSeveralFit) {
    RomDrive("/dev/sr0");
    emu::RomDriveConfig other = Krm610();
    other.serial = "KRM610-SN-0815";
    RomDrive("/dev/sr1", other);
    Result both = Run({"--definition", kExample, "--backup", "a.hex"});
    EXPECT_EQ(both.rc, 2);
    EXPECT_NE(both.err.find("2 drives fit (/dev/sr0, /dev/sr1); name the one to back up with --device NODE"),
              std::string::npos) << both.err;
    EXPECT_TRUE(Files().empty());

    Result one = Run({"--definition", kExample, "--backup", "a.hex", "--device", "/dev/sr1"});
    ASSERT_EQ(one.rc, 0) << one.err;
    std::vector<uint8_t> own = LoadWithOwnLoader(dir / "a.hex", 0x21000);
    EXPECT_EQ(std::string(own.begin() + 0x400, own.begin() + 0x40E), "KRM610-SN-0815");

    Result nowhere = Run({"--definition", kExample, "--backup", "no/such/a.hex", "--device", "/dev/sr1"});
    EXPECT_EQ(nowhere.rc, 1);
    EXPECT_TRUE(nowhere.requests.empty());

    // -v shows the reads, and the drive may be named without --device.
    Result shown = Run({"--definition", kExample, "--backup", "b.hex", "/dev/sr0", "-v"});
    EXPECT_EQ(shown.rc, 0) << shown.err;
    EXPECT_NE(shown.err.find("fwtool: /dev/sr0: command: 3c 01 80 02 00 00 00 10 00 00"), std::string::npos) << shown.err;

    EXPECT_EQ(tooltest::Parse({"--backup", "a.hex", "--list"}).action, tool::LinuxOptions::Action::kUsageError);
    EXPECT_EQ(tooltest::Parse({"--backup", "a.hex", "-d", "/dev/sr0", "-d", "/dev/sr1"}).action,
              tool::LinuxOptions::Action::kUsageError);
}

TEST(IntelHexWriter, RecordsOfAShortImage) {
    const uint8_t bytes[] = {0x01, 0x02, 0xFF};
    EXPECT_EQ(tool::IntelHex(bytes, 3), ":020000040000FA\r\n:030000000102FFFB\r\n:00000001FF\r\n");
}

}  // namespace
