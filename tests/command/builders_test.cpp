// SPDX-License-Identifier: MIT
// Every standard builder and vendor operation: CDB bytes, direction, data length and time-out.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/definition.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "run/fwtool.h"
#include "support/fakes.h"

namespace {

using test::Check;
using test::Good;

// The code under test keeps its state in globals, so SetUp gives those used here a known value
// before each test: target 1 and a time-out of 1234. No builder in these tests sets 1234 itself,
// so a request that carries it took gTimeout unchanged.
class CommandTest : public ::testing::Test {
protected:
    test::ScriptedDevice dev;
    test::TestHost host;
    uint8_t buf[0x8000] = {};
    void SetUp() override {
        test::Install(&dev, &host);
        dev.InitCmdApi();
        dev.targets = 2;
        gDevn = 2;
        gDevId = 1;
        gTimeout = 1234;
    }
};

// dir is 0 for no data, 1 for data from the drive and 2 for data to it; cdb is lower-case hex, two
// digits a byte. The two time-outs are separate because Inquiry sends 5000 and leaves gTimeout at
// 1234, while RomXfer sends 5000 and leaves 5000 behind for later requests.
struct BuilderCase {
    const char* name;
    std::function<int(uint8_t*)> call;
    const char* cdb;
    int dir;
    int32_t len;
    int32_t timeout;  // -1: whatever gTimeout held before the call (1234)
    int32_t timeoutAfter;  // gTimeout after the call
};

class Builders : public CommandTest, public ::testing::WithParamInterface<BuilderCase> {};

TEST_P(Builders, SendsTheRequestBlock) {
    const BuilderCase& c = GetParam();
    std::vector<uint8_t> answer(c.len, 0);
    // Commands without data start with an empty answer, so it is stretched to 7 bytes; otherwise
    // the write to answer[6] would be out of bounds.
    answer.resize(7 > answer.size() ? 7 : answer.size());
    answer[6] = 1;  // region scheme 1 for REPORT KEY
    dev.responder = [&](const test::Recorded&) { return Good(answer); };
    EXPECT_EQ(c.call(buf), 0);
    ASSERT_EQ(dev.log.size(), 1u);
    const test::Recorded& r = dev.log[0];
    EXPECT_EQ(r.CdbHex(), c.cdb);
    EXPECT_EQ(r.dir, c.dir);
    EXPECT_EQ(r.xferLen, c.len);
    EXPECT_EQ(r.timeout, c.timeout < 0 ? 1234 : c.timeout);
    EXPECT_EQ(r.dev, 1);
    EXPECT_EQ(gTimeout, c.timeoutAfter);
}

// Some bytes worked out: StartStopUnit with 3, 1, 1 gives byte 4 as 3 << 4 | 1 << 1 | 1 = 33h.
// ReadBuffer keeps the low 24 bits of the offset, so 7ABCDEFh is sent as ab cd ef. ReportKey with
// format 5 and AGID 3 gives 3 << 6 | 5 = c5h. Lengths and offsets go high byte first, 104h as 01
// 04.
INSTANTIATE_TEST_SUITE_P(
    Command, Builders,
    ::testing::Values(
        BuilderCase{"TestUnitReady", [](uint8_t*) { return TestUnitReady(1); }, "000000000000", 0, 0, -1, 1234},
        BuilderCase{"Inquiry", [](uint8_t* b) { return Inquiry(1, b); }, "120000006000", 1, 96, 5000, 1234},
        BuilderCase{"StopDisc", [](uint8_t*) { return StartStopUnit(1, 0, 0, 0, 0); }, "1b0000000000", 0, 0, -1,
                    1234},
        BuilderCase{"StartStopFields", [](uint8_t*) { return StartStopUnit(1, 1, 3, 1, 1); }, "1b0100003300", 0,
                    0, -1, 1234},
        BuilderCase{"ReadBuffer",
                    [](uint8_t* b) { return ReadBuffer(1, 2, 0xF1, 0x123456, 0x30, b); },
                    "3c02f1123456000030" "00", 1, 48, -1, 1234},
        BuilderCase{"ReadBufferOffsetTruncatedTo24Bits",
                    [](uint8_t* b) { return ReadBuffer(1, 1, 0x80, 0x7ABCDEF, 0x8000, b); },
                    "3c0180abcdef00800000", 1, 0x8000, -1, 1234},
        BuilderCase{"ReportKeyRegionState", [](uint8_t* b) { return ReportKey(1, 0, 8, 0, 8, b); },
                    "a40000000000000000080800", 1, 8, -1, 1234},
        BuilderCase{"ReportKeyAgid", [](uint8_t* b) { return ReportKey(1, 2, 5, 3, 0x104, b); },
                    "a4000000000000020104c500", 1, 0x104, -1, 1234},
        BuilderCase{"WriteBufferNoData", [](uint8_t*) { return WriteBuffer(1, 1, 0xF3, 0, 0, nullptr); },
                    "3b01f300000000000000", 0, 0, -1, 1234},
        BuilderCase{"EntExtMode", [](uint8_t*) { return EntExtMode(); }, "3b013000000000000000", 0, 0, 1000, 1000},
        BuilderCase{"ExecUpdate", [](uint8_t*) { return ExecUpdate(); }, "3b014200000000000000", 0, 0, -1, 1234},
        BuilderCase{"HexXfer", [](uint8_t* b) { return HexXfer(0x18000, 0x8000, b); }, "3b01ff01800000800000",
                    2, 0x8000, -1, 1234},
        BuilderCase{"RomXfer", [](uint8_t* b) { return RomXfer(0x8000, 0x8000, b); }, "3c018000800000800000",
                    1, 0x8000, 5000, 5000},
        BuilderCase{"DownloadKernel", [](uint8_t* b) { return DownloadKernel(0x10000, 0x8000, b); },
                    "3b07fe01000000800000", 2, 0x8000, 20000, 20000},
        BuilderCase{"DownloadNormal", [](uint8_t* b) { return DownloadNormal(0x18000, 0x8000, b); },
                    "3b07f001800000800000", 2, 0x8000, 20000, 20000},
        BuilderCase{"GetDrvInfRw", [](uint8_t*) { return GetDrvInfRw(); }, "3c02f100000000003000", 1, 48, -1,
                    1234},
        BuilderCase{"DiscStop", [](uint8_t*) { return DiscStop(); }, "1b0000000000", 0, 0, 0, 0},
        BuilderCase{"GetDrvRgn", [](uint8_t*) { return GetDrvRgn(); }, "a40000000000000000080800", 1, 8, -1,
                    1234}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandTest, ReportKeyPacksAgidAndFormat) {
    dev.responder = [](const test::Recorded&) { return Good(); };
    ReportKey(1, 0, 8, 0, 8, buf);
    // The largest values of both fields: 3 << 6 | 3Fh = FFh, so neither spills into the other.
    ReportKey(1, 0, 0x3F, 3, 8, buf);
    EXPECT_EQ(dev.log[0].cdb[10], 0x08);
    EXPECT_EQ(dev.log[1].cdb[10], 0xFF);
}

TEST_F(CommandTest, InquiryTimeOutFollowsTheIeee1394Attachment) {
    dev.responder = [](const test::Recorded&) { return Good(); };
    gIEEE = 0;
    Inquiry(1, buf);
    EXPECT_EQ(dev.log.back().timeout, 1000);
    gVariant = Variant::kRealMode;
    Inquiry(1, buf);
    EXPECT_EQ(dev.log.back().timeout, 0);
    // InqCmd sends what gTimeout holds. Seeing 1234 shows that the Inquiry calls before it left
    // the old value in place.
    InqCmd(1, buf);
    EXPECT_EQ(dev.log.back().timeout, 1234);
}

TEST_F(CommandTest, ModeFiveToTheIeee1394TargetLeavesTheTimeOutToThePassThrough) {
    // The first row alone meets all three conditions: gIf 0, gIEEE equal to the target 1, mode 5.
    // Each other row changes one of them and must send gTimeout as it stands, so a dropped
    // condition shows up.
    struct {
        int gif, ieee, mode;
        int32_t expected;
    } cases[] = {{0, 1, 5, 0}, {1, 1, 5, 1234}, {0, 0, 5, 1234}, {0, 1, 4, 1234}, {0, -1, 5, 1234}};
    for (const auto& c : cases) {
        gIf = c.gif;
        gIEEE = c.ieee;
        WriteBuffer(1, static_cast<uint8_t>(c.mode), 0xFF, 0, 256, buf);
        EXPECT_EQ(dev.log.back().timeout, c.expected) << c.gif << " " << c.ieee << " " << c.mode;
    }
}

// What the drive being updated asks of the transport travels on the request, set by the builder alone.
TEST_F(CommandTest, RequestsCarryTheRulesOfTheDriveBeingUpdated) {
    // Each rule has its own trigger: gOemId 300h gives kRuleNoWaitLimit for Inquiry and
    // WriteBuffer alike, gModel 1003h gives kRulePollStatus for mode 5 but not for mode 7, and
    // gXferBusy gives kRuleCompletesLater. The last row sets all three, so the builder must
    // combine the bits and not pick one.
    struct {
        const char* name;
        uint32_t oemId;
        int model, xferBusy;
        std::function<int(uint8_t*)> call;
        uint8_t rules;
    } cases[] = {
        {"NoRules", 0x100, 0x100D, 0, [](uint8_t*) { return TestUnitReady(1); }, 0},
        {"Oem300hAnyRequest", 0x300, 0x100D, 0, [](uint8_t* b) { return Inquiry(1, b); }, kRuleNoWaitLimit},
        {"Oem300hWriteBuffer", 0x300, 0x100D, 0, [](uint8_t* b) { return WriteBuffer(1, 7, 0xFE, 0, 16, b); },
         kRuleNoWaitLimit},
        {"Family1003hModeFive", 0, 0x1003, 0, [](uint8_t* b) { return WriteBuffer(1, 5, 0xFF, 0, 256, b); },
         kRulePollStatus},
        {"Family1003hDownload", 0, 0x1003, 0, [](uint8_t* b) { return WriteBuffer(1, 7, 0xFE, 0, 16, b); },
         0},
        {"OtherFamilyModeFive", 0, 0x100D, 0, [](uint8_t* b) { return WriteBuffer(1, 5, 0xFF, 0, 256, b); },
         0},
        {"UpdateCommandLeftRunning", 0, 0x0001, 1, [](uint8_t*) { return ExecUpdate(); },
         kRuleCompletesLater},
        {"EverythingAtOnce", 0x300, 0x1003, 1, [](uint8_t* b) { return WriteBuffer(1, 5, 0xFF, 0, 256, b); },
         kRuleNoWaitLimit | kRulePollStatus | kRuleCompletesLater},
    };
    dev.responder = [](const test::Recorded&) { return Good(); };
    for (const auto& c : cases) {
        gOemId = c.oemId;
        gModel = c.model;
        gXferBusy = c.xferBusy;
        c.call(buf);
        EXPECT_EQ(dev.log.back().rules, c.rules) << c.name;
    }
}

TEST_F(CommandTest, RequestSenseSendsNothingUnderWin32Rules) {
    gSns[2] = 0x05;
    EXPECT_EQ(RequestSense(1, gSns), 0);
    EXPECT_TRUE(dev.log.empty());
    EXPECT_EQ(gSns[2], 0x05);  // an older failure's sense data stays
    gVariant = Variant::kRealMode;
    // The answer is shorter than the 18 bytes asked for (12h in byte 4 of the CDB); its byte 12
    // must still arrive in the caller's buffer.
    dev.script.push_back(Good({0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A}));
    EXPECT_EQ(RequestSense(1, gSns), 0);
    ASSERT_EQ(dev.log.size(), 1u);
    EXPECT_EQ(dev.log[0].CdbHex(), "030000001200");
    EXPECT_EQ(dev.log[0].xferLen, 18);
    EXPECT_EQ(gSns[12], 0x3A);
}

TEST_F(CommandTest, RealModeTaskFileImage) {
    // Captured through a responder that sees the whole block.
    struct Layer : test::ScriptedDevice {
        TagCmdIrp last{};
        int ExecCmdApi(TagCmdIrp* irp) override {
            // The block is copied, as the caller's own may be gone once the call has returned.
            last = *irp;
            return 0;
        }
    } layer;
    SetDeviceLayer(&layer);
    // limit is the byte count expected in taskFile[3] and [4], low byte first. It is the transfer
    // length, such as 60h for Inquiry, and 0 without data; but ReadBuffer of 8000h bytes must give
    // FFFFh, while WriteBuffer of 8000h gives 8000h.
    struct {
        std::function<void()> call;
        int dev;
        uint16_t limit;
    } cases[] = {
        {[&] { TestUnitReady(0); }, 0, 0},
        {[&] { RequestSense(1, buf); }, 1, 0x12},
        {[&] { Inquiry(2, buf); }, 2, 0x60},
        {[&] { RdSigDos(3, buf); }, 3, 0x30},
        {[&] { ReadBuffer(1, 1, 0x80, 0, 0x8000, buf); }, 1, 0xFFFF},
        {[&] { WriteBuffer(0, 7, 0xF0, 0, 0x8000, buf); }, 0, 0x8000},
        {[&] { WriteBuffer(1, 1, 0x30, 0, 0, nullptr); }, 1, 0},
    };
    gVariant = Variant::kRealMode;
    for (const auto& c : cases) {
        c.call();
        const uint8_t* tf = layer.last.taskFile;
        EXPECT_EQ(tf[0] | tf[1] | tf[2], 0);
        EXPECT_EQ(tf[3] | tf[4] << 8, c.limit);
        // Bit 4 is the low bit of the device number: devices 1 and 3 give B0h, 0 and 2 give A0h.
        EXPECT_EQ(tf[5], 0xA0 | ((c.dev & 1) << 4));
        EXPECT_EQ(tf[6], 0xA0);
    }
    RdSigDos(2, buf);
    EXPECT_EQ(layer.last.cdbLen, 10);
    EXPECT_EQ(layer.last.timeout, 0);
    EXPECT_EQ(layer.last.cdb[2], 0xF1);
    EXPECT_EQ(layer.last.xferLen, 48);
}

TEST_F(CommandTest, TimeOutPersistsAcrossCalls) {
    dev.responder = [](const test::Recorded&) { return Good(); };
    DownloadNormal(0, 0x8000, buf);
    TestUnitReady(1);
    GetDrvInfRw();
    // DownloadNormal, logged at index 0, set gTimeout to 20000. The two requests after it set no
    // time-out of their own and so inherit it. DiscStop below leaves 0 behind in the same way, and
    // RomXfer 5000.
    EXPECT_EQ(dev.log[1].timeout, 20000);
    EXPECT_EQ(dev.log[2].timeout, 20000);
    DiscStop();
    TestUnitReady(1);
    EXPECT_EQ(dev.log.back().timeout, 0);
    RomXfer(0, 0x10, buf);
    ExecUpdate();
    EXPECT_EQ(dev.log.back().timeout, 5000);
}

TEST_F(CommandTest, GetErrInfoBuildsTheErrorCode) {
    // The code is key << 16 | asc << 8 | ascq: 06h, 29h and 01h make 062901h.
    struct {
        uint8_t key, asc, ascq;
        uint32_t err;
    } cases[] = {{0x02, 0x3A, 0x00, 0x023A00}, {0x05, 0x24, 0x00, 0x052400}, {0x06, 0x29, 0x01, 0x062901},
                 {0x04, 0x44, 0x00, 0x044400}};
    for (const auto& c : cases) {
        dev.script.push_back(Check(c.key, c.asc, c.ascq));
        EXPECT_NE(TestUnitReady(1), 0);
        EXPECT_EQ(GetErrInfo(), 0);
        EXPECT_EQ(gErr, c.err);
    }
    // After a good request the pass-through returns no sense bytes: the error code reads 0.
    dev.script.push_back(Good());
    TestUnitReady(1);
    // The loop left gErr at 044400h, so the 0 expected below must be written by this call and
    // can't be a leftover.
    GetErrInfo();
    EXPECT_EQ(gErr, 0u);
}

TEST_F(CommandTest, GetErrInfoOnAspiKeepsTheExecutorsSense) {
    // With gIf at 1 the sense bytes 2, 12 and 13 are taken from gSns as they stand: 02h, 04h and
    // 01h give 020401h. The empty log proves that the drive was not asked, which could have
    // replaced them.
    gIf = 1;
    gSns[2] = 0x02;
    gSns[12] = 0x04;
    gSns[13] = 0x01;
    EXPECT_EQ(GetErrInfo(), 0);
    EXPECT_EQ(gErr, 0x020401u);
    EXPECT_TRUE(dev.log.empty());
}

TEST_F(CommandTest, GetErrInfoUnderRealModeRulesAsksTheDrive) {
    gVariant = Variant::kRealMode;
    // The same sense values as in the ASPI test, but here they arrive as the answer to a REQUEST
    // SENSE that GetErrInfo sends itself. If that request fails, the caller gets a nonzero result.
    dev.script.push_back(Good({0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x01}));
    EXPECT_EQ(GetErrInfo(), 0);
    ASSERT_EQ(dev.log.size(), 1u);
    EXPECT_EQ(dev.log[0].CdbHex(), "030000001200");
    EXPECT_EQ(gErr, 0x020401u);
    dev.script.push_back(Check(0x05, 0x20, 0x00));
    EXPECT_NE(GetErrInfo(), 0);  // the drive refused even that
}

TEST_F(CommandTest, DriveInformationSetsTheMode) {
    // Filled with 'x' so that byte 32 is not a blank. That byte decides: a blank sets gRwMode and
    // gKernel to 1, the 'x' sets both to 0.
    std::vector<uint8_t> block(48, 'x');
    dev.script.push_back(Good(block));
    EXPECT_EQ(GetDrvInfRw(), 0);
    EXPECT_EQ(gRwMode, 0);
    EXPECT_EQ(gKernel, 0);
    block[32] = ' ';
    dev.script.push_back(Good(block));
    EXPECT_EQ(GetDrvInfRw(), 0);
    EXPECT_EQ(gRwMode, 1);
    EXPECT_EQ(gKernel, 1);
    // A refused command sets gRwMode to -1, a third state, so an unknown mode can't be taken for 0
    // or 1.
    dev.script.push_back(Check(0x05, 0x24, 0x00));
    EXPECT_NE(GetDrvInfRw(), 0);
    EXPECT_EQ(gRwMode, -1);
    EXPECT_EQ(gKernel, 1);  // a failed read leaves the kernel flag alone
}

TEST_F(CommandTest, RegionSchemeMustBeOne) {
    // Three results are kept apart: 0 when byte 6 of the answer is 1, -1 when the answer came but
    // that byte is 0, and 2 when the drive refused the command.
    std::vector<uint8_t> rpc = {0, 6, 0, 0, 0x25, 0xFE, 1, 0};
    dev.script.push_back(Good(rpc));
    EXPECT_EQ(GetDrvRgn(), 0);
    rpc[6] = 0;
    dev.script.push_back(Good(rpc));
    EXPECT_EQ(GetDrvRgn(), -1);
    dev.script.push_back(Check(0x05, 0x20, 0x00));
    EXPECT_EQ(GetDrvRgn(), 2);
}

TEST_F(CommandTest, PollExecUpdateReportsThePendingRequest) {
    struct Layer : test::ScriptedDevice {
        // Holds the answers in the order they are given out. front() on an empty deque is
        // undefined, so the test must queue one entry for each poll it makes.
        std::deque<int> polls;
        int PollPending() override {
            int v = polls.front();
            polls.pop_front();
            return v;
        }
    } layer;
    layer.polls = {1, 1, 0};
    SetDeviceLayer(&layer);
    gXferBusy = 1;
    // The first poll clears gXferBusy even though PollPending still answers 1. The answers 1, 0
    // and -1 come back to the caller unchanged.
    EXPECT_EQ(PollExecUpdate(), 1);
    EXPECT_EQ(gXferBusy, 0);
    EXPECT_EQ(PollExecUpdate(), 1);
    EXPECT_EQ(PollExecUpdate(), 0);
    layer.polls = {-1};
    EXPECT_EQ(PollExecUpdate(), -1);
}


}  // namespace
