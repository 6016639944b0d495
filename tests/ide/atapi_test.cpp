// SPDX-License-Identifier: MIT
// The ATA/ATAPI runners, driven purely through the emulated PC's ports: data in, data out and no data,
// byte-count limits, odd counts, errors, empty positions, deadlines in ticks and drives that break the
// rules.
#include "ide/atapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emu/faults.h"
#include "emu/rw_drive.h"
#include "ide/timer.h"
#include "ide_support.h"

namespace {

using idetest::Pattern;
using idetest::ReadBufferReq;
using idetest::Request;
using test::ScriptedDrive;
using idetest::WriteBufferReq;

// Drives the data-in, data-out and no-data runners against emulated drives and judges them by
// return code, by the Status and Error bytes they leave in ide::AtaSts and ide::AtaErr, by the
// channel's port counters and by elapsed virtual time. In, Out and None unpack a Request into the
// runner's arguments. A test first fills the scripted drive's replies by opcode, then attaches it,
// with quirks if it is to break a rule, and only then issues commands. Failures that the three
// runners must treat alike go through RunOne, once for each runner.
constexpr uint16_t kBase = ide::kPrimaryBase;

// len bounds the buffer and is independent of the count inside the packet and of the byte-count
// limit in the task file, so a test can make the three disagree.
int In(const Request& r, uint8_t* buf, uint32_t len, uint16_t base = kBase) {
    return ide::AtapiPioIn(r.taskFile.data(), r.packet.data(), buf, len, base);
}
int Out(const Request& r, const uint8_t* buf, uint32_t len, uint16_t base = kBase) {
    return ide::AtapiPioOut(r.taskFile.data(), r.packet.data(), buf, len, base);
}
int None(const Request& r, uint16_t base = kBase) {
    return ide::AtapiNoXfr(r.taskFile.data(), r.packet.data(), base);
}

class Runners : public idetest::IdeTest {
protected:
    // Shares the fixture's clock, so that the drive and the deadline measurements run on the same
    // virtual time.
    ScriptedDrive table{clock};
};

// ---- Each runner on a drive that keeps the rules ------------------------------------------------------

TEST_F(Runners, InquiryArrivesThroughTheDataPortInWords) {
    emu::RewritableDrive drive(clock, {});
    pc->Attach(0, &drive);
    uint8_t inq[96] = {};
    // The allocation length 0x60 in the packet, the limit in the task file and the buffer size are
    // the same 96 bytes, so nothing has to be split or cut.
    ASSERT_EQ(In(Request({0x12, 0, 0, 0, 0x60, 0}, 0x60), inq, sizeof inq), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 8), 24), "KALMORE DVD-RW  KRW-340S");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 32), 4), "1.10");
    EXPECT_EQ(ide::AtaSts, 0x00);
    const emu::IdeCounters& c = Primary().Counters();
    // The 12-byte packet is 6 words and the 96 data bytes are 48; a stray word would mean the
    // runner touched the data port when no data was due.
    EXPECT_EQ(c.packetWords, 6u);
    EXPECT_EQ(c.dataInWords, 48u);
    EXPECT_EQ(c.strayDataWords, 0u);
}

TEST_F(Runners, A32KiBBlockReachesTheDriveWholeInOneWordPerTwoBytes) {
    emu::RwDriveConfig cfg;
    cfg.startInKernel = true;
    emu::RewritableDrive drive(clock, cfg);
    pc->Attach(0, &drive);
    std::vector<uint8_t> block = Pattern(0x8000);
    // With the limit equal to the length, the drive asks for everything in one block: 0x8000
    // bytes, or 16384 words.
    ASSERT_EQ(Out(WriteBufferReq(7, 0xF0, 0x8000, 0x8000), block.data(), 0x8000), 0);
    EXPECT_EQ(drive.BytesWritten(), 0x8000u);
    EXPECT_EQ(Primary().Counters().dataOutWords, 16384u);
    EXPECT_EQ(Primary().Seen(0).blocks, std::vector<uint32_t>{0x8000});
}

