// SPDX-License-Identifier: MIT
// Discovery over drive letters and requests through the SCSI pass-through, on the emulated machine.
#include "win/passthrough.h"

#include <cstring>
#include <set>

#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "win/discovery.h"
#include "win_fixture.h"

namespace wintest {
namespace {

using emu::WinLetter;

const std::vector<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};
// INQUIRY has its length in byte 4: 0x60 is 96 bytes.
const std::vector<uint8_t> kInq = {0x12, 0, 0, 0, 0x60, 0};

class PassThroughTest : public WinFixture {
protected:
    // The maker's drive at E:, ready to take requests as target 0.
    ProbeDrive& OneTarget() {
        ProbeDrive& d = Drive();
        // The letter keeps a pointer to the drive, so tests can change its behaviour after
        // discovery.
        sys.AddLetter('E', &d);
        EXPECT_EQ(Init(), 0);
        EXPECT_EQ(Enum(), 1);
        return d;
    }
};

TEST_F(PassThroughTest, NeverTouchesLettersAToC) {
    sys.AddLetter('A', &Drive());
    sys.AddLetter('B', &Drive());
    sys.AddLetter('C', &Drive());
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Enum(), 0);  // a target on C: is not found
    // Gathers each letter the system was asked to open, including those that failed. The device
    // path has six characters, \\.\X: with the letter at index 4.
    std::set<char> tried;
    for (const auto& o : sys.fileOpens) {
        ASSERT_EQ(o.path.size(), 6u) << o.path;
        tried.insert(o.path[4]);
    }
    std::set<char> dToZ;
    for (char l = 'D'; l <= 'Z'; ++l) dToZ.insert(l);
    // Equality checks both sides: A to C are left alone, and every letter from D to Z is tried
    // even where no drive exists.
    EXPECT_EQ(tried, dToZ);
}

// The first INQUIRY byte holds the device type in its low five bits and the qualifier above them:
// 0x05 is a CD/DVD drive, 0x04 a write-once one, and 0x25 is type 5 with qualifier 1.
// Notifications are suspended for the first two whoever made the drive, but just the maker's own
// becomes a target.
TEST_F(PassThroughTest, FindsTheMakersDrivesAndSuspendsNotificationsOfEveryCdDvdDrive) {
    sys.AddLetter('D', &Drive(0x05, "OTHERCO DVD-ROM XYZ-100 "));  // another maker's DVD-ROM
    sys.AddLetter('E', &Drive());                                  // ours
    sys.AddLetter('F', &Drive(0x25, "OTHERCO DVD-ROM XYZ-100 "));  // not connected: qualifier 1
    sys.AddLetter('G', nullptr);                                   // a hard disk
    sys.AddLetter('H', &Drive(0x04, "OTHERCO CD-R    ABC-52  "));  // write-once
    sys.AddLetter('Z', nullptr).kind = WinLetter::Kind::Denied;    // Wine's Unix root
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Enum(), 1);
    EXPECT_EQ(gDevn, 1);
    EXPECT_EQ(win::drvid[0].letter, 'E');
    EXPECT_EQ(sys.McnSuspended('D'), 1);
    EXPECT_EQ(sys.McnSuspended('E'), 1);
    EXPECT_EQ(sys.McnSuspended('H'), 1);
    EXPECT_EQ(sys.McnSuspended('F'), 0);
    EXPECT_EQ(sys.McnSuspended('G'), 0);
    // One request each for D, E and H. Their handles stay open until Close, while those opened for
    // the other letters are closed again.
    ASSERT_EQ(sys.mcnRequests.size(), 3u);
    EXPECT_EQ(Console(), "");       // discovery prints nothing
    EXPECT_EQ(sys.OpenFiles(), 3);  // only the notification handles are kept

    Close();
    for (char l : {'D', 'E', 'H'}) EXPECT_EQ(sys.McnSuspended(l), 0) << l;
    ASSERT_EQ(sys.mcnRequests.size(), 6u);
    // Entries 0 to 2 suspend and 3 to 5 resume in the same order. Each pair must share a handle,
    // so the one used to suspend has to be kept until the end.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(sys.mcnRequests[static_cast<size_t>(i)].suspend);
        EXPECT_FALSE(sys.mcnRequests[static_cast<size_t>(i + 3)].suspend);
        EXPECT_EQ(sys.mcnRequests[static_cast<size_t>(i)].handle,
                  sys.mcnRequests[static_cast<size_t>(i + 3)].handle);
        EXPECT_TRUE(sys.mcnRequests[static_cast<size_t>(i + 3)].ok);
    }
}

TEST_F(PassThroughTest, TargetsFollowTheLetterOrder) {
    // Added in reverse, so that the order found comes from the alphabet and not from the order of
    // attachment.
    sys.AddLetter('K', &Drive());
    sys.AddLetter('E', &Drive());
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Enum(), 2);
    EXPECT_EQ(win::drvid[0].letter, 'E');
    EXPECT_EQ(win::drvid[1].letter, 'K');
    // The index of K, the second of two targets.
    EXPECT_EQ(gDevId, 1);  // left at the last target accepted
}

