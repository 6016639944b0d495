// SPDX-License-Identifier: MIT
// Read-only-drive update: identification from the ROM, the checks against the entry and the HEX image,
// the ROM compares, the block transfer with its host tag, the re-flash countdowns and the failure reports.
// Most tests talk to a scripted drive whose ROM is built by the emulator's image builder, so the program
// has to find each model's identification where the drive firmware keeps it; a few run on the emulated
// drive itself, which judges what it was sent with its own code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/frozen.h"
#include "base/host.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "dvdrom/update.h"
#include "emu/clock.h"
#include "emu/rom_drive.h"
#include "emu/rom_image.h"
#include "run/fwtool.h"
#include "sim/direct_layer.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "support/texts.h"

namespace {

using namespace test::text;

namespace fs = std::filesystem;

// ---- Texts the operator sees ------------------------------------------------------------------------

const std::string kMsg22 = "\r\nFailed to move to the update mode.";

constexpr unsigned kBoxError = 0x10;  // MB_OK | MB_ICONHAND
constexpr unsigned kBoxInfo = 0x40;   // MB_OK | MB_ICONASTERISK

// ---- Drive contents ---------------------------------------------------------------------------------

const std::string kModel = "KALMORE KRM-610 ";
// The family's CPU text is eight characters; the entry and the image field hold it zero-filled.
std::string CpuField(const std::string& text) {
    std::string s = text;
    s.resize(16, '\0');
    return s;
}
const std::string kCpu = CpuField("KLM-CPU2");

bool Coded(int model) { return model == 9 || model == 11; }

// The firmware of a model-code row as the file brings it (1.08) and as the drive firmware lays it out.
emu::RomImageFields Firmware(int model, uint32_t size = 0x21000) {
    emu::RomImageFields f;
    f.modelRow = model;
    f.tagAt16 = model == 8;  // row 8 keeps its strings at 1010h
    f.model = kModel;
    f.cpu = kCpu;
    f.revision = "1.08";
    f.dateText = "08/02/20";
    f.size = size;
    return f;
}

// What the drive runs before the update: an older build of the same model.
emu::RomImageFields OldFirmware(int model, uint32_t size = 0x21000) {
    emu::RomImageFields f = Firmware(model, size);
    f.revision = "1.05";
    f.dateText = "07/03/15";
    f.seed = 7;
    return f;
}

struct Entry {
    int model = 0;
    std::string file = "KRM610.HEX";
    std::string vendor = "KALMORE ";
    std::string product = "DVD-ROM KRM-610 ";
    std::string revision = "1.08";
    std::string enterKey = kModel;
    std::string refCpu = "KLM-CPU2";
    int size = 0x21000;
};

void Copy(char* dst, size_t width, const std::string& s) {
    memset(dst, 0, width);
    memcpy(dst, s.data(), std::min(width, s.size()));
}

// The one read-only entry of the definition.
void InstallEntry(const Entry& e) {
    Copy(gFwFileA[0], sizeof gFwFileA[0] - 1, e.file);
    Copy(gVenderA[0], sizeof gVenderA[0], e.vendor);
    Copy(gProductIdA[0], sizeof gProductIdA[0], e.product);
    Copy(gRevisionA[0], sizeof gRevisionA[0], e.revision);
    Copy(gEnterKeyA[0], sizeof gEnterKeyA[0], e.enterKey);
    Copy(gRefCpuA[0], sizeof gRefCpuA[0], e.refCpu);
    gUpgTypeA[0] = 1;
    gFwSizeA[0] = e.size;
    gModelA[0] = e.model;
    gRefNum = 1;
}

uint32_t Be24(const uint8_t* b) { return uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2]; }
uint32_t Be16(const uint8_t* b) { return uint32_t{b[0]} << 8 | b[1]; }

// ---- A scripted drive with a ROM --------------------------------------------------------------------

// Scripted device whose completion poll answers from a queue (nothing queued: no request pending).
class PollingDevice : public test::ScriptedDevice {
public:
    std::deque<int> polls;
    int pollCalls = 0;
    int PollPending() override {
        ++pollCalls;
        if (polls.empty()) return 2;
        int v = polls.front();
        polls.pop_front();
        return v;
    }
};

// Public: the case tables set the scripted drive up through it.
class RomUnit : public ::testing::Test {
public:
    PollingDevice dev;
    test::TestHost host;
    // The scripted drive: INQUIRY identity and the ROM that READ BUFFER 80h returns.
    std::string vendor = "KALMORE ", product = "DVD-ROM KRM-610 ", revision = "1.05", date = "07/03/15  ";
    std::vector<uint8_t> rom;
    // The nth request (from 1) whose CDB starts with failPrefix gets failAnswer.
    std::string failPrefix;
    int failNth = 1;
    int failSeen = 0;
    test::Answer failAnswer = test::Check(0x04, 0x44, 0x00);
    std::function<void(const test::Recorded&)> onRequest;
    test::TempFolder folder{"fwrom", test::TempFolder::kEnter};
    const fs::path& dir = folder.Path();

    void SetUp() override {
        test::Install(&dev, &host);
        dev.InitCmdApi();
        gIEEE = -1;
        dev.responder = [this](const test::Recorded& r) { return Respond(r); };
        InstallEntry(Entry{});
        rom = emu::MakeRomImage(OldFirmware(0));
    }
    void TearDown() override {
        gVariant = Variant::kWin32;
        SetDeviceLayer(nullptr);
        SetHost(nullptr);
    }

    void FailNth(const std::string& prefix, int nth, test::Answer a) {
        failPrefix = prefix;
        failNth = nth;
        failSeen = 0;
        failAnswer = std::move(a);
    }

    std::vector<uint8_t> InquiryData() const {
        std::vector<uint8_t> d(96, 0);
        d[0] = 0x05;
        d[4] = 91;
        memcpy(d.data() + 8, test::Pad(vendor, 8).data(), 8);
        memcpy(d.data() + 16, test::Pad(product, 16).data(), 16);
        memcpy(d.data() + 32, test::Pad(revision, 4).data(), 4);
        d[36] = ' ';
        memcpy(d.data() + 37, test::Pad(date, 10).data(), 10);
        return d;
    }

    test::Answer Respond(const test::Recorded& r) {
        if (onRequest) onRequest(r);
        if (!failPrefix.empty() && r.CdbHex().rfind(failPrefix, 0) == 0 && ++failSeen == failNth) return failAnswer;
        const uint8_t* cdb = r.cdb.data();
        switch (cdb[0]) {
            case 0x12: return test::Good(InquiryData());
            case 0x3C: {
                if (cdb[1] != 0x01 || cdb[2] != 0x80) break;
                uint32_t off = Be24(cdb + 3), len = Be16(cdb + 7);
                if (off + len > rom.size()) return test::Check(0x05, 0x24, 0x00);
                return test::Good(std::vector<uint8_t>(rom.begin() + off, rom.begin() + off + len));
            }
            case 0x3B:
                // Once the update command is taken the drive reports the new firmware.
                if (cdb[2] == 0x42) {
                    revision = "1.08";
                    date = "08/02/20  ";
                }
                return test::Good();
            case 0x1B: return test::Good();
            default: break;
        }
        return test::Check(0x05, 0x20, 0x00);
    }

