// SPDX-License-Identifier: MIT
// The drive base on a drive of its own: the generic checks of the command table, the time a command
// takes against the host's time-out, background work, sense and power.
#include "emu/drive_base.h"
#include "support/packet_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using emu::Completion;
using emu::DiscState;
using emu::Packet;

constexpr uint8_t kOpSlow = 0xC0;     // takes the time given in CDB byte 2 (in seconds), in the background
constexpr uint8_t kOpList = 0xC1;     // a parameter list in CDB bytes 6..8
constexpr uint8_t kOpFirmware = 0xC2;  // unknown to the boot code; needs 12 CDB bytes
constexpr uint32_t kCommandMs = 3;

// A drive that is only its table: it counts what reaches its handlers.
class TinyDrive : public emu::DriveBase {
public:
    explicit TinyDrive(emu::VirtualClock& clock, DiscState disc = DiscState::Loaded, bool unitAttention = false);

    Kind KindOf(const Packet& p) const override {
        return p.cdb != nullptr && p.cdb[0] == kOpList ? Kind::kBlock : Kind::kOther;
    }

    bool bootCode = false;
    int handled = 0;
    int commits = 0;
    std::vector<std::string> cutShort;  // "idle", "pending", "during C0" ... one per power loss
    int boots = 0;
    std::vector<uint8_t> taken;

private:
    static const Command kCommands[];

    bool InBootCode() const override { return bootCode; }
    void Identify(uint8_t* d) const override {
        emu::wire::PutField(d + 8, "TESTER", 8);
        emu::wire::PutField(d + 16, "TABLE DRIVE", 16);
        emu::wire::PutField(d + 32, "9.99", 4);
    }
    void Commit() override { ++commits; }
    void CutShort(const Packet* during) override {
        std::string what = WorkPending() ? "pending" : "idle";
        if (during != nullptr) what += " during " + std::to_string(during->cdb[0]);
        cutShort.push_back(what);
    }
    void Boot() override { ++boots; }

    Result Slow(const Packet& p) {
        ++handled;
        CommitWhenDone();
        Result r = Good();
        r.ms = uint64_t{p.cdb[2]} * 1000;
        return r;
    }
    Result List(const Packet& p) {
        ++handled;
        taken.assign(p.data, p.data + p.len);
        return Taken(p.len, 30);
    }
    Result Firmware(const Packet&) {
        ++handled;
        return Fail(0x05, 0x26, 0x00);
    }
};

const emu::DriveBase::Command TinyDrive::kCommands[] = {
    {kOpSlow, 6, 0, On<&TinyDrive::Slow>},
    {kOpList, 10, kParameterList, On<&TinyDrive::List>},
    {kOpFirmware, 12, kFirmwareOnly, On<&TinyDrive::Firmware>},
};

TinyDrive::TinyDrive(emu::VirtualClock& clock, DiscState disc, bool unitAttention)
    : DriveBase(clock, kCommands, kCommandMs, disc, unitAttention) {}

Completion Send(emu::Device& d, std::vector<uint8_t> cdb, int cdbLen, int dir = 0, uint8_t* data = nullptr,
                uint32_t len = 0, uint32_t timeoutMs = 10000) {
    return test::SendPacket(d, std::move(cdb), cdbLen, dir, data, len, timeoutMs);
}

std::string SenseOf(const Completion& c) {
    if (c.status != Completion::kCheckCondition) return c.status == Completion::kGood ? "good" : "other";
    char s[8];
    std::snprintf(s, sizeof s, "%02x%02x%02x", c.sense.key, c.sense.asc, c.sense.ascq);
    return s;
}

// ---- The generic checks, before any handler ------------------------------------------------------

struct CheckCase {
    const char* name;
    std::vector<uint8_t> cdb;
    int cdbLen;
    int dir;
    uint32_t hostLen;  // bytes the host offers
    bool bootCode;
    const char* want;  // "good" or the sense kkaaqq
    bool reachesHandler;
};

class TableChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(TableChecks, RunBeforeTheHandler) {
    const CheckCase& c = GetParam();
    emu::VirtualClock clock;
    TinyDrive drive(clock);
    drive.bootCode = c.bootCode;
    std::vector<uint8_t> data(c.hostLen + 1, 0x5A);
    const Completion done = Send(drive, c.cdb, c.cdbLen, c.dir, c.hostLen ? data.data() : nullptr, c.hostLen);
    EXPECT_EQ(SenseOf(done), c.want);
    EXPECT_EQ(drive.handled, c.reachesHandler ? 1 : 0);
    EXPECT_EQ(drive.CommandCount(), 1u);  // a refused command is still a command carried out
}

INSTANTIATE_TEST_SUITE_P(
    DriveBase, TableChecks,
    testing::Values(
        CheckCase{"UnknownOperationCode", {0xD7}, 12, 0, 0, false, "052000", false},
        CheckCase{"EmptyCdb", {}, 0, 0, 0, false, "052000", false},
        CheckCase{"CdbShorterThanTheRow", {kOpList, 0, 0, 0, 0, 0, 0, 0, 0}, 9, 0, 0, false, "052400", false},
        CheckCase{"CdbAsLongAsTheRow", {kOpFirmware}, 12, 0, 0, false, "052600", true},
        CheckCase{"FirmwareCommandInBootCode", {kOpFirmware}, 12, 0, 0, true, "052000", false},
        CheckCase{"FirmwareCommandShortInBootCode", {kOpFirmware}, 6, 0, 0, true, "052000", false},
        CheckCase{"ListAsOffered", {kOpList, 0, 0, 0, 0, 0, 0, 0, 4}, 10, 2, 4, false, "good", true},
        CheckCase{"ListLongerThanOffered", {kOpList, 0, 0, 0, 0, 0, 0, 0, 5}, 10, 2, 4, false, "052400", false},
        CheckCase{"ListInTheWrongDirection", {kOpList, 0, 0, 0, 0, 0, 0, 0, 4}, 10, 1, 4, false, "052400",
                  false},
        CheckCase{"EmptyListWithoutData", {kOpList}, 10, 0, 0, false, "good", true},
        CheckCase{"StandardCommandsAnswerInBootCode", {0x1B}, 6, 0, 0, true, "good", false}),
    [](const testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST(DriveBase, StandardCommandsComeFromTheBaseAndTheDriveSaysWhoItIs) {
    emu::VirtualClock clock;
    TinyDrive drive(clock, DiscState::NeedsInit);
    uint8_t inq[96];
    std::memset(inq, 0xEE, sizeof inq);
    const Completion c = Send(drive, {0x12, 0, 0, 0, 40, 0}, 6, 1, inq, sizeof inq);
    ASSERT_EQ(c.status, Completion::kGood);
    EXPECT_EQ(c.transferred, 40u);  // the allocation length
    EXPECT_EQ(inq[0], 0x05);
    EXPECT_EQ(inq[4], 91);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 8), 28), "TESTER  TABLE DRIVE     9.99");
    EXPECT_EQ(inq[40], 0xEE);  // nothing past the allocation length
    EXPECT_EQ(SenseOf(Send(drive, {0x00}, 6)), "020402");
    uint8_t sense[18] = {};
    EXPECT_EQ(Send(drive, {0x03, 0, 0, 0, 18, 0}, 6, 1, sense, 18).transferred, 18u);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x02);
    EXPECT_EQ(sense[12], 0x04);
    EXPECT_EQ(sense[13], 0x02);
    EXPECT_EQ(drive.handled, 0);
}

TEST(DriveBase, BlocksAreCountedAndTimedBySize) {
    emu::VirtualClock clock;
    TinyDrive drive(clock);
    std::vector<uint8_t> block(0x8001, 0x11);
    const Completion c =
        Send(drive, {kOpList, 0, 0, 0, 0, 0, 0x00, 0x80, 0x01}, 10, 2, block.data(), uint32_t(block.size()));
    ASSERT_EQ(c.status, Completion::kGood);
    EXPECT_EQ(c.transferred, 0x8001u);
    EXPECT_EQ(drive.BytesWritten(), 0x8001u);
    EXPECT_EQ(drive.taken, block);
    EXPECT_EQ(clock.NowMs(), kCommandMs + 31);  // 30 ms a 32 KiB, in proportion, rounded up
}

