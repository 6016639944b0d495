// SPDX-License-Identifier: MIT
// The SG_IO device layer against a faked kernel: what each request looks like on the ioctl, how the
// kernel's answer becomes a result and sense data, discovery order and rights.
#include "linux/sg_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "run/fwtool.h"
#include "support/fake_sg_os.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "support/texts.h"

namespace {

using namespace test::text;

using sgtest::FakeSgOs;
using sgtest::SgReply;
using sgtest::SgRequest;


// Calls the command builders and the SG_IO layer on top of a fake operating system, then checks
// what the fake recorded (opens, closes, requests) against the program's own globals. Both device
// fixtures reset the global state, install the layer and a host, and load the definition before
// the interface is opened. One then runs discovery itself, so its tests begin with two known
// targets and script the answers afterwards; the other leaves the node list empty, and a test
// fills it before calling EnumDevice. The last group needs no fake: it lists candidate nodes from
// plain files in a temporary folder.
std::vector<uint8_t> Krw340s() { return sgtest::InquiryData("KALMORE ", "DVD-RW  KRW-340S"); }

// Two KRW-340S drives found on /dev/sr0 and /dev/sr1; the tests address the second.
class SgLayerTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the fake must stay above
    // the layer that is constructed from it.
    FakeSgOs os;
    lnx::SgDeviceLayer layer{os};
    test::TestHost host;

    void SetUp() override {
        // The reset comes first because the builders and the layer work on globals that an earlier
        // test may have changed. SetDefData has to precede EnumDevice, which keeps only drives the
        // loaded definition applies to.
        ResetAllState();
        SetDeviceLayer(&layer);
        SetHost(&host);
        SetDefData();
        for (const char* path : {"/dev/sr0", "/dev/sr1"})
            os.nodes.push_back({path, 0, false, Krw()});
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on
        // targets 0 and 1 being there.
        ASSERT_EQ(layer.InitCmdApi(), 0);
        ASSERT_EQ(layer.EnumDevice(), 2);
        // Discovery went through the same fake and left an INQUIRY and an information read for
        // each of the two nodes. Clearing the record lets the tests count from zero.
        os.requests.clear();
        os.opens.clear();
        os.closes = 0;
        // Builders that take no target, such as EntExtMode and DiscStop, go to the current one;
        // index 1 is /dev/sr1.
        gDevId = 1;
        // Deliberately not a whole number of seconds: commands that use this setting must show up
        // on the ioctl with 1000 ms.
        gTimeout = 1500;
    }
    void TearDown() override {
        // The layer is a member and is destroyed after TearDown, so the global pointer to it has
        // to be cleared here or it would dangle into the next test.
        layer.EndCmdApi();
        SetDeviceLayer(nullptr);
    }

    // Every command to the drive gets this answer; discovery is answered as a KRW-340S.
    void Answer(std::function<SgReply(const SgRequest&, uint8_t*)> f) {
        // Replaces the identifying responders, so it may only run once SetUp has finished
        // discovery. Tests pass lambdas that capture locals by reference; that holds because the
        // requests are made before the test body returns.
        for (auto& n : os.nodes) n.answer = f;
    }
    sgtest::Responder Krw() { return sgtest::Identified(Krw340s(), sgtest::InfoBlock()); }
};

// One row per builder: the call to make and the request it must produce. The builder gets a shared
// buffer, which it ignores if it moves no data or uses a global of its own.
struct BuilderCase {
    const char* name;
    std::function<int(uint8_t*)> call;
    std::function<uint8_t*(uint8_t*)> dest;  // where data-in must land (null: no data in)
    // Lower-case hex, two digits a byte. The string's length is checked too: 12 digits mean a
    // 6-byte command, 20 a 10-byte one, 24 a 12-byte one.
    const char* cdb;
    int dir;
    // Bytes moved in either direction. For data-in it is also the size of the scripted reply.
    uint32_t len;
    uint32_t timeout;  // what the drive is given, in ms
    bool realMode = false;
};

class SgBuilders : public SgLayerTest, public ::testing::WithParamInterface<BuilderCase> {};