    void WriteText(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }
    void WriteHexFile(const std::vector<uint8_t>& image, const std::string& name = "KRM610.HEX") {
        WriteText(name, emu::WriteHex(image));
    }

    // Requests whose CDB starts with prefix.
    std::vector<test::Recorded> Sent(const std::string& prefix) const {
        std::vector<test::Recorded> out;
        for (const test::Recorded& r : dev.log)
            if (r.CdbHex().rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }
    std::vector<std::string> Cdbs() const {
        std::vector<std::string> out;
        for (const test::Recorded& r : dev.log) out.push_back(r.CdbHex());
        return out;
    }
    // Any WRITE BUFFER at all: update mode, a block or the update command.
    bool AnyWriteBuffer() const { return !Sent("3b").empty(); }
    // ROM read-backs of whole 8000h blocks (the compares), as opposed to the identification reads.
    size_t CompareReads() const { return Sent("3c0180").size() - IdentReads(); }
    size_t IdentReads() const {
        size_t n = 0;
        for (const test::Recorded& r : dev.log)
            if (r.CdbHex().rfind("3c0180", 0) == 0 && Be16(r.cdb.data() + 7) != 0x8000) ++n;
        return n;
    }
    std::string Text(const uint8_t* p, size_t n) const { return std::string(reinterpret_cast<const char*>(p), n); }
};

// ---- Identification from the ROM ----------------------------------------------------------------------

struct IdentCase {
    const char* name;
    emu::RomImageFields rom;
    std::vector<std::string> reads;  // the READ BUFFER CDBs, in order
    std::string model, cpu;
};

class RomIdentify : public RomUnit, public ::testing::WithParamInterface<IdentCase> {};

const std::string kRead1000 = "3c018000100000004000";
const std::string kRead1C000 = "3c018001c00000004000";
const std::string kRead1F000 = "3c018001f00000002000";

emu::RomImageFields WithCode(int row, const std::string& code) {
    emu::RomImageFields f = OldFirmware(row);
    f.codeModel = code;
    return f;
}

TEST_P(RomIdentify, FindsTheBlockOfEachLayout) {
    const IdentCase& c = GetParam();
    rom = emu::MakeRomImage(c.rom);
    EXPECT_EQ(GetDrvInfRom(), 0);
    EXPECT_EQ(Cdbs(), c.reads);
    EXPECT_EQ(Text(gRomModel, 16), c.model);
    EXPECT_EQ(Text(gRomCpu, 16), c.cpu);
    EXPECT_EQ(host.out, "");
}

std::vector<IdentCase> IdentCases() {
    emu::RomImageFields tag16 = OldFirmware(3);
    tag16.tagAt16 = true;
    return {
        {"TagAtByte0", OldFirmware(0), {kRead1000}, kModel, kCpu},
        {"TagAtByte16", tag16, {kRead1000}, kModel, kCpu},
        {"Model8", OldFirmware(8), {kRead1000}, kModel, kCpu},
        {"Block1C000", OldFirmware(10), {kRead1000, kRead1C000}, kModel, kCpu},
        {"ModelCode9", OldFirmware(9), {kRead1000, kRead1C000, kRead1F000}, emu::kModelCode9, emu::kCpuCode},
        {"ModelCode11", OldFirmware(11), {kRead1000, kRead1C000, kRead1F000}, emu::kModelCode11, emu::kCpuCode},
        {"ModelCodeAlt", WithCode(9, emu::kModelCodeAlt), {kRead1000, kRead1C000, kRead1F000}, emu::kModelCodeAlt,
         emu::kCpuCode},
    };
}

INSTANTIATE_TEST_SUITE_P(Rom, RomIdentify, ::testing::ValuesIn(IdentCases()),
                         [](const ::testing::TestParamInfo<IdentCase>& i) { return std::string(i.param.name); });

// The program's own codes are the ones the drive firmware stores.
TEST_F(RomUnit, RomFixedCodesAreTheDrivesOwn) {
    EXPECT_EQ(Text(gModelCode9, 16), emu::kModelCode9);
    EXPECT_EQ(Text(gModelCode11, 16), emu::kModelCode11);
    EXPECT_EQ(Text(gModelCodeAlt, 16), emu::kModelCodeAlt);
    EXPECT_EQ(Text(gCpuCode, 16), emu::kCpuCode);
}

struct IdentFailCase {
    const char* name;
    emu::RomImageFields rom;
    std::string failAt;  // CDB of the read that fails; empty: every read succeeds
    test::Answer answer;
    int aspi;  // gIf
    size_t reads;
    std::string out;
};

class RomIdentifyFails : public RomUnit, public ::testing::WithParamInterface<IdentFailCase> {};

TEST_P(RomIdentifyFails, ReportsTheCause) {
    const IdentFailCase& c = GetParam();
    rom = emu::MakeRomImage(c.rom);
    gIf = c.aspi;
    if (!c.failAt.empty()) FailNth(c.failAt, 1, c.answer);
    EXPECT_EQ(GetDrvInfRom(), -1);
    EXPECT_EQ(dev.log.size(), c.reads);
    EXPECT_EQ(host.out, c.out);
    // The sense of a failed read is the executor's copy: no REQUEST SENSE goes to the drive.
    EXPECT_TRUE(Sent("03").empty());
    if (c.failAt.empty()) {
        EXPECT_EQ(Text(gRomModel, 16), "Not recognize   ");
        EXPECT_EQ(Text(gRomCpu, 16), "Not recognize   ");
    }
}

std::vector<IdentFailCase> IdentFailCases() {
    const test::Answer hw = test::Check(0x04, 0x44, 0x00);
    const test::Answer field = test::Check(0x05, 0x24, 0x00);
    return {
        {"NoBlockRecognised", WithCode(9, "KALMORE-DVDROMXX"), "", {}, 0, 3, "\r\nError Code : 000000"},
        {"FirstReadFails", OldFirmware(0), kRead1000, hw, 0, 1, "\r\nError Code : 044400"},
        {"SecondReadFails", OldFirmware(10), kRead1C000, field, 0, 2, "\r\nError Code : 052400"},
        {"ThirdReadFails", OldFirmware(11), kRead1F000, hw, 0, 3, "\r\nError Code : 044400"},
        {"FirstReadFailsOnAspi", OldFirmware(0), kRead1000, hw, 1, 1, "\r\nError Code : 044400"},
    };
}

INSTANTIATE_TEST_SUITE_P(Rom, RomIdentifyFails, ::testing::ValuesIn(IdentFailCases()),
                         [](const ::testing::TestParamInfo<IdentFailCase>& i) { return std::string(i.param.name); });

// A drive that cannot be identified is left alone: no command that writes ever reaches it.
struct SkipCase {
    const char* name;
    std::function<void(RomUnit&)> setup;
    std::string out;
    size_t errorBoxes;
};

class RomSkip : public RomUnit, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(RomSkip, DriveIsLeftAlone) {
    const SkipCase& c = GetParam();
    WriteHexFile(emu::MakeRomImage(Firmware(0)));
    c.setup(*this);
    EXPECT_EQ(UpdateDvdrom(), 1);
    EXPECT_EQ(host.out, c.out);
    ASSERT_EQ(host.boxes.size(), c.errorBoxes);
    for (const test::Box& b : host.boxes) EXPECT_EQ(b.style, kBoxError);
    EXPECT_FALSE(AnyWriteBuffer());
    EXPECT_EQ(CompareReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomSkip,
    ::testing::Values(
        SkipCase{"InquiryFails", [](RomUnit& u) { u.FailNth("12", 1, test::Check(0x02, 0x04, 0x01)); }, kMsg9, 1},
        SkipCase{"RomReadFails", [](RomUnit& u) { u.FailNth(kRead1000, 1, test::Check(0x04, 0x44, 0x00)); },
                 "\r\nError Code : 044400" + kMsg0, 1},
        SkipCase{"RomNotRecognised", [](RomUnit& u) { u.rom = emu::MakeRomImage(WithCode(9, "KALMORE-DVDROMXX")); },
                 "\r\nError Code : 000000" + kMsg0, 1},
        SkipCase{"NoEntryForTheDrive", [](RomUnit& u) { u.product = "DVD-ROM KRM-620 "; }, "", 0}),
    [](const ::testing::TestParamInfo<SkipCase>& i) { return std::string(i.param.name); });

// ---- Checks of drive and file against the entry ---------------------------------------------------------

struct CheckSetup {
    Entry entry;
    emu::RomImageFields drive, file;
    std::string revision = "1.05";  // what INQUIRY reports
    std::string product = "DVD-ROM KRM-610 ";
};

struct CheckCase {
    const char* name;
    std::function<void(CheckSetup&, int model)> mutate;
    std::string out;
    int result;
};

struct RowCase {
    const char* name;
    int model;
};

class RomChecks : public RomUnit, public ::testing::WithParamInterface<std::tuple<RowCase, CheckCase>> {
protected:
    // Identifies the drive, shows its revision, puts the file's image in place and runs the checks.
    int RunChecks(const CheckSetup& s, std::string* out) {
        InstallEntry(s.entry);
        rom = emu::MakeRomImage(s.drive);
        revision = s.revision;
        product = s.product;
        if (ChkDrvFirm2() != 0 || ShowInq(0) != 0) {
            *out = "setup failed: " + host.out;
            return 99;
        }
        const std::vector<uint8_t> image = emu::MakeRomImage(s.file);
        memcpy(pText, image.data(), image.size());
        host.out.clear();
        gFwVer = 0;
        int r = ChkCurFirm2();
        *out = host.out;
        return r;
    }
};

CheckSetup SetupFor(int model) {
    CheckSetup s;
    s.entry.model = model;
    s.drive = OldFirmware(model);
    s.file = Firmware(model);
    return s;
}

TEST_P(RomChecks, EachRowChecksItsOwnStrings) {
    const RowCase& row = std::get<0>(GetParam());
    const CheckCase& c = std::get<1>(GetParam());
    CheckSetup s = SetupFor(row.model);
    c.mutate(s, row.model);
    std::string out;
    EXPECT_EQ(RunChecks(s, &out), c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(gFwVer, 0x0108) << "set from the entry's revision on every path";
}

std::vector<CheckCase> CheckCases() {
    // Another model or CPU, different within the bytes every row compares.
    auto otherDriveModel = [](CheckSetup& s, int m) {
        if (Coded(m))
            s.drive.codeModel = emu::kModelCodeAlt;  // a code the drive may carry, but not this row's
        else
            s.drive.model = "KALMORE KRN-610 ";
    };
    auto otherDriveCpu = [](CheckSetup& s, int m) {
        if (Coded(m))
            s.drive.codeCpu = "KLM-CPU-V850E/17";
        else
            s.drive.cpu = CpuField("KLM-CPU3");
    };
    auto otherFileModel = [](CheckSetup& s, int m) {
        if (Coded(m))
            s.file.codeModel = m == 9 ? emu::kModelCode11 : emu::kModelCode9;
        else
            s.file.model = "KALMORE KRN-610 ";
    };
    auto otherFileCpu = [](CheckSetup& s, int m) {
        if (Coded(m))
            s.file.codeCpu = "KLM-CPU-V850E/17";
        else
            s.file.cpu = CpuField("KLM-CPU3");
    };
    return {
        {"AllFit", [](CheckSetup&, int) {}, "", 0},
        // A rewritable drive's identity is accepted by the definition, but not by this entry.
        {"ProductNotTheEntrys", [](CheckSetup& s, int) { s.product = "DVD-RW  KRW-340S"; }, kMsg49, -1},
        {"VersionEqual", [](CheckSetup& s, int) { s.revision = "1.08"; }, kMsg4, 1},
        {"DriveNewer", [](CheckSetup& s, int) { s.revision = "1.10"; }, kMsg4, 1},
        {"DriveModel", otherDriveModel, kMsg64, -1},
        {"DriveCpu", otherDriveCpu, kMsg65, -1},
        {"FileModel", otherFileModel, kMsg64, -1},
        {"FileCpu", otherFileCpu, kMsg40, -1},
        // The checks run in order: the first one that fails decides.
        {"VersionBeforeModel",
         [otherDriveModel](CheckSetup& s, int m) {
             s.revision = "1.08";
             otherDriveModel(s, m);
         },
         kMsg4, 1},
        {"DriveCpuBeforeFile",
         [otherDriveCpu, otherFileModel](CheckSetup& s, int m) {
             otherDriveCpu(s, m);
             otherFileModel(s, m);
         },
         kMsg65, -1},
        {"FileModelBeforeFileCpu",
         [otherFileModel, otherFileCpu](CheckSetup& s, int m) {
             otherFileModel(s, m);
             otherFileCpu(s, m);
         },
         kMsg64, -1},
    };
}

INSTANTIATE_TEST_SUITE_P(Rom, RomChecks,
                         ::testing::Combine(::testing::Values(RowCase{"Model0", 0}, RowCase{"Model7", 7},
                                                              RowCase{"Model8", 8}, RowCase{"Model9", 9},
                                                              RowCase{"Model10", 10}, RowCase{"Model11", 11}),
                                            ::testing::ValuesIn(CheckCases())),
                         [](const ::testing::TestParamInfo<std::tuple<RowCase, CheckCase>>& i) {
                             return std::string(std::get<0>(i.param).name) + std::get<1>(i.param).name;
                         });

// How much of each string a row compares.
struct FieldCase {
    const char* name;
    int model;
    std::function<void(CheckSetup&)> mutate;
    std::string out;
    int result;
};

class RomCheckWidth : public RomUnit, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(RomCheckWidth, ComparesTheRowsLength) {
    const FieldCase& c = GetParam();
    CheckSetup s = SetupFor(c.model);
    c.mutate(s);
    InstallEntry(s.entry);
    rom = emu::MakeRomImage(s.drive);
    ASSERT_EQ(ChkDrvFirm2(), 0);
    ASSERT_EQ(ShowInq(0), 0);
    const std::vector<uint8_t> image = emu::MakeRomImage(s.file);
    memcpy(pText, image.data(), image.size());
    host.out.clear();
    EXPECT_EQ(ChkCurFirm2(), c.result);
    EXPECT_EQ(host.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomCheckWidth,
    ::testing::Values(
        // The drive's CPU string counts as far as the entry's CPU text goes (rows 0 to 8), 12 bytes on row 10.
        FieldCase{"Model0DriveCpuTailIgnored", 0, [](CheckSetup& s) { s.drive.cpu = "KLM-CPU2-REV.B  "; }, "", 0},
        FieldCase{"Model8DriveCpuTailIgnored", 8, [](CheckSetup& s) { s.drive.cpu = "KLM-CPU2-REV.B  "; }, "", 0},
        FieldCase{"Model10DriveCpuTwelveBytes", 10, [](CheckSetup& s) { s.drive.cpu = "KLM-CPU2-REV.B  "; },
                  kMsg65, -1},
        FieldCase{"Model10DriveCpuPastTwelveIgnored", 10,
                  [](CheckSetup& s) { s.drive.cpu = std::string("KLM-CPU2\0\0\0\0REVB", 16); }, "", 0},
        // The image's model string: 16 bytes on rows 0 to 7, 12 bytes on rows 8 and 10.
        FieldCase{"Model0FileModelSixteenBytes", 0, [](CheckSetup& s) { s.file.model = "KALMORE KRM-620 "; }, kMsg64,
                  -1},
        FieldCase{"Model8FileModelTwelveBytes", 8, [](CheckSetup& s) { s.file.model = "KALMORE KRM-620 "; }, "", 0},
        FieldCase{"Model10FileModelTwelveBytes", 10, [](CheckSetup& s) { s.file.model = "KALMORE KRM-620 "; }, "",
                  0},
        // The image's CPU string: 16 bytes against the zero-filled entry text on rows 0 to 7, 12 on rows 8, 10.
        FieldCase{"Model0FileCpuSixteenBytes", 0,
                  [](CheckSetup& s) { s.file.cpu = std::string("KLM-CPU2\0\0\0\0REVB", 16); }, kMsg40, -1},
        FieldCase{"Model8FileCpuTwelveBytes", 8,
                  [](CheckSetup& s) { s.file.cpu = std::string("KLM-CPU2\0\0\0\0REVB", 16); }, "", 0},
        // Rows 9 and 11 carry fixed codes: the entry's model key and CPU text play no part.
        FieldCase{"Model9IgnoresTheEntryStrings", 9,
                  [](CheckSetup& s) {
                      s.entry.enterKey = "SOMETHING ELSE  ";
                      s.entry.refCpu = "OTHERCPU";
                  },
                  "", 0},
        FieldCase{"Model11IgnoresTheEntryStrings", 11,
                  [](CheckSetup& s) {
                      s.entry.enterKey = "SOMETHING ELSE  ";
                      s.entry.refCpu = "OTHERCPU";
                  },
                  "", 0},
        // A drive of row 10 offered a row 0 image: the strings are not where the row looks.
        FieldCase{"Model0FileLaidOutAsModel10", 0, [](CheckSetup& s) { s.file.modelRow = 10; }, kMsg64, -1}),
    [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

// ---- Already current -----------------------------------------------------------------------------------

class RomCurrent : public RomUnit, public ::testing::WithParamInterface<int> {};

// The drive's ROM already holds the file (its own bytes at 400h..44Fh aside): one read-back, nothing written.
TEST_P(RomCurrent, ByRomCompare) {
    gAllAuto = GetParam();
    emu::RomImageFields f = Firmware(0);
    f.revision = "1.05";  // the file holds the build the drive runs, though the entry calls it 1.08
    f.dateText = "07/03/15";
    const std::vector<uint8_t> image = emu::MakeRomImage(f);
    WriteHexFile(image);
    rom = image;
    memset(rom.data() + 0x400, 0x33, 0x50);
    EXPECT_EQ(UpdateDvdrom(), 1);
    EXPECT_EQ(host.out, kMsg17 + kCurrent105 + kMsg4);
    if (gAllAuto == 1) {
        EXPECT_TRUE(host.boxes.empty());
    } else {
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].style, kBoxInfo);
        EXPECT_EQ(host.boxes[0].text, kMsg4);
    }
    EXPECT_EQ(CompareReads(), 4u);
    EXPECT_FALSE(AnyWriteBuffer());
    EXPECT_TRUE(Sent("1b").empty());
}

INSTANTIATE_TEST_SUITE_P(Rom, RomCurrent, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "AllAuto" : "OneDrive"; });

TEST_F(RomUnit, RomCurrentByVersion) {
    WriteHexFile(emu::MakeRomImage(Firmware(0)));
    revision = "1.08";
    EXPECT_EQ(UpdateDvdrom(), 1);
    EXPECT_EQ(host.out, kMsg17 + "\nCurrent Revision>> KALMORE DVD-ROM KRM-610  1.08  07/03/15" + kMsg4);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(CompareReads(), 0u);
    EXPECT_FALSE(AnyWriteBuffer());
}

// Models 8 to 11 never compare the ROM: a drive already holding the file is written all the same, and
// nothing reads the ROM back after the re-flash.
class RomNoCompare : public RomUnit, public ::testing::WithParamInterface<int> {};

TEST_P(RomNoCompare, UpdatesWithoutReadBack) {
    const int model = GetParam();
    Entry e;
    e.model = model;
    InstallEntry(e);
    emu::RomImageFields f = Firmware(model);
    f.revision = "1.05";
    f.dateText = "07/03/15";
    const std::vector<uint8_t> image = emu::MakeRomImage(f);
    WriteHexFile(image);
    rom = image;
    EXPECT_EQ(UpdateDvdrom(), 0);
    EXPECT_EQ(CompareReads(), 0u);
    EXPECT_EQ(Sent("3b01ff").size(), 5u);
    EXPECT_EQ(Sent("3b0142").size(), 1u);
    EXPECT_EQ(host.out, kMsg17 + kCurrent105 + kMsg17 + kMsg61 + Countdown(Coded(model) ? 9 : 29) + kNew108 + kMsg12);
}

INSTANTIATE_TEST_SUITE_P(Rom, RomNoCompare, ::testing::Values(8, 9, 10, 11),
                         [](const ::testing::TestParamInfo<int>& i) { return "Model" + std::to_string(i.param); });

// A ROM that cannot be read for the first compare is taken as different: the update goes on.
TEST_F(RomUnit, RomReadFailureInTheFirstCompareCountsAsADifference) {
    const std::vector<uint8_t> image = emu::MakeRomImage(Firmware(0));
    WriteHexFile(image);
    rom = image;
    FailNth("3c018000000000800000", 1, test::Check(0x03, 0x11, 0x00));
    EXPECT_EQ(UpdateDvdrom(), 0);
    EXPECT_NE(host.out.find(kMsg61), std::string::npos) << host.out;
    EXPECT_EQ(Sent("3b01ff").size(), 5u);
    // The failed read stopped the first compare; the verify after the re-flash reads all four blocks.
    EXPECT_EQ(CompareReads(), 1u + 4u);
    EXPECT_EQ(host.out.substr(host.out.size() - kMsg12.size()), kMsg12);
}

// A ROM that still differs after the re-flash is a verify error: the drive is left, no new revision shown;
// one INQUIRY asks which revision it reports, for the end of the run.
TEST_F(RomUnit, RomUnchangedAfterTheReflashIsAVerifyError) {
    WriteHexFile(emu::MakeRomImage(Firmware(0)));
    host.clock = 0;
    EXPECT_EQ(UpdateDvdrom(), 1);
    EXPECT_EQ(host.out, kMsg17 + kCurrent105 + kMsg17 + kMsg61 + Countdown(29) + kMsg25);
    EXPECT_EQ(CompareReads(), 4u + 4u) << "each compare reads the whole 20000h before it compares";
    EXPECT_EQ(Sent("12").size(), 3u) << "one INQUIRY for the revision the drive reports";
}

// ---- The ROM compare ------------------------------------------------------------------------------------

struct VerifyCase {
    const char* name;
    uint32_t from, to;  // ROM bytes [from, to) differ from the image
    int result;
};

class RomVerifyRegions : public RomUnit, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(RomVerifyRegions, TellsWhereTheRomDiffers) {
    const VerifyCase& c = GetParam();
    const std::vector<uint8_t> image = emu::MakeRomImage(Firmware(0));
    memcpy(pText, image.data(), image.size());
    rom = image;
    for (uint32_t i = c.from; i < c.to; ++i) rom[i] ^= 0x5A;
    EXPECT_EQ(RomVerify(0x20000), c.result);
    EXPECT_EQ(Cdbs(), (std::vector<std::string>{"3c018000000000800000", "3c018000800000800000",
                                                 "3c018001000000800000", "3c018001800000800000"}));
    for (const test::Recorded& r : dev.log) EXPECT_EQ(r.timeout, 5000);
}

INSTANTIATE_TEST_SUITE_P(Rom, RomVerifyRegions,
                         ::testing::Values(VerifyCase{"Equal", 0, 0, 0}, VerifyCase{"Byte0", 0, 1, -1},
                                           VerifyCase{"Byte3FF", 0x3FF, 0x400, -1},
                                           VerifyCase{"DriveOwnBytes400To44F", 0x400, 0x450, 0},
                                           VerifyCase{"Byte450", 0x450, 0x451, -2},
                                           VerifyCase{"Byte7FFF", 0x7FFF, 0x8000, -2},
                                           VerifyCase{"Byte8000", 0x8000, 0x8001, -3},
                                           VerifyCase{"Byte1FFFF", 0x1FFFF, 0x20000, -3},
                                           VerifyCase{"PastTheComparedLength", 0x20000, 0x21000, 0},
                                           VerifyCase{"FirstRegionWins", 0x100, 0x9000, -1}),
                         [](const ::testing::TestParamInfo<VerifyCase>& i) { return std::string(i.param.name); });

TEST_F(RomUnit, RomVerifyReadFailureReturnsItsStatus) {
    const std::vector<uint8_t> image = emu::MakeRomImage(Firmware(0));
    memcpy(pText, image.data(), image.size());
    rom = image;
    FailNth("3c018001000000800000", 1, test::Check(0x03, 0x11, 0x00));
    EXPECT_EQ(RomVerify(0x20000), 2);
    EXPECT_EQ(dev.log.size(), 3u) << "no read after the failed one";
}

// ---- The block transfer ------------------------------------------------------------------------------------

struct XferCase {
    const char* name;
    int size;
    std::vector<uint32_t> blocks;  // offsets of the 8000h blocks
    uint32_t last;                 // offset of the final 1010h block
};

class RomTransfer : public RomUnit, public ::testing::WithParamInterface<XferCase> {};

TEST_P(RomTransfer, SendsEachBlockFromItsOwnOffset) {
    const XferCase& c = GetParam();
    gFwSize = c.size;
    for (int i = 0; i < c.size + 0x10; ++i) pText[i] = static_cast<uint8_t>(emu::RomBodyByte(static_cast<uint32_t>(i)));
    ASSERT_TRUE(FreezeImage(kFrozenHex, pText, static_cast<uint32_t>(gFwSize)));
    EXPECT_EQ(FwXfer(), 0);
    ASSERT_EQ(dev.log.size(), 1 + c.blocks.size() + 1);
    EXPECT_EQ(dev.log[0].CdbHex(), "3b013000000000000000");
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        const test::Recorded& r = dev.log[1 + i];
        char cdb[32];
        snprintf(cdb, sizeof cdb, "3b01ff%06x00800000", c.blocks[i]);
        EXPECT_EQ(r.CdbHex(), cdb);
        EXPECT_EQ(r.dir, kDirOut);
        ASSERT_EQ(r.out.size(), 0x8000u);
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), pText + c.blocks[i])) << cdb;
    }
    const test::Recorded& fin = dev.log.back();
    char cdb[32];
    snprintf(cdb, sizeof cdb, "3b01ff%06x00101000", c.last);
    EXPECT_EQ(fin.CdbHex(), cdb);
    ASSERT_EQ(fin.out.size(), 0x1010u);
    EXPECT_TRUE(std::equal(fin.out.begin(), fin.out.end(), pText + c.last));
    EXPECT_EQ(Text(fin.out.data() + 0x1000, 4), "WIN ");
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomTransfer,
    ::testing::Values(XferCase{"Image21000", 0x21000, {0, 0x8000, 0x10000, 0x18000}, 0x20000},
                      XferCase{"Image20000", 0x20000, {0, 0x8000, 0x10000, 0x18000}, 0x1F000},
                      XferCase{"Image10000", 0x10000, {0, 0x8000}, 0xF000},
                      XferCase{"Image9000", 0x9000, {0}, 0x8000}),
    [](const ::testing::TestParamInfo<XferCase>& i) { return std::string(i.param.name); });

