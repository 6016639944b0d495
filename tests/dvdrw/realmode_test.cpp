// SPDX-License-Identifier: MIT
// The rewritable-drive updater under the real-mode rules: part-wise image loading, the checks' own texts,
// the revision display, and whole runs on an emulated KRW-340S behind the one 256 KiB buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "dvdrw/image.h"
#include "dvdrw/state.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "run/fwtool.h"
#include "support/fakes.h"
#include "support/realmode_layer.h"
#include "support/temp_folder.h"
#include "support/texts.h"

namespace {

using namespace test::text;

namespace fs = std::filesystem;

const std::string kStartSecondaryMaster = "\nStart updating the master drive on secondary IDE.";

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

uint32_t Offset(const test::RmRequest& r) { return static_cast<uint32_t>(std::stoul(r.cdb.substr(6, 6), nullptr, 16)); }

// The definition entry a test installs over the built-in one (at the end of SetDefData).
struct EntryEdit {
    int model = 0x100D;
    int upgType = 1;
    const char* product = "DVD-RW  KRW-340S";
    int imageSize = 0x200000;
    uint32_t relDate = 0;  // 0: the built-in entry's
};
EntryEdit gEntry;
void EditEntry() {
    gModelA[0] = gEntry.model;
    gUpgTypeA[0] = gEntry.upgType;
    memcpy(gProductIdA[0], gEntry.product, 16);
    gFwSizeA[0] = gEntry.imageSize;
    if (gEntry.relDate != 0) gRelDateA[0] = gEntry.relDate;
}

emu::RwImageFields KernelImage() {
    emu::RwImageFields k;
    k.kind = 'K';
    k.size = 0x20000;
    k.date = "08/07/26";
    k.krnlRev = "0001";
    return k;
}

// One emulated drive at an IDE position behind the real-mode direct transport, images in a fresh
// current directory.
class RealMode : public ::testing::Test {
public:  // the case tables arrange the fixture
    emu::VirtualClock clock;
    emu::RwDriveConfig config;
    std::unique_ptr<emu::RewritableDrive> drive;
    std::unique_ptr<test::TapDevice> tap;
    test::TapDevice::Hook hook;
    test::RealModeLayer layer;
    test::TickHost host{clock};
    test::TempFolder folder{"fwrm", test::TempFolder::kEnter};
    const fs::path& dir = folder.Path();
    int position = 2;

    void SetUp() override {
        gEntry = EntryEdit{};
        ResetAllState();
        SetDeviceLayer(&layer);
        SetHost(&host);
        gVariant = Variant::kRealMode;
    }
    void TearDown() override {
        SetDefinitionHook(nullptr);
        ResetAllState();
        SetDeviceLayer(nullptr);
    }

    std::vector<uint8_t> WriteImage(const std::string& name, const emu::RwImageFields& f) {
        std::vector<uint8_t> data = emu::MakeRwImage(f);
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return data;
    }
    std::vector<uint8_t> WriteNormal(const emu::RwImageFields& f = {}) { return WriteImage("A0814001.122", f); }
    void WriteKernel(const emu::RwImageFields& f = KernelImage()) { WriteImage("A0814000.122", f); }