uint8_t* Self(uint8_t* b) { return b; }

TEST_P(SgBuilders, ReachTheIoctlAsOneRequestOnTheTargetsNode) {
    const BuilderCase& c = GetParam();
    if (c.realMode) gVariant = Variant::kRealMode;
    // Sized for the largest transfer in the table, 8000h bytes, and static to keep it off the
    // stack. Data-in cases overwrite it, hence the refill on each run.
    static uint8_t buf[0x8000];
    for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> reply(c.len);
    // Starts A0h, A1h, A2h, while the buffer starts 01h, 0Eh, 1Bh, so data that never arrived
    // cannot pass for the reply.
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0xA0 ^ i);
    if (reply.size() > 6 && c.cdb[0] == 'a') reply[6] = 1;  // REPORT KEY: region scheme 1
    Answer([&](const SgRequest&, uint8_t*) {
        SgReply r;
        r.data = reply;
        return r;
    });
    // Copied before the call, so that the data-out comparison also catches a builder that alters
    // the caller's bytes before sending them.
    std::vector<uint8_t> sent(buf, buf + c.len);

    EXPECT_EQ(c.call(buf), 0);

    // A single request costs exactly one open and one close, with no descriptor left behind.
    ASSERT_EQ(os.opens.size(), 1u);
    EXPECT_EQ(os.opens[0].first, "/dev/sr1");
    // O_NONBLOCK lets an optical drive's node be opened with no disc in it, which firmware work
    // cannot count on.
    EXPECT_EQ(os.opens[0].second, O_RDWR | O_NONBLOCK);
    EXPECT_EQ(os.closes, 1);
    EXPECT_EQ(os.OpenCount(), 0);
    ASSERT_EQ(os.requests.size(), 1u);
    const SgRequest& r = os.requests[0];
    EXPECT_EQ(r.node, "/dev/sr1");
    EXPECT_EQ(r.interfaceId, 'S');
    EXPECT_EQ(r.CdbHex(), c.cdb);
    EXPECT_EQ(r.cmdLen * 2, static_cast<int>(strlen(c.cdb)));
    EXPECT_EQ(r.dir, c.dir);
    EXPECT_EQ(r.dxferLen, c.len);
    EXPECT_EQ(r.timeout, c.timeout);
    // 18 bytes is the length of ordinary fixed-format sense; a smaller buffer would have it cut
    // short.
    EXPECT_GE(r.mxSbLen, 18);
    EXPECT_TRUE(r.senseBuffer);
    if (c.len == 0) {
        EXPECT_EQ(r.dxferp, nullptr);
    }
    if (c.dir == SG_DXFER_TO_DEV) {
        // Pointer equality shows that the caller's buffer itself goes to the ioctl, without an
        // intermediate copy.
        EXPECT_EQ(r.dxferp, buf);
        EXPECT_EQ(r.out, sent);
    }
    if (c.dest) {
        // Resolved after the call. For GetDrvInfRw and GetDrvRgn it yields the globals gRwInfo and
        // gRgn, since those builders are given no buffer.
        uint8_t* d = c.dest(buf);
        EXPECT_EQ(r.dxferp, d);
        EXPECT_EQ(std::vector<uint8_t>(d, d + c.len), reply);
    }
}

constexpr int kNone = SG_DXFER_NONE, kIn = SG_DXFER_FROM_DEV, kOut = SG_DXFER_TO_DEV;