TEST_F(PassThroughTest, ProbesAskForTwoSecondsAndSendTheirCommandsAsGiven) {
    ProbeDrive& d = OneTarget();
    ASSERT_GE(sys.passThroughs.size(), 2u);
    EXPECT_EQ(sys.passThroughs[0].cdb, kInq);
    EXPECT_EQ(sys.passThroughs[1].cdb, (std::vector<uint8_t>{0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0}));
    // The first two requests are the INQUIRY and the signature read. Both bring data in (1), leave
    // room for 18 sense bytes and have their 2000 ms limit written as 2 seconds.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sys.passThroughs[static_cast<size_t>(i)].timeOutValue, 2u);
        EXPECT_EQ(sys.passThroughs[static_cast<size_t>(i)].dataIn, 1);
        EXPECT_EQ(sys.passThroughs[static_cast<size_t>(i)].senseRoom, 18);
    }
    EXPECT_EQ(d.got[0].timeoutMs, 2000u);
}

TEST_F(PassThroughTest, KeepsTheInformationBlockTailAfterAGoodRead) {
    sys.AddLetter('E', &Drive());
    // The signature read fills 48 bytes, so the marker in bytes 48 to 63 must survive a successful
    // read.
    memset(gRwInfo + 48, 0xAA, 16);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Enum(), 1);
    for (int i = 48; i < 64; ++i) EXPECT_EQ(gRwInfo[i], 0xAA) << i;
}

TEST_F(PassThroughTest, ClearsTheWholeBlockWhenTheSignatureReadFails) {
    ProbeDrive& d = Drive();
    // INQUIRY still works and just the signature read fails, so the drive passes the first probe
    // and is turned down on the emptied block.
    d.failOp = 0x3C;
    sys.AddLetter('E', &d);
    memset(gRwInfo, 0xAA, sizeof gRwInfo);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Enum(), 0);  // judged with an empty block: no OEM edition matches
    for (int i = 0; i < 64; ++i) EXPECT_EQ(gRwInfo[i], 0) << i;
}

// The Win32 error of the capability query, 0 for success, and the number of targets that must then
// be found.
struct CapabilityCase {
    uint32_t error;
    int targets;
};

class CapabilityQuery : public PassThroughTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(CapabilityQuery, OnlyUnexpectedErrorsMakeALetterUnusable) {
    sys.AddLetter('E', &Drive()).capabilityError = GetParam().error;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Enum(), GetParam().targets);
}

// Error 1 (invalid function) and 50 (not supported) mean the drive does not know the query, so it
// is still used. Access denied (5) and invalid parameter (87) rule the letter out.
INSTANTIATE_TEST_SUITE_P(Errors, CapabilityQuery,
                         ::testing::Values(CapabilityCase{0, 1}, CapabilityCase{1, 1}, CapabilityCase{50, 1},
                                           CapabilityCase{5, 0}, CapabilityCase{87, 0}));

// E has no SCSI address and becomes target 0; F has path 2 and target 1 and becomes target 1. Each
// request sets the address and gIEEE anew for its own target.
TEST_F(PassThroughTest, ADriveWithoutScsiAddressIsDrivenAtAddressZeroAndMarksIeee) {
    WinLetter& e = sys.AddLetter('E', &Drive());
    e.scsiAddress = false;
    WinLetter& f = sys.AddLetter('F', &Drive());
    f.path = 2;
    f.target = 1;
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Enum(), 2);
    // Sent to F first, so gIEEE is seen as -1 before the request to E changes it to 0.
    EXPECT_EQ(Exec(1, kTur, kDirNone, nullptr, 0, 1000), 0);
    EXPECT_EQ(gIEEE, -1);
    EXPECT_EQ(sys.passThroughs.back().pathId, 2);
    EXPECT_EQ(sys.passThroughs.back().targetId, 1);
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 1000), 0);
    EXPECT_EQ(gIEEE, 0);  // the target being worked on
    EXPECT_EQ(sys.passThroughs.back().pathId, 0);
    EXPECT_EQ(sys.passThroughs.back().targetId, 0);
    EXPECT_EQ(sys.passThroughs.back().lun, 0);
}

// The limit given to Exec in milliseconds and the whole seconds written into the pass-through
// request.
struct TimeoutCase {
    int32_t timeoutMs;
    uint32_t seconds;
};

class PassThroughTimeout : public PassThroughTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(PassThroughTimeout, IsWholeSecondsAndSixtyWithoutOne) {
    ProbeDrive& d = OneTarget();
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, GetParam().timeoutMs), 0);
    EXPECT_EQ(sys.passThroughs.back().timeOutValue, GetParam().seconds);
    EXPECT_EQ(d.got.back().timeoutMs, GetParam().seconds * 1000u);
}