    void UseEntry(const EntryEdit& e) {
        gEntry = e;
        SetDefinitionHook(EditEntry);
    }
    void Attach() {
        drive = std::make_unique<emu::RewritableDrive>(clock, config);
        tap = std::make_unique<test::TapDevice>(*drive, [this](const emu::Packet& p, emu::Completion* c) {
            return hook ? hook(p, c) : false;
        });
        layer.at[static_cast<size_t>(position)] = tap.get();
    }
    int RunProgram() {
        Attach();
        char arg0[] = "FWTOOL";
        char* argv[] = {arg0, nullptr};
        return FwMain(1, argv);
    }
    // The command interface open and the drive found, as the run has it when it calls an updater.
    void OpenAndFind() {
        Attach();
        ASSERT_EQ(InitCmdApi(), 0);
        SetDefData();
        ASSERT_EQ(EnumDevice(), 1);
        gDevId = position;
    }
    // A drive ready for the checks after identification: current entry chosen, drive values derived.
    void Identified() {
        OpenAndFind();
        ASSERT_EQ(ChkDrvFirm(), 0);
        ASSERT_EQ(ShowInq(0), 0);
        host.out.clear();
        layer.log.clear();
    }
};

// An injected CHECK CONDITION for commands whose bytes begin with prefix (and, for a buffer command, at a
// buffer offset), after the first `pass` of them went through; the drive never sees the failed ones.
test::TapDevice::Hook FailWhen(const std::string& prefix, int64_t offset = -1, emu::Sense sense = {0x03, 0x0C, 0x00},
                               int pass = 0) {
    auto seen = std::make_shared<int>(0);
    return [=](const emu::Packet& p, emu::Completion* c) {
        std::string cdb = test::Hex(p.cdb, static_cast<int>(prefix.size() / 2));
        if (cdb != prefix) return false;
        if (offset >= 0 && (uint32_t{p.cdb[3]} << 16 | uint32_t{p.cdb[4]} << 8 | p.cdb[5]) != offset) return false;
        if ((*seen)++ < pass) return false;
        c->status = emu::Completion::kCheckCondition;
        c->sense = sense;
        return true;
    };
}
// Fails the program's own commands of a kind; discovery's probe of the same kind goes through.
test::TapDevice::Hook FailAfterDiscovery(const std::string& prefix) { return FailWhen(prefix, -1, {0x03, 0x0C, 0x00}, 1); }

// ---- Whole runs ---------------------------------------------------------------------------------

TEST_F(RealMode, UpdatesTheDriveOnTheSecondaryMaster) {
    const std::vector<uint8_t> image = WriteNormal();
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(host.out, kBanner + kStartSecondaryMaster + kChosen + kCurrent110 + kMsg61RealMode + "\n" +
                            ProgressRealMode(0x200000) + kReflashRealMode + kNew122 + kMsg12);
    EXPECT_TRUE(host.boxes.empty());  // nobody is asked anything
    // Kernel switch, the settling time before the kernel check, normal switch, the pause after success.
    EXPECT_EQ(host.waits, (std::vector<int32_t>{3000, 1000, 3000, 2000}));

    // Every block was read from the file just before it went out, although the switch block and the
    // drive data share the buffer with it: the drive holds the image byte for byte.
    EXPECT_EQ(drive->FlashedNormal(), image);
    EXPECT_EQ(drive->Revision(), "1.22");
    EXPECT_FALSE(drive->InKernelMode());

    for (const test::RmRequest& r : layer.log) EXPECT_EQ(r.dev, 2) << r.cdb;
    std::vector<test::RmRequest> blocks = layer.Only("3b07f0");
    ASSERT_EQ(blocks.size(), 64u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(Offset(blocks[i]), i * 0x8000);
        EXPECT_EQ(blocks[i].len, 0x8000);
    }
    std::vector<test::RmRequest> back = layer.Only("3b05");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].deadline, 80000);
    EXPECT_EQ(gTimeout, 10000);
    for (const test::RmRequest& r : layer.log) EXPECT_TRUE(r.sent) << r.cdb;  // no deadline of 0 ticks
}

// A host that puts another file in the image's place as the image is opened for the nth time.
class SwappingHost : public test::TickHost {
public:
    SwappingHost(emu::VirtualClock& c, int at, std::vector<uint8_t> other)
        : TickHost(c), at_(at), other_(std::move(other)) {}
    FILE* OpenRegularFile(const char* path) override {
        if (std::string(path) == "A0814001.122" && ++opens_ == at_)
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(other_.data()), static_cast<std::streamsize>(other_.size()));
        return TickHost::OpenRegularFile(path);
    }
    int opens_ = 0;

private:
    int at_;
    std::vector<uint8_t> other_;
};

// The image is read and sealed in one open, and the header checks judge the sealed bytes: a file with the
// same header put in its place between that open and the next is refused with message 11 naming it, and
// nothing of it is flashed (the header and the seals were once read in separate opens, and such a file
// was flashed with "Success"). Its first changed block is found as the blocks are read again to be sent.
TEST_F(RealMode, AFileReplacedBetweenTheOpensIsRefused) {
    const std::vector<uint8_t> image = WriteNormal();
    std::vector<uint8_t> other = image;
    other[0x123457] ^= 0x5A;
    SwappingHost swapping(clock, 2, other);
    SetHost(&swapping);
    EXPECT_EQ(RunProgram(), 1);
    SetHost(&host);
    EXPECT_GE(swapping.opens_, 2);
    const std::string msg11 = "\nFailed to load binary file.\n(File Name : A0814001.122)";
    EXPECT_TRUE(EndsWith(swapping.out, msg11)) << swapping.out;
    EXPECT_EQ(swapping.out.find(kMsg12), std::string::npos);
    // The blocks before the changed one went out; the drive never re-flashed, and holds no byte of it.
    EXPECT_EQ(layer.Only("3b07f0").size(), 0x123457u / 0x8000);
    EXPECT_TRUE(layer.Only("3b05").empty());
    EXPECT_TRUE(drive->FlashedNormal().empty());
    EXPECT_EQ(drive->Revision(), "1.10");
}