// Offsets and lengths are three bytes, high byte first: HexXfer(0x18000, 0x8000) gives 3b 01 ff,
// then 018000, then 008000, then a zero control byte. Rows showing 1000 ms are consistent with the
// fixture's 1500 rounded down, while larger values do not follow it: Inquiry and InqCmd send the
// same command but wait 5000 and 1000 ms.
INSTANTIATE_TEST_SUITE_P(
    Sg, SgBuilders,
    ::testing::Values(
        BuilderCase{"TestUnitReady", [](uint8_t*) { return TestUnitReady(1); }, nullptr, "000000000000", kNone, 0,
                    1000},
        BuilderCase{"RequestSenseRealMode", [](uint8_t* b) { return RequestSense(1, b); }, Self, "030000001200",
                    kIn, 18, 1000, true},
        BuilderCase{"Inquiry", [](uint8_t* b) { return Inquiry(1, b); }, Self, "120000006000", kIn, 96, 5000},
        BuilderCase{"InqCmd", [](uint8_t* b) { return InqCmd(1, b); }, Self, "120000006000", kIn, 96, 1000},
        BuilderCase{"RdSigDos", [](uint8_t* b) { return RdSigDos(1, b); }, Self, "3c02f100000000003000", kIn, 48,
                    60000},
        BuilderCase{"StartStopUnit", [](uint8_t*) { return StartStopUnit(1, 1, 3, 1, 1); }, nullptr,
                    "1b0100003300", kNone, 0, 1000},
        BuilderCase{"ReadBuffer", [](uint8_t* b) { return ReadBuffer(1, 2, 0xF1, 0x123456, 0x30, b); }, Self,
                    "3c02f112345600003000", kIn, 48, 1000},
        BuilderCase{"ReportKey", [](uint8_t* b) { return ReportKey(1, 0, 8, 0, 8, b); }, Self,
                    "a40000000000000000080800", kIn, 8, 1000},
        BuilderCase{"WriteBufferNoData", [](uint8_t*) { return WriteBuffer(1, 1, 0xF3, 0, 0, nullptr); }, nullptr,
                    "3b01f300000000000000", kNone, 0, 1000},
        BuilderCase{"WriteBufferData", [](uint8_t* b) { return WriteBuffer(1, 7, 0xF0, 0x8000, 0x8000, b); },
                    nullptr, "3b07f000800000800000", kOut, 0x8000, 1000},
        BuilderCase{"EntExtMode", [](uint8_t*) { return EntExtMode(); }, nullptr, "3b013000000000000000", kNone, 0,
                    1000},
        BuilderCase{"ExecUpdate", [](uint8_t*) { return ExecUpdate(); }, nullptr, "3b014200000000000000", kNone, 0,
                    1000},
        BuilderCase{"HexXfer", [](uint8_t* b) { return HexXfer(0x18000, 0x8000, b); }, nullptr,
                    "3b01ff01800000800000", kOut, 0x8000, 1000},
        BuilderCase{"RomXfer", [](uint8_t* b) { return RomXfer(0x8000, 0x8000, b); }, Self,
                    "3c018000800000800000", kIn, 0x8000, 5000},
        BuilderCase{"DownloadKernel", [](uint8_t* b) { return DownloadKernel(0x10000, 0x8000, b); }, nullptr,
                    "3b07fe01000000800000", kOut, 0x8000, 20000},
        BuilderCase{"DownloadNormal", [](uint8_t* b) { return DownloadNormal(0x18000, 0x8000, b); }, nullptr,
                    "3b07f001800000800000", kOut, 0x8000, 20000},
        BuilderCase{"GetDrvInfRw", [](uint8_t*) { return GetDrvInfRw(); }, [](uint8_t*) { return gRwInfo; },
                    "3c02f100000000003000", kIn, 48, 1000},
        BuilderCase{"DiscStop", [](uint8_t*) { return DiscStop(); }, nullptr, "1b0000000000", kNone, 0, 60000},
        BuilderCase{"GetDrvRgn", [](uint8_t*) { return GetDrvRgn(); }, [](uint8_t*) { return gRgn; },
                    "a40000000000000000080800", kIn, 8, 1000}),
    [](const auto& p) { return std::string(p.param.name); });

// Fractions of a second are dropped, so 2999 becomes 2000, but 999 is raised to 1000 instead of
// falling to zero. Zero and negative settings mean 60 seconds.
TEST(SgTimeout, WholeSecondsAtLeastOneSixtyWithout) {
    struct {
        int32_t timeout;
        uint32_t ms;
    } cases[] = {{0, 60000}, {-5, 60000}, {1, 1000}, {999, 1000}, {1000, 1000}, {1500, 1000},
                 {2999, 2000}, {20000, 20000}, {180000, 180000}};
    for (const auto& c : cases) EXPECT_EQ(lnx::SgTimeoutMs(c.timeout), c.ms) << c.timeout;
}

