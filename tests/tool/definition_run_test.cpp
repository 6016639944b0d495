// SPDX-License-Identifier: MIT
// fwtool --definition and --image as an operator runs them: the installed example that writes out the
// built-in entry does exactly what the bare run does, a definition for another release updates to it, a
// read-only drive (KRM-610) is updated over SG_IO from a definition file and refused from a wrong one,
// --list says what the run would do. The drives are emulated behind the faked SG_IO ioctl; time is virtual.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/rom_drive.h"
#include "emu/rom_image.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "linux/linux_host.h"
#include "linux/terminal.h"
#include "sim/rehearsal.h"
#include "support/fake_sg_os.h"
#include "support/realmode_layer.h"
#include "support/temp_folder.h"
#include "tool/options.h"
#include "tool/tool.h"
#include "tool/tool_support.h"

namespace {

namespace fs = std::filesystem;
using sgtest::FakeSgOs;
using sgtest::Terminal;

const fs::path kShare = fs::path(FWTOOL_SOURCE_DIR) / "share/definitions";

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string BenchCpu() { return std::string("KLM-CPU2", 8) + std::string(8, '\0'); }

// The CPU string of the bench's KRM-610 (the example's cpu), in the drive's ROM.
emu::RomDriveConfig Krm610(const std::string& revision = "1.05") {
    emu::RomDriveConfig c;
    c.romCpu = BenchCpu();
    c.revision = revision;
    return c;
}

class DefinitionRun : public ::testing::Test {
public:
    emu::VirtualClock clock;
    test::TempFolder folder{"fwtool-definition", test::TempFolder::kEnter};
    const fs::path& dir = folder.Path();
    std::vector<std::unique_ptr<emu::Device>> drives;
    FakeSgOs os;
    std::vector<std::string> logged;  // the system log lines of the runs

    emu::RewritableDrive& RwDrive(const std::string& node, emu::RwDriveConfig cfg = {}) {
        auto d = std::make_unique<emu::RewritableDrive>(clock, cfg);
        emu::RewritableDrive& r = *d;
        os.nodes.push_back({node, 0, false, sgtest::Emulated(r)});
        drives.push_back(std::move(d));
        return r;
    }
    emu::ReadOnlyDrive& RomDrive(const std::string& node, emu::RomDriveConfig cfg = Krm610()) {
        auto d = std::make_unique<emu::ReadOnlyDrive>(clock, cfg);
        emu::ReadOnlyDrive& r = *d;
        os.nodes.push_back({node, 0, false, sgtest::Emulated(r)});
        drives.push_back(std::move(d));
        return r;
    }
    // The KRM-610's firmware 1.08 as a HEX file (and the patch file beside it).
    std::vector<uint8_t> WriteHexFiles(const fs::path& where, const std::string& name = "KRM610.HEX") {
        emu::RomImageFields f;
        f.cpu = BenchCpu();
        std::vector<uint8_t> image = emu::MakeRomImage(f);
        WriteText(where / name, emu::WriteHex(image));
        WriteText(where / emu::kPatchFileName, emu::MakePatchHex());
        return image;
    }

    struct Result {
        int rc;
        std::string out, err;
        std::vector<sgtest::SgRequest> requests;
    };
    Result Run(std::vector<std::string> args, const std::string& typed = "y\ny\ny\n") {
        tool::LinuxOptions o = tooltest::Parse(std::move(args));
        Terminal t(typed);
        lnx::LinuxHostIo h = tooltest::ClockHostIo(t.out, t.in, clock);
        char* errBuf = nullptr;
        size_t errLen = 0;
        FILE* err = open_memstream(&errBuf, &errLen);
        tool::ToolIo io;
        io.err = err;
        io.errIsTerminal = 0;
        io.inIsTerminal = 1;
        io.lock = [](int) { return 0; };
        io.unlock = [](int) {};
        io.rehearse = sim::RehearseOnTwin;
        // The right to send firmware commands granted, and the system log kept here, not the machine's.
        io.rawio = [] { return true; };
        io.log = [this](int, const std::string& line) { logged.push_back(line); };
        os.requests.clear();
        int rc = tool::RunLinuxTool(o, os, h, io);
        fclose(err);
        Result r{rc, t.Output(), std::string(errBuf, errLen), os.requests};
        free(errBuf);
        EXPECT_EQ(os.OpenCount(), 0) << "no node is left open";
        return r;
    }
    static size_t Writes(const std::vector<sgtest::SgRequest>& rq) {
        size_t n = 0;
        for (const sgtest::SgRequest& q : rq) n += q.cdb[0] == 0x3B;
        return n;
    }
    static std::vector<std::string> Wire(const std::vector<sgtest::SgRequest>& rq) {
        std::vector<std::string> w;
        for (const sgtest::SgRequest& q : rq) {
            std::string line = q.node + " " + q.CdbHex() + " " + std::to_string(q.dxferLen) + " " + std::to_string(q.timeout);
            if (!q.out.empty()) {
                uint64_t h = 1469598103934665603ull;
                for (uint8_t b : q.out) h = (h ^ b) * 1099511628211ull;
                // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about " " + std::string.
                line += ' ';
                line += std::to_string(h);
            }
            w.push_back(line);
        }
        return w;
    }
};

// ---- options ----

TEST(DefinitionOptions, DefinitionRepeatsAndImageTakesAPath) {
    auto parse = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        args.insert(args.begin(), "fwtool");
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return tool::ParseLinuxOptions(static_cast<int>(args.size()), argv.data());
    };
    using A = tool::LinuxOptions::Action;
    tool::LinuxOptions o = parse({"--definition", "a.toml", "--definition=b.toml", "--image", "fw/x.bin", "--list"});
    EXPECT_EQ(o.action, A::kList);
    EXPECT_EQ(o.definitions, (std::vector<std::string>{"a.toml", "b.toml"}));
    EXPECT_EQ(o.image, "fw/x.bin");
    const std::vector<std::vector<std::string>> usage = {
        {"--definition"}, {"--definition", ""}, {"--image"}, {"--image="}, {"--image", "x", "--image-dir", "d"},
        {"-i", "d", "--image", "x"}};
    for (const std::vector<std::string>& args : usage) EXPECT_EQ(parse(args).action, A::kUsageError) << args[0];
}