// Milliseconds are divided by 1000 and cut off: 1500 gives 1, 999 gives 0 and 180000 gives 180. A
// timeout of 0 means none was given and becomes 60.
INSTANTIATE_TEST_SUITE_P(Limits, PassThroughTimeout,
                         ::testing::Values(TimeoutCase{0, 60}, TimeoutCase{1500, 1}, TimeoutCase{1000, 1},
                                           TimeoutCase{999, 0}, TimeoutCase{20000, 20},
                                           TimeoutCase{180000, 180}));

struct DirectionCase {
    int dir;
    uint8_t dataIn;
};

class PassThroughDirection : public PassThroughTest, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(PassThroughDirection, MapsToTheSystemsDataDirection) {
    OneTarget();
    uint8_t buf[8] = {};
    int32_t len = GetParam().dir == kDirNone ? 0 : 8;
    // The result is not checked, since the test is about the fields of the request sent. Byte 8 of
    // the command follows the length, so command and request agree.
    Exec(0, {0x3B, 0x01, 0x30, 0, 0, 0, 0, 0, static_cast<uint8_t>(len), 0}, GetParam().dir,
         len ? buf : nullptr, len, 1000);
    EXPECT_EQ(sys.passThroughs.back().dataIn, GetParam().dataIn);
    EXPECT_EQ(sys.passThroughs.back().length, static_cast<uint32_t>(len));
}

// The system's codes are 0 for data out, 1 for data in and 2 for unspecified, which a request
// without data uses.
INSTANTIATE_TEST_SUITE_P(Directions, PassThroughDirection,
                         ::testing::Values(DirectionCase{kDirNone, 2}, DirectionCase{kDirIn, 1},
                                           DirectionCase{kDirOut, 0}));

// The result is the SCSI status itself, 2 for CHECK CONDITION, where ASPI gives -1 for the same
// failure.
TEST_F(PassThroughTest, ACheckConditionGivesTwoAndTheDrivesSenseBytes) {
    ProbeDrive& d = OneTarget();
    d.failOp = 0x00;
    d.failSense = {0x02, 0x3A, 0x00};
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 1000), 2);
    // Fixed-format sense: response code 70h, the key in byte 2, 10 more bytes counted in byte 7
    // for a total of 18, then code and qualifier in bytes 12 and 13. GetErrInfo packs 02/3A/00
    // into 0x023A00.
    EXPECT_EQ(gSns[0], 0x70);
    EXPECT_EQ(gSns[2], 0x02);
    EXPECT_EQ(gSns[7], 10);
    EXPECT_EQ(gSns[12], 0x3A);
    EXPECT_EQ(gSns[13], 0x00);
    GetErrInfo();
    EXPECT_EQ(gErr, 0x023A00u);
}

TEST_F(PassThroughTest, ARequestTheSystemDidNotCarryIsAFailure) {
    ProbeDrive& d = OneTarget();
    d.hang = true;
    // Leaves non-zero sense behind, as an earlier command might, which must not be taken for the
    // cause of this failure.
    memset(gSns, 0x55, 18);
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 2000), -1);
    EXPECT_FALSE(sys.passThroughs.back().carried);
    GetErrInfo();  // no sense came back: nothing stale is left to be read as the cause
    EXPECT_EQ(gErr, 0u);
    // The one still open is the notification handle of E.
    EXPECT_EQ(sys.OpenFiles(), 1);  // the request's own handle is closed again
}

TEST_F(PassThroughTest, OutOfRangeTargetsSendNothing) {
    OneTarget();
    size_t before = sys.passThroughs.size();
    // With one target, index 1 is the first past the end; it and -1 are refused before a request
    // is made.
    EXPECT_EQ(Exec(1, kTur, kDirNone, nullptr, 0, 1000), -1);
    EXPECT_EQ(Exec(-1, kTur, kDirNone, nullptr, 0, 1000), -1);
    EXPECT_EQ(sys.passThroughs.size(), before);
}

TEST_F(PassThroughTest, ALetterThatNoLongerOpensGivesMinusTwo) {
    OneTarget();
    // The letter stops opening after discovery, so the target is still listed but Exec cannot get
    // a handle. That is -2, apart from the -1 of a request that was opened but not carried.
    sys.letters[0].kind = WinLetter::Kind::Denied;
    size_t before = sys.passThroughs.size();
    EXPECT_EQ(Exec(0, kTur, kDirNone, nullptr, 0, 1000), -2);
    EXPECT_EQ(sys.passThroughs.size(), before);
}

TEST_F(PassThroughTest, DataInStaysWithinTheRequestedLength) {
    OneTarget();
    uint8_t buf[200];
    // The marker fills all 200 bytes, so a write past the 96 requested shows from index 96 on.
    memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(Exec(0, kInq, kDirIn, buf, 96, 1000), 0);
    // INQUIRY data has the maker's name at offset 8, padded with spaces to eight characters.
    EXPECT_EQ(memcmp(buf + 8, "KALMORE ", 8), 0);
    for (int i = 96; i < 200; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
    EXPECT_EQ(sys.OpenFiles(), 1);
}

}  // namespace
}  // namespace wintest
