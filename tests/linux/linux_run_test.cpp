// SPDX-License-Identifier: MIT
// The whole program as the Linux build runs it: FwMain through the SG_IO layer and the terminal host, the
// drive an emulated KRW-340S behind the faked ioctl, the image in the current directory, time virtual.
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/variant.h"
#include "emu/clock.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "linux/linux_host.h"
#include "linux/sg_layer.h"
#include "linux/terminal.h"
#include "run/fwtool.h"
#include "support/fake_sg_os.h"
#include "support/sg_drives.h"
#include "support/temp_folder.h"
#include "support/texts.h"

namespace {

using namespace test::text;

using sgtest::Env;
using sgtest::FakeSgOs;
using sgtest::Terminal;

// The From line is what the drive reports, the To line what the image holds. The prompt is part of
// the string, so a match also proves that it directly follows the question.
const std::string kAsk82 =
    "\r\nDo you want to update the F/W\r\nFrom : KALMORE DVD-RW  KRW-340S 1.10  (2007/12/01)\r\n"
    "To : KALMORE DVD-RW  KRW-340S 1.22  (2008/07/25) [y/n] ";

// Steps on by one character after a hit, so overlapping matches count too. An empty search text
// would match at each position and give size() + 1.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    // The length test has to come first: with a tail longer than the text the unsigned subtraction
    // would wrap around.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Lets iconv decode the text and discards the result; an invalid or cut-off sequence makes it
// return -1.
bool ValidUtf8(const std::string& s) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    std::string in = s;
    char* src = in.data();
    size_t left = in.size();
    // A byte of UTF-8 yields at most one four-byte unit, so this room always suffices and a full
    // buffer cannot pass for invalid text. The extra 4 keep the buffer non-empty for empty input.
    std::vector<char> out(in.size() * 4 + 4);
    char* dst = out.data();
    size_t room = out.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    return r != static_cast<size_t>(-1) && left == 0;
}

class LinuxRun : public test::SgDrivesTest {
protected:
    LinuxRun() : SgDrivesTest("fwtool-linux") {}

    void SetUp() override {
        WriteImage(dir);
    }

    void Refused(const std::string& node, int err) { os.nodes.push_back({node, -err, false, nullptr}); }

    struct Result {
        int rc;
        std::string out;
        std::string unread;
    };
    // Runs the program once from clean global state and returns its exit code, console text and
    // leftover input. The checks after FwMain apply to each run, whatever the test is about.
    Result RunFwtool(const std::string& typed, const Env& env = {}) {
        Terminal t(typed);
        lnx::LinuxHostIo io;
        io.out = t.out;
        io.in = t.in;
        io.env = env.Lookup();
        io.nowMs = [this] { return clock.NowMs(); };
        io.sleepMs = [this](uint32_t ms) { clock.Advance(ms); };
        ResetAllState();
        // Chosen after the reset, so that the reset cannot undo it.
        gVariant = Variant::kWin32;
        lnx::SgDeviceLayer layer(os);
        lnx::LinuxHost host(io);
        SetDeviceLayer(&layer);
        SetHost(&host);
        char arg0[] = "fwtool";
        char* argv[] = {arg0, nullptr};
        // No arguments are passed, so the program has to find the image in the current directory
        // by itself.
        int rc = FwMain(1, argv);
        // The layer and the host die with this function; the globals must let go of them first.
        SetDeviceLayer(nullptr);
        SetHost(nullptr);
        EXPECT_EQ(pBuff, nullptr) << "the buffers are released at the end of the run";
        EXPECT_EQ(os.OpenCount(), 0) << "no node is left open";
        EXPECT_EQ(os.badCloses, 0);
        return {rc, t.Output(), t.Unread()};
    }
    size_t WriteBuffers() const {
        size_t n = 0;
        // 3Bh is the SCSI command WRITE BUFFER, which carries the firmware blocks as well as mode
        // switches. The comparison adds 1 for each match.
        for (const sgtest::SgRequest& r : os.requests) n += r.cdb[0] == 0x3B;
        return n;
    }
};