// ---- the built-in entry written out ----

// The installed example reproduces the built-in entry: a run with it prints, asks and sends exactly what
// the bare run does, byte for byte, whether the drive is updated or already current.
TEST_F(DefinitionRun, BuiltInExampleRunsAsTheBareRun) {
    const std::string example = (kShare / "krw-340s-1.22.toml").string();
    for (const char* start : {"1.10", "1.22"}) {
        SCOPED_TRACE(start);
        std::vector<Result> results;
        for (int pass = 0; pass < 2; ++pass) {
            drives.clear();
            os = FakeSgOs{};
            clock = emu::VirtualClock{};
            WriteBytes(dir / "A0814001.122", emu::MakeRwImage(emu::RwImageFields{}));
            emu::RwDriveConfig cfg;
            cfg.revision = start;
            if (std::string(start) == "1.22") cfg.dateText = "08/07/25";
            emu::RewritableDrive& d = RwDrive("/dev/sr0", cfg);
            results.push_back(pass == 0 ? Run({}) : Run({"--definition", example}));
            EXPECT_EQ(d.Revision(), "1.22");
        }
        EXPECT_EQ(results[0].rc, results[1].rc);
        EXPECT_EQ(results[0].out, results[1].out);
        EXPECT_EQ(results[0].err, results[1].err);
        EXPECT_EQ(Wire(results[0].requests), Wire(results[1].requests));
        EXPECT_FALSE(results[0].requests.empty());
    }
}

// ---- another release ----

// A definition for release 1.23 (its own image name and date) takes a drive at 1.22 to 1.23; the built-in
// definition calls the same drive current.
TEST_F(DefinitionRun, DefinitionForAnotherReleaseUpdatesToIt) {
    emu::RwImageFields f;
    f.ver = "1.23 ";
    f.date = "08/11/04";
    WriteBytes(dir / "A0814001.123", emu::MakeRwImage(f));
    WriteText(dir / "r123.toml",
              "[[entry]]\nfile = \"A0814001.123\"\nvendor = \"KALMORE\"\nproduct = \"DVD-RW  KRW-340S\"\n"
              "oem = \"GENERAL\"\nmodel = 0x100D\nupgrade = 1\nsize = 0x200000\nrelease-date = 2008-11-04\n"
              "rw-key = 0x4B4D0D22\n");
    emu::RwDriveConfig cfg;
    cfg.revision = "1.22";
    cfg.dateText = "08/07/25";
    emu::RewritableDrive& d = RwDrive("/dev/sr0", cfg);
    Result list = Run({"--definition", "r123.toml", "--list"});
    EXPECT_EQ(list.rc, 0) << list.err;
    EXPECT_NE(list.out.find("update: would update 1.22 -> 1.23"), std::string::npos) << list.out;
    // The rehearsal runs the same definition on the twin.
    Result rehearsal = Run({"--definition", "r123.toml", "--rehearse"});
    EXPECT_EQ(rehearsal.rc, 0) << rehearsal.out << rehearsal.err;
    EXPECT_NE(rehearsal.out.find("/dev/sr0 would be left running normal firmware 1.23 (exit code 0)"), std::string::npos)
        << rehearsal.out;
    EXPECT_EQ(Writes(rehearsal.requests), 0u);
    EXPECT_EQ(d.Revision(), "1.22");
    Result r = Run({"--definition", "r123.toml", "--yes"});
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Success to update the firmware."), std::string::npos) << r.out;
    EXPECT_EQ(d.Revision(), "1.23");
}