// A byte that changed after the image was sealed stops the transfer before the block that holds it.
TEST_F(RomUnit, ChangedBlockIsNeverSent) {
    for (uint32_t changedAt : {0x0u, 0x10123u, 0x20FFFu}) {
        dev.log.clear();
        host.out.clear();
        gFwSize = 0x21000;
        for (int i = 0; i < gFwSize + 0x10; ++i) pText[i] = static_cast<uint8_t>(emu::RomBodyByte(static_cast<uint32_t>(i)));
        ASSERT_TRUE(FreezeImage(kFrozenHex, pText, static_cast<uint32_t>(gFwSize)));
        pText[changedAt] ^= 0x01;
        EXPECT_NE(FwXfer(), 0) << changedAt;
        EXPECT_EQ(host.out, "\r\nFailed to load binary file.\r\n(File Name : " + std::string(gFwFile, strnlen(gFwFile, 12)) + ")") << changedAt;
        // Update mode is entered, then only the blocks before the changed one go out.
        for (const test::Recorded& r : dev.log) {
            if (r.cdb[2] != 0xFF) continue;
            uint32_t off = static_cast<uint32_t>(r.cdb[3]) << 16 | static_cast<uint32_t>(r.cdb[4]) << 8 | r.cdb[5];
            EXPECT_LT(off + r.out.size(), changedAt < 0x20000 ? (changedAt & ~0x7FFFu) + 1 : 0x20001u) << changedAt;
        }
    }
}