TEST_F(RealMode, TwoDrivesAreUpdatedOneAfterTheOther) {
    const std::vector<uint8_t> image = WriteNormal();
    emu::RewritableDrive other(clock, config);
    layer.at[1] = &other;
    EXPECT_EQ(RunProgram(), 0);
    const std::string one = kChosen + kCurrent110 + kMsg61RealMode + "\n" + ProgressRealMode(0x200000) + kReflashRealMode + kNew122 + kMsg12;
    EXPECT_EQ(host.out, kBanner + "\nStart updating the slave drive on primary IDE." + one + kStartSecondaryMaster + one);
    EXPECT_EQ(host.waits, (std::vector<int32_t>{3000, 1000, 3000, 2000, 3000, 1000, 3000, 2000}));
    EXPECT_EQ(other.FlashedNormal(), image);
    EXPECT_EQ(drive->FlashedNormal(), image);
    // The first drive is finished before the second hears anything.
    size_t firstOfSecond = 0;
    while (firstOfSecond < layer.log.size() && layer.log[firstOfSecond].dev == 1) ++firstOfSecond;
    ASSERT_LT(firstOfSecond, layer.log.size());
    for (size_t i = firstOfSecond; i < layer.log.size(); ++i) EXPECT_EQ(layer.log[i].dev, 2) << i;
    EXPECT_EQ(layer.Only("3b07f0").size(), 128u);
}

struct ShortImageCase {
    const char* name;
    int model;
    const char* finalLine;
};
void PrintTo(const ShortImageCase& c, std::ostream* os) { *os << c.name; }


class ShortImage : public RealMode, public ::testing::WithParamInterface<ShortImageCase> {};

// An entry whose image is 4.5 blocks: it goes out as four full blocks and a half one.
TEST_P(ShortImage, SendsTheFileAndEndsWithTheModelsLine) {
    const ShortImageCase& c = GetParam();
    UseEntry({c.model, 1, "DVD-RW  KRW-340S", 0x24000});
    config.family = static_cast<uint16_t>(c.model);
    config.flashSize = 0x24000;
    emu::RwImageFields f;
    f.size = 0x24000;
    const std::vector<uint8_t> image = WriteNormal(f);
    EXPECT_EQ(RunProgram(), 0);
    const std::string progress =
        "\n\rProcessing 0%          \rProcessing 22%          \rProcessing 44%          \rProcessing 66%          "
        "\rProcessing 88%          ";
    EXPECT_TRUE(EndsWith(host.out, kMsg61RealMode + progress + c.finalLine + kNew122 + kMsg12)) << host.out;
    std::vector<test::RmRequest> blocks = layer.Only("3b07f0");
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[4].len, 0x4000);
    EXPECT_EQ(drive->FlashedNormal(), image);
}