// --image names the normal image by its path, whatever it is called; the folder of the path is the image
// folder (the kernel image would be looked for there).
TEST_F(DefinitionRun, ImageByPathWhateverItIsCalled) {
    fs::create_directories(dir / "release 1.22");
    WriteBytes(dir / "release 1.22" / "krw340s.bin", emu::MakeRwImage(emu::RwImageFields{}));
    emu::RewritableDrive& d = RwDrive("/dev/sr0");
    Result r = Run({"--image", (dir / "release 1.22" / "krw340s.bin").string(), "--yes"});
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(d.Revision(), "1.22");
    // Without --image the file is not found under that name.
    emu::RewritableDrive& e = RwDrive("/dev/sr1");
    (void)e;
    Result missing = Run({"--device", "/dev/sr1", "--yes"});
    EXPECT_NE(missing.rc, 0);
    EXPECT_EQ(Writes(missing.requests), 0u);
}

// ---- read-only drives ----

// A KRM-610 at 1.05 is updated to 1.08 from the installed read-only example: HEX file, ROM compare, update
// mode, the blocks, the re-flash with its countdown, the verify.
TEST_F(DefinitionRun, ReadOnlyDriveUpdatedFromTheExample) {
    std::vector<uint8_t> image = WriteHexFiles(dir);
    emu::ReadOnlyDrive& d = RomDrive("/dev/sr0");
    const std::string example = (kShare / "krm-610-1.08.toml").string();
    Result list = Run({"--definition", example, "--list"});
    EXPECT_EQ(list.rc, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("update: would update 1.05 -> 1.08"), std::string::npos) << list.out;
    EXPECT_EQ(Writes(list.requests), 0u);

    Result r = Run({"--definition", example, "--yes"});
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("F/W file load success."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Remaining time is 00sec"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Success to update the firmware."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("/dev/sr0: updated"), std::string::npos) << r.err;
    EXPECT_EQ(d.Revision(), "1.08");
    std::vector<uint8_t> rom = d.RomBytes();
    ASSERT_EQ(rom.size(), image.size());
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + 0x400, image.begin()));
    EXPECT_TRUE(std::equal(rom.begin() + 0x450, rom.end(), image.begin() + 0x450));

    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("/dev/sr0 (KALMORE DVD-ROM KRM-610): firmware 1.05 -> 1.08"), std::string::npos)
        << logged[0];

    // Run again: the ROM already holds the file, nothing is written.
    Result again = Run({"--definition", example, "--yes"});
    EXPECT_NE(again.out.find("FW is already latest version."), std::string::npos) << again.out;
    EXPECT_EQ(Writes(again.requests), 0u);
}

// The JSON listing of read-only drives: the verdicts of the read-only checks, the HEX file and its digest,
// and the rehearsal's end state on the read-only twin.
TEST_F(DefinitionRun, ReadOnlyDrivesInTheJsonListing) {
    WriteHexFiles(dir);
    RomDrive("/dev/sr0");
    RomDrive("/dev/sr1", Krm610("1.08"));
    const std::string example = (kShare / "krm-610-1.08.toml").string();
    Result r = Run({"--definition", example, "--rehearse", "--json"});
    EXPECT_EQ(Writes(r.requests), 0u);
    nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["drives"].size(), 2u) << r.out;
    const nlohmann::json& update = doc["drives"][0];
    EXPECT_EQ(update["node"], "/dev/sr0");
    EXPECT_EQ(update["product"], "DVD-ROM KRM-610");
    EXPECT_EQ(update["verdict"], "update");
    EXPECT_EQ(update["to"], "1.08");
    EXPECT_EQ(update["image"]["path"], "./KRM610.HEX");
    EXPECT_EQ(update["image"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(update["rehearsal"]["revision"], "1.08") << update;
    EXPECT_EQ(doc["drives"][1]["verdict"], "current") << doc["drives"][1];
    EXPECT_EQ(r.rc, 0) << r.err;
}

// A read-only drive at 1.06 takes an image of 0x20000 bytes and the patch file beside the HEX file; --image
// names the HEX file by its path and the patch file is read from its folder.
TEST_F(DefinitionRun, ReadOnlyDriveAtThePatchedRevisionByPath) {
    fs::create_directories(dir / "krm 1.06");
    emu::RomImageFields f;
    f.cpu = BenchCpu();
    f.size = 0x20000;
    WriteText(dir / "krm 1.06" / "krm610-108.hex", emu::WriteHex(emu::MakeRomImage(f)));
    WriteText(dir / "krm 1.06" / emu::kPatchFileName, emu::MakePatchHex());
    WriteText(dir / "krm106.toml",
              "[[entry]]\nfile = \"KRM610.HEX\"\nvendor = \"KALMORE\"\nproduct = \"DVD-ROM KRM-610\"\nmodel = 0\n"
              "size = 0x20000\nrevision = \"1.08\"\nmodel-key = \"KALMORE KRM-610\"\ncpu = \"KLM-CPU2\"\n");
    emu::RomDriveConfig cfg = Krm610("1.06");
    cfg.romSize = 0x20000;
    emu::ReadOnlyDrive& d = RomDrive("/dev/sr0", cfg);
    Result r = Run({"--definition", "krm106.toml", "--image", (dir / "krm 1.06" / "krm610-108.hex").string(), "--yes"});
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("G6 Patch load success."), std::string::npos) << r.out;
    EXPECT_EQ(d.Revision(), "1.08");
}

