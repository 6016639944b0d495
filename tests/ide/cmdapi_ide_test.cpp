// SPDX-License-Identifier: MIT
// The register-level command interface on the emulated PC: discovery over the four IDE positions, the
// requests the shared builders make, and the sense data the program asks for after a failure.
#include "ide/cmdapi_ide.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "emu/faults.h"
#include "emu/rw_drive.h"
#include "run/fwtool.h"
#include "sim/ide_transport.h"
#include "ide_support.h"
#include "support/fakes.h"

namespace {

using idetest::Pattern;
using test::ScriptedDrive;

// Runs the program's command functions over an emulated PC with up to four IDE drives and checks
// what reaches the drives, the ports, the host's text output and the global state. Start builds
// the bench, installs its layer and the host, loads the definitions and opens the interface, in
// that order; a test that wants its own definition entry must set the hook before calling it. Most
// tests then run discovery, which spends two commands on the drive, so command numbers and counts
// have to allow for that.
class Interface : public ::testing::Test {
protected:
    emu::VirtualClock clock;
    std::unique_ptr<sim::IdeBench> bench;
    test::TestHost host;

    void SetUp() override {
        ResetAllState();
        gVariant = Variant::kRealMode;
        SetDefinitionHook(nullptr);
    }
    void Start(const std::vector<sim::IdeBenchDrive>& drives) {
        bench = sim::MakeIdeBench(clock, drives);
        SetDeviceLayer(&bench->layer);
        SetHost(&host);
        SetDefData();
        ASSERT_EQ(InitCmdApi(), 0);
    }
    void TearDown() override {
        // bench is null when a test never called Start. The interface is closed while its layer is
        // still installed, and the bench goes last because the installed layer lives inside it.
        if (bench) EndCmdApi();
        SetDeviceLayer(nullptr);
        SetDefinitionHook(nullptr);
        bench.reset();
    }
    // Adds up the port accesses on both channels and those that hit no channel, so equal sums
    // before and after a call mean that it touched no port.
    uint64_t PortCycles() const {
        uint64_t n = bench->pc.StrayAccesses();
        for (int ch = 0; ch < 2; ++ch) {
            const emu::IdeCounters& c = bench->pc.Channel(ch).Counters();
            n += c.DataAccesses() + c.OtherAccesses();
        }
        return n;
    }
};

emu::RwDriveConfig Foreign() {
    emu::RwDriveConfig c;
    // Padded with spaces to the fixed INQUIRY widths, 8 characters for the vendor and 16 for the
    // product.
    c.vendor = "OTHERCO ";
    c.product = "DVD-RW  XR-9    ";
    return c;
}

TEST_F(Interface, DiscoveryListsTheDrivesByTheirIdePositions) {
    emu::RewritableDrive slave(clock, {}), secondary(clock, {}), foreign(clock, Foreign());
    Start({{1, &slave}, {2, &secondary}, {3, &foreign}});
    // An unusual value, so the check below notices if discovery changes the caller's deadline and
    // does not put it back.
    gTimeout = 12345;
    EXPECT_EQ(EnumDevice(), 2);
    EXPECT_EQ(gDevn, 2);
    EXPECT_EQ(host.out,
              "\nID = 1 : KALMORE  DVD-RW  KRW-340S 1.10 07/12/01"
              "\nID = 2 : KALMORE  DVD-RW  KRW-340S 1.10 07/12/01");
    // Targets are numbered in the order found, while the printed ID is the IDE position: target 0
    // sits at position 1 here because the primary master is missing.
    EXPECT_EQ(bench->layer.TargetPosition(0), 1);
    EXPECT_EQ(bench->layer.TargetPosition(1), 2);
    EXPECT_EQ(gTimeout, 12345);
    EXPECT_EQ(foreign.CommandCount(), 2u);  // asked and judged, then passed over
}

TEST_F(Interface, ALoneSecondaryMasterIsId2AndRequestsForPosition2ReachIt) {
    emu::RewritableDrive drive(clock, {});
    Start({{2, &drive}});
    ASSERT_EQ(EnumDevice(), 1);
    EXPECT_EQ(host.out, "\nID = 2 : KALMORE  DVD-RW  KRW-340S 1.10 07/12/01");
    EXPECT_EQ(bench->layer.TargetPosition(0), 2);
    // Taken after discovery, so that only the READ BUFFER below is counted.
    const uint32_t before = drive.CommandCount();
    uint8_t info[48] = {};
    EXPECT_EQ(ReadBuffer(2, 2, 0xF1, 0, 48, info), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 16), "DVD-RW  KRW-340S");
    EXPECT_EQ(drive.CommandCount(), before + 1);
    // Holds for discovery too: looking at the empty primary positions must not write a command
    // there.
    EXPECT_EQ(bench->pc.Channel(0).Counters().writes[emu::kIdeStatusCommand], 0u);  // primary untouched
}

