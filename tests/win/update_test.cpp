// SPDX-License-Identifier: MIT
// Whole program runs of fwtool under the Win32 rules on the real Windows layer and host, over the
// emulated machine: a rewritable drive updated through the pass-through and through ASPI (IDE and
// IEEE 1394 attachments), a read-only drive through both, and a run where no box can be answered.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/definition.h"
#include "dvdrom/hex.h"
#include "emu/rom_drive.h"
#include "emu/rom_image.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "run/fwtool.h"
#include "sim/bench.h"
#include "win_fixture.h"

namespace wintest {
namespace {

namespace fs = std::filesystem;
using emu::WinVersion;

// The program's run in a folder holding the image A0814001.122 (1.22, 08/07/25).
class UpdateRun : public WinFixture {
protected:
    void SetUp() override {
        WinFixture::SetUp();
        // One folder per test: ctest runs them side by side.
        const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("fwwin-") + t->test_suite_name() + "-" + t->name();
        for (char& c : name)
            if (c == '/') c = '-';
        dir_ = fs::temp_directory_path() / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::vector<uint8_t> image = emu::MakeRwImage(emu::RwImageFields{});
        std::ofstream(dir_ / "A0814001.122", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        cwd_ = fs::current_path();
        fs::current_path(dir_);
        sys.defaultBoxAnswer = 6;  // Yes
    }
    void TearDown() override {
        fs::current_path(cwd_);
        fs::remove_all(dir_);
        WinFixture::TearDown();
    }
    int Run() {
        char arg0[] = "fwtool.exe";
        char* argv[] = {arg0, nullptr};
        return FwMain(1, argv);
    }
    // What every run leaves behind on the machine.
    void ExpectCleanMachine(int mcnHandles) {
        EXPECT_EQ(sys.LiveBlocks(), 0);
        EXPECT_EQ(sys.OpenFiles(), mcnHandles);
        EXPECT_EQ(sys.LiveEvents(), 0);
        EXPECT_EQ(sys.PendingAspi(), 0);
        EXPECT_EQ(sys.unboundedWaits, 0);
        EXPECT_EQ(sys.reusedWhilePending, 0);
        EXPECT_EQ(sys.freedWhilePending, 0);
        EXPECT_EQ(sys.signalsToClosedEvents, 0);
        EXPECT_TRUE(sys.ActiveTimerPeriods().empty());
        for (const auto& o : sys.registry.opens) EXPECT_EQ(o.sam, win::kKeyRead) << o.path;
        for (const auto& l : sys.letters) EXPECT_EQ(sys.McnSuspended(l.letter), 0) << l.letter;
    }
    void ExpectUpdated(emu::RewritableDrive& d) {
        EXPECT_EQ(d.Revision(), "1.22");
        EXPECT_FALSE(d.InKernelMode());
        EXPECT_TRUE(d.NormalValid());
        EXPECT_EQ(d.BytesWritten(), 0x200000u);
        EXPECT_EQ(Count(Console(), "\r\nSuccess to update the firmware."), 1) << Console();
        EXPECT_EQ(Count(Console(), "\r\r\nUpdate operation is completed."), 1);
        EXPECT_EQ(Console().rfind("\r\n/// ODD Firmware Update Utility Ver2.57C\r\n", 0), 0u);
    }
    emu::RewritableDrive& NewDrive() {
        drives_.push_back(std::make_unique<emu::RewritableDrive>(clock, emu::RwDriveConfig{}));
        return *drives_.back();
    }

private:
    fs::path dir_, cwd_;
    std::vector<std::unique_ptr<emu::RewritableDrive>> drives_;
};

TEST_F(UpdateRun, ThroughThePassThrough) {
    emu::RewritableDrive& d = NewDrive();
    sys.version = WinVersion::WinXP();
    sys.AddLetter('E', &d);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(gIf, 0);
    ExpectUpdated(d);
    ExpectCleanMachine(1);
    // Every request of the run named the drive's letter and asked for a bounded time.
    for (const auto& p : sys.passThroughs) {
        EXPECT_EQ(p.letter, 'E');
        EXPECT_TRUE(p.carried);
    }
}

TEST_F(UpdateRun, ThroughThePassThroughOnIeee1394) {
    emu::RewritableDrive& d = NewDrive();
    sys.version = WinVersion::Win2000();
    sys.AddLetter('F', &d).scsiAddress = false;
    EXPECT_EQ(Run(), 0);
    ExpectUpdated(d);
    ExpectCleanMachine(1);
}

TEST_F(UpdateRun, ThroughAspiBehindTheIdeDriver) {
    emu::RewritableDrive& d = NewDrive();
    sys.version = WinVersion::Win98();
    sys.AddAdapter("ESDI_506").targets[1] = &d;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(gIf, 1);
    ExpectUpdated(d);
    ExpectCleanMachine(0);
    EXPECT_TRUE(sys.passThroughs.empty());
    EXPECT_TRUE(sys.sleeps.empty());  // every request was signalled
}

TEST_F(UpdateRun, ThroughAspiOnIeee1394WithPolledDownloads) {
    emu::RewritableDrive& d = NewDrive();
    sys.version = WinVersion::WinMe();
    sys.AddAdapter("ESDI_506");
    sys.AddAdapter("NTMAPHLP").targets[0] = &d;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(gIEEE, 1);
    ExpectUpdated(d);
    ExpectCleanMachine(0);
    int polledDownloads = 0;
    for (const auto& r : sys.aspiRequests)
        if (r.ha == 1 && !r.cdb.empty() && r.cdb[0] == 0x3B && r.cdb[1] == 0x07) {
            EXPECT_EQ(r.flags & 0x40, 0);
            ++polledDownloads;
        }
    EXPECT_EQ(polledDownloads, 64);
}

TEST_F(UpdateRun, ThroughAspiBehindTheIntelDriver) {
    emu::RewritableDrive& d = NewDrive();
    sys.version = WinVersion::Win98();
    sys.AddAdapter("intelata").targets[0] = &d;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(gIntel, 1);
    ExpectUpdated(d);
    ExpectCleanMachine(0);
}

TEST_F(UpdateRun, BoxesThatCannotBeShownNeverCountAsConsent) {
    // Wine without a display: MessageBoxA returns -1 at once.
    emu::RewritableDrive& d = NewDrive();
    sys.defaultBoxAnswer = -1;
    sys.AddLetter('E', &d);
    Run();
    EXPECT_EQ(d.Revision(), "1.10");
    EXPECT_EQ(d.BytesWritten(), 0u);
    EXPECT_FALSE(d.InKernelMode());
    EXPECT_FALSE(sys.boxes.empty());
    ExpectCleanMachine(1);
}

TEST_F(UpdateRun, NoDriveNoTarget) {
    sys.AddLetter('Z', nullptr).kind = emu::WinLetter::Kind::Denied;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Console(),
              "\r\n/// ODD Firmware Update Utility Ver2.57C\r\n\r\r\nAvailable target is not found.");
    ExpectCleanMachine(0);
}

// The bench's read-only family: a KRM-610 at 1.05, and KRM610.HEX (1.08) with G6PATCH.HEX beside it.
class RomUpdateRun : public UpdateRun {
protected:
    void SetUp() override {
        UpdateRun::SetUp();
        sim::BenchOptions defaults;
        std::ofstream("KRM610.HEX", std::ios::binary)
            << emu::WriteHex(emu::MakeRomImage(defaults.romImage), defaults.hex);
        std::ofstream(kPatchFileName, std::ios::binary) << emu::MakePatchHex(defaults.hex);
        SetDefinitionHook(InstallRomEntry);
        drive = std::make_unique<emu::ReadOnlyDrive>(clock, sim::BenchDrive::DefaultRom());
    }
    void TearDown() override {
        SetDefinitionHook(nullptr);
        UpdateRun::TearDown();
    }
    static void InstallRomEntry() { sim::WriteRomEntry(sim::BenchRomEntry{}); }
    void ExpectRomUpdated() {
        EXPECT_EQ(drive->Revision(), "1.08");
        EXPECT_FALSE(drive->InUpdateMode());
        EXPECT_TRUE(drive->RomValid());
        EXPECT_FALSE(drive->HostTag().empty());  // the Win32 build's tag follows the image
        EXPECT_EQ(Count(Console(), "\r\nSuccess to update the firmware."), 1) << Console();
    }
    std::unique_ptr<emu::ReadOnlyDrive> drive;
};

TEST_F(RomUpdateRun, ThroughThePassThrough) {
    sys.AddLetter('E', drive.get());
    EXPECT_EQ(Run(), 0);
    ExpectRomUpdated();
    ExpectCleanMachine(1);
}

TEST_F(RomUpdateRun, ThroughAspiWithTheUpdateCommandLeftRunning) {
    sys.version = WinVersion::Win98();
    sys.AddAdapter("ESDI_506").targets[0] = drive.get();
    EXPECT_EQ(Run(), 0);
    ExpectRomUpdated();
    ExpectCleanMachine(0);
    // The re-flash command was polled without waiting on its event, and nothing was left pending.
    EXPECT_EQ(Count(Console(), "Remaining time is 00sec"), 1);
}

// The drive accepts the update command and then fails its re-flash: the error completion that the
// countdown collects is a failed update (message 24, the run stops), never "Success".
TEST_F(RomUpdateRun, ThroughAspiAnErrorCompletionIsAFailedUpdate) {
    emu::RomDriveConfig cfg = sim::BenchDrive::DefaultRom();
    cfg.updateFails = {0x03, 0x0C, 0x00};
    drive = std::make_unique<emu::ReadOnlyDrive>(clock, cfg);
    sys.version = WinVersion::Win98();
    sys.AddAdapter("ESDI_506").targets[0] = drive.get();
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Count(Console(), "\r\nFailed to update FW."), 1) << Console();
    EXPECT_EQ(Count(Console(), "Success"), 0) << Console();
    EXPECT_EQ(Count(Console(), "Remaining time is 00sec"), 1);
    EXPECT_EQ(drive->Revision(), "0000");
    EXPECT_TRUE(drive->InUpdateMode());
    ExpectCleanMachine(0);
}

}  // namespace
}  // namespace wintest