struct StatusCase {
    const char* name;
    SgReply reply;
    int openResult;  // -errno refuses the open of the node for this request
    // 0 for a good request, 2 when the drive itself returned a bad status, -1 when the request
    // failed on the way, -2 when the node could not be opened.
    int rc;
    // Sense key, ASC and ASCQ packed into one number: 02h, 3Ah, 00h become 023A00h. It is 0 when a
    // failure brought no sense.
    uint32_t err;    // gErr after GetErrInfo
    // 0 when there is nothing to report, which includes a good request that came back with sense
    // bytes.
    int senseLen;    // LastSense
};

class SgStatus : public SgLayerTest, public ::testing::WithParamInterface<StatusCase> {};

// Works on its own copy and returns it, so a table row can adjust a ready-made reply inside a
// single expression.
SgReply With(SgReply r, std::function<void(SgReply&)> f) {
    f(r);
    return r;
}

TEST_P(SgStatus, MapsTheKernelsAnswer) {
    const StatusCase& c = GetParam();
    Answer([&](const SgRequest&, uint8_t*) { return c.reply; });
    // A failure before this one, whose sense must not be taken for this request's.
    memset(gSns, 0xEE, sizeof gSns);
    // Set only now, because discovery in SetUp had to be able to open this node. The refusal
    // applies to target 1, the one addressed below.
    os.nodes[1].openResult = c.openResult;

    EXPECT_EQ(TestUnitReady(1), c.rc);
    EXPECT_EQ(os.OpenCount(), 0);
    // A refused open must end the matter: no request may reach the ioctl.
    EXPECT_EQ(os.requests.size(), c.openResult < 0 ? 0u : 1u);
    uint8_t sense[18];
    EXPECT_EQ(layer.LastSense(sense, 18), c.senseLen);
    if (c.rc != 0) {
        // Fixed-format sense keeps the key in byte 2, ASC in 12 and ASCQ in 13. For rows without
        // sense the expected 0 holds only if the executor wiped the EEh filling; left in place it
        // would read EEEEEEh.
        EXPECT_EQ(static_cast<uint32_t>(gSns[2] << 16 | gSns[12] << 8 | gSns[13]), c.err)
            << "gSns as the executor left it";
        EXPECT_EQ(GetErrInfo(), 0);
        EXPECT_EQ(gErr, c.err);
    } else {
        EXPECT_EQ(gSns[2], 0xEE) << "a good request leaves the sense data alone";
    }
}