TEST_F(LinuxRun, YesOnTheTerminalUpdatesTheDrive) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    Result r = RunFwtool("yes\n");
    EXPECT_EQ(r.rc, 0);
    // Searching backwards from position 0 can match at the start alone, so this reads as "begins
    // with".
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_EQ(Count(r.out, kAsk82), 1u);
    EXPECT_LT(r.out.find(kMsg34), r.out.find(kAsk82));
    EXPECT_LT(r.out.find(kAsk82), r.out.find(kMsg61));
    EXPECT_LT(r.out.find(kMsg61), r.out.find(kMsg12));
    EXPECT_TRUE(EndsWith(r.out, kMsg12 + kMsg35)) << r.out;
    EXPECT_EQ(r.unread, "") << "exactly one question was asked";
    EXPECT_EQ(drive.Revision(), "1.22");
    EXPECT_FALSE(drive.InKernelMode());
    EXPECT_EQ(drive.FlashedNormal(), image);
    // Every request went to the drive's node, each on an open of its own.
    for (const auto& q : os.requests) ASSERT_EQ(q.node, "/dev/sr0");
    // Ten requests would mean nine opens: the INQUIRY and the information read of discovery share
    // one, and each later request opens the node again.
    EXPECT_EQ(os.opens.size(), os.requests.size() - 1) << "discovery's two probes share one open";
    EXPECT_GE(clock.NowMs(), 45000u) << "the re-flash and the pauses passed on the virtual clock";
}

struct DeclineCase {
    const char* name;
    const char* typed;
    const char* reasked;  // prompts after the question
};

class LinuxDecline : public LinuxRun, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(LinuxDecline, NoAnswerOrNoWritesNothing) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    Result r = RunFwtool(GetParam().typed);
    // Declining is not an error: the exit code is 0 just as after an update, so the drive's state
    // has to be checked separately.
    EXPECT_EQ(r.rc, 0) << "the run went over its one target";
    EXPECT_TRUE(EndsWith(r.out, kAsk82 + GetParam().reasked)) << r.out;
    EXPECT_EQ(WriteBuffers(), 0u) << "no write command before consent";
    EXPECT_EQ(drive.BytesWritten(), 0u);
    EXPECT_EQ(drive.Revision(), "1.10");
    EXPECT_EQ(r.unread, "");
}