// From a definition that does not fit the drive (another model string, another CPU) the drive is refused
// before anything is written; --list says the same.
TEST_F(DefinitionRun, ReadOnlyDriveRefusedFromAWrongDefinition) {
    struct Case {
        const char* what;
        const char* key;
        const char* value;
        const char* message;
        const char* reason;
    };
    const Case cases[] = {
        {"model string", "model-key", "\"KALMORE KRM-620\"", "Model code is not matched.", "model code is not matched"},
        {"cpu", "cpu", "\"KLM-CPU3\"", "CPU type is not matched.", "CPU type is not matched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drives.clear();
        os = FakeSgOs{};
        WriteHexFiles(dir);
        emu::ReadOnlyDrive& d = RomDrive("/dev/sr0");
        std::string text =
            "[[entry]]\nfile = \"KRM610.HEX\"\nvendor = \"KALMORE\"\nproduct = \"DVD-ROM KRM-610\"\nmodel = 0\n"
            "size = 0x21000\nrevision = \"1.08\"\n";
        text += std::string("model-key = ") + (std::string(c.key) == "model-key" ? c.value : "\"KALMORE KRM-610\"") + "\n";
        text += std::string("cpu = ") + (std::string(c.key) == "cpu" ? c.value : "\"KLM-CPU2\"") + "\n";
        WriteText(dir / "wrong.toml", text);
        Result list = Run({"--definition", "wrong.toml", "--list"});
        EXPECT_NE(list.out.find(std::string("update: refused: ") + c.reason), std::string::npos) << list.out;
        EXPECT_EQ(Writes(list.requests), 0u);
        // The read-only checks end the run when the drive does not fit (exit 1), before anything is sent.
        Result r = Run({"--definition", "wrong.toml", "--yes"});
        EXPECT_EQ(r.rc, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("/dev/sr0: failed (") + c.reason + "); nothing written, the drive is as it was"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(Writes(r.requests), 0u);
        EXPECT_EQ(d.Revision(), "1.05");
    }
}

// --rehearse runs the read-only update on a twin of the drive made from what its ROM and INQUIRY said; the
// real drive is sent reads only. A drive that already holds the file has nothing to rehearse.
TEST_F(DefinitionRun, ReadOnlyDriveRehearsedOnItsTwin) {
    WriteHexFiles(dir);
    emu::ReadOnlyDrive& d = RomDrive("/dev/sr0");
    const std::string example = (kShare / "krm-610-1.08.toml").string();
    Result r = Run({"--definition", example, "--rehearse"});
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("--- rehearsal of /dev/sr0: what the update prints ---"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Remaining time is 00sec"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(5 firmware blocks)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/dev/sr0 would be left running firmware 1.08 (exit code 0)"), std::string::npos) << r.out;
    EXPECT_EQ(Writes(r.requests), 0u);
    EXPECT_EQ(d.Revision(), "1.05");

    // Updated for real, the drive holds the file: listed current, nothing rehearsed.
    EXPECT_EQ(Run({"--definition", example, "--yes"}).rc, 0);
    Result again = Run({"--definition", example, "--rehearse"});
    EXPECT_EQ(again.rc, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("update: already current"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("--- rehearsal of"), std::string::npos) << again.out;
}

// Where a real drive keeps its revision in the image is no business of the rehearsal: a file whose bytes
// at 80h are no revision at all still rehearses to the definition's revision, and the twin's text reaches
// the terminal printable.
TEST_F(DefinitionRun, ReadOnlyRehearsalTakesTheDefinitionsRevision) {
    emu::RomImageFields f;
    f.cpu = BenchCpu();
    f.revision = std::string("\xff\x01\xc3\x28", 4);
    f.dateText = std::string("\x90\x91/\x80\x81/\xfe\xfd", 8);
    WriteText(dir / "KRM610.HEX", emu::WriteHex(emu::MakeRomImage(f)));
    WriteText(dir / emu::kPatchFileName, emu::MakePatchHex());
    RomDrive("/dev/sr0");
    Result r = Run({"--definition", (kShare / "krm-610-1.08.toml").string(), "--rehearse"});
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("/dev/sr0 would be left running firmware 1.08 (exit code 0)"), std::string::npos) << r.out;
    for (const std::string* text : {&r.out, &r.err})
        for (unsigned char c : *text) EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t') << int{c};
    EXPECT_EQ(Writes(r.requests), 0u);
}

// A KRM-610 at 1.06 with the 0x21000 image: the second load of the HEX file would replace the patch block
// inside the image, the drive would turn the re-flash down and stay in its update mode. --list, --rehearse
// and the run all refuse it before anything is written, with that reason, and the drive stays as it was.
TEST_F(DefinitionRun, PatchDriveWhoseImageReachesThePatchIsRefusedEverywhere) {
    WriteHexFiles(dir);
    emu::ReadOnlyDrive& d = RomDrive("/dev/sr0", Krm610("1.06"));
    const std::string why = "the entry's image reaches into the patch block at 20000h";
    const std::string definition = (kShare / "krm-610-1.08.toml").string();
    for (const char* mode : {"--list", "--rehearse"}) {
        SCOPED_TRACE(mode);
        Result r = Run({"--definition", definition, mode});
        EXPECT_NE(r.out.find("update: refused: " + why), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("--- rehearsal of"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("G6 Patch load success."), std::string::npos) << r.out;
        EXPECT_EQ(Writes(r.requests), 0u);
    }
    Result r = Run({"--definition", definition, "--yes"});
    EXPECT_NE(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Current Firmware is not supported by this program."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_EQ(Writes(r.requests), 0u);
    EXPECT_FALSE(d.InUpdateMode());
    EXPECT_EQ(d.Revision(), "1.06");
}

// ---- how a read-only update ends ----

// A drive whose nth command starting with the given CDB bytes fails with the given sense (the drive does not
// carry it out); every other command goes to the drive.
std::unique_ptr<emu::Device> FailsOne(emu::Device& inner, std::string cdbHex, int nth, emu::Sense sense) {
    auto seen = std::make_shared<int>(0);
    return std::make_unique<test::TapDevice>(inner, [=](const emu::Packet& p, emu::Completion* c) {
        std::string hex;
        char b[3];
        for (int i = 0; i < p.cdbLen; ++i) snprintf(b, sizeof b, "%02x", p.cdb[i]), hex += b;
        if (hex.rfind(cdbHex, 0) != 0 || ++*seen != nth) return false;
        c->status = emu::Completion::kCheckCondition;
        c->sense = sense;
        return true;
    });
}

// From the accepted switch into update mode on, a drive that does not come back with another revision is
// left in update mode (exit 4), one that comes back re-flashed but fails its verify has failed (exit 1) with
// the revision it reports, and a drive still re-flashing is waited for. The final line and the system log
// line say the same; each is judged by the drive's own state.
TEST_F(DefinitionRun, ReadOnlyDriveEndsAsTheDriveIsLeft) {
    struct Case {
        const char* what;
        std::function<void(emu::RomDriveConfig&)> drive;
        const char* failCdb;  // the command that fails, and which of them
        int nth;
        emu::Sense sense;     // its sense; none: the node is lost from it on
        int rc;
        const char* line;  // the end of the final line, after "fwtool: /dev/sr0: "
        bool updateMode;   // the drive's state afterwards
        const char* revision;
    };
    const std::string left = "; left in update mode: run fwtool again to recover it";
    const std::vector<Case> cases = {
        {"unit attention on block 3", [](emu::RomDriveConfig&) {}, "3b01ff", 3, {0x06, 0x29, 0x00}, 4,
         "failed (the firmware transfer failed)", true, "1.05"},
        {"node lost at block 3", [](emu::RomDriveConfig&) {}, "3b01ff", 3, {}, 4,
         "failed (the firmware transfer failed)", true, "1.05"},
        {"re-flash command refused", [](emu::RomDriveConfig&) {}, "3b0142", 1, {0x06, 0x29, 0x00}, 4,
         "failed (the re-flash command failed (last answer 06-29-00))", true, "1.05"},
        // The re-flash wrote the old image again: the drive runs 1.05 in normal mode, which nothing the
        // tool can ask tells from update mode; running fwtool again updates it.
        {"blocks answered GOOD, not taken", [](emu::RomDriveConfig& c) { c.blocksNotTaken = true; }, "", 0, {}, 4,
         "failed (verify error)", false, "1.05"},
        {"flipped ROM byte", [](emu::RomDriveConfig& c) { c.flawAt = 0x8010; }, "", 0, {}, 1,
         "failed (verify error: the drive reports 1.08); the drive runs normal firmware 1.08", false, "1.08"},
        {"ROM reads failing after the re-flash", [](emu::RomDriveConfig&) {}, "3c018000000000800000", 2,
         {0x03, 0x11, 0x00}, 1, "failed (verify error: the drive reports 1.08); the drive runs normal firmware 1.08",
         false, "1.08"},
        {"re-flash writing for 50 s", [](emu::RomDriveConfig& c) { c.reflashNotReadyMs = 50000; }, "", 0, {}, 0,
         "updated (1.05 -> 1.08)", false, "1.08"},
        {"re-flash writing for 150 s", [](emu::RomDriveConfig& c) { c.reflashNotReadyMs = 150000; }, "", 0, {}, 0,
         "updated (1.05 -> 1.08)", false, "1.08"},
        {"re-flash writing past the bound", [](emu::RomDriveConfig& c) { c.reflashNotReadyMs = 240000; }, "", 0, {},
         4, "failed (verify error (last answer 02-04-01))", true, "1.05"},
    };
    const std::string example = (kShare / "krm-610-1.08.toml").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drives.clear();
        logged.clear();
        os = FakeSgOs{};
        WriteHexFiles(dir);
        emu::RomDriveConfig cfg = Krm610();
        c.drive(cfg);
        auto d = std::make_unique<emu::ReadOnlyDrive>(clock, cfg);
        emu::ReadOnlyDrive& drive = *d;
        drives.push_back(std::move(d));
        emu::Device* wired = &drive;
        if (c.nth != 0 && c.sense.key != 0) {
            drives.push_back(FailsOne(drive, c.failCdb, c.nth, c.sense));
            wired = drives.back().get();
        }
        sgtest::Responder answer = sgtest::Emulated(*wired);
        if (c.nth != 0 && c.sense.key == 0) {
            // The node is gone from that command on (the LUN removed): the kernel answers no connection.
            auto seen = std::make_shared<int>(0);
            const std::string cdb = c.failCdb;
            const int nth = c.nth;
            answer = [answer, seen, cdb, nth](const sgtest::SgRequest& q, uint8_t* data) {
                if (*seen < nth && q.CdbHex().rfind(cdb, 0) == 0) ++*seen;
                if (*seen >= nth) {
                    sgtest::SgReply lost;
                    lost.hostStatus = sgtest::kDidNoConnect;
                    return lost;
                }
                return answer(q, data);
            };
        }
        os.nodes.push_back({"/dev/sr0", 0, false, answer});
        Result r = Run({"--definition", example, "--yes"});
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        std::string want = std::string("fwtool: /dev/sr0: ") + c.line;
        if (c.rc == 4) want += left;
        EXPECT_NE(r.err.find(want + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Success") != std::string::npos, c.rc == 0) << r.out;
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find(std::string(": ") + c.line), std::string::npos) << logged[0];
        EXPECT_EQ(logged[0].find("refused"), std::string::npos) << logged[0];
        EXPECT_EQ(drive.InUpdateMode(), c.updateMode);
        EXPECT_EQ(drive.Revision(), c.revision);
    }
}

// A definition whose revision is not the file's: the drive is re-flashed with the file and reports its
// revision, which the run names; a failure, never a refusal.
TEST_F(DefinitionRun, ReadOnlyDefinitionOfAnotherRevisionThanTheFile) {
    WriteHexFiles(dir);
    std::ifstream in(kShare / "krm-610-1.08.toml");
    std::stringstream text;
    text << in.rdbuf();
    std::string def = text.str();
    const std::string from = "revision = \"1.08\"";
    const size_t at = def.find(from);
    ASSERT_NE(at, std::string::npos);
    def.replace(at, from.size(), "revision = \"1.09\"");
    WriteText(dir / "krm-1.09.toml", def);
    emu::ReadOnlyDrive& drive = RomDrive("/dev/sr0");
    Result r = Run({"--definition", "krm-1.09.toml", "--yes"});
    EXPECT_EQ(r.rc, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: failed (verify error: the drive reports 1.08); the drive runs normal "
                         "firmware 1.08\n"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("firmware 1.05 -> 1.08"), std::string::npos) << logged[0];
    EXPECT_EQ(drive.Revision(), "1.08");
    EXPECT_FALSE(drive.InUpdateMode());
}

// The same in the document of a --jobs run: the drive left in update mode has the outcome mode "update".
TEST_F(DefinitionRun, ReadOnlyDriveLeftInUpdateModeInTheJobsDocument) {
    WriteHexFiles(dir);
    emu::ReadOnlyDrive& stuck = RomDrive("/dev/sr0");
    drives.push_back(FailsOne(stuck, "3b01ff", 3, emu::Sense{0x06, 0x29, 0x00}));
    os.nodes[0].answer = sgtest::Emulated(*drives.back());
    RomDrive("/dev/sr1");
    Result r = Run({"--definition", (kShare / "krm-610-1.08.toml").string(), "--jobs", "2", "--yes", "--json"});
    EXPECT_EQ(r.rc, 4) << r.err;
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: failed (the firmware transfer failed); left in update mode: run fwtool "
                         "again to recover it\n"),
              std::string::npos)
        << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["drives"].size(), 2u) << r.out;
    EXPECT_EQ(doc["drives"][0]["outcome"]["result"], "failed") << doc;
    EXPECT_EQ(doc["drives"][0]["outcome"]["mode"], "update") << doc;
    EXPECT_EQ(doc["drives"][0]["outcome"]["written"], true) << doc;
    EXPECT_EQ(doc["drives"][1]["outcome"]["result"], "updated") << doc;
    EXPECT_EQ(doc["drives"][1]["outcome"]["mode"], "normal") << doc;
}