TEST_F(Runners, CommandsWithoutDataEndWhenTheDriveIsNoLongerBusy) {
    emu::RwDriveConfig cfg;
    cfg.disc = emu::RwDriveConfig::Disc::Loaded;
    emu::RewritableDrive drive(clock, cfg);
    pc->Attach(0, &drive);
    EXPECT_EQ(None(Request({0x00, 0, 0, 0, 0, 0}, 0)), 0);                     // TEST UNIT READY
    EXPECT_EQ(None(Request({0x1B, 0, 0, 0, 0, 0}, 0)), 0);                     // START STOP UNIT
    EXPECT_EQ(None(Request({0x3B, 0x01, 0x30, 0, 0, 0, 0, 0, 0, 0}, 0)), -1);  // refused by this drive
    // The sense key sits in the upper four bits of Error, so key 5 reads as 0x50.
    EXPECT_EQ(ide::AtaErr, 0x50);  // ILLEGAL REQUEST in the Error register's sense key
    EXPECT_EQ(drive.CommandCount(), 3u);
}

// ---- Check condition and the sense behind it -----------------------------------------------------------

TEST_F(Runners, CheckConditionGivesErrAndTheSenseKeyWhichRequestSenseThenExplains) {
    emu::RewritableDrive drive(clock, {});  // no disc
    pc->Attach(0, &drive);
    EXPECT_EQ(None(Request({0x00, 0, 0, 0, 0, 0}, 0)), -1);
    // Masked, because other Status bits may be set along with ERR.
    EXPECT_EQ(ide::AtaSts & ide::kStsErr, ide::kStsErr);
    EXPECT_EQ(ide::AtaErr, 0x20);  // NOT READY
    uint8_t sense[18] = {};
    ASSERT_EQ(In(Request({0x03, 0, 0, 0, 18, 0}, 18), sense, sizeof sense), 0);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x02);
    EXPECT_EQ(sense[12], 0x3A);  // MEDIUM NOT PRESENT
    // Reported once: asked again, the drive has nothing more to say.
    ASSERT_EQ(In(Request({0x03, 0, 0, 0, 18, 0}, 18), sense, sizeof sense), 0);
    // The buffer still held key 2 from the first answer, so a zero here also proves that the
    // second answer was stored.
    EXPECT_EQ(sense[2], 0x00);
}

TEST_F(Runners, ErrAfterDataFailsTheCommandAndLeavesTheDataInTheBuffer) {
    // The drive hands over all 48 bytes and only then reports sense 03/11/00, so the failure shows
    // up in the final Status alone.
    table.replies[0x3C] = {Pattern(48), emu::Completion::kCheckCondition, {0x03, 0x11, 0x00}, 0};
    pc->Attach(0, &table);
    uint8_t buf[48] = {};
    // The return value follows the final Status, not the number of bytes moved: a full buffer
    // still gives -1.
    EXPECT_EQ(In(ReadBufferReq(2, 0xF1, 48, 48), buf, sizeof buf), -1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 48), Pattern(48));
    EXPECT_EQ(ide::AtaErr, 0x30);  // MEDIUM ERROR
}

// ---- Byte counts ----------------------------------------------------------------------------------------

struct SplitCase {
    // Byte-count limit written to the task file; the transfer itself stays at 48 bytes.
    uint16_t limit;
    std::vector<uint32_t> blocks;  // as ATA/ATAPI has the drive cut 48 bytes
};

// Runs each limit in both directions, since the drive cuts data in and data out by the same rule.
class ByteCountSplit : public Runners, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ByteCountSplit, DataInArrivesInBlocksOfAtMostTheLimit) {
    table.replies[0x3C] = {Pattern(48), emu::Completion::kGood, {}, 0};
    pc->Attach(0, &table);
    uint8_t buf[48] = {};
    ASSERT_EQ(In(ReadBufferReq(2, 0xF1, 48, GetParam().limit), buf, sizeof buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 48), Pattern(48));
    // Limit 15 is rounded down to 14, which gives 14 + 14 + 14 + 6 = 48.
    EXPECT_EQ(Primary().Seen(0).blocks, GetParam().blocks);
    // Every block is even, so no padding word is added and the total stays at 24 words however the
    // data is cut.
    EXPECT_EQ(Primary().Counters().dataInWords, 24u);
}