// The first prompt is already part of the question text, so three useless lines leave two more
// prompts to expect. In each case the input is used up and counts as no consent.
INSTANTIATE_TEST_SUITE_P(Linux, LinuxDecline,
                         ::testing::Values(DeclineCase{"No", "no\n", ""}, DeclineCase{"EndOfInput", "", ""},
                                           DeclineCase{"Nonsense", "ok\nsure\nplease\n", "\r\n[y/n] \r\n[y/n] "}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LinuxRun, YesPipedIntoTheProgramUpdatesEveryDriveUnasked) {
    emu::RewritableDrive& first = Drive("/dev/sr0");
    emu::RewritableDrive& second = Drive("/dev/sr1");
    std::string yes;
    for (int i = 0; i < 50; ++i) yes += "y\n";  // as `yes | fwtool` gives it
    Result r = RunFwtool(yes);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(Count(r.out, "\r\n2 target device(s) is found.\r\nDo you want to update all drives ? [y/n] "), 1u);
    // The yes to the question about all drives must also silence the one per drive; otherwise the
    // piped input would be answering questions no one sees.
    EXPECT_EQ(Count(r.out, "[y/n]"), 1u) << "no per-drive question after Yes to all";
    EXPECT_EQ(Count(r.out, kMsg12), 2u);
    EXPECT_TRUE(EndsWith(r.out, kMsg35));
    EXPECT_EQ(first.Revision(), "1.22");
    EXPECT_EQ(second.Revision(), "1.22");
    // One answer takes two bytes, "y" and its line feed, so 98 of the 100 bytes remain.
    EXPECT_EQ(r.unread.size(), yes.size() - 2);
}

TEST_F(LinuxRun, RefusedNodesAloneEndWithRightsAndNoTarget) {
    Refused("/dev/sr0", EACCES);
    Refused("/dev/sr1", EPERM);
    Result r = RunFwtool("yes\n");
    EXPECT_EQ(r.rc, 1);
    // An exact match: the notice about rights comes first and then the one that no drive was
    // found, with no question between or after them.
    EXPECT_EQ(r.out, kBanner + kMsg87 + kMsg28);
    EXPECT_TRUE(os.requests.empty());
    EXPECT_EQ(r.unread, "yes\n") << "nothing is asked";
}

TEST_F(LinuxRun, RefusedNodeBesideAReachableDriveIsStillReported) {
    Refused("/dev/sr0", EACCES);
    emu::RewritableDrive& drive = Drive("/dev/sr1");
    Result r = RunFwtool("y\n");
    EXPECT_EQ(r.rc, 0);
    // The notice precedes message 34 because discovery prints it at its end, before any drive is
    // dealt with. One refused node must not keep the other drive from its update.
    EXPECT_EQ(r.out.rfind(kBanner + kMsg87 + kMsg34, 0), 0u) << r.out;
    EXPECT_EQ(Count(r.out, kMsg87), 1u);
    EXPECT_EQ(drive.Revision(), "1.22");
}

TEST_F(LinuxRun, JapaneseLocaleOnAUtf8Terminal) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    Env env{{{"LANG", "ja_JP.UTF-8"}}};
    Result r = RunFwtool("y\n", env);
    EXPECT_EQ(r.rc, 0);
    // Raw code page 932 text fails this check: the katakana bytes C4h DEh, for example, form no
    // valid UTF-8 sequence.
    EXPECT_TRUE(ValidUtf8(r.out)) << "no code page 932 byte reaches the terminal";
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_NE(r.out.find("\r\n1台目のﾄﾞﾗｲﾌﾞのｱｯﾌﾟﾃﾞｰﾄを開始します。"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\nKALMORE DVD-RW  KRW-340S 1.10  (2007/12/01)のﾄﾞﾗｲﾌﾞを\r\n"
                         "KALMORE DVD-RW  KRW-340S 1.22  (2008/07/25)にｱｯﾌﾟﾃﾞｰﾄしますか？ [y/n] "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(EndsWith(r.out, "\r\nｱｯﾌﾟﾃﾞｰﾄが完了しました。")) << r.out;
    // An English text here would mean that a message ignored the chosen language.
    EXPECT_EQ(r.out.find("Update operation"), std::string::npos);
    EXPECT_EQ(drive.Revision(), "1.22");
}

TEST_F(LinuxRun, DriveThatStopsAnsweringMidTransferIsAFailedUpdate) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    // The host adapter loses the drive at the tenth download block.
    int blocks = 0;
    // A copy of the real responder, taken before the node's own is replaced and captured by value;
    // the new one passes on to it what it does not intercept.
    sgtest::Responder wired = os.nodes[0].answer;
    os.nodes[0].answer = [&, wired](const sgtest::SgRequest& q, uint8_t* data) {
        // The counter comes last in the condition, so it moves for download blocks alone. Blocks
        // one to nine reach the drive; the tenth and any later one are lost, while other commands
        // still get their answers.
        if (q.cdb[0] == 0x3B && q.cdb[1] == 0x07 && ++blocks >= 10) {
            sgtest::SgReply lost;
            lost.hostStatus = sgtest::kDidNoConnect;
            return lost;
        }
        return wired(q, data);
    };
    Result r = RunFwtool("y\n");
    EXPECT_EQ(r.out.find(kMsg12), std::string::npos) << "a broken transfer is never reported as a success";
    EXPECT_NE(r.out.find("\r\nFailed to update the normal part."), std::string::npos) << r.out;
    EXPECT_NE(drive.Revision(), "1.22");
}

}  // namespace