struct TagCase {
    const char* name;
    int aspi, intel, patch;
    const char* tag;
};

class RomHostTag : public RomUnit, public ::testing::WithParamInterface<TagCase> {};

TEST_P(RomHostTag, FollowsTheImage) {
    const TagCase& c = GetParam();
    gIf = c.aspi;
    gIntel = c.intel;
    gPatch = c.patch;
    gFwSize = 0x21000;
    memset(pText + 0x21000, 0xA5, 16);
    ASSERT_TRUE(FreezeImage(kFrozenHex, pText, static_cast<uint32_t>(gFwSize)));
    EXPECT_EQ(FwXfer(), 0);
    const test::Recorded& fin = dev.log.back();
    ASSERT_EQ(fin.out.size(), 0x1010u);
    EXPECT_EQ(Text(fin.out.data() + 0x1000, 4), c.tag);
    EXPECT_EQ(Text(pText + 0x21000, 4), c.tag);
    // The 12 bytes after the tag are what the image buffer holds there.
    for (int i = 4; i < 16; ++i) EXPECT_EQ(fin.out[0x1000 + i], 0xA5) << i;
}

INSTANTIATE_TEST_SUITE_P(Rom, RomHostTag,
                         ::testing::Values(TagCase{"PassThrough", 0, 0, 0, "WIN "}, TagCase{"Aspi", 1, 0, 0, "WIN2"},
                                           TagCase{"AspiPatched", 1, 0, 1, "WIN "},
                                           TagCase{"PassThroughPatched", 0, 0, 1, "WIN "},
                                           TagCase{"IntelDriver", 0, 1, 0, "WIN2"},
                                           TagCase{"IntelDriverPatched", 1, 1, 1, "WIN2"}),
                         [](const ::testing::TestParamInfo<TagCase>& i) { return std::string(i.param.name); });