TEST_P(ByteCountSplit, DataOutIsAskedForInBlocksOfAtMostTheLimit) {
    table.replies[0x3B] = {};
    pc->Attach(0, &table);
    const std::vector<uint8_t> data = Pattern(48, 0x77);
    ASSERT_EQ(Out(WriteBufferReq(1, 0xF2, 48, GetParam().limit), data.data(), 48), 0);
    ASSERT_EQ(table.got.size(), 1u);
    // The drive must see one continuous run of bytes, with nothing lost or repeated where one
    // block ends and the next begins.
    EXPECT_EQ(table.got[0].out, data);
    EXPECT_EQ(Primary().Seen(0).blocks, GetParam().blocks);
}

// An odd limit gives even blocks until the last; FFFFh counts as FFFEh.
INSTANTIATE_TEST_SUITE_P(Limits, ByteCountSplit,
                         ::testing::Values(SplitCase{48, {48}}, SplitCase{0xFFFF, {48}},
                                           SplitCase{16, {16, 16, 16}}, SplitCase{15, {14, 14, 14, 6}},
                                           SplitCase{20, {20, 20, 8}}));

TEST_F(Runners, AnOddDataInCountStoresExactlyThatManyBytes) {
    table.replies[0x3C] = {Pattern(47), emu::Completion::kGood, {}, 0};
    pc->Attach(0, &table);
    uint8_t buf[64];
    // The marker value shows whether a byte was written past the 47 that were asked for.
    memset(buf, 0xC3, sizeof buf);
    ASSERT_EQ(In(ReadBufferReq(2, 0xF1, 47, 0xFFFF), buf, 47), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 47), Pattern(47));
    EXPECT_EQ(buf[47], 0xC3);  // the padding byte of the last word is dropped
    // 47 bytes need 24 words: 23 full ones and a last one that carries a single data byte.
    EXPECT_EQ(Primary().Counters().dataInWords, 24u);
}

TEST_F(Runners, AnOddDataOutCountEndsWithAWordWhoseHighByteIsZero) {
    table.replies[0x3B] = {};
    pc->Attach(0, &table);
    // One byte longer than what is sent: a runner that fetched a whole last word from memory would
    // put data[47] in the high byte instead of zero.
    std::vector<uint8_t> data = Pattern(48, 0x31);
    ASSERT_EQ(Out(WriteBufferReq(1, 0xF2, 47, 47), data.data(), 47), 0);
    ASSERT_EQ(table.got.size(), 1u);
    EXPECT_EQ(table.got[0].out, std::vector<uint8_t>(data.begin(), data.begin() + 47));
    EXPECT_EQ(Primary().Seen(0).oddWordHighBytes, std::vector<uint8_t>{0x00});
    EXPECT_EQ(Primary().Counters().dataOutWords, 24u);
}

TEST_F(Runners, ABlockAboveTheLimitIsReadNoMoreThanTheLimitAtATime) {
    emu::AtapiQuirks q;
    // The drive offers all 48 bytes as one block although the task file allows only 16.
    q.ignoreByteCountLimit = true;
    table.replies[0x3C] = {Pattern(48), emu::Completion::kGood, {}, 0};
    pc->Attach(0, &table, q);
    uint8_t buf[48] = {};
    ASSERT_EQ(In(ReadBufferReq(2, 0xF1, 48, 16), buf, sizeof buf), 0);
    EXPECT_EQ(Primary().Seen(0).blocks, std::vector<uint32_t>{48});  // one block offered ...
    const std::vector<uint32_t>& runs = Primary().Seen(0).hostRuns;  // ... taken 16 bytes at a time
    // One run of 6 words for the packet, then three of 8 words, which makes 3 x 16 = 48 bytes.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0], 6u);  // the packet
    EXPECT_EQ(std::vector<uint32_t>(runs.begin() + 1, runs.end()), (std::vector<uint32_t>{8, 8, 8}));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 48), Pattern(48));
}

