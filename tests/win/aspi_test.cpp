// SPDX-License-Identifier: MIT
// Discovery and requests through ASPI on the emulated Windows 98 machine: which adapters are scanned,
// the request blocks, event and polled completion with their limits, requests the library holds on to,
// the NOT READY rule behind the Intel driver, and the update command left running.
#include "win/aspi.h"

#include <cstring>
#include <set>

#include "base/definition.h"
#include "command/cmdapi.h"
#include "command/vendor.h"
#include "dvdrw/image.h"
#include "run/fwtool.h"
#include "win/discovery.h"
#include "win_fixture.h"

namespace wintest {
namespace {

using emu::WinAdapter;
using emu::WinVersion;

// Command blocks sent as they stand; the first byte is the opcode, and 0x00 is TEST UNIT READY,
// which moves no data and so goes with kDirNone and a null buffer.
const std::vector<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};
// READ BUFFER carries its length big-endian in bytes 6 to 8: 00 00 30 is 48 bytes. Discovery's
// second probe must match this block byte for byte.
const std::vector<uint8_t> kReadInfo = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0};
// WRITE BUFFER with length 00 80 00, which is 32768 bytes, exactly the size of buf_.
const std::vector<uint8_t> kDownload = {0x3B, 0x07, 0xF0, 0, 0, 0, 0, 0x80, 0x00, 0};
// Same opcode as kDownload but with a zero length, so it is sent without a buffer.
const std::vector<uint8_t> kUpdate = {0x3B, 0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};

class AspiTest : public WinFixture {
protected:
    void SetUp() override {
        // The version has to be set before a test calls Init, because Init picks the transport
        // from it; the fixture's own set-up runs first so that it cannot overwrite the value.
        WinFixture::SetUp();
        sys.version = WinVersion::Win98();
    }
    // Emulated time cut to 32 bits; the tests use it just for differences between two readings.
    uint32_t Now() { return static_cast<uint32_t>(sys.SystemClock().NowMs()); }
    // Targets probed with INQUIRY on an adapter.
    std::set<int> Inquired(int ha) {
        // A set, so the result tells which targets were asked, not how often or in which order.
        // Requests without a command block are passed over before cdb[0] is read.
        std::set<int> t;
        for (const auto& r : sys.aspiRequests)
            if (r.ha == ha && !r.cdb.empty() && r.cdb[0] == 0x12) t.insert(r.target);
        return t;
    }
    // The maker's drive as target 0 behind the Windows 9x IDE driver.
    ProbeDrive& OneTarget(const char* adapter = "ESDI_506") {
        // The adapter keeps a pointer to the drive, so a test can still make it hang or fail
        // through the returned reference after discovery is over. Init has to come before Enum,
        // and the checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        ProbeDrive& d = Drive();
        sys.AddAdapter(adapter).targets[0] = &d;
        EXPECT_EQ(Init(), 0);
        EXPECT_EQ(Enum(), 1);
        return d;
    }
    // Large enough for the 32768 bytes of kDownload, the longest transfer here.
    uint8_t buf_[0x8000] = {};
};