// ---- faults ----

// The HEX file or the patch file missing: the load fails as the updater reports it, and the system's reason
// with the file's path is on standard error; nothing is written.
TEST_F(DefinitionRun, MissingHexOrPatchFileIsNamed) {
    const std::string example = (kShare / "krm-610-1.08.toml").string();
    struct Case {
        const char* revision;
        const char* removed;
        const char* message;
    };
    const Case cases[] = {{"1.05", "KRM610.HEX", "Failed to load HEX file."},
                          {"1.06", "G6PATCH.HEX", "Failed to load Patch file."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        drives.clear();
        os = FakeSgOs{};
        WriteHexFiles(dir);
        std::string definition = example;
        emu::RomDriveConfig cfg = Krm610(c.revision);
        if (std::string(c.revision) == "1.06") {
            // The drive that takes the patch, with the image of 0x20000 bytes the patch follows.
            emu::RomImageFields f;
            f.cpu = BenchCpu();
            f.size = 0x20000;
            WriteText(dir / "KRM610.HEX", emu::WriteHex(emu::MakeRomImage(f)));
            definition = (dir / "krm106.toml").string();
            WriteText(definition, "[[entry]]\nfile = \"KRM610.HEX\"\nvendor = \"KALMORE\"\nproduct = \"DVD-ROM KRM-610\"\n"
                                  "model = 0\nsize = 0x20000\nrevision = \"1.08\"\nmodel-key = \"KALMORE KRM-610\"\n"
                                  "cpu = \"KLM-CPU2\"\n");
            cfg.romSize = 0x20000;
        }
        fs::remove(dir / c.removed);
        RomDrive("/dev/sr0", cfg);
        Result r = Run({"--definition", definition, "--yes"});
        EXPECT_EQ(r.rc, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(std::string("fwtool: ./") + c.removed + ": No such file or directory"), std::string::npos) << r.err;
        EXPECT_EQ(Writes(r.requests), 0u);
    }
}

// A definition that cannot be used: message 67 on standard output, where and what on standard error,
// exit 2, no drive opened.
TEST_F(DefinitionRun, IllegalDefinitionTouchesNothing) {
    RwDrive("/dev/sr0");
    WriteText(dir / "bad.toml", "[[entry]]\nfile = \"A0814001.122\"\nvendor = \"KALMORE DRIVES\"\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--definition", "bad.toml"},
                                                 std::vector<std::string>{"--definition", "bad.toml", "--list"},
                                                 std::vector<std::string>{"--definition", "none.toml"}}) {
        Result r = Run(args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "\nDefinition file is illegal.");
        EXPECT_TRUE(r.err.rfind("fwtool: " + args[1] + ":", 0) == 0) << r.err;
        EXPECT_TRUE(os.opens.empty());
    }
    Result r = Run({"--definition", "bad.toml"});
    EXPECT_EQ(r.err, "fwtool: bad.toml:3: 'vendor' is 14 bytes long; at most 8 fit\n");
}