// ---- Drives that offer or ask for more than the request holds ------------------------------------------

TEST_F(Runners, ADriveOfferingMoreThanTheBufferIsStoppedAtItsEnd) {
    emu::AtapiQuirks q;
    // The drive offers 48 + 16 = 64 bytes, and the limit of FFFFh lets them come as one block, so
    // only the runner's own length check can stop the transfer.
    q.surplus = 16;
    table.replies[0x3C] = {Pattern(48), emu::Completion::kGood, {}, 0};
    // Needed by the TEST UNIT READY at the end, which checks that the drive is usable again.
    table.replies[0x00] = {};
    pc->Attach(0, &table, q);
    uint8_t buf[64];
    memset(buf, 0xC3, sizeof buf);
    EXPECT_EQ(In(ReadBufferReq(2, 0xF1, 48, 0xFFFF), buf, 48), -1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 48), Pattern(48));
    // buf has room for all 64 bytes, so an overrun would show here as overwritten marker bytes
    // rather than damage other memory.
    EXPECT_EQ(std::vector<uint8_t>(buf + 48, buf + 64), std::vector<uint8_t>(16, 0xC3));
    // Surplus data would keep the drive waiting in its data phase; the reset is what frees it for
    // the next command.
    EXPECT_EQ(Primary().Seen(0).resets, 1u);
    EXPECT_EQ(None(Request({0x00, 0, 0, 0, 0, 0}, 0)), 0);  // the drive takes commands again
}

TEST_F(Runners, ADriveAskingForMoreThanTheBufferIsStoppedBeforeItActs) {
    emu::AtapiQuirks q;
    // The drive wants 32 + 16 = 48 bytes. The buffer is used up after 16 words, so the runner has
    // to abandon the command rather than invent or overread data.
    q.surplus = 16;
    table.replies[0x3B] = {};
    table.replies[0x00] = {};
    pc->Attach(0, &table, q);
    const std::vector<uint8_t> data = Pattern(32);
    EXPECT_EQ(Out(WriteBufferReq(7, 0xF0, 32, 32), data.data(), 32), -1);
    EXPECT_TRUE(table.got.empty());  // the half-sent block never reached the firmware
    EXPECT_EQ(Primary().Seen(0).droppedOut, 1u);
    EXPECT_EQ(Primary().Counters().dataOutWords, 16u);  // not one word past the buffer
    EXPECT_EQ(None(Request({0x00, 0, 0, 0, 0, 0}, 0)), 0);
}

// ---- Status phase before any data -------------------------------------------------------------------------

TEST_F(Runners, AStatusPhaseWithoutAByteCountEndsTheCommandAtOnce) {
    table.replies[0x3C] = {};  // good, nothing to give
    pc->Attach(0, &table);
    gTimeout = 1000;
    uint8_t buf[48];
    // Starts at a value that no runner is expected to return, so that a 0 must come from the call.
    int rc = 1;
    // The deadline would take 1030 ms, so less than 2 ms shows that the Status phase itself ended
    // the command.
    EXPECT_LT(Elapsed([&] { rc = In(ReadBufferReq(2, 0xF1, 48, 48), buf, 48); }), 2u);
    EXPECT_EQ(rc, 0);
}

TEST_F(Runners, AStatusPhaseWithAByteCountKeepsTheDataInRunnerPollingToTheDeadline) {
    emu::AtapiQuirks q;
    // The count left in the byte-count registers makes the end of the command look like data still
    // to come, which is why the data-in runner goes on polling.
    q.keepByteCount = true;
    table.replies[0x3C] = {};
    pc->Attach(0, &table, q);
    gTimeout = 1000;  // 1000 ticks: 1.030 s
    uint8_t buf[48];
    int rc = 1;
    const uint64_t ms = Elapsed([&] { rc = In(ReadBufferReq(2, 0xF1, 48, 48), buf, 48); });
    EXPECT_GE(ms, 1030u);
    EXPECT_LE(ms, 1032u);
    EXPECT_EQ(rc, 0);  // ended by the deadline; Status shows no error
}