// ---- The sense line of a refused transfer --------------------------------------------------------------

struct SenseCase {
    const char* name;
    std::string failAt;  // CDB prefix of the refused command
    int nth;
    uint8_t key, asc, ascq;
    size_t requests;  // commands sent, the refused one included
    std::string line;
};

class RomSenseLine : public RomUnit, public ::testing::WithParamInterface<SenseCase> {};

TEST_P(RomSenseLine, NamesTheSenseBytes) {
    const SenseCase& c = GetParam();
    gFwSize = 0x21000;
    FailNth(c.failAt, c.nth, test::Check(c.key, c.asc, c.ascq));
    ASSERT_TRUE(FreezeImage(kFrozenHex, pText, static_cast<uint32_t>(gFwSize)));
    EXPECT_EQ(FwXfer(), -1);
    EXPECT_EQ(dev.log.size(), c.requests);
    EXPECT_EQ(host.out, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomSenseLine,
    ::testing::Values(SenseCase{"UpdateModeRefused", "3b0130", 1, 0x05, 0x2C, 0x00, 1, "\nSense Code : 05-2c-00"},
                      SenseCase{"FirstBlock", "3b01ff", 1, 0x85, 0x24, 0x00, 2, "\nSense Code : 85-24-00"},
                      SenseCase{"ThirdBlock", "3b01ff", 3, 0x04, 0x44, 0x00, 4, "\nSense Code : 04-44-00"},
                      SenseCase{"FinalBlock", "3b01ff", 5, 0x8B, 0xC0, 0xFE, 6, "\nSense Code : 8b-c0-fe"}),
    [](const ::testing::TestParamInfo<SenseCase>& i) { return std::string(i.param.name); });

// The real-mode build asks the drive with REQUEST SENSE, which may itself fail.
TEST_F(RomUnit, RomSenseLineRealModeAsksTheDrive) {
    gVariant = Variant::kRealMode;
    gFwSize = 0x21000;
    std::vector<uint8_t> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = 0x85;
    sense[12] = 0x24;
    dev.responder = [&](const test::Recorded& r) {
        if (r.cdb[0] == 0x3B && r.cdb[2] == 0xFF) return test::Answer{-1, {}, 0, 0, 0};
        if (r.cdb[0] == 0x03) return test::Good(sense);
        return test::Good();
    };
    ASSERT_TRUE(FreezeImage(kFrozenHex, pText, static_cast<uint32_t>(gFwSize)));
    EXPECT_EQ(FwXfer(), -1);
    EXPECT_EQ(host.out, "\nSense Code : 85-24-00");
    ASSERT_EQ(Sent("03").size(), 1u);
    host.out.clear();
    dev.log.clear();
    dev.responder = [](const test::Recorded& r) {
        if (r.cdb[0] == 0x3B && r.cdb[2] == 0xFF) return test::Answer{-1, {}, 0, 0, 0};
        if (r.cdb[0] == 0x03) return test::Answer{-1, {}, 0, 0, 0};
        return test::Good();
    };
    ASSERT_TRUE(FreezeImage(kFrozenHex, pText, static_cast<uint32_t>(gFwSize)));
    EXPECT_EQ(FwXfer(), -1);
    EXPECT_EQ(host.out, "\nRequest Sense Command Failed.");
}

// ---- The steps of the update and what each failure reports ------------------------------------------------

struct StepCase {
    const char* name;
    std::string failAt;
    int nth;
    std::string tail;  // console text after message 61
    int result;
};

class RomSteps : public RomUnit, public ::testing::WithParamInterface<StepCase> {};

TEST_P(RomSteps, ReportEachFailure) {
    const StepCase& c = GetParam();
    Entry e;
    e.model = 8;  // no ROM compare: the scripted ROM need not change
    InstallEntry(e);
    rom = emu::MakeRomImage(OldFirmware(8));
    WriteHexFile(emu::MakeRomImage(Firmware(8)));
    FailNth(c.failAt, c.nth, test::Check(0x85, 0x24, 0x00));
    EXPECT_EQ(UpdateDvdrom(), c.result);
    EXPECT_EQ(host.out, kMsg17 + kCurrent105 + kMsg17 + kMsg61 + c.tail);
    EXPECT_TRUE(host.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomSteps,
    ::testing::Values(StepCase{"UpdateModeRefused", "3b0130", 1, kMsg22, 2},
                      StepCase{"DiscStopFailsAndTheUpdateGoesOn", "1b", 1, Countdown(29) + kNew108 + kMsg12, 0},
                      StepCase{"SecondUpdateModeRefused", "3b0130", 2, "\nSense Code : 85-24-00" + kMsg23, -1},
                      StepCase{"BlockRefused", "3b01ff", 2, "\nSense Code : 85-24-00" + kMsg23, -1},
                      StepCase{"ReflashRefused", "3b0142", 1, kMsg24, 2},
                      StepCase{"NewRevisionUnreadable", "12", 3, Countdown(29) + kMsg9, -1}),
    [](const ::testing::TestParamInfo<StepCase>& i) { return std::string(i.param.name); });

// The commands of a successful update of a model-8 drive, in order, with their time-outs.
TEST_F(RomUnit, RomStepsInOrder) {
    Entry e;
    e.model = 8;
    InstallEntry(e);
    rom = emu::MakeRomImage(OldFirmware(8));
    WriteHexFile(emu::MakeRomImage(Firmware(8)));
    EXPECT_EQ(UpdateDvdrom(), 0);
    std::vector<std::string> got;
    for (const test::Recorded& r : dev.log) got.push_back(r.CdbHex() + " to=" + std::to_string(r.timeout));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "120000006000 to=5000",
                       kRead1000 + " to=5000",
                       "120000006000 to=5000",
                       "3b013000000000000000 to=1000",
                       "1b0000000000 to=0",
                       "3b013000000000000000 to=1000",
                       "3b01ff00000000800000 to=1000",
                       "3b01ff00800000800000 to=1000",
                       "3b01ff01000000800000 to=1000",
                       "3b01ff01800000800000 to=1000",
                       "3b01ff02000000101000 to=1000",
                       "3b014200000000000000 to=30000",
                       "120000006000 to=5000",
                   }));
    // The countdown, then the settling wait before the new revision is read.
    std::vector<int32_t> waits(30, 1000);
    waits.push_back(2000);
    EXPECT_EQ(host.waits, waits);
}

