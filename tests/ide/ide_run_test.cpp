// SPDX-License-Identifier: MIT
// The whole program under the real-mode rules on the emulated PC: discovery over the IDE positions, the
// update of a rewritable drive through the register-level layer, the timer put back at the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "emu/faults.h"
#include "emu/rom_drive.h"
#include "emu/rom_image.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "ide/timer.h"
#include "run/fwtool.h"
#include "sim/ide_transport.h"
#include "sim/trace.h"
#include "support/temp_folder.h"
#include "support/texts.h"

namespace {

using namespace test::text;

namespace fs = std::filesystem;

const std::string kId2 = "\nID = 2 : KALMORE  DVD-RW  KRW-340S 1.10 07/12/01";
const std::string kStart2 = "\nStart updating the master drive on secondary IDE.";

class IdeRun : public ::testing::Test {
protected:
    emu::VirtualClock clock;
    sim::TraceLog trace{nullptr};
    test::TempFolder folder{"fwide", test::TempFolder::kEnter};
    const fs::path& dir = folder.Path();

    void SetUp() override {
        trace.keepLines = true;
    }
    void TearDown() override {
        SetDeviceLayer(nullptr);
        ResetAllState();
    }
    std::vector<uint8_t> WriteImage() {
        std::vector<uint8_t> data = emu::MakeRwImage({});
        std::ofstream("A0814001.122", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return data;
    }
    int Run(sim::IdeBench& bench) {
        ResetAllState();
        gVariant = Variant::kRealMode;
        bench.host.console = nullptr;
        SetDeviceLayer(&bench.layer);
        SetHost(&bench.host);
        char arg0[] = "FWTOOL";
        char* argv[] = {arg0, nullptr};
        return FwMain(1, argv);
    }
    std::vector<std::string> Waits() const {
        std::vector<std::string> w;
        for (const std::string& l : trace.lines)
            if (l.rfind("W ", 0) == 0) w.push_back(l);
        return w;
    }
};

TEST_F(IdeRun, UpdatesTheDriveOnTheSecondaryMasterThroughTheRegisters) {
    const std::vector<uint8_t> image = WriteImage();
    emu::RewritableDrive drive(clock, {});
    auto bench = sim::MakeIdeBench(clock, {{2, &drive}}, &trace);
    const ide::InterruptHandler bios = bench->pc.GetVector(0x08);
    const uint64_t t0 = clock.NowMs();

    EXPECT_EQ(Run(*bench), 0);

    EXPECT_EQ(bench->host.captured, kBanner + kId2 + kStart2 + kChosen + kCurrent110 + kMsg61RealMode + "\n" +
                                        ProgressRealMode(0x200000) + kReflashRealMode + kNew122 + kMsg12);
    // The drive holds the image byte for byte: every block crossed the data port intact.
    EXPECT_EQ(drive.FlashedNormal(), image);
    EXPECT_EQ(drive.Revision(), "1.22");
    // Pauses in ticks: after the kernel switch, before the kernel check, after the normal switch, and
    // after the success; the emulated timer counted them.
    EXPECT_EQ(Waits(), (std::vector<std::string>{"W 3000", "W 1000", "W 3000", "W 2000"}));
    EXPECT_EQ(bench->host.waitedTicks, 9000u);
    // The run took the drive's own time (re-flash 45 s, 64 blocks) plus the 9000 ticks of 1.030 ms.
    EXPECT_GT(clock.NowMs() - t0, 45000u + 9270u);
    // The timer is back at the standard rate with the BIOS's handler.
    EXPECT_EQ(bench->pc.GetVector(0x08), bios);
    EXPECT_EQ(bench->pc.Timer().Divisor(), 65536u);
    // 2 MiB went out as one word per two bytes, besides the two 256-byte switch blocks.
    EXPECT_EQ(bench->pc.Channel(1).Counters().dataOutWords, (0x200000u + 2 * 256u) / 2);
    EXPECT_EQ(bench->pc.Channel(0).Counters().writes[emu::kIdeStatusCommand], 0u);  // primary: probed only
}

TEST_F(IdeRun, NoDriveOnAnyPositionEndsTheRunWithExitCode1) {
    auto bench = sim::MakeIdeBench(clock, {}, &trace);
    const ide::InterruptHandler bios = bench->pc.GetVector(0x08);
    EXPECT_EQ(Run(*bench), 1);
    EXPECT_EQ(bench->host.captured, kBanner + "\nAvailable target is not found.");
    EXPECT_EQ(bench->pc.GetVector(0x08), bios);
    EXPECT_EQ(bench->pc.Timer().Divisor(), 65536u);
}

TEST_F(IdeRun, AFailedBlockEndsTheRunWithExitCode1AndTheTimerRestored) {
    WriteImage();
    emu::RewritableDrive drive(clock, {});
    emu::RewritableDrive second(clock, {});
    emu::FaultPlan plan;
    plan.powerLossAt = 30;  // during the block transfer
    emu::FaultyDevice wire(drive, clock, plan, &drive);
    auto bench = sim::MakeIdeBench(clock, {{0, &wire}, {3, &second}}, &trace);
    const ide::InterruptHandler bios = bench->pc.GetVector(0x08);
    EXPECT_EQ(Run(*bench), 1);
    const std::string& out = bench->host.captured;
    EXPECT_NE(out.find("\nStart updating the master drive on primary IDE."), std::string::npos);
    EXPECT_NE(out.find("\nFailed to update. (offset = "), std::string::npos);
    EXPECT_EQ(out.find("\nStart updating the slave drive on secondary IDE."), std::string::npos);
    EXPECT_EQ(second.Revision(), "1.10");
    EXPECT_EQ(bench->pc.GetVector(0x08), bios);
    EXPECT_EQ(bench->pc.Timer().Divisor(), 65536u);
}

// A read-only drive's entry: the KRM-610 at 1.05 offered 1.08 from a HEX file.
const std::string kRomCpu("KLM-CPU-\0\0\0\0\0\0\0\0", 16);  // what an 8-character CPU text compares with

void RomEntry() {
    memset(gFwFileA[0], 0, sizeof gFwFileA[0]);
    memcpy(gFwFileA[0], "KRM61008.HEX", 12);
    memcpy(gVenderA[0], "KALMORE ", 8);
    memcpy(gProductIdA[0], "DVD-ROM KRM-610 ", 16);
    memset(gEnterKeyA[0], 0, sizeof gEnterKeyA[0]);
    memcpy(gEnterKeyA[0], "KALMORE KRM-610 ", 16);
    memcpy(gRefCpuA[0], kRomCpu.data(), 8);
    memcpy(gRevisionA[0], "1.08", 4);
    gModelA[0] = 0x0000;
    gUpgTypeA[0] = 0;
    gFwSizeA[0] = 0x21000;
}

TEST_F(IdeRun, UpdatesAReadOnlyDriveFromItsHexFile) {
    emu::RomImageFields f;
    f.cpu = kRomCpu;
    const std::vector<uint8_t> image = emu::MakeRomImage(f);
    std::ofstream("KRM61008.HEX", std::ios::binary) << emu::WriteHex(image);
    emu::RomDriveConfig cfg;
    cfg.romCpu = kRomCpu;
    emu::ReadOnlyDrive drive(clock, cfg);
    auto bench = sim::MakeIdeBench(clock, {{1, &drive}}, &trace);
    SetDefinitionHook(RomEntry);
    const int rc = Run(*bench);
    SetDefinitionHook(nullptr);
    EXPECT_EQ(rc, 0);
    const std::string& out = bench->host.captured;
    EXPECT_EQ(out.rfind("\nID = 1 : KALMORE  DVD-ROM KRM-610  1.05 07/03/15  \nStart updating the slave "
                        "drive on primary IDE.",
                        std::string::npos),
              kBanner.size());
    const std::string tail =
        "\nNew Revision    >> KALMORE DVD-ROM KRM-610  1.08  08/02/20  \nSuccess to update the firmware.";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(drive.Revision(), "1.08");
    // The ROM is the image, apart from the bytes each drive keeps for itself.
    const std::vector<uint8_t>& rom = drive.RomBytes();
    ASSERT_EQ(rom.size(), image.size());
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + 0x400, image.begin()));
    EXPECT_TRUE(std::equal(rom.begin() + 0x450, rom.end(), image.begin() + 0x450));
}

}  // namespace