TEST_F(Runners, TheDataOutRunnerEndsOnAStatusPhaseWithAByteCount) {
    emu::AtapiQuirks q;
    q.keepByteCount = true;
    table.replies[0x3B] = {};
    pc->Attach(0, &table, q);
    gTimeout = 1000;
    int rc = 1;
    // The command moves no data, so the null buffer is never read; the limit 0x30 in the task file
    // is what leaves a count behind. Unlike the data-in runner, this one must not wait for the
    // deadline.
    EXPECT_LT(Elapsed([&] { rc = Out(WriteBufferReq(1, 0x30, 0, 0x30), nullptr, 0); }), 2u);
    EXPECT_EQ(rc, 0);
}

// ---- No device, refused packet, deadlines -------------------------------------------------------------

enum class Runner { kIn, kOut, kNone };

// Runs a 48-byte read, a 48-byte write or TEST UNIT READY. position selects the device within the
// request and base the channel, so the two must agree: 0 and 1 go with the primary base, 2 with
// the secondary.
int RunOne(Runner r, int position, uint16_t base) {
    static uint8_t buf[64];
    switch (r) {
        case Runner::kIn:
            return In(ReadBufferReq(2, 0xF1, 48, 48, position), buf, 48, base);
        case Runner::kOut:
            return Out(WriteBufferReq(1, 0xF2, 48, 48, position), buf, 48, base);
        default:
            return None(Request({0x00, 0, 0, 0, 0, 0}, 0, position), base);
    }
}

// Holds the cases whose outcome must not depend on the direction of the data.
class EveryRunner : public Runners, public ::testing::WithParamInterface<Runner> {};

TEST_P(EveryRunner, AnEmptyPositionFailsInTheFirstPollWithoutATaskFile) {
    pc->Attach(0, &table);  // the master is there, the slave position is empty
    EXPECT_EQ(RunOne(GetParam(), 1, kBase), -1);
    EXPECT_EQ(Primary().Counters().reads[emu::kIdeControl], 1u);  // one look at Alternate Status
    // Writing a task file with no device in the position would risk reaching the other drive on
    // the cable, so the runner must give up before that.
    EXPECT_EQ(TaskFileWrites(Primary()), 0u);
    EXPECT_LT(ide::ReportTime(), 2);
    // A channel with nothing on it at all.
    EXPECT_EQ(RunOne(GetParam(), 2, ide::kSecondaryBase), -1);
    EXPECT_EQ(TaskFileWrites(pc->Channel(1)), 0u);
    EXPECT_TRUE(table.got.empty());
}

TEST_P(EveryRunner, ADeadlineOfZeroFailsBeforeTheTaskFileEvenOnAFreeDrive) {
    // Gives each runner's command a good answer, so the zero deadline is the only possible cause
    // of the failure.
    table.replies = {{0x3C, {Pattern(48)}}, {0x3B, {}}, {0x00, {}}};
    pc->Attach(0, &table);
    gTimeout = 0;
    EXPECT_EQ(RunOne(GetParam(), 0, kBase), -1);
    EXPECT_EQ(TaskFileWrites(Primary()), 0u);
    EXPECT_TRUE(Primary().Seen(0).commands.empty());
    // The same drive now succeeds, which shows that the failed attempt left nothing behind that
    // blocks it.
    gTimeout = 35000;
    EXPECT_EQ(RunOne(GetParam(), 0, kBase), 0);
}

TEST_P(EveryRunner, ADriveThatRefusesPacketFailsBeforeAnyPacketIsSent) {
    emu::AtapiQuirks q;
    q.refusePacket = true;
    pc->Attach(0, &table, q);
    EXPECT_EQ(RunOne(GetParam(), 0, kBase), -1);
    // A0h is the PACKET command: it was issued, refused with an error, and no packet words
    // followed.
    EXPECT_EQ(Primary().Seen(0).commands, std::vector<uint8_t>{0xA0});
    EXPECT_TRUE(Primary().Seen(0).packets.empty());
    EXPECT_LT(ide::ReportTime(), 2);
}