// ---- The re-flash countdown -------------------------------------------------------------------------------

struct CountdownCase {
    const char* name;
    int model;
    uint32_t driveMs;  // how long the update command takes to come back
    int32_t timeout;   // what the update command carries
    int first, last;   // counts printed
};

class RomCountdown : public RomUnit, public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(RomCountdown, PassThroughCountsTheRestOfTheLimit) {
    const CountdownCase& c = GetParam();
    gModel = c.model;
    host.clock = 0;
    onRequest = [&](const test::Recorded& r) {
        if (r.CdbHex().rfind("3b0142", 0) == 0) host.clock += c.driveMs;
    };
    EXPECT_EQ(FwUpdate(), 0);
    ASSERT_EQ(dev.log.size(), 1u);
    EXPECT_EQ(dev.log[0].CdbHex(), "3b014200000000000000");
    EXPECT_EQ(dev.log[0].timeout, c.timeout);
    EXPECT_EQ(host.out, Countdown(c.first, c.last));
    EXPECT_EQ(host.waits, std::vector<int32_t>(static_cast<size_t>(c.first - c.last + 1), 1000));
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomCountdown,
    ::testing::Values(CountdownCase{"Model0", 0, 8000, 30000, 21, 0},
                      CountdownCase{"Model7Immediate", 7, 0, 30000, 29, 0},
                      CountdownCase{"Model9", 9, 4000, 10000, 5, 0},
                      CountdownCase{"Model11", 11, 9500, 10000, 0, 0},
                      CountdownCase{"Model10KeepsThirtySeconds", 10, 8000, 30000, 21, 0},
                      // Slower than its limit: one sleep all the same, and the count goes negative.
                      CountdownCase{"TakesTheWholeLimit", 0, 30000, 30000, -1, -1},
                      CountdownCase{"SlowerThanTheLimit", 0, 31000, 30000, -2, -2},
                      CountdownCase{"Model9SlowerThanTheLimit", 9, 12500, 10000, -3, -3}),
    [](const ::testing::TestParamInfo<CountdownCase>& i) { return std::string(i.param.name); });