TEST_F(AspiTest, ScansTwoTargetsOfIdeAdaptersAndSevenOfOthers) {
    ProbeDrive &a = Drive(), &b = Drive(), &c = Drive(), &d = Drive();
    WinAdapter& ide = sys.AddAdapter("ESDI_506");
    // The third drive sits at target 2, outside the two targets scanned on an IDE adapter, so it
    // must be neither found nor sent any command.
    ide.targets = {{0, &a}, {1, &b}, {2, &c}};
    sys.AddAdapter("aic78xx").targets = {{5, &d}};
    ASSERT_EQ(Init(), 0);
    // Four drives are attached and three found: targets 0 and 1 of adapter 0, and target 5 of
    // adapter 1.
    ASSERT_EQ(Enum(), 3);
    EXPECT_EQ(win::drvid[0].ha, 0);
    EXPECT_EQ(win::drvid[0].target, 0);
    EXPECT_EQ(win::drvid[1].target, 1);  // consecutive indexes in target order
    EXPECT_EQ(win::drvid[2].ha, 1);
    EXPECT_EQ(win::drvid[2].target, 5);
    EXPECT_EQ(Inquired(0), (std::set<int>{0, 1}));
    // Empty targets are asked as well; the scan ends at 6.
    EXPECT_EQ(Inquired(1), (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(c.got.empty());
    EXPECT_EQ(Console(), "");
}

TEST_F(AspiTest, WithTheIntelDriverOnlyItsAndTheIdeAdaptersAreScanned) {
    ProbeDrive &a = Drive(), &b = Drive(), &d = Drive();
    sys.AddAdapter("intelata").targets = {{0, &a}};
    // The skipped adapter stands between the two that are scanned, which shows that the scan goes
    // on past it and that adapter numbers are not shifted: the IDE adapter is still number 2.
    sys.AddAdapter("aic78xx").targets = {{5, &d}};
    sys.AddAdapter("ESDI_506").targets = {{1, &b}};
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Enum(), 2);
    EXPECT_EQ(gIntel, 1);
    EXPECT_EQ(Inquired(0), (std::set<int>{0, 1}));
    EXPECT_TRUE(Inquired(1).empty());
    EXPECT_EQ(Inquired(2), (std::set<int>{0, 1}));
}

TEST_F(AspiTest, ProbesAskForEventsAndNoSense) {
    OneTarget();
    std::vector<emu::WinSystem::AspiRequest> probes;
    // Target 1 of the IDE adapter is also asked although nothing is there, so the log is narrowed
    // to target 0 before counting.
    for (const auto& r : sys.aspiRequests)
        if (r.target == 0) probes.push_back(r);
    ASSERT_EQ(probes.size(), 2u);
    for (const auto& r : probes) {
        // 0x40 asks for event notification and 0x08 says data comes in. With a sense length of 0,
        // a failed probe brings back no sense data, unlike the requests made through Exec.
        EXPECT_EQ(r.flags, 0x48);
        EXPECT_EQ(r.senseLen, 0);
        EXPECT_EQ(r.lun, 0);
    }
    // INQUIRY comes first with 96 bytes, then the signature read with 48.
    EXPECT_EQ(probes[0].length, 96u);
    EXPECT_EQ(probes[1].length, 48u);
    EXPECT_EQ(probes[1].cdb, kReadInfo);
}

// Seven targets are asked on this adapter but just two waits are logged, so a request for an
// absent target must be seen as finished without waiting on its event.
TEST_F(AspiTest, TargetsThatAreNotThereAreNotWaitedFor) {
    ProbeDrive& d = Drive();
    sys.AddAdapter("aic78xx").targets = {{3, &d}};
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Enum(), 1);
    EXPECT_EQ(sys.eventWaits.size(), 2u);  // INQUIRY and signature of target 3 only
    EXPECT_EQ(sys.hungWaits, 0);
}

// One transfer direction and the flag byte the request block must carry for it.
struct FlagsCase {
    int dir;
    uint8_t flags;
};

class AspiFlags : public AspiTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(AspiFlags, CarryTheDirectionAndTheEventAndAskForSense) {
    OneTarget();
    int dir = GetParam().dir;
    // A request without data passes length 0 and a null buffer. The 16 is the length given to
    // Exec, and the request block takes that value rather than the 48 or 32768 written inside the
    // command.
    int32_t len = dir == kDirNone ? 0 : 16;
    const std::vector<uint8_t>& cdb = dir == kDirIn ? kReadInfo : dir == kDirOut ? kDownload : kTur;
    EXPECT_EQ(Exec(0, cdb, dir, len ? buf_ : nullptr, len, 1000), 0);
    EXPECT_EQ(sys.aspiRequests.back().flags, GetParam().flags);
    // Eighteen bytes of sense room, where the discovery probes ask for none.
    EXPECT_EQ(sys.aspiRequests.back().senseLen, 18);
    EXPECT_EQ(sys.aspiRequests.back().length, static_cast<uint32_t>(len));
}