// A drive that takes the packet and stays busy: every runner gives up after gTimeout ticks and does not
// take a busy Status for a completed command.
TEST_P(EveryRunner, AStuckBusyDriveIsGivenUpOnAfterTheDeadlineInTicks) {
    emu::AtapiQuirks q;
    q.busyAfterPacket = true;
    pc->Attach(0, &table, q);
    // One tick is 1.030 ms, so 500 ticks come to 515 ms; the upper bound below leaves 2 ms for the
    // work around the wait.
    gTimeout = 500;  // 515 ms
    int rc = 0;
    const uint64_t ms = Elapsed([&] { rc = RunOne(GetParam(), 0, kBase); });
    EXPECT_EQ(rc, -1);
    EXPECT_GE(ms, 515u);
    EXPECT_LE(ms, 517u);
    // The saved Status must be the busy one, so a caller can tell a drive that hangs from one that
    // reported an error.
    EXPECT_EQ(ide::AtaSts & ide::kStsBsy, ide::kStsBsy);
}

// One way for a command to end. setUp must run before Attach, because it edits both the drive's
// replies and the quirks handed over there; what names the case in a failure message.
struct Restore {
    const char* what;
    std::function<void(ScriptedDrive&, emu::AtapiQuirks&)> setUp;
};

TEST_P(EveryRunner, DeviceHeadHoldsAfterTheCommandWhatItHeldBefore) {
    const std::vector<Restore> cases = {
        {"good",
         [](ScriptedDrive& d, emu::AtapiQuirks&) {
             d.replies = {{0x3C, {Pattern(48)}}, {0x3B, {}}, {0x00, {}}};
         }},
        {"check condition", [](ScriptedDrive&, emu::AtapiQuirks&) {}},
        {"packet refused", [](ScriptedDrive&, emu::AtapiQuirks& q) { q.refusePacket = true; }},
        {"surplus data",
         [](ScriptedDrive& d, emu::AtapiQuirks& q) {
             d.replies = {{0x3C, {Pattern(48)}}, {0x3B, {}}, {0x00, {}}};
             q.surplus = 4;
         }},
    };
    ScriptedDrive slave(clock);
    pc->Attach(1, &slave);
    for (const Restore& c : cases) {
        // A fresh master for each case keeps replies and quirks from carrying over into the next
        // one.
        ScriptedDrive master(clock);
        emu::AtapiQuirks q;
        c.setUp(master, q);
        pc->Attach(0, &master, q);
        // 0xB0 is 0xA0 with the device bit 0x10 set. The runner has to select the master for its
        // command, so the register only reads 0xB0 afterwards if the runner puts it back on every
        // way out, failures included.
        pc->Out8(kBase + ide::kRegDevice, 0xB0);  // the slave was selected
        RunOne(GetParam(), 0, kBase);
        EXPECT_EQ(pc->In8(kBase + ide::kRegDevice), 0xB0) << c.what;
    }
    // The slave was selected before and after each command, yet none may have reached it.
    EXPECT_TRUE(slave.got.empty());
}

INSTANTIATE_TEST_SUITE_P(All, EveryRunner, ::testing::Values(Runner::kIn, Runner::kOut, Runner::kNone));

TEST_F(Runners, TheNoDataRunnerPollsAtMost350TimesAt35000Ticks) {
    emu::AtapiQuirks q;
    q.busyAfterPacket = true;
    pc->Attach(0, &table, q);
    // 35000 ticks at 100 ticks a poll allow 350 polls.
    gTimeout = 35000;
    int rc = 0;
    const uint64_t ms = Elapsed([&] { rc = None(Request({0x00, 0, 0, 0, 0, 0}, 0)); });
    EXPECT_EQ(rc, -1);
    // PacketWrite selects three times (the last with the task file), the end once: the rest are the
    // polls, 100 ticks apart.
    EXPECT_EQ(Primary().Counters().writes[emu::kIdeDevice] - 4, 350u);
    EXPECT_GE(ms, 36050u);  // 35000 ticks of 1.030 ms
    EXPECT_LE(ms, 36052u);
}