INSTANTIATE_TEST_SUITE_P(
    RealMode, ShortImage,
    ::testing::Values(ShortImageCase{"Model1004", 0x1004, "\rProcessing 100% --> Complete"},
                      ShortImageCase{"Model100D", 0x100D, "\rProcessing 100% --> Data transfer complete\r\nNow Internal re-flashing..."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RealMode, KernelPartIsReadAndSentBlockByBlock) {
    UseEntry({0x100D, 0, "DVD-RW  KRW-340S"});
    WriteNormal();
    WriteKernel();
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_TRUE(EndsWith(host.out, kMsg61RealMode + "\n" + ProgressRealMode(0x200000) + kReflashRealMode + kNew122 + kMsg12));
    std::vector<test::RmRequest> kernel = layer.Only("3b07fe");
    ASSERT_EQ(kernel.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Offset(kernel[i]), i * 0x8000);
    EXPECT_EQ(host.waits, (std::vector<int32_t>{3000, 1000, 2000, 3000, 2000}));
    EXPECT_EQ(drive->Config().kernelRev, "0001");
    EXPECT_EQ(drive->FlashedNormal(), emu::MakeRwImage({}));  // the kernel blocks did not stay in the way
}

// Kernels change less often than normal firmware: a yy/mm/dd kernel image older than the release date is
// dated by the normal image loaded before it, and written.
TEST_F(RealMode, KernelImageIsDatedByTheNormalImage) {
    UseEntry({0x100D, 0, "DVD-RW  KRW-340S", 0x200000, 0x20080725});
    WriteNormal();
    emu::RwImageFields k = KernelImage();
    k.date = "08/07/24";
    WriteKernel(k);
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_TRUE(EndsWith(host.out, kMsg61RealMode + "\n" + ProgressRealMode(0x200000) + kReflashRealMode + kNew122 + kMsg12)) << host.out;
    EXPECT_EQ(layer.Only("3b07fe").size(), 4u);
}

struct ProtectCase {
    const char* name;
    bool locked;              // the firmware really has the lock
    size_t exchangeCommands;  // echo and response
    std::vector<int32_t> waits;
};
void PrintTo(const ProtectCase& c, std::ostream* os) { *os << c.name; }

class Protected : public RealMode, public ::testing::WithParamInterface<ProtectCase> {};

// A KRW-230 from 1.22 on goes into its kernel through the write-protect release; the exchange too runs in
// the one buffer, and the blocks are still the file's. A firmware without the lock refuses the query
// (ILLEGAL REQUEST, INVALID FIELD IN CDB) and is switched at once.
TEST_P(Protected, DriveIsReleasedThenUpdated) {
    const ProtectCase& c = GetParam();
    UseEntry({0x1005, 1, "DVD-RW  KRW-230 "});
    config.product = "DVD-RW  KRW-230 ";
    config.family = 0x1005;
    config.revision = "1.25";
    config.writeProtected = c.locked;
    emu::RwImageFields f;
    f.ident = "KALMORE DVD-RW  KRW-230 ";
    f.ver = "1.30 ";
    const std::vector<uint8_t> image = WriteNormal(f);
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(layer.Only("3b01f3").size(), 1u);
    EXPECT_EQ(layer.Only("3b01f2").size(), c.exchangeCommands);
    EXPECT_EQ(layer.Only("3b04").size(), 1u);
    EXPECT_EQ(drive->FlashedNormal(), image);
    EXPECT_TRUE(EndsWith(host.out, "\nNew Revision    >> KALMORE DVD-RW  KRW-230  1.30  08/07/25" + kMsg12));
    EXPECT_EQ(host.waits, c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    RealMode, Protected,
    ::testing::Values(ProtectCase{"Locked", true, 2, {100, 5, 3000, 100, 100, 3000, 2000}},
                      ProtectCase{"NoLock", false, 0, {3000, 100, 100, 3000, 2000}}),
    [](const auto& p) { return std::string(p.param.name); });

struct FailureCase {
    const char* name;
    int upgType;
    std::string tail;  // the last text of the run
    // Sets the failure up (the fixture is passed to reach the file names).
    void (*arrange)(RealMode*);
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }


// Truncates a file when the drive receives the download at a given offset: the next part of the file
// is then missing when it is read.
test::TapDevice::Hook TruncateAt(const char* prefix, uint32_t offset, const char* file, uint32_t size) {
    std::string want = prefix;
    std::string name = file;
    return [=](const emu::Packet& p, emu::Completion*) {
        uint32_t off = uint32_t{p.cdb[3]} << 16 | uint32_t{p.cdb[4]} << 8 | p.cdb[5];
        if (test::Hex(p.cdb, 3) == want && off == offset) fs::resize_file(name, size);
        return false;
    };
}

class Failures : public RealMode, public ::testing::WithParamInterface<FailureCase> {};

// A failed block read or transfer ends the whole run at once: no switch back, nothing printed after it.
TEST_P(Failures, EndTheRunAtOnce) {
    const FailureCase& c = GetParam();
    UseEntry({0x100D, c.upgType, "DVD-RW  KRW-340S"});
    WriteNormal();
    WriteKernel();
    c.arrange(this);
    EXPECT_EQ(RunProgram(), 1);
    EXPECT_TRUE(EndsWith(host.out, c.tail)) << host.out;
    EXPECT_EQ(host.out.find(kMsg12), std::string::npos);
    EXPECT_TRUE(layer.Only("3b05").empty());
    EXPECT_TRUE(drive->InKernelMode());
    EXPECT_EQ(host.waits, (std::vector<int32_t>{3000, 1000}));  // no pause after the kernel part
}

INSTANTIATE_TEST_SUITE_P(
    RealMode, Failures,
    ::testing::Values(
        FailureCase{"NormalTransfer", 1, "\rProcessing 0%          \rProcessing 1%          \nFailed to update. (offset = 008000)",
                    [](RealMode* fx) { fx->hook = FailWhen("3b07f0", 0x8000); }},
        FailureCase{"NormalRead", 1,
                    "\rProcessing 1%          \rProcessing 3%          \nFailed to load binary normal file (offset=010000h).",
                    [](RealMode* fx) { fx->hook = TruncateAt("3b07f0", 0x8000, "A0814001.122", 0x10000); }},
        FailureCase{"KernelTransfer", 0, kMsg61RealMode + "\nFailed to update. (offset = 10000h)",
                    [](RealMode* fx) { fx->hook = FailWhen("3b07fe", 0x10000); }},
        FailureCase{"KernelRead", 0, kMsg61RealMode + "\nFailed to load binary kernel file.(offset = 18000h)",
                    [](RealMode* fx) { fx->hook = TruncateAt("3b07fe", 0x10000, "A0814000.122", 0x18000); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A kernel that is already the image's is not written again: the normal part follows, and the first run
// ends with the new firmware (no second run needed).
TEST_F(RealMode, KernelAlreadyInTheDriveIsSkipped) {
    UseEntry({0x100D, 0, "DVD-RW  KRW-340S"});
    config.kernelRev = "0001";
    config.kernelDate = "08/07/26";
    const std::vector<uint8_t> image = WriteNormal();
    WriteKernel();
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_TRUE(EndsWith(host.out, kMsg61RealMode + "\nNeed not to update the Kernel.\n" + ProgressRealMode(0x200000) + kReflashRealMode +
                                       kNew122 + kMsg12))
        << host.out;
    EXPECT_TRUE(layer.Only("3b07fe").empty());
    EXPECT_EQ(layer.Only("3b07f0").size(), 64u);
    EXPECT_EQ(drive->FlashedNormal(), image);
}

TEST_F(RealMode, MissingImageEndsTheRun) {
    EXPECT_EQ(RunProgram(), 1);
    EXPECT_EQ(host.out, kBanner + kStartSecondaryMaster + kChosen + "\nFailed to load binary normal file.");
    EXPECT_FALSE(layer.AnyWrite());
}

struct RefusalCase {
    const char* name;
    void (*arrange)(RealMode*);
    int exitCode;
    std::string tail;  // what follows the "Current Revision" line
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }


class Refusals : public RealMode, public ::testing::WithParamInterface<RefusalCase> {};

// A drive the checks refuse gets no command that writes; the run goes on (exit 0) unless the check's
// result stops it.
TEST_P(Refusals, LeaveTheDriveUntouched) {
    const RefusalCase& c = GetParam();
    WriteNormal();
    c.arrange(this);
    EXPECT_EQ(RunProgram(), c.exitCode);
    EXPECT_TRUE(EndsWith(host.out, c.tail)) << host.out;
    EXPECT_FALSE(layer.AnyWrite());
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(drive->Revision(), config.revision);
}

INSTANTIATE_TEST_SUITE_P(
    RealMode, Refusals,
    ::testing::Values(
        RefusalCase{"HardwareRevision", [](RealMode* fx) { fx->config.hwId = "K340S-B2"; }, 0,
                    kCurrent110 +
                        "\nHardware Revision is not macthed. \nFilename = A0814001.122 [FW = K340S-B2 : File = K340S-A1]"},
        RefusalCase{"KernelOem", [](RealMode* fx) { fx->config.kernelOem = "TAMBU   "; }, 0,
                    kCurrent110 + "\nModel name of kernel is not macthed.\nCurrent FW = TAMBU    : File = GENERAL "},
        RefusalCase{"AlreadyLatest",
                    [](RealMode* fx) {
                        fx->config.revision = "1.22";
                        fx->config.dateText = "08/07/25";
                    },
                    0, "\nCurrent Revision>> KALMORE DVD-RW  KRW-340S 1.22  08/07/25\nFW is already latest version."},
        RefusalCase{"PreProduction", [](RealMode* fx) { fx->config.revision = "0.90"; }, 0,
                    "\nThis drive has written an older revision F/W than the mass production.\nThis program does not "
                    "support to update not mass production drive."},
        RefusalCase{"DiscLoaded", [](RealMode* fx) { fx->config.disc = emu::RwDriveConfig::Disc::Loaded; }, 0,
                    kCurrent110 + "\nDisc is inserted into DVD-RW.\nPlease eject a disc."},
        RefusalCase{"NoRegionControl", [](RealMode* fx) { fx->config.regionScheme = 0; }, 1,
                    kCurrent110 +
                        "\nThe firmware of target drive is not correct F/W.\nThis F/W is not supported by this program."},
        RefusalCase{"IdentificationInquiryFails", [](RealMode* fx) { fx->hook = FailAfterDiscovery("12"); }, 0,
                    kStartSecondaryMaster + "\nInquiry command was failed."},
        RefusalCase{"DriveInformationFails", [](RealMode* fx) { fx->hook = FailAfterDiscovery("3c02f1"); }, 0,
                    kStartSecondaryMaster + "\nFailed to get a drive information."}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- The disc check ---------------------------------------------------------------------------------

struct DiscCase {
    const char* name;
    emu::RwDriveConfig::Disc disc;
    bool unitAttention;
    emu::Sense injected;  // a TEST UNIT READY answer in the drive's place, when key is non-zero
    int result;
    const char* text;
    size_t senseRequests;
};
void PrintTo(const DiscCase& c, std::ostream* os) { *os << c.name; }


class DiscCheck : public RealMode, public ::testing::WithParamInterface<DiscCase> {};

// The drive is asked for the sense data of each failed TEST UNIT READY; every command runs under a
// deadline that lets it reach the drive.
TEST_P(DiscCheck, DecidesFromTheSenseTheDriveReports) {
    const DiscCase& c = GetParam();
    config.disc = c.disc;
    config.unitAttention = c.unitAttention;
    if (c.injected.key) hook = FailWhen("00", -1, c.injected);
    ASSERT_NO_FATAL_FAILURE(Identified());
    EXPECT_EQ(ChkDiscInsertion(), c.result);
    EXPECT_EQ(host.out, c.text);
    ASSERT_GE(layer.log.size(), 2u);
    EXPECT_TRUE(layer.log[0].Is("1b"));
    EXPECT_EQ(layer.Only("03").size(), c.senseRequests);
    for (const test::RmRequest& r : layer.log) EXPECT_TRUE(r.sent) << r.cdb;
    for (size_t i = 1; i < layer.log.size(); ++i) {
        if (layer.log[i].Is("03")) {
            EXPECT_TRUE(layer.log[i - 1].Is("00")) << i;  // asked right after the failure
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealMode, DiscCheck,
    ::testing::Values(DiscCase{"NoDisc", emu::RwDriveConfig::Disc::None, false, {}, 0, "", 1},
                      DiscCase{"NeedsInit", emu::RwDriveConfig::Disc::NeedsInit, false, {}, 0, "", 1},
                      DiscCase{"UnitAttentionThenNoDisc", emu::RwDriveConfig::Disc::None, true, {}, 0, "", 2},
                      DiscCase{"Loaded", emu::RwDriveConfig::Disc::Loaded, false, {}, -1,
                               "\nDisc is inserted into DVD-RW.\nPlease eject a disc.", 0},
                      DiscCase{"BecomingReady", emu::RwDriveConfig::Disc::BecomingReady, false, {}, -1,
                               "\nError : Drive is now becoming ready.\nPlease eject the disc", 1},
                      DiscCase{"MediumError", emu::RwDriveConfig::Disc::None, false, {0x03, 0x11, 0x00}, -1,
                               "\nError : Unknown Error is occurred. 03 - 11 - 00", 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RealMode, DeniedSenseRequestIsReported) {
    hook = [](const emu::Packet& p, emu::Completion* c) {
        if (p.cdb[0] != 0x03) return false;
        c->status = emu::Completion::kTimeout;
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(Identified());
    EXPECT_EQ(ChkDiscInsertion(), -1);
    EXPECT_EQ(host.out, "\nError : Request Sense commnad has denyed.");
}

// ---- The checks against the image -------------------------------------------------------------------

TEST_F(RealMode, ImageCheckFetchesTheHeaderItself) {
    WriteNormal();
    WriteKernel();
    ASSERT_NO_FATAL_FAILURE(Identified());
    ASSERT_EQ(LoadBinPart(0, 0x8000, 0x8000), 0);  // whatever the buffer held last
    EXPECT_EQ(ChkCurFirm(1), 0);
    EXPECT_EQ(host.out, "");
    EXPECT_EQ(memcmp(pText + kImgKind, "N", 1), 0);
    EXPECT_EQ(gOemId, 0x100u);

    fs::remove("A0814001.122");
    EXPECT_EQ(ChkCurFirm(1), -1);
    EXPECT_EQ(host.out, "\nFailed to load binary.");
}

TEST_F(RealMode, KernelChecksPrintTheirOwnInquiryText) {
    ASSERT_NO_FATAL_FAILURE(Identified());
    hook = FailWhen("12");
    EXPECT_EQ(ChkKrnlMode(), -1);
    EXPECT_EQ(ChkKrnlVer(), -1);
    EXPECT_EQ(host.out, "\nInquiry command was failed.\nInquiry command was failed.");
}

// ---- Loading a part of an image ---------------------------------------------------------------------

struct PartCase {
    const char* name;
    emu::RwImageFields fields;
    int kind;
    uint32_t offset, length;
    int result;
    const char* text;
};
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }


emu::RwImageFields Edited(void (*edit)(emu::RwImageFields&)) {
    emu::RwImageFields f;
    edit(f);
    return f;
}

class Parts : public RealMode, public ::testing::WithParamInterface<PartCase> {};

TEST_P(Parts, LoadOrRefuse) {
    const PartCase& c = GetParam();
    layer.at[2] = nullptr;
    ASSERT_EQ(InitCmdApi(), 0);
    SetDefData();
    SelDefEntry(0);
    const std::vector<uint8_t> file = WriteImage(c.kind == 1 ? "A0814001.122" : "A0814000.122", c.fields);
    memset(pText, 0xEE, gTextSize);
    EXPECT_EQ(LoadBinPart(c.kind, c.offset, c.length), c.result);
    EXPECT_EQ(host.out, c.text);
    if (c.result != 0) return;
    // The part is at the start of the buffer; what the file did not hold is cleared, the rest untouched.
    for (uint32_t i = 0; i < c.length; ++i) {
        uint8_t want = c.offset + i < file.size() ? file[c.offset + i] : 0;
        ASSERT_EQ(pText[i], want) << i;
    }
    EXPECT_EQ(pText[c.length], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    RealMode, Parts,
    ::testing::Values(
        PartCase{"HeaderBlock", {}, 1, 0, 0x8000, 0, ""},
        PartCase{"LastBlockOfTwoMegabytes", {}, 1, 0x1F8000, 0x8000, 0, ""},
        PartCase{"BlockPastTheEnd", {}, 1, 0x1F8000, 0x10000, -1, ""},
        PartCase{"LargerThanTheBuffer", {}, 1, 0, 0x40001, -1, ""},
        // A normal image is exactly the entry's image size, even when what is asked for is only its start.
        PartCase{"ShortFileRefused", Edited([](emu::RwImageFields& f) { f.size = 0x4000; }), 1, 0, 0x8000, -1,
                 "\nA0814001.122 is illegal normal file."},
        PartCase{"KernelShortOfTheBlockReadWhole", Edited([](emu::RwImageFields& f) {
                     f.kind = 'K';
                     f.size = 0x20000;
                 }), 0, 0, 0x30000, 0, ""},
        PartCase{"HeaderNotCheckedPastOffsetZero", Edited([](emu::RwImageFields& f) { f.kind = 'K'; }), 1, 0x8000,
                 0x8000, 0, ""},
        PartCase{"NormalTooOld", Edited([](emu::RwImageFields& f) { f.date = "08/07/24"; }), 1, 0, 0x8000, -1,
                 "\nA0814001.122 is too old time stamp."},
        PartCase{"NormalNotGeneralKernel", Edited([](emu::RwImageFields& f) { f.krnlOem = "MOSSE   "; }), 1, 0,
                 0x8000, -1, "\nA0814001.122 is not correct F/W file."},
        PartCase{"NormalOfKindK", Edited([](emu::RwImageFields& f) { f.kind = 'K'; }), 1, 0, 0x8000, -1,
                 "\nA0814001.122 is illegal normal file."},
        PartCase{"NormalOfKindP", Edited([](emu::RwImageFields& f) { f.kind = 'P'; }), 1, 0, 0x8000, 0, ""},
        PartCase{"NormalShorterThanHeader", Edited([](emu::RwImageFields& f) { f.size = 0x100; }), 1, 0, 0x8000, -1,
                 "\nA0814001.122 is illegal normal file."},
        PartCase{"Kernel", KernelImage(), 0, 0, 0x8000, 0, ""},
        PartCase{"KernelTooOld",
                 Edited([](emu::RwImageFields& f) {
                     f = KernelImage();
                     f.date = "08/07/24";
                 }),
                 0, 0, 0x8000, -1, "\nA0814000.122 is too old kernel file."},
        PartCase{"KernelOfKindN",
                 Edited([](emu::RwImageFields& f) {
                     f = KernelImage();
                     f.kind = 'N';
                 }),
                 0, 0, 0x8000, -1, "\nA0814000.122 is illegal kernel file."},
        PartCase{"KernelShorterThanKernelPart",
                 Edited([](emu::RwImageFields& f) {
                     f = KernelImage();
                     f.size = 0x1F000;
                 }),
                 0, 0, 0x8000, -1, "\nA0814000.122 is illegal kernel file."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RealMode, HeaderReadGivesTheImageValues) {
    ASSERT_EQ(InitCmdApi(), 0);
    SetDefData();
    SelDefEntry(0);
    WriteNormal();
    ASSERT_EQ(LoadBinPart(1, 0, 0x8000), 0);
    EXPECT_EQ(gFwSize, 0x200000);  // the file's size, not the part's
    EXPECT_EQ(gFwVer, 0x122);
    EXPECT_EQ(gFileDate, 0x20080725u);
    EXPECT_EQ(memcmp(fNrmlVer, "1.22 ", 5), 0);
    EXPECT_EQ(LoadBinPart(1, 0x8000, 0x8000), 0);
    EXPECT_EQ(gFileDate, 0x20080725u);  // a body block leaves the header's values alone
    fs::remove("A0814001.122");
    EXPECT_EQ(LoadBinPart(1, 0, 0x8000), -1);
    EXPECT_EQ(host.out, "");
}

// ---- The revision display ---------------------------------------------------------------------------

struct InqCase {
    const char* name;
    const char* ident;  // INQUIRY 8..31
    const char* rev;    // INQUIRY 32..36
    const char* date;   // INQUIRY 37..46
    int mode;
    int result;
    const char* text;
    uint32_t fwDate;
    uint16_t ver;
};
void PrintTo(const InqCase& c, std::ostream* os) { *os << c.name; }


std::vector<uint8_t> InquiryData(const char* ident, const char* rev, const char* date) {
    std::vector<uint8_t> d(96, 0);
    std::string id = test::Pad(ident, 24), r = test::Pad(rev, 5), t = test::Pad(date, 10);
    memcpy(d.data() + 8, id.data(), 24);
    memcpy(d.data() + 32, r.data(), 5);
    memcpy(d.data() + 37, t.data(), 10);
    return d;
}

class Revision : public ::testing::TestWithParam<InqCase> {
protected:
    test::ScriptedDevice dev;
    test::TestHost host;
    void SetUp() override {
        test::Install(&dev, &host);
        gVariant = Variant::kRealMode;
        dev.InitCmdApi();
        SetDefData();
        SelDefEntry(0);
    }
    void TearDown() override { ResetAllState(); }
};

TEST_P(Revision, LineDateAndFlags) {
    const InqCase& c = GetParam();
    dev.script = {test::Good(InquiryData(c.ident, c.rev, c.date))};
    EXPECT_EQ(ShowInq(c.mode), c.result);
    EXPECT_EQ(host.out, c.text);
    EXPECT_EQ(gFwDate, c.fwDate);
    if (c.mode == 0) {
        EXPECT_EQ(gVer, c.ver);
    }
    EXPECT_EQ(dev.log.size(), 1u);
    EXPECT_TRUE(host.waits.empty());
}

INSTANTIATE_TEST_SUITE_P(
    RealMode, Revision,
    ::testing::Values(
        InqCase{"Rewritable", "KALMORE DVD-RW  KRW-340S", "1.10 ", "07/12/01", 0, 0,
                "\nCurrent Revision>> KALMORE DVD-RW  KRW-340S 1.10  07/12/01", 0x20071201, 0x110},
        InqCase{"RewritableKernelHasNoDate", "KALMORE DVD-RW  KRW-340S", "0000 ", "07/10/15", 0, 0,
                "\nCurrent Revision>> KALMORE DVD-RW  KRW-340S 0000  07/10/15", 0, 0},
        // Chosen by the product, not by where the slashes are.
        InqCase{"RewritableOtherSeparators", "KALMORE DVD-RW  KRW-340S", "1.10 ", "2007/12/01", 0, 0,
                "\nCurrent Revision>> KALMORE DVD-RW  KRW-340S 1.10  2007/12/", 0x20200000, 0x110},
        InqCase{"OrvoPairsOneByOne", "ORVO    XRW-5608        ", "1.02 ", "07.12.01", 0, 0,
                "\nCurrent Revision>> ORVO    XRW-5608         1.02  07.12.01", 0x20071201, 0x102},
        InqCase{"OtherDriveLongDate", "KALMORE DVD-ROM KRM-610 ", "1.06 ", "2008/07/25", 0, 0,
                "\nCurrent Revision>> KALMORE DVD-ROM KRM-610  1.06  2008/07/25", 0x20080725, 0x106},
        // No month-name form under these rules: the date is read as a long date, and fails.
        InqCase{"LuxarenHasALine", "Luxaren CD-DVD  LX-9     ", "1.00 ", "Jul252008", 0, 0,
                "\nCurrent Revision>> Luxaren CD-DVD  LX-9     1.00  Jul252008 ", 0, 0x100},
        InqCase{"NeedsKernelUpdate", "KALMORE DVD-RW  KRW-230 ", "1.05 ", "05/01/10", 0, -1,
                "\nCurrent Revision>> KALMORE DVD-RW  KRW-230  1.05  05/01/10"
                "\nIf you want to update the current firmware, \nthen you need to update the kernel part of firmware.",
                0x20050110, 0x105},
        InqCase{"UtilityTooOld", "KALMORE DVD-RW  KRW-230 ", "1.34 ", "08/01/10", 0, -1,
                "\nCurrent Revision>> KALMORE DVD-RW  KRW-230  1.34  08/01/10"
                "\nIf you want to update the current firmware, \nthen you need to update this utility software.",
                0x20080110, 0x134},
        InqCase{"NewRevision", "KALMORE DVD-RW  KRW-340S", "1.22 ", "08/07/25", 1, 0,
                "\nNew Revision    >> KALMORE DVD-RW  KRW-340S 1.22  08/07/25", 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Revision, FailedInquiryIsAskedOnce) {
    gModel = 0x1003;  // under the Win32 rules this model is asked again after 3000 ms
    dev.script = {test::Check(0x02, 0x04, 0x01)};
    EXPECT_NE(ShowInq(1), 0);
    EXPECT_EQ(host.out, "\nFailed to get the Inquiry Data.");
    EXPECT_EQ(dev.log.size(), 1u);
    EXPECT_TRUE(host.waits.empty());
}

TEST_F(Revision, KernelRevisionSetsTheKernelFlag) {
    gKernel = 0;
    dev.script = {test::Good(InquiryData("KALMORE DVD-RW  KRW-340S", "0000 ", "07/10/15"))};
    EXPECT_EQ(ShowInq(0), 0);
    EXPECT_EQ(gKernel, 1);
}

}  // namespace