// The event bit 0x40 is in all three; data in adds 0x08 to make 0x48 and data out adds 0x10 to
// make 0x50.
INSTANTIATE_TEST_SUITE_P(Directions, AspiFlags,
                         ::testing::Values(FlagsCase{kDirNone, 0x40}, FlagsCase{kDirIn, 0x48},
                                           FlagsCase{kDirOut, 0x50}));

// The timeout and rule bits given to Exec, and the limit in milliseconds that the wait on the
// event must then have.
struct WaitCase {
    int32_t timeout;
    uint8_t rules;
    uint32_t limit;
};

class AspiEventWait : public AspiTest, public ::testing::WithParamInterface<WaitCase> {};

// Looks at the limit handed to the system's wait, not at elapsed time, since the drive answers
// normally.
TEST_P(AspiEventWait, IsTheTimeoutOrTheLongestADriveTakesButNeverUnbounded) {
    OneTarget();
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, GetParam().timeout, GetParam().rules), 0);
    EXPECT_EQ(sys.eventWaits.back(), GetParam().limit);
    EXPECT_EQ(sys.unboundedWaits, 0);
}

// A timeout of 0 becomes the longest wait, and kRuleNoWaitLimit replaces even a given 20000 with
// it. Neither may turn into an endless wait, or a dead drive would block the program for good.
INSTANTIATE_TEST_SUITE_P(Limits, AspiEventWait,
                         ::testing::Values(WaitCase{1000, 0, 1000}, WaitCase{5000, 0, 5000},
                                           WaitCase{0, 0, win::kAspiLongestWaitMs},
                                           WaitCase{20000, kRuleNoWaitLimit, win::kAspiLongestWaitMs}));

TEST_F(AspiTest, AWaitThatRunsOutGivesMinusTwoAndWithdrawsTheRequest) {
    ProbeDrive& d = OneTarget();
    // The drive takes the command but does not finish it until hang is cleared.
    d.hang = true;
    uint32_t t0 = Now();
    // -2 tells a wait that ran out from a request that completed with an error, which gives -1.
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 3000), -2);
    EXPECT_GE(Now() - t0, 3000u);
    EXPECT_EQ(sys.PendingAspi(), 0);  // aborted
    d.hang = false;
    uint8_t* block = win::pSrb;
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 3000), 0);
    // The abort gave the block back, so the next request may use the same one. A block still
    // pending must not be refilled, and its event must not be closed while a late completion could
    // signal it; the two counters below watch for both.
    EXPECT_EQ(win::pSrb, block);
    EXPECT_EQ(sys.reusedWhilePending, 0);
    EXPECT_EQ(sys.signalsToClosedEvents, 0);
}

TEST_F(AspiTest, ARequestTheLibraryKeepsIsSetAsideUntouched) {
    ProbeDrive& d = Drive();
    WinAdapter& a = sys.AddAdapter("ESDI_506");
    a.targets = {{0, &d}};
    // The abort has no effect on this adapter, so the timed-out request stays with the library.
    a.honoursAbort = false;
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Enum(), 1);
    d.hang = true;
    // Remembers the block in use before the timeout, to compare with the one used afterwards.
    uint8_t* held = win::pSrb;
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 2000), -2);
    EXPECT_EQ(sys.PendingAspi(), 1);
    d.hang = false;
    // The next request still works, but it needs a new block, because the library may yet write
    // its status into the old one.
    EXPECT_EQ(Exec(0, kReadInfo, kDirIn, buf_, 48, 2000), 0);
    EXPECT_NE(win::pSrb, held);
    EXPECT_EQ(sys.reusedWhilePending, 0);
    Close();
    // Close gives back everything except the held block. Freeing that too would leave the library
    // writing into released memory.
    EXPECT_EQ(sys.freedWhilePending, 0);
    EXPECT_EQ(sys.LiveBlocks(), 1);  // the block the library still holds
    EXPECT_EQ(sys.signalsToClosedEvents, 0);
}