TEST_F(Runners, AFastDriveIsSeenDoneAtTheFirstPoll100TicksAfterThePacket) {
    table.replies[0x00] = {};
    pc->Attach(0, &table);
    int rc = 1;
    const uint64_t ms = Elapsed([&] { rc = None(Request({0x00, 0, 0, 0, 0, 0}, 0)); });
    EXPECT_EQ(rc, 0);
    // The runner waits before it first looks: 100 ticks x 1.030 ms = 103 ms, the least that even
    // an instant command takes.
    EXPECT_GE(ms, 103u);
    EXPECT_LE(ms, 104u);
    // Five Device/Head writes in all: the four that belong to sending the packet and restoring the
    // register, and one poll.
    EXPECT_EQ(Primary().Counters().writes[emu::kIdeDevice] - 4, 1u);
}

TEST_F(Runners, ADriveThatNeverAnswersHoldsTheNextCommandOffUntilItsDeadline) {
    emu::RewritableDrive drive(clock, {});
    emu::FaultPlan plan;
    // The drive swallows its first command and stays busy, so the first call below uses up its
    // whole deadline.
    plan.failAt = 1;
    plan.failTimeout = true;
    emu::FaultyDevice wire(drive, clock, plan, &drive);
    pc->Attach(0, &wire);
    gTimeout = 200;
    uint8_t inq[96];
    EXPECT_EQ(In(Request({0x12, 0, 0, 0, 0x60, 0}, 0x60), inq, 96), -1);
    // Still busy: the next command cannot even be issued.
    int rc = 0;
    const uint64_t ms = Elapsed([&] { rc = In(Request({0x12, 0, 0, 0, 0x60, 0}, 0x60), inq, 96); });
    EXPECT_EQ(rc, -1);
    // 200 ticks x 1.030 ms = 206 ms: the second call waits its full deadline for the drive to
    // become free.
    EXPECT_GE(ms, 206u);
    EXPECT_LE(ms, 207u);
    // The one packet is that of the first call; the second never got as far as sending its own.
    EXPECT_EQ(Primary().Seen(0).packets.size(), 1u);
}

TEST_F(Runners, ADriveThatLosesItsPowerFailsTheCommandWithoutWaitingForTheDeadline) {
    emu::RewritableDrive drive(clock, {});
    emu::FaultPlan plan;
    // The drive disappears while it handles its first command.
    plan.powerLossAt = 1;
    emu::FaultyDevice wire(drive, clock, plan, &drive);
    pc->Attach(0, &wire);
    uint8_t inq[96];
    int rc = 0;
    EXPECT_LT(Elapsed([&] { rc = In(Request({0x12, 0, 0, 0, 0x60, 0}, 0x60), inq, 96); }), 2u);
    EXPECT_EQ(rc, -1);
    // With no device the lines read as all ones, which includes the busy bit; the runner must tell
    // this from a drive that is really busy, or it would wait out the deadline.
    EXPECT_EQ(ide::AtaSts, 0xFF);                                         // nothing drives the bus
    EXPECT_EQ(In(Request({0x12, 0, 0, 0, 0x60, 0}, 0x60), inq, 96), -1);  // still gone: fails at once
    EXPECT_EQ(Primary().Seen(0).packets.size(), 1u);
    wire.Restore();  // power returns: the next command finds the drive again
    pc->PowerOn(0);
    // Cleared so that the vendor name checked below can only come from the last INQUIRY.
    memset(inq, 0, sizeof inq);
    // TEST UNIT READY sent through the data-in runner with length 0. It collects the unit
    // attention, so the INQUIRY after it gets a good Status.
    EXPECT_EQ(In(Request({0x00, 0, 0, 0, 0, 0}, 0), inq, 0), -1);  // the power-on unit attention
    EXPECT_EQ(In(Request({0x12, 0, 0, 0, 0x60, 0}, 0x60), inq, 96), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 8), 8), "KALMORE ");
}

}  // namespace