TEST_F(RomUnit, RomCountdownNotStartedWhenThePassThroughUpdateFails) {
    FailNth("3b0142", 1, test::Check(0x05, 0x26, 0x00));
    EXPECT_EQ(FwUpdate(), 2);
    EXPECT_EQ(host.out, "");
    EXPECT_TRUE(host.waits.empty());
}

struct AspiCase {
    const char* name;
    int model;
    int32_t timeout;
    std::deque<int> polls;  // what the completion poll answers
    int execRc;
    int pollCalls;
    int result;  // of FwUpdate
};

class RomAspiCountdown : public RomUnit, public ::testing::WithParamInterface<AspiCase> {};

// On ASPI the update command returns at once; the program polls it once a second until it is seen to end,
// and counts down 30 s whatever the model. An error completion is the result of the update.
TEST_P(RomAspiCountdown, CountsThirtySeconds) {
    const AspiCase& c = GetParam();
    gIf = 1;
    gModel = c.model;
    host.clock = 0;
    dev.polls = c.polls;
    int busyAtStart = -1;
    onRequest = [&](const test::Recorded&) { busyAtStart = gXferBusy; };
    if (c.execRc != 0) FailNth("3b0142", 1, test::Answer{c.execRc, {}, 0x05, 0x26, 0x00});
    EXPECT_EQ(FwUpdate(), c.result);
    ASSERT_EQ(dev.log.size(), 1u);
    EXPECT_EQ(dev.log[0].timeout, c.timeout);
    EXPECT_EQ(busyAtStart, 1) << "the update command is issued without waiting";
    EXPECT_EQ(gXferBusy, 0);
    EXPECT_EQ(dev.pollCalls, c.pollCalls);
    EXPECT_EQ(host.out, Countdown(29));
    EXPECT_EQ(host.waits, std::vector<int32_t>(30, 1000));
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomAspiCountdown,
    ::testing::Values(AspiCase{"Model0", 0, 0, {1, 1, 1, 0}, 0, 4, 0}, AspiCase{"Model9", 9, 10000, {1, 0}, 0, 2, 0},
                      AspiCase{"Model11", 11, 10000, {0}, 0, 1, 0},
                      AspiCase{"CompletionErrorIsAFailedUpdate", 0, 0, {1, -1}, 0, 2, -1},
                      AspiCase{"CompletionErrorWithoutRomCompare", 9, 10000, {1, 1, -1}, 0, 3, -1},
                      // Carried out when it was submitted (the polled adapter): ExecUpdate's status stands.
                      AspiCase{"NothingLeftRunning", 8, 0, {2}, 0, 1, 0},
                      AspiCase{"StillRunningAtTheEnd", 0, 0, std::deque<int>(40, 1), 0, 30, 0},
                      AspiCase{"UpdateCommandFails", 0, 0, {}, -1, 1, -1}),
    [](const ::testing::TestParamInfo<AspiCase>& i) { return std::string(i.param.name); });

// ---- The patch file ------------------------------------------------------------------------------------------

struct PatchCase {
    const char* name;
    int size;
    bool carried;  // the patch reaches the drive: its key follows the host tag in the final block
};

class RomPatch : public RomUnit, public ::testing::WithParamInterface<PatchCase> {};

// The patch block reaches the drive only as the 16 bytes after an image of 20000h bytes: the second load of
// the firmware file rebuilds the whole image from the file. With any other size the drive would get no patch
// and turn the re-flash down in its update mode, so it is left alone before the patch file is read.
TEST_P(RomPatch, Krm610At106LoadsG6Patch) {
    const PatchCase& c = GetParam();
    Entry e;
    e.model = 8;  // no ROM compare: only the transfer matters here
    e.size = c.size;
    InstallEntry(e);
    revision = "1.06";
    rom = emu::MakeRomImage(OldFirmware(8, static_cast<uint32_t>(c.size)));
    const std::vector<uint8_t> image = emu::MakeRomImage(Firmware(8, static_cast<uint32_t>(c.size)));
    WriteHexFile(image);
    WriteText(emu::kPatchFileName, emu::MakePatchHex());
    const std::string current = kMsg17 + "\nCurrent Revision>> KALMORE DVD-ROM KRM-610  1.06  07/03/15";
    if (!c.carried) {
        EXPECT_EQ(UpdateDvdrom(), -1);
        EXPECT_EQ(host.out, current + kMsg49);
        EXPECT_FALSE(AnyWriteBuffer());
        return;
    }
    EXPECT_EQ(UpdateDvdrom(), 0);
    EXPECT_EQ(host.out.rfind(current + kMsg19 + kMsg17, 0), 0u) << host.out;
    const test::Recorded& fin = dev.log[dev.log.size() - 3];  // then the update command and INQUIRY
    ASSERT_EQ(fin.out.size(), 0x1010u);
    EXPECT_EQ(Text(fin.out.data() + 0x1000, 4), "WIN ");
    EXPECT_EQ(Text(fin.out.data() + 0x1004, emu::kPatchKeyLen), emu::kPatchKey);
}

INSTANTIATE_TEST_SUITE_P(Rom, RomPatch,
                         ::testing::Values(PatchCase{"Image20000", 0x20000, true},
                                           PatchCase{"Image21000", 0x21000, false},
                                           PatchCase{"Image20010", 0x20010, false},
                                           PatchCase{"Image1FFF0", 0x1FFF0, false},
                                           PatchCase{"Image19000", 0x19000, false}),
                         [](const ::testing::TestParamInfo<PatchCase>& i) { return std::string(i.param.name); });