TEST_F(AspiTest, ALibraryThatFinishesAtSubmissionIsNotWaitedFor) {
    ProbeDrive& d = Drive();
    WinAdapter& a = sys.AddAdapter("ESDI_506");
    a.targets = {{0, &d}};
    // The request is already complete when the submit call returns, before any wait could start.
    a.finishAtSubmit = true;
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Enum(), 1);
    // Timeout 0 would otherwise mean the longest wait, so an unneeded wait would show up in
    // eventWaits.
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 0), 0);
    d.failOp = 0x00;
    // The status is still examined without a wait: an error gives -1 and the sense bytes are there
    // to read.
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 0), -1);
    EXPECT_EQ(gSns[12], 0x3A);
    EXPECT_TRUE(sys.eventWaits.empty());
    EXPECT_EQ(sys.hungWaits, 0);
}

// Two drives, each target 0 of its own adapter. In scan order the IDE drive gets Exec index 0 and
// the one behind the IEEE 1394 adapter gets index 1, while gIEEE holds that adapter's number, 1.
class AspiPolling : public AspiTest {
protected:
    void SetUp() override {
        AspiTest::SetUp();
        ide = &Drive();
        ieee = &Drive();
        sys.AddAdapter("ESDI_506").targets = {{0, ide}};
        sys.AddAdapter("NTMAPHLP").targets = {{0, ieee}};
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(Enum(), 2);
        ASSERT_EQ(gIEEE, 1);
    }
    ProbeDrive* ide = nullptr;
    ProbeDrive* ieee = nullptr;
};

TEST_F(AspiPolling, DownloadsBehindTheIeeeAdapterArePolledAndOthersSignalled) {
    // Discovery has already waited on events, so the count is compared with this starting value.
    size_t waits = sys.eventWaits.size();
    EXPECT_EQ(Exec(1, kDownload, kDirOut, buf_, 0x8000, 20000), 0);
    // Data out without the 0x40 event bit: completion is found by looking at the status between
    // sleeps of 500 ms.
    EXPECT_EQ(sys.aspiRequests.back().flags, 0x10);
    EXPECT_EQ(sys.eventWaits.size(), waits);
    EXPECT_FALSE(sys.sleeps.empty());
    for (uint32_t s : sys.sleeps) EXPECT_EQ(s, 500u);
    sys.sleeps.clear();
    // The same command to the IDE drive uses the event and does not sleep, so the choice depends
    // on the adapter as well as on the opcode.
    EXPECT_EQ(Exec(0, kDownload, kDirOut, buf_, 0x8000, 20000), 0);
    EXPECT_EQ(sys.aspiRequests.back().flags, 0x50);
    EXPECT_EQ(sys.eventWaits.size(), waits + 1);
    EXPECT_TRUE(sys.sleeps.empty());
    // Not a WRITE BUFFER: signalled even behind the IEEE 1394 adapter.
    EXPECT_EQ(Exec(1, kReadInfo, kDirIn, buf_, 48, 1000), 0);
    EXPECT_EQ(sys.aspiRequests.back().flags, 0x48);
}

// kRulePollStatus turns a mode 5 WRITE BUFFER into a polled request even on the IDE adapter (flags
// 0x00); without the rule the same command is signalled (0x40), and so is a download to that drive
// (0x50).
TEST_F(AspiPolling, ModeFiveIsPolledForThe1003hFamily) {
    std::vector<uint8_t> mode5 = {0x3B, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Exec(0, mode5, kDirNone, nullptr, 0, 1000, kRulePollStatus), 0);
    EXPECT_EQ(sys.aspiRequests.back().flags, 0x00);
    EXPECT_EQ(Exec(0, mode5, kDirNone, nullptr, 0, 1000), 0);
    EXPECT_EQ(sys.aspiRequests.back().flags, 0x40);
    EXPECT_EQ(Exec(0, kDownload, kDirOut, buf_, 0x8000, 1000), 0);
    EXPECT_EQ(sys.aspiRequests.back().flags, 0x50);
}