// ---- Time: busy against the host's time-out, background work --------------------------------------

TEST(DriveBase, HostThatGivesUpLeavesTheDriveBusyUntilItsTimeIsOver) {
    emu::VirtualClock clock;
    TinyDrive drive(clock);
    // 8 s of work, the host waits 5 s.
    Completion c = Send(drive, {kOpSlow, 0, 8}, 6, 0, nullptr, 0, 5000);
    EXPECT_EQ(c.status, Completion::kTimeout);
    EXPECT_EQ(clock.NowMs(), 5000u);
    uint8_t sense[18] = {};
    drive.SenseBytes(sense);
    EXPECT_EQ(sense[2], 0);  // a time-out leaves no sense
    EXPECT_EQ(drive.commits, 0);
    // Still busy: a host that waits 2 s more gets nothing, and the drive has not taken the command.
    c = Send(drive, {0x00}, 6, 0, nullptr, 0, 2000);
    EXPECT_EQ(c.status, Completion::kTimeout);
    EXPECT_EQ(clock.NowMs(), 7000u);
    EXPECT_EQ(drive.CommandCount(), 1u);
    // One that waits long enough gets its answer once the work is over, and the work is committed.
    c = Send(drive, {0x00}, 6);
    EXPECT_EQ(c.status, Completion::kGood);
    EXPECT_EQ(clock.NowMs(), 8000u + kCommandMs);
    EXPECT_EQ(drive.commits, 1);
    EXPECT_EQ(drive.CommandCount(), 2u);
}

TEST(DriveBase, NoTimeOutWaitsAsLongAsTheDriveTakes) {
    emu::VirtualClock clock;
    TinyDrive drive(clock);
    EXPECT_EQ(Send(drive, {kOpSlow, 0, 90}, 6, 0, nullptr, 0, 0).status, Completion::kGood);
    EXPECT_EQ(clock.NowMs(), 90000u);
    EXPECT_EQ(drive.commits, 1);
}

// ---- Power -----------------------------------------------------------------------------------------

TEST(DriveBase, PowerLossCutsPendingWorkAndPowerOnBootsWithAUnitAttention) {
    emu::VirtualClock clock;
    TinyDrive drive(clock, DiscState::Loaded, true);
    EXPECT_EQ(SenseOf(Send(drive, {0x00}, 6)), "062800");  // the configured unit attention, once
    EXPECT_EQ(SenseOf(Send(drive, {0x00}, 6)), "good");
    EXPECT_EQ(Send(drive, {kOpSlow, 0, 8}, 6, 0, nullptr, 0, 1000).status, Completion::kTimeout);
    drive.PowerLoss();
    drive.PowerLoss();  // already off: nothing more is lost
    EXPECT_EQ(drive.cutShort, std::vector<std::string>{"pending"});
    EXPECT_FALSE(drive.PoweredOn());
    EXPECT_EQ(Send(drive, {0x00}, 6).status, Completion::kNoDevice);
    drive.PowerOn();
    EXPECT_EQ(drive.boots, 1);
    EXPECT_EQ(drive.commits, 0);  // the cut work is never committed
    EXPECT_EQ(SenseOf(Send(drive, {0x00}, 6)), "062900");
    EXPECT_EQ(SenseOf(Send(drive, {0x00}, 6)), "good");
}

TEST(DriveBase, PowerLossDuringACommandTellsTheDriveWhichOne) {
    emu::VirtualClock clock;
    TinyDrive drive(clock);
    std::vector<uint8_t> cdb = {kOpList, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Packet p;
    p.cdb = cdb.data();
    p.cdbLen = 10;
    EXPECT_EQ(drive.KindOf(p), emu::DriveBase::Kind::kBlock);
    drive.PowerLossDuring(p);
    EXPECT_EQ(drive.cutShort, std::vector<std::string>{"idle during 193"});
    EXPECT_EQ(drive.handled, 0);  // the command itself is never carried out
    drive.PowerOn();              // on an unpowered drive: no second cut
    drive.PowerOn();              // on a running one: a power cycle
    EXPECT_EQ(drive.cutShort, (std::vector<std::string>{"idle during 193", "idle"}));
    EXPECT_EQ(drive.boots, 2);
}

}  // namespace