// A drive that answers INQUIRY but not the signature read.
class NoSignature : public emu::Device {
public:
    explicit NoSignature(emu::Device& inner) : inner_(inner) {}
    emu::Completion Execute(const emu::Packet& p) override {
        // Every READ BUFFER is refused as an invalid field in the command (05/24/00), whatever
        // buffer it names; other commands go to the wrapped drive.
        if (p.cdb[0] == 0x3C) {
            emu::Completion c;
            c.status = emu::Completion::kCheckCondition;
            c.sense = {0x05, 0x24, 0x00};
            return c;
        }
        return inner_.Execute(p);
    }
    void SenseBytes(uint8_t out[18]) const override { inner_.SenseBytes(out); }

private:
    // Not owned: the wrapped drive must outlive this object.
    emu::Device& inner_;
};

// A definition hook that turns entry 0 into one that matches the emulated drive by name alone. The
// copies fill the fixed fields exactly and write no terminator.
void ReadOnlyEntry() {
    memcpy(gVenderA[0], "KALMORE ", 8);
    memcpy(gProductIdA[0], "DVD-RW  KRW-340S", 16);
    gModelA[0] = 0x0000;  // an entry without the OEM rule
}

TEST_F(Interface, AFailedSignatureReadIsJudgedWithZeros) {
    emu::RewritableDrive drive(clock, {});
    NoSignature wire(drive);
    Start({{0, &wire}});
    // Non-zero filler, so the zeros found afterwards must have been written by discovery and are
    // not just left from the reset.
    memset(gRwInfo, 0x55, sizeof gRwInfo);
    // The built-in entry wants the normal OEM edition in the signature block: zeros do not have it.
    EXPECT_EQ(EnumDevice(), 0);
    EXPECT_EQ(std::vector<uint8_t>(gRwInfo, gRwInfo + 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(host.out, "");
}

TEST_F(Interface, AnEntryWithoutTheOemRuleTakesTheDriveAndPrintsTenDateCharacters) {
    emu::RwDriveConfig cfg;
    // Ten characters instead of the usual eight, to show that the printed date is not cut to the
    // short form.
    cfg.dateText = "2007/12/01";
    emu::RewritableDrive drive(clock, cfg);
    NoSignature wire(drive);
    SetDefinitionHook(ReadOnlyEntry);
    Start({{3, &wire}});
    EXPECT_EQ(EnumDevice(), 1);
    EXPECT_EQ(host.out, "\nID = 3 : KALMORE  DVD-RW  KRW-340S 1.10 2007/12/01");
}

struct Refused {
    int dev;
    int dir;
};

TEST_F(Interface, ARequestOutsideThePositionsOrDirectionsTouchesNoPort) {
    emu::RewritableDrive drive(clock, {});
    Start({{0, &drive}});
    const uint64_t cycles = PortCycles();
    const uint64_t ns = bench->pc.Time().NowNs();
    // The first three have a bad position with a valid direction, the last two a valid position
    // with a bad direction, so each check is tested without help from the other.
    for (Refused r : {Refused{4, 1}, Refused{-1, 0}, Refused{5, 2}, Refused{0, 3}, Refused{1, -1}}) {
        TagCmdIrp irp;
        memset(&irp, 0, sizeof irp);
        irp.dev = r.dev;
        irp.dir = r.dir;
        irp.cdb[0] = 0x12;
        irp.taskFile[5] = 0xA0;
        EXPECT_EQ(ExecCmdApi(&irp), -1) << r.dev << "/" << r.dir;
    }
    EXPECT_EQ(PortCycles(), cycles);
    // Not even a wait is allowed: a refused request must cost no virtual time.
    EXPECT_EQ(bench->pc.Time().NowNs(), ns);
    EXPECT_EQ(drive.CommandCount(), 0u);
}

TEST_F(Interface, TheExecutorFillsInTheChannelAndDeviceBitOfThePosition) {
    Start({});
    const uint16_t bases[4] = {0x1F0, 0x1F0, 0x170, 0x170};
    const uint8_t bits[4] = {0x00, 0x10, 0x00, 0x10};
    for (int pos = 0; pos < 4; ++pos) {
        TagCmdIrp irp;
        memset(&irp, 0, sizeof irp);
        irp.dev = pos;
        // The request carries its own device byte; the executor works out ioBase and devSel from
        // dev alone. Position 3, for example, gives base 0x170 and device bit 0x10.
        irp.taskFile[5] = static_cast<uint8_t>(0xA0 | bits[pos]);
        // The call fails, but the two fields are set before the drive is looked for, so they can
        // still be checked.
        EXPECT_EQ(ExecCmdApi(&irp), -1);  // nobody there
        EXPECT_EQ(irp.ioBase, bases[pos]);
        EXPECT_EQ(irp.devSel, bits[pos]);
    }
}

TEST_F(Interface, TheDataLengthOfTheRequestBoundsWhatMoves) {
    ScriptedDrive table(clock);
    table.replies[0x3C] = {Pattern(48)};
    Start({{0, &table}});
    uint8_t buf[64];
    memset(buf, 0xC3, sizeof buf);
    // A request that claims less than its command asks for: the drive's 48 bytes are stopped at 40.
    TagCmdIrp irp;
    memset(&irp, 0, sizeof irp);
    irp.dir = kDirIn;
    // The command block asks for 0x30 = 48 bytes, 8 more than this length allows.
    irp.xferLen = 40;
    irp.buf = buf;
    const uint8_t cdb[10] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0};
    memcpy(irp.cdb, cdb, sizeof cdb);
    irp.taskFile[3] = 0x30;
    irp.taskFile[5] = 0xA0;
    // A cut transfer counts as a failure even though the first 40 bytes are in the buffer.
    EXPECT_EQ(ExecCmdApi(&irp), -1);
    const std::vector<uint8_t> offered = Pattern(48);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 40),
              std::vector<uint8_t>(offered.begin(), offered.begin() + 40));
    // buf is larger than the drive's full answer, so any of the 8 surplus bytes would show up as a
    // changed marker.
    EXPECT_EQ(std::vector<uint8_t>(buf + 40, buf + 64), std::vector<uint8_t>(24, 0xC3));
}