// How long the drive takes, what Exec must return for a 1000 ms timeout, and how many 500 ms
// sleeps that costs.
struct PollCase {
    uint32_t driveMs;
    int result;
    size_t sleeps;
};

class AspiPollLimit : public AspiPolling, public ::testing::WithParamInterface<PollCase> {};

// The sleeps end at 500, 1000 and 1500 ms. A drive needing 900 or 1000 ms is seen as done after
// the second, because 1000 does not yet exceed the timeout; 1500 does. Running out gives -1 here,
// not the -2 of an event wait, and the request must still be withdrawn.
TEST_P(AspiPollLimit, GivesUpAfterTheSleepThatPassesTheTimeout) {
    ieee->ms = GetParam().driveMs;
    sys.sleeps.clear();
    EXPECT_EQ(Exec(1, kDownload, kDirOut, buf_, 0x8000, 1000), GetParam().result);
    EXPECT_EQ(sys.sleeps.size(), GetParam().sleeps);
    EXPECT_EQ(sys.PendingAspi(), 0);
}

// With 1000 ms the third sleep ends the wait, even when the drive finished during it.
INSTANTIATE_TEST_SUITE_P(Drives, AspiPollLimit,
                         ::testing::Values(PollCase{100, 0, 1}, PollCase{900, 0, 2}, PollCase{1000, 0, 2},
                                           PollCase{1200, -1, 3}, PollCase{5000, -1, 3}));

// Timeout 0 falls back to kAspiLongestWaitMs. The extra sleep is the one that passes the limit,
// just as 1000 / 500 + 1 gives the three sleeps of the cases above.
TEST_F(AspiPolling, WithoutATimeoutPollingStillEnds) {
    ieee->hang = true;
    sys.sleeps.clear();
    EXPECT_EQ(Exec(1, kDownload, kDirOut, buf_, 0x8000, 0), -1);
    EXPECT_EQ(sys.sleeps.size(), win::kAspiLongestWaitMs / 500 + 1);
}

// The opcode serves twice: it selects the command the test sends and names the one the drive fails
// with the given sense.
struct NotReadyCase {
    const char* name;
    const char* adapter;
    uint8_t op;
    emu::Sense sense;
    int result;
};

class IntelNotReady : public AspiTest, public ::testing::WithParamInterface<NotReadyCase> {};

// Sense key 2 is NOT READY. It is turned into success when the adapter is the Intel driver and the
// command is not TEST UNIT READY, whose whole purpose is to report that state.
TEST_P(IntelNotReady, CountsAsGoodOnlyBehindTheIntelDriverAndNotForTestUnitReady) {
    ProbeDrive& d = OneTarget(GetParam().adapter);
    d.failOp = GetParam().op;
    d.failSense = GetParam().sense;
    std::vector<uint8_t> cdb = GetParam().op == 0x00 ? kTur : kReadInfo;
    int dir = GetParam().op == 0x00 ? kDirNone : kDirIn;
    EXPECT_EQ(Exec(0, cdb, dir, dir ? buf_ : nullptr, dir ? 48 : 0, 1000), GetParam().result);
    // The sense data stays for whoever asks next (the disc check reads it).
    EXPECT_EQ(gSns[2], GetParam().sense.key);
    EXPECT_EQ(gSns[12], GetParam().sense.asc);
    EXPECT_EQ(gSns[13], GetParam().sense.ascq);
    // Key, code and qualifier are packed into one number, so 02/04/01 becomes 0x020401. It is set
    // even when the result is 0.
    EXPECT_EQ(gErr, static_cast<uint32_t>(GetParam().sense.key << 16 | GetParam().sense.asc << 8 |
                                          GetParam().sense.ascq));
}