// Whatever bytes the definition names: refused as illegal with where and why, exit 2, no drive opened;
// never an abort inside the TOML reader, a read of /dev/zero without end, a wait on a FIFO.
TEST_F(DefinitionRun, AnyBytesAtAllAreRefusedWithoutADrive) {
    RwDrive("/dev/sr0");
    const std::string rw = "[[entry]]\nfile = \"A0814001.122\"\nvendor = \"KALMORE\"\nproduct = \"DVD-RW  KRW-340S\"\n"
                           "oem = \"GENERAL\"\nmodel = 0x100D\nupgrade = 0\nsize = 0x200000\nrelease-date = 2008-07-25\n"
                           "rw-key = 0x4B4D0D22\n";
    auto withFile = [&](const std::string& file, const char* upgrade = "0") {
        std::string t = rw;
        t.replace(t.find("A0814001.122"), 12, file);
        t.replace(t.find("upgrade = 0"), 11, std::string("upgrade = ") + upgrade);
        return t;
    };
    const std::string kFifo = "\x01fifo", kFolder = "\x01folder";
    struct Case {
        const char* name;
        std::string bytes;  // or kFifo, kFolder
        std::string err;    // after "fwtool: "
    } cases[] = {
        // The reader's own check fails on a table header without a name (an abort where checks are on).
        {"OpenBracketAlone", "[\n", "t.toml:1: not TOML the reader can read"},
        {"OpenBracketAfterAnEntry", rw + "[\n", "t.toml:11: not TOML the reader can read"},
        {"Latin1Byte", rw.substr(0, 30) + "\xE9\n", "t.toml:2: not valid UTF-8 text"},
        {"OverlongSlash", "# \xC0\xAF\n", "t.toml:1: not valid UTF-8 text"},
        {"Surrogate", "\n# \xED\xA0\x80\n", "t.toml:2: not valid UTF-8 text"},
        {"PastU10FFFF", "# \xF4\x90\x80\x80\n", "t.toml:1: not valid UTF-8 text"},
        {"CutSequence", "# \xE2\x82", "t.toml:1: not valid UTF-8 text"},
        // U+FEFB where the reader looks for white space: undefined behaviour inside it.
        {"NonAsciiOutsideAComment", "\xEF\xBB\xBB# x\n", "t.toml:1: a character that is not ASCII outside a comment"},
        {"NonAsciiInAString", rw + "release = \"\xC3\xA9\"\n", "t.toml:11: a character that is not ASCII outside a comment"},
        {"Nul", std::string("[[entry]]\n\0\n", 13), "t.toml:2: "},
        {"LargerThan1MiB", std::string((1u << 20) + 1, '\n'), "t.toml: larger than 1 MiB, no definition file"},
        {"Fifo", kFifo, "t.toml: not a regular file"},
        {"Folder", kFolder, "t.toml: not a regular file"},
        // A name, not a path; the kernel image is named by the eighth character.
        {"FileDotDot", withFile(".."), "t.toml:2: 'file' is a name in the image folder, not a path"},
        {"FileDot", withFile("."), "t.toml:2: 'file' is a name in the image folder, not a path"},
        {"FileBackslash", withFile("..\\\\A0814001.122"), "t.toml:2: 'file' is a name in the image folder, not a path"},
        {"FileShortWithKernelPart", withFile("A081400"),
         "t.toml:2: 'file' names the kernel image by its eighth character replaced by '0' (upgrade = 0): it needs "
         "at least 8 characters"},
        {"FileWithZeroEighthWithKernelPart", withFile("A0814000.122"),
         "t.toml:2: 'file' names the kernel image by its eighth character replaced by '0' (upgrade = 0): it has a "
         "'0' there already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "t.toml");
        if (c.bytes == kFifo)
            ASSERT_EQ(mkfifo((dir / "t.toml").c_str(), 0600), 0);
        else if (c.bytes == kFolder)
            fs::create_directory(dir / "t.toml");
        else
            WriteText(dir / "t.toml", c.bytes);
        for (const char* action : {"--list", "--yes"}) {
            os = FakeSgOs{};
            Result r = Run({"--definition", "t.toml", action});
            EXPECT_EQ(r.rc, 2) << r.err;
            EXPECT_EQ(r.out, "\nDefinition file is illegal.");
            EXPECT_EQ(r.err.rfind("fwtool: " + c.err, 0), 0u) << r.err;
            EXPECT_TRUE(os.opens.empty());
        }
    }
    // /dev/zero is no regular file either: it is not read at all.
    Result r = Run({"--definition", "/dev/zero", "--list"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "fwtool: /dev/zero: not a regular file\n");
    // The names the rules allow: 8 characters for the kernel part, any name without it.
    for (const std::string& t : {withFile("A0814001"), withFile("A08", "1"),
                                 "# Lieferung f\xC3\xBCr \"KALMORE\" # \xE2\x80\x94\n" + rw + "# \xEF\xBB\xBB\n"}) {
        WriteText(dir / "t.toml", t);
        os = FakeSgOs{};
        Result ok = Run({"--definition", "t.toml", "--list"});
        EXPECT_NE(ok.out, "\nDefinition file is illegal.") << t;
        EXPECT_EQ(ok.err.find("t.toml"), std::string::npos) << ok.err;
    }
}

// An entry that updates the kernel part reads the kernel image under the image's name with its eighth
// character '0': a name without one (or with a '0' there) cannot name it, a usage error.
TEST_F(DefinitionRun, ImageNameMustNameTheKernelImageWhenTheKernelIsUpdated) {
    RwDrive("/dev/sr0");
    WriteText(dir / "k.toml",
              "[[entry]]\nfile = \"A0814001.122\"\nvendor = \"KALMORE\"\nproduct = \"DVD-RW  KRW-340S\"\n"
              "oem = \"GENERAL\"\nmodel = 0x100D\nupgrade = 0\nsize = 0x200000\nrelease-date = 2008-07-25\n"
              "rw-key = 0x4B4D0D22\n");
    for (const char* name : {"fw.bin", "A0814000.122"}) {
        Result r = Run({"--definition", "k.toml", "--image", name});
        EXPECT_EQ(r.rc, 2) << name;
        EXPECT_NE(r.err.find("also updates the kernel part"), std::string::npos) << r.err;
        EXPECT_TRUE(os.opens.empty());
    }
}

TEST_F(DefinitionRun, ImageAndImageDirTogetherIsAUsageError) {
    RwDrive("/dev/sr0");
    Result r = Run({"--image", "a.bin", "--image-dir", "."});
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--image and --image-dir cannot be given together"), std::string::npos) << r.err;
    EXPECT_TRUE(os.opens.empty());
}

}  // namespace