TEST_F(RomUnit, RomPatchMissingStopsTheRun) {
    Entry e;
    e.size = 0x20000;
    InstallEntry(e);
    revision = "1.06";
    WriteHexFile(emu::MakeRomImage(Firmware(0, 0x20000)));
    EXPECT_EQ(UpdateDvdrom(), -1);
    EXPECT_EQ(host.out,
              kMsg17 + "\nCurrent Revision>> KALMORE DVD-ROM KRM-610  1.06  07/03/15" + kNotFound + kMsg21);
    EXPECT_FALSE(AnyWriteBuffer());
    EXPECT_EQ(CompareReads(), 0u);
}

TEST_F(RomUnit, RomPatchOnlyForTheKrm610At106) {
    Entry e;
    e.model = 8;
    InstallEntry(e);
    rom = emu::MakeRomImage(OldFirmware(8));
    WriteHexFile(emu::MakeRomImage(Firmware(8)));
    // Revision 1.05 of the KRM-610 needs no patch, so a missing G6PATCH.HEX does not matter.
    EXPECT_EQ(UpdateDvdrom(), 0);
    EXPECT_EQ(host.out.find(kMsg21), std::string::npos) << host.out;
    EXPECT_EQ(host.out.find(kMsg19), std::string::npos) << host.out;
    EXPECT_EQ(Sent("3b01ff").size(), 5u);
}

// ---- The HEX file ------------------------------------------------------------------------------------------

struct HexCase {
    const char* name;
    std::string text;  // empty: no file
    std::string report;
};

class RomHexFile : public RomUnit, public ::testing::WithParamInterface<HexCase> {};

// The file's own report comes first, then message 20; nothing is sent to the drive after identification.
TEST_P(RomHexFile, BadFileStopsTheRunBeforeAnythingIsWritten) {
    const HexCase& c = GetParam();
    if (!c.text.empty()) WriteText("KRM610.HEX", c.text);
    EXPECT_EQ(UpdateDvdrom(), -1);
    EXPECT_EQ(host.out, c.report + kMsg20);
    EXPECT_EQ(Cdbs(), (std::vector<std::string>{"120000006000", kRead1000}));
}

INSTANTIATE_TEST_SUITE_P(
    Rom, RomHexFile,
    ::testing::Values(HexCase{"Missing", "", kNotFound},
                      HexCase{"NoStartCharacter", ":0100000000FF\r\nX0100000000FF\r\n", kMsg16},
                      HexCase{"NotHexadecimal", ":0100000000FF\r\n:01000100ZZFF\r\n",
                              "\r\nHEX record error at line 2: not a hexadecimal digit."}),
    [](const ::testing::TestParamInfo<HexCase>& i) { return std::string(i.param.name); });

// The second load (after the compare) fails as well: still before the drive is put into update mode.
TEST_F(RomUnit, RomHexFileGoneBeforeTheSecondLoad) {
    WriteHexFile(emu::MakeRomImage(Firmware(0)));
    onRequest = [](const test::Recorded& r) {
        if (r.CdbHex() == "3c018000000000800000") fs::remove("KRM610.HEX");
    };
    EXPECT_EQ(UpdateDvdrom(), -1);
    EXPECT_EQ(host.out, kMsg17 + kCurrent105 + kNotFound + kMsg20);
    EXPECT_FALSE(AnyWriteBuffer());
}

// ---- On the emulated drive -------------------------------------------------------------------------------

// Host time on the drives' virtual clock.
class ClockHost : public test::TestHost {
public:
    explicit ClockHost(emu::VirtualClock& c) : clock_(c) {}
    void WaitTime(int32_t units) override {
        TestHost::WaitTime(units);
        if (units > 0) clock_.Advance(static_cast<uint64_t>(units));
    }
    void StartTimer() override { start_ = clock_.NowMs(); }
    uint32_t ReadTimer() override { return static_cast<uint32_t>(clock_.NowMs() - start_); }

private:
    emu::VirtualClock& clock_;
    uint64_t start_ = 0;
};

struct DriveCase {
    const char* name;
    sim::SimFlavour via;
    const char* tag;
};

class RomOnDrive : public ::testing::TestWithParam<DriveCase> {
protected:
    emu::VirtualClock clock;
    emu::RomDriveConfig cfg;
    ClockHost host{clock};
    test::TempFolder folder{"fwromdrv", test::TempFolder::kEnter};
    const fs::path& dir = folder.Path();

    void SetUp() override {
        cfg.romCpu = kCpu;
        std::ofstream("KRM610.HEX", std::ios::binary) << emu::WriteHex(emu::MakeRomImage(Firmware(0)));
    }
    void TearDown() override {
        SetHost(nullptr);
    }
    // One UpdateDvdrom on the drive through the direct transport.
    int Update(emu::ReadOnlyDrive& drive, sim::SimFlavour via) {
        sim::SimDeviceLayer layer({{&drive, &drive}}, via);
        ResetAllState();
        SetDeviceLayer(&layer);
        SetHost(&host);
        InstallEntry(Entry{});
        InitCmdApi();
        if (EnumDevice() != 1) return 99;
        gDevId = 0;
        int r = UpdateDvdrom();
        EndCmdApi();
        SetDeviceLayer(nullptr);
        return r;
    }
};

TEST_P(RomOnDrive, DriveTakesTheImageWithTheHostTag) {
    const DriveCase& c = GetParam();
    emu::ReadOnlyDrive drive(clock, cfg);
    EXPECT_EQ(Update(drive, c.via), 0);
    EXPECT_EQ(drive.HostTag(), c.tag);
    EXPECT_EQ(drive.Revision(), "1.08");
    EXPECT_TRUE(drive.RomValid());
    EXPECT_FALSE(drive.InUpdateMode());
    const std::string countdown = c.via == sim::SimFlavour::kAspi ? Countdown(29) : Countdown(21);
    EXPECT_EQ(host.out, kMsg17 + kCurrent105 + kMsg17 + kMsg61 + countdown + kNew108 + kMsg12);
}

// A weak cell flips a bit at every re-flash: the read-back shows it, and the drive is left with message 25.
TEST_P(RomOnDrive, FlawedReflashIsAVerifyError) {
    const DriveCase& c = GetParam();
    cfg.flawAt = 0x12345;
    emu::ReadOnlyDrive drive(clock, cfg);
    EXPECT_EQ(Update(drive, c.via), 1);
    const std::string countdown = c.via == sim::SimFlavour::kAspi ? Countdown(29) : Countdown(21);
    EXPECT_EQ(host.out, kMsg17 + kCurrent105 + kMsg17 + kMsg61 + countdown + kMsg25);
    EXPECT_EQ(drive.Revision(), "1.08") << "the drive runs the new firmware, flaw and all";
}

INSTANTIATE_TEST_SUITE_P(Rom, RomOnDrive,
                         ::testing::Values(DriveCase{"PassThrough", sim::SimFlavour::kPassThrough, "WIN "},
                                           DriveCase{"Aspi", sim::SimFlavour::kAspi, "WIN2"}),
                         [](const ::testing::TestParamInfo<DriveCase>& i) { return std::string(i.param.name); });

}  // namespace