// ---- Sense data after a failure ---------------------------------------------------------------------------

TEST_F(Interface, RequestSenseAfterACheckConditionFillsGSns) {
    emu::RewritableDrive drive(clock, {});  // no disc
    Start({{1, &drive}});
    ASSERT_EQ(EnumDevice(), 1);
    gDevId = 1;
    EXPECT_NE(TestUnitReady(1), 0);
    ASSERT_EQ(RequestSense(1, gSns), 0);
    // Key, code and qualifier lie at offsets 2, 12 and 13 of the sense data: 02/3A/00, no medium
    // present.
    EXPECT_EQ(gSns[2], 0x02);
    EXPECT_EQ(gSns[12], 0x3A);
    EXPECT_EQ(gSns[13], 0x00);
}

TEST_F(Interface, GetErrInfoAsksTheDriveThatFailedForItsSense) {
    emu::RewritableDrive drive(clock, {});
    emu::FaultPlan plan;
    plan.failAt = 3;                      // the third command after discovery's two
    plan.failSense = {0x03, 0x0C, 0x00};  // MEDIUM ERROR / WRITE ERROR
    emu::FaultyDevice wire(drive, clock, plan, &drive);
    Start({{0, &wire}});
    ASSERT_EQ(EnumDevice(), 1);
    gDevId = 0;
    EXPECT_NE(GetDrvInfRw(), 0);
    EXPECT_EQ(GetErrInfo(), 0);
    // gErr packs the three sense values into one number, key highest: 0x03, 0x0C and 0x00 become
    // 0x030C00.
    EXPECT_EQ(gErr, 0x030C00u);
    EXPECT_EQ(wire.Count(), 3);  // REQUEST SENSE is answered by the interface, not counted as a command
}

// The layer keeps no sense data: GetErrInfo asks the drive, which after a good command has none to give,
// so stale bytes in gSns are replaced rather than reported again.
TEST_F(Interface, GetErrInfoAfterAGoodCommandReadsNoSense) {
    emu::RewritableDrive drive(clock, {});
    Start({{0, &drive}});
    ASSERT_EQ(EnumDevice(), 1);
    gDevId = 0;
    ASSERT_EQ(GetDrvInfRw(), 0);
    // Plants an old 06/29 in the buffer; if GetErrInfo did not fetch new sense data, gErr would
    // come out as 0x062900.
    gSns[2] = 0x06;
    gSns[12] = 0x29;
    EXPECT_EQ(GetErrInfo(), 0);
    EXPECT_EQ(gErr, 0u);
}

}  // namespace