// Each of the other cases differs from the first in the command, the sense or the adapter, and
// each must go back to -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntelNotReady,
    ::testing::Values(NotReadyCase{"IntelReadBufferNotReady", "intelata", 0x3C, {0x02, 0x04, 0x01}, 0},
                      NotReadyCase{"IntelTestUnitReadyNotReady", "intelata", 0x00, {0x02, 0x3A, 0x00}, -1},
                      NotReadyCase{"IntelOtherSense", "intelata", 0x3C, {0x05, 0x24, 0x00}, -1},
                      NotReadyCase{"IdeReadBufferNotReady", "ESDI_506", 0x3C, {0x02, 0x04, 0x01}, -1},
                      NotReadyCase{"IdeMediumError", "ESDI_506", 0x3C, {0x03, 0x11, 0x00}, -1}),
    CaseName<NotReadyCase>);

// An update command sent with kRuleCompletesLater: Exec hands it over and returns, and
// PollExecUpdate later reports 1 while it runs, 0 when done, -1 on an error and 2 when nothing is
// outstanding.
class AspiDeferred : public AspiTest {
protected:
    void SetUp() override {
        AspiTest::SetUp();
        drive = &OneTarget();
        // Set beforehand so that a test can see the flag go back to 0.
        gXferBusy = 1;
    }
    ProbeDrive* drive = nullptr;
};

TEST_F(AspiDeferred, TheUpdateCommandRunsOnWhileItIsPolled) {
    // The polls fall shortly after submission, about 1000 ms later and about 3500 ms later, so the
    // first two find the command running and the third finds it finished.
    drive->ms = 3000;  // the re-flash
    uint32_t t0 = Now();
    EXPECT_EQ(Exec(0, kUpdate, kDirNone, nullptr, 0, 0, kRuleCompletesLater), 0);
    EXPECT_LT(Now() - t0, 100u);  // returned at once
    EXPECT_EQ(PollExecUpdate(), 1);
    EXPECT_EQ(gXferBusy, 0);
    EXPECT_EQ(sys.LiveEvents(), 1);  // kept for the next poll
    host.WaitTime(1000);
    EXPECT_EQ(PollExecUpdate(), 1);
    host.WaitTime(2500);
    EXPECT_EQ(PollExecUpdate(), 0);
    // The poll that sees the end closes the event, and the one after it has nothing left to look
    // at.
    EXPECT_EQ(sys.LiveEvents(), 0);
    EXPECT_EQ(PollExecUpdate(), 2);  // nothing left
    EXPECT_EQ(sys.unboundedWaits, 0);
}

TEST_F(AspiDeferred, AnErrorCompletionPollsAsMinusOne) {
    drive->failOp = 0x3B;
    // Exec gives 0 although the drive will refuse the command, since it does not wait for the
    // outcome; the error appears in the poll, which closes the event as well.
    EXPECT_EQ(Exec(0, kUpdate, kDirNone, nullptr, 0, 0, kRuleCompletesLater), 0);
    host.WaitTime(10);
    EXPECT_EQ(PollExecUpdate(), -1);
    EXPECT_EQ(sys.LiveEvents(), 0);
}

TEST_F(AspiDeferred, AnUpdateThatNeverEndsIsWithdrawnBeforeTheNextRequest) {
    drive->hang = true;
    EXPECT_EQ(Exec(0, kUpdate, kDirNone, nullptr, 0, 0, kRuleCompletesLater), 0);
    host.WaitTime(30000);
    // Half a minute does not make the poll give up; it goes on reporting 1.
    EXPECT_EQ(PollExecUpdate(), 1);
    drive->hang = false;
    // A new request first has to withdraw the outstanding update, or its block would be refilled
    // while the library still owns it.
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 1000), 0);
    EXPECT_EQ(sys.reusedWhilePending, 0);
    EXPECT_EQ(sys.PendingAspi(), 0);
    EXPECT_EQ(sys.LiveEvents(), 0);
}

}  // namespace
}  // namespace wintest