// The rows fix an order of precedence. A host or driver error gives -1 whatever the SCSI status
// says, and sense that came with a driver error is still kept. With neither error, the status
// decides: sense beside status 0 remains a success.
INSTANTIATE_TEST_SUITE_P(
    Sg, SgStatus,
    ::testing::Values(
        StatusCase{"Good", SgReply{}, 0, 0, 0, 0},
        StatusCase{"GoodWithRecoveredErrorSense",
                   With(sgtest::CheckCondition(0x01, 0x17, 0x01), [](SgReply& r) { r.status = 0; }), 0, 0, 0, 0},
        StatusCase{"CheckConditionWithSense", sgtest::CheckCondition(0x02, 0x3A, 0x00), 0, 2, 0x023A00, 18},
        StatusCase{"CheckConditionUnitAttention", sgtest::CheckCondition(0x06, 0x29, 0x00), 0, 2, 0x062900, 18},
        StatusCase{"BusyWithoutSense", With({}, [](SgReply& r) { r.status = 0x08; }), 0, 2, 0, 0},
        StatusCase{"HostTimeOut",
                   With({}, [](SgReply& r) {
                       r.hostStatus = sgtest::kDidTimeOut;
                       r.driverStatus = sgtest::kDriverTimeout;
                   }),
                   0, -1, 0, 0},
        StatusCase{"HostErrorWithStaleStatus",
                   With({}, [](SgReply& r) {
                       // Status 02h alone would give 2; with a host error beside it the status
                       // means nothing, so -1 is expected.
                       r.hostStatus = sgtest::kDidNoConnect;
                       r.status = 0x02;
                   }),
                   0, -1, 0, 0},
        StatusCase{"DriverError", With({}, [](SgReply& r) { r.driverStatus = sgtest::kDriverError; }), 0, -1, 0, 0},
        StatusCase{"DriverErrorWithSense",
                   With(sgtest::CheckCondition(0x04, 0x44, 0x00),
                        [](SgReply& r) { r.driverStatus = sgtest::kDriverSense | sgtest::kDriverError; }),
                   0, -1, 0x044400, 18},
        StatusCase{"IoctlFailed", With({}, [](SgReply& r) { r.ioctlResult = -EIO; }), 0, -1, 0, 0},
        StatusCase{"IoctlRefusedCommand", With({}, [](SgReply& r) { r.ioctlResult = -EPERM; }), 0, -1, 0, 0},
        StatusCase{"NodeGone", SgReply{}, -ENOENT, -2, 0, 0},
        StatusCase{"NodeDenied", SgReply{}, -EACCES, -2, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SgLayerTest, TargetOutOfRangeOpensNothing) {
    // Valid targets are 0 and 1, so 2 is the first past the end. The result is -1, not the -2 of a
    // node that fails to open.
    for (int dev : {-1, 2, 300}) EXPECT_EQ(TestUnitReady(dev), -1) << dev;
    EXPECT_TRUE(os.opens.empty());
}

TEST_F(SgLayerTest, SenseLongerThanEighteenBytesIsKept) {
    SgReply r = sgtest::CheckCondition(0x05, 0x24, 0x00);
    r.sense.resize(32);
    // Byte 7 of fixed-format sense counts the bytes that follow it: 8 + 24 = 32, matching the
    // resized data.
    r.sense[7] = 24;
    r.sense[31] = 0x77;
    Answer([&](const SgRequest&, uint8_t*) { return r; });
    EXPECT_EQ(TestUnitReady(1), 2);
    EXPECT_EQ(gSns[31], 0x77);
    uint8_t sense[64];
    // LastSense returns the smaller of what is held and what the caller has room for: 32 of 64
    // here, then 18 of 32.
    EXPECT_EQ(layer.LastSense(sense, 64), 32);
    EXPECT_EQ(layer.LastSense(sense, 18), 18);
}

TEST_F(SgLayerTest, OpensAfreshForEveryRequest) {
    Answer([](const SgRequest&, uint8_t*) { return SgReply{}; });
    // Going to target 0 and back would expose a descriptor that was kept for reuse or left on the
    // wrong node.
    TestUnitReady(1);
    TestUnitReady(0);
    TestUnitReady(1);
    ASSERT_EQ(os.requests.size(), 3u);
    EXPECT_EQ(os.requests[0].node, "/dev/sr1");
    EXPECT_EQ(os.requests[1].node, "/dev/sr0");
    EXPECT_EQ(os.opens.size(), 3u);
    EXPECT_EQ(os.closes, 3);
    EXPECT_EQ(os.badCloses, 0);
    EXPECT_NE(os.requests[0].fd, os.requests[2].fd) << "each request has its own open";
}

TEST(SgLayerBuffers, InitAllocatesZeroedBuffersAndEndReleasesThem) {
    // There is no fixture here and the layer is not installed globally; its methods are called
    // directly, so the globals must be reset by hand.
    ResetAllState();
    FakeSgOs os;
    lnx::SgDeviceLayer layer(os);
    ASSERT_EQ(layer.InitCmdApi(), 0);
    ASSERT_NE(pBuff, nullptr);
    ASSERT_NE(pText, nullptr);
    ASSERT_NE(pParam, nullptr);
    EXPECT_EQ(gBuffSize, 0x200000u);
    EXPECT_EQ(gTextSize, 0x800000u);
    EXPECT_EQ(gParamSize, 512u);
    // Reads the last byte of each buffer, at size minus one, so the whole length has to be
    // allocated. The OR is 0 only if all three bytes are 0.
    EXPECT_EQ(pBuff[0x1FFFFF] | pText[0x7FFFFF] | pParam[511], 0);
    EXPECT_EQ(gTimeout, 1000);
    EXPECT_EQ(gIf, 0);
    EXPECT_EQ(gIntel, 0);
    EXPECT_EQ(gIEEE, -1);
    layer.EndCmdApi();
    EXPECT_EQ(pBuff, nullptr);
    EXPECT_EQ(gBuffSize, 0u);
    EXPECT_EQ(layer.EnumDevice(), 0) << "a closed interface finds nothing";
    EXPECT_TRUE(os.opens.empty());
}

// ---- Discovery ------------------------------------------------------------------------------------------

class SgDiscovery : public ::testing::Test {
protected:
    FakeSgOs os;
    lnx::SgDeviceLayer layer{os};
    test::TestHost host;

    // Stops short of EnumDevice: tests add their nodes first, and the recorded requests are then
    // purely those of discovery.
    void SetUp() override {
        ResetAllState();
        SetDeviceLayer(&layer);
        SetHost(&host);
        SetDefData();
        ASSERT_EQ(layer.InitCmdApi(), 0);
    }
    void TearDown() override {
        layer.EndCmdApi();
        SetDeviceLayer(nullptr);
    }
    // checkType marks a node whose device type is not known beforehand, so that its INQUIRY answer
    // has to show a CD/DVD drive.
    void Add(const std::string& path, sgtest::Responder r, int openResult = 0, bool checkType = false) {
        os.nodes.push_back({path, openResult, checkType, std::move(r)});
    }
    // Gives one "node command" string per request, in the order sent. A node whose open was
    // refused leaves no entry.
    std::vector<std::string> Probed() const {
        std::vector<std::string> v;
        for (const SgRequest& r : os.requests) v.push_back(r.node + " " + r.CdbHex());
        return v;
    }
};

TEST_F(SgDiscovery, ProbesEveryNodeInOrderAndKeepsTheDrivesTheDefinitionAppliesTo) {
    sgtest::Responder krw = sgtest::Identified(Krw340s(), sgtest::InfoBlock());
    Add("/dev/sr0", krw, -ENXIO);
    Add("/dev/sr1", sgtest::Identified(sgtest::InquiryData("OTHERCO ", "DVD-ROM XY-100  "), sgtest::InfoBlock()));
    Add("/dev/sr2", krw);
    // A generic node of unknown kind answering as a disk with the drive's name: no vendor command for it.
    Add("/dev/sg3", sgtest::Identified(sgtest::InquiryData("KALMORE ", "DVD-RW  KRW-340S", "1.10", 0),
                                       sgtest::InfoBlock()),
        0, true);
    Add("/dev/sg4", krw, 0, true);

    EXPECT_EQ(layer.EnumDevice(), 2);
    EXPECT_EQ(gDevn, 2);
    EXPECT_EQ(gDevId, 1);
    EXPECT_EQ(layer.Targets(), (std::vector<std::string>{"/dev/sr2", "/dev/sg4"}));
    const std::string inq = "120000006000", info = "3c02f100000000003000";
    // Seven requests from five nodes: none for sr0, which cannot be opened, and one for sg3,
    // dropped on its device type. The other drive on sr1 gets both commands, because the
    // information block is read before the definition is applied.
    EXPECT_EQ(Probed(), (std::vector<std::string>{"/dev/sr1 " + inq, "/dev/sr1 " + info, "/dev/sr2 " + inq,
                                                   "/dev/sr2 " + info, "/dev/sg3 " + inq, "/dev/sg4 " + inq,
                                                   "/dev/sg4 " + info}));
    for (const SgRequest& r : os.requests) {
        EXPECT_EQ(r.dir, SG_DXFER_FROM_DEV);
        // Discovery has its own 2-second limit and does not use gTimeout, which is 1000 after
        // InitCmdApi.
        EXPECT_EQ(r.timeout, 2000u);
        EXPECT_EQ(r.dxferLen, r.cdb[0] == 0x12 ? 96u : 48u);
    }
    // One open per node, the refused one included: unlike later commands, the two probes of a node
    // share a descriptor.
    EXPECT_EQ(os.opens.size(), 5u);
    for (const auto& o : os.opens) EXPECT_EQ(o.second, O_RDWR | O_NONBLOCK);
    EXPECT_EQ(os.OpenCount(), 0);
    EXPECT_EQ(host.out, "") << "discovery prints nothing when no node was refused";
}

TEST_F(SgDiscovery, FailedInformationReadIsJudgedAsAllZero) {
    // The normal OEM edition decides; without the block the drive cannot be the GENERAL edition.
    Add("/dev/sr0", [](const SgRequest& r, uint8_t*) {
        if (r.cdb[0] == 0x3C) return sgtest::CheckCondition(0x05, 0x24, 0x00);
        SgReply reply;
        reply.data = Krw340s();
        return reply;
    });
    // A filling other than zero proves that the zeros found afterwards were written by discovery.
    memset(gRwInfo, 0xAA, sizeof gRwInfo);
    EXPECT_EQ(layer.EnumDevice(), 0);
    // The failure clears the whole array, whereas a successful read leaves what lies beyond its 48
    // bytes untouched.
    for (uint8_t b : gRwInfo) ASSERT_EQ(b, 0);
}

TEST_F(SgDiscovery, InformationBlockFillsFortyEightBytes) {
    Add("/dev/sr0", sgtest::Identified(Krw340s(), sgtest::InfoBlock()));
    memset(gRwInfo, 0x5A, sizeof gRwInfo);
    EXPECT_EQ(layer.EnumDevice(), 1);
    EXPECT_EQ(memcmp(gRwInfo + 32, "GENERAL ", 8), 0);
    for (int i = 48; i < 64; ++i) EXPECT_EQ(gRwInfo[i], 0x5A) << i;
}

TEST_F(SgDiscovery, FailedInquirySkipsTheNode) {
    // Two kinds of failure, a drive that reports not ready and an ioctl that fails outright.
    // Neither node may be sent the information read.
    Add("/dev/sr0", [](const SgRequest&, uint8_t*) { return sgtest::CheckCondition(0x02, 0x04, 0x01); });
    Add("/dev/sr1", [](const SgRequest&, uint8_t*) {
        SgReply r;
        r.ioctlResult = -EIO;
        return r;
    });
    EXPECT_EQ(layer.EnumDevice(), 0);
    EXPECT_EQ(Probed(), (std::vector<std::string>{"/dev/sr0 120000006000", "/dev/sr1 120000006000"}));
}

TEST_F(SgDiscovery, NoMoreThan256Targets) {
    sgtest::Responder krw = sgtest::Identified(Krw340s(), sgtest::InfoBlock());
    for (int i = 0; i < 260; ++i) Add("/dev/sr" + std::to_string(i), krw);
    EXPECT_EQ(layer.EnumDevice(), 256);
    // Index 255 is the 256th node, so the first ones found are kept and the last four are left
    // out.
    EXPECT_EQ(layer.Targets().back(), "/dev/sr255");
}

struct RightsCase {
    const char* name;
    std::vector<int> openResults;  // one node each, -errno or 0 for a KRW-340S
    int targets;
    int shown;  // times message 87 is printed
};

class SgRights : public SgDiscovery, public ::testing::WithParamInterface<RightsCase> {};

TEST_P(SgRights, RefusedNodesAreReportedOnceAtTheEnd) {
    const RightsCase& c = GetParam();
    for (size_t i = 0; i < c.openResults.size(); ++i)
        Add("/dev/sr" + std::to_string(i), sgtest::Identified(Krw340s(), sgtest::InfoBlock()), c.openResults[i]);
    EXPECT_EQ(layer.EnumDevice(), c.targets);
    int shown = 0;
    // Counts occurrences by searching again from one past each hit; the comparison of the whole
    // output below also rules out any other text.
    for (size_t at = host.out.find(kMsg87); at != std::string::npos; at = host.out.find(kMsg87, at + 1)) ++shown;
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(host.out, c.shown ? kMsg87 : "");
    EXPECT_TRUE(host.boxes.empty()) << "console only";
}

// Only EACCES and EPERM count as missing rights. The message appears once for two refusals and
// also when a usable drive was found; a missing medium, an absent device or a busy node stays
// silent.
INSTANTIATE_TEST_SUITE_P(
    Sg, SgRights,
    ::testing::Values(RightsCase{"Denied", {-EACCES}, 0, 1}, RightsCase{"NotPermitted", {-EPERM}, 0, 1},
                      RightsCase{"TwoDenied", {-EACCES, -EPERM}, 0, 1},
                      RightsCase{"DeniedThenDrive", {-EACCES, 0}, 1, 1},
                      RightsCase{"NoMedium", {-ENOMEDIUM}, 0, 0}, RightsCase{"NoDevice", {-ENXIO, -ENODEV}, 0, 0},
                      RightsCase{"Busy", {-EBUSY, 0}, 1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Candidate nodes from /dev and sysfs -----------------------------------------------------------------

class SgCandidateNodes : public ::testing::Test {
protected:
    // Must be declared before root, which is a reference to the path obtained from it.
    test::TempFolder folder{"fwtool-nodes"};
    const std::filesystem::path& root = folder.Path();
    void SetUp() override {
        std::filesystem::create_directories(root / "dev");
        std::filesystem::create_directories(root / "sys");
    }
    // An ordinary one-byte file stands in for a device node, so the listing has to work from names
    // and sysfs without needing a real device.
    void Node(const std::string& name) { std::ofstream(root / "dev" / name).put('\0'); }
    // Builds sys/NAME/device/type with the trailing newline sysfs writes. A directory under
    // device/block names the sr node of the same drive; an empty srChild leaves it out.
    void Sysfs(const std::string& sg, const std::string& type, const std::string& srChild = "") {
        std::filesystem::path dev = root / "sys" / sg / "device";
        std::filesystem::create_directories(dev);
        std::ofstream(dev / "type") << type << "\n";
        if (!srChild.empty()) std::filesystem::create_directories(dev / "block" / srChild);
    }
    // Reduces each path to its file name and appends "?" where the type still has to be checked,
    // so order and flag are compared together.
    std::vector<std::string> List() {
        std::vector<std::string> v;
        for (const lnx::SgNode& n : lnx::ListCandidateNodes((root / "dev").string(), (root / "sys").string()))
            v.push_back(std::filesystem::path(n.path).filename().string() + (n.checkType ? "?" : ""));
        return v;
    }
};

TEST_F(SgCandidateNodes, SrNodesInNumericOrderThenGenericNodesOfDrivesWithoutOne) {
    // Created out of order on purpose. A candidate needs "sr" or "sg" followed by digits, so sra,
    // sr, scd0 and sda drop out, and sorting is by number: sr10 comes after sr2, sg12 after sg5.
    for (const char* n : {"sr10", "sr2", "sr0", "sra", "sr", "scd0", "sda", "sg0", "sg1", "sg2", "sg3", "sg12", "sg5"})
        Node(n);
    Sysfs("sg0", "0");          // a disk
    // Device type 5 is CD/DVD. This node is left out because sr0 is already listed, and keeping
    // both would offer one drive twice.
    Sysfs("sg1", "5", "sr0");   // the drive behind /dev/sr0
    Sysfs("sg2", "5");          // a CD/DVD drive the sr driver has not taken
    Sysfs("sg5", "5", "sr7");   // sysfs names an sr node that /dev does not have
    Sysfs("sg12", "5");
    // sg3: sysfs says nothing
    EXPECT_EQ(List(), (std::vector<std::string>{"sr0", "sr2", "sr10", "sg2", "sg3?", "sg5", "sg12"}));
}

TEST_F(SgCandidateNodes, NoDevicesNoCandidates) {
    Node("null");
    Node("tty0");
    EXPECT_TRUE(List().empty());
    // With both folders absent the result must be an empty list, not an exception.
    std::filesystem::remove_all(root / "sys");
    EXPECT_TRUE(lnx::ListCandidateNodes((root / "missing").string(), (root / "sys").string()).empty());
}

}  // namespace
