// SPDX-License-Identifier: MIT
// The Linux fwtool as an operator runs it: options, exit codes, --yes and bounded answers, --device and
// --image-dir, the busy drive, --list, held signals. The drives are emulated KRW-340S drives behind the
// faked SG_IO ioctl; time is virtual.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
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
#include "sim/rehearsal.h"
#include "support/fake_sg_os.h"
#include "support/sg_drives.h"
#include "support/temp_folder.h"
#include "support/texts.h"
#include "tool/options.h"
#include "tool/tool.h"
#include "tool/tool_support.h"

namespace {

using namespace test::text;

using sgtest::FakeSgOs;
using sgtest::Terminal;
using namespace tooltest;

// Standard error's announcement for a default emulated drive on /dev/sr0.
// BareRunPrintsWhatTheProgramAlwaysPrinted compares it as part of an exact match, so the product
// and the revision 1.10 must stay those of a default RwDriveConfig.
const std::string kAnnounce = "device No.1 is /dev/sr0 (KALMORE DVD-RW KRW-340S 1.10)\n";
// The retry question as it stands in the tool's standard output, already with bare line feeds. It
// is compared with r.out directly, unlike the catalogue's texts, which go through Lf first.
const std::string kAsk47 = "\nFailed to move to the normal mode.\nDo you retry to update ? [y/n] ";

// Counts the places where what begins in text. The search goes on one character past the last
// match's start, so overlapping matches count too: "aa" is in "aaa" twice.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Carries every request to the drive, but from the switch back to normal mode on the drive no longer
// answers: what state it is left in is not known.
sgtest::Responder SilentAfterTheSwitchBack(emu::Device& drive) {
    // The drive is held by reference through the inner responder, so it must outlive the returned
    // one.
    sgtest::Responder inner = sgtest::Emulated(drive);
    // The flag sits behind a shared_ptr because the lambda's call operator is const and a
    // responder may be copied: a copy then shares the one state instead of starting again with a
    // drive that answers.
    auto gone = std::make_shared<bool>(false);
    return [inner, gone](const sgtest::SgRequest& r, uint8_t* data) {
        if (*gone) {
            sgtest::SgReply lost;
            lost.hostStatus = sgtest::kDidNoConnect;
            return lost;
        }
        // The flag is set before the request is passed on, so the switch back itself still reaches
        // the drive and gets its real answer; the loss begins with the next request. The size test
        // comes first because cdb[1] is read.
        if (r.cdb.size() > 1 && r.cdb[0] == 0x3B && r.cdb[1] == 5) *gone = true;
        return inner(r, data);
    };
}

// The tool's seams as the tests set them: the process may send the firmware commands whoever runs the
// tests (the drives are emulated), and nothing goes to the machine's system log.
tool::ToolIo TestIo() {
    // Fields not set here keep their defaults. A test that needs real locks, a captured log, a
    // rehearsal or a seconds counter sets those on its own copy.
    tool::ToolIo io;
    io.rawio = [] { return true; };
    io.log = [](int, const std::string&) {};
    return io;
}

// Fixture for whole runs of the tool. The base class supplies the faked os, the virtual clock, the
// folder dir and the emulated drives; a test adds drives, adjusts io if it must, calls Run and
// then looks at the result, the recorded requests and the drives. A second Run in one test works
// on the same os and drives, so what the first one changed is still there.
class ToolTest : public test::SgDrivesTest {
public:
    ToolTest() : SgDrivesTest("fwtool-tool") {}
    // The seams used by Run, which works on a copy: a test changes io before the run, and what Run
    // fills in for itself does not stay behind.
    tool::ToolIo io = TestIo();

    // The image is in place before the test body starts, under the name A0814001.122. Tests about
    // a missing, moved or odd image must therefore remove or rename this one first.
    void SetUp() override {
        WriteImage(dir);
    }

    using Result = ToolResult;
    // Binds the host to the fixture's clock. A test that runs a drive on a clock of its own must
    // replace both nowMs and sleepMs afterwards, or that drive's time would not pass while the
    // tool sleeps.
    lnx::LinuxHostIo HostIo(Terminal& t) { return tooltest::ClockHostIo(t.out, t.in, clock); }
    // Runs the tool once with typed as its whole input, and checks after the run that it closed
    // what it opened. Standard error is set to be no terminal, which keeps the seconds counter out
    // of r.err. inTerminal says whether the answers count as typed by a person: 1 by default, 0
    // for a pipe.
    Result Run(std::vector<std::string> args, const std::string& typed, int inTerminal = 1) {
        Terminal t(typed);
        tool::ToolIo tio = io;
        tio.errIsTerminal = 0;
        tio.inIsTerminal = inTerminal;
        // A lock function the test has set is kept. Otherwise locking is made to succeed without
        // touching anything, since the descriptors come from the faked os.
        if (!tio.lock) tio.lock = [](int) { return 0; };
        if (!tio.unlock) tio.unlock = [](int) {};
        Result r = RunTool(std::move(args), os, t, HostIo(t), tio);
        // Checked on each run, failed and refused ones included, so a path that returns early
        // without closing its node shows up in whichever test takes it.
        EXPECT_EQ(os.OpenCount(), 0) << "no node is left open";
        EXPECT_EQ(os.badCloses, 0);
        return r;
    }
    // Counts the recorded requests with this opcode and, unless mode is negative, this second
    // byte: Sent(0x3B, 5) counts the switches back to normal mode. Requests that a test's
    // responder answers without the drive count as well. The record runs over all of the test's
    // runs so far, not just the last.
    size_t Sent(uint8_t op, int mode = -1) const {
        size_t n = 0;
        for (const sgtest::SgRequest& q : os.requests)
            n += q.cdb[0] == op && (mode < 0 || (q.cdb.size() > 1 && q.cdb[1] == mode));
        return n;
    }
    // Judges the requests by the tool's own rule for read commands. With no requests at all the
    // answer is true, so a test should also show that something was sent or printed.
    bool OnlyReads() const {
        for (const sgtest::SgRequest& q : os.requests)
            if (!tool::ToolSgOs::ReadCommand(q.cdb.data())) return false;
        return true;
    }
};

// ---- options ----

struct OptionCase {
    // The arguments without the program's name, which Parse puts in front.
    std::vector<std::string> args;
    tool::LinuxOptions::Action action;
    bool yes;
    std::vector<std::string> devices;
    std::string imageDir;
};

// Covers the long and short names, both ways of giving a value ("--device X" and "--device=X"),
// repeated devices kept in the order given, and --help winning over an action beside it.
TEST(LinuxOptionsTest, EveryOptionIsUnderstood) {
    using A = tool::LinuxOptions::Action;
    const OptionCase cases[] = {
        {{}, A::kRun, false, {}, ""},
        {{"--list"}, A::kList, false, {}, ""},
        {{"-l"}, A::kList, false, {}, ""},
        {{"--rehearse"}, A::kRehearse, false, {}, ""},
        {{"-r", "-y"}, A::kRehearse, true, {}, ""},
        {{"--yes"}, A::kRun, true, {}, ""},
        {{"--device", "/dev/sr1", "-d", "/dev/sg3"}, A::kRun, false, {"/dev/sr1", "/dev/sg3"}, ""},
        {{"--device=/dev/sr2"}, A::kRun, false, {"/dev/sr2"}, ""},
        {{"--image-dir", "/tmp/fw"}, A::kRun, false, {}, "/tmp/fw"},
        {{"-i", "fw", "--yes", "--device", "/dev/sr0"}, A::kRun, true, {"/dev/sr0"}, "fw"},
        {{"--help"}, A::kHelp, false, {}, ""},
        {{"-h", "--list"}, A::kHelp, false, {}, ""},
        {{"--version"}, A::kVersion, false, {}, ""},
        {{"-V"}, A::kVersion, false, {}, ""},
    };
    // The parser's own error text goes into the first message, so a form that is wrongly rejected
    // shows its reason and not just a different action.
    for (const OptionCase& c : cases) {
        tool::LinuxOptions o = Parse(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(o.action, c.action) << what << ": " << o.error;
        EXPECT_EQ(o.yes, c.yes) << what;
        EXPECT_EQ(o.devices, c.devices) << what;
        EXPECT_EQ(o.imageDir, c.imageDir) << what;
    }
}

// The reasons are matched as parts of the message. Two near cases differ: "--device" at the end
// has no value at all, while "--device=" has an empty one and gets its own text. A stray argument
// is an error even after --help.
TEST(LinuxOptionsTest, UsageErrorsSayWhy) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--dry-run"}, "unknown option '--dry-run'"},
        {{"-x"}, "unknown option '-x'"},
        {{"A0814001.122"}, "unexpected argument 'A0814001.122'"},
        {{"--yes", "/home/me/Downloads/A0814001.122"}, "unexpected argument '/home/me/Downloads/A0814001.122'"},
        {{"--device"}, "needs a value"},
        {{"-i"}, "needs a value"},
        {{"--device="}, "--device needs a device node"},
        {{"--list", "--rehearse"}, "cannot be given together"},
        {{"--help", "stray"}, "unexpected argument 'stray'"},
    };
    // args[0] is used as the label, so a case added here needs at least one argument.
    for (const auto& [args, why] : cases) {
        tool::LinuxOptions o = Parse(args);
        EXPECT_EQ(o.action, tool::LinuxOptions::Action::kUsageError) << args[0];
        EXPECT_NE(o.error.find(why), std::string::npos) << args[0] << ": " << o.error;
    }
}

// A drive is present and an answer is waiting, so a run that went on past the help or the version
// would have something to open and to update. The opens are checked once, after all four runs.
TEST_F(ToolTest, HelpAndVersionPrintAndTouchNoDevice) {
    Drive("/dev/sr0");
    for (const char* opt : {"--help", "-h"}) {
        Result r = Run({opt}, "y\n");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, tool::LinuxUsage());
        EXPECT_EQ(r.err, "");
    }
    for (const char* opt : {"--version", "-V"}) {
        Result r = Run({opt}, "y\n");
        EXPECT_EQ(r.rc, 0);
        // Just the first line is compared in full; of the text after it, the test asks for no more
        // than a licence line.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "fwtool 2.57C (Linux SG_IO build)\n");
        EXPECT_NE(r.out.find("\nLicense MIT: "), std::string::npos) << r.out;
    }
    EXPECT_TRUE(os.opens.empty());
    // Every option the program knows is in the help.
    for (const char* name : {"--list", "--rehearse", "--device", "--image-dir", "--yes", "--help", "--version"})
        EXPECT_NE(std::string(tool::LinuxUsage()).find(name), std::string::npos) << name;
}

TEST_F(ToolTest, UsageErrorsExit2OnStandardErrorAndTouchNoDevice) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    // The first element spells out its type because the list's element type is deduced from it;
    // the plain braced ones then convert to that type.
    for (std::vector<std::string> args : {std::vector<std::string>{"--dry-run"}, {"A0814001.122"}, {"--device"}}) {
        Result r = Run(args, "y\ny\n");
        EXPECT_EQ(r.rc, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        // rfind with position 0 can match at the start alone, so this asks that the message begins
        // with the program's name.
        EXPECT_EQ(r.err.rfind("fwtool: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'fwtool --help'"), std::string::npos);
        EXPECT_EQ(r.unread, "y\ny\n") << "nothing is asked";
    }
    // Looked at after the loop, so it covers all three runs: bad options are turned down before
    // any node is opened.
    EXPECT_TRUE(os.opens.empty());
    EXPECT_EQ(drive.Revision(), "1.10");
}

// ---- the bare run and the exit codes ----

TEST_F(ToolTest, BareRunPrintsWhatTheProgramAlwaysPrinted) {
    // The same drive and answer, once through the shared run as the Linux build always called it, once
    // through the tool: standard output is the same, byte for byte.
    std::string before;
    {
        // This run has its own clock, drive and os, so that the fixture's drive is still at 1.10
        // for the run through the tool below.
        emu::VirtualClock c2;
        emu::RewritableDrive twin(c2, {});
        FakeSgOs os2;
        os2.nodes.push_back({"/dev/sr0", 0, false, sgtest::Emulated(twin)});
        Terminal t("y\n");
        lnx::LinuxHostIo h = HostIo(t);
        // HostIo has bound the host to the fixture's clock; the twin lives on c2, so both
        // functions are replaced.
        h.nowMs = [&c2] { return c2.NowMs(); };
        h.sleepMs = [&c2](uint32_t ms) { c2.Advance(ms); };
        // FwMain works on global state. It is reset here so that nothing from an earlier run in
        // this process can colour the reference text.
        ResetAllState();
        gVariant = Variant::kWin32;
        lnx::SgDeviceLayer layer(os2);
        lnx::LinuxHost host(h);
        SetDeviceLayer(&layer);
        SetHost(&host);
        char arg0[] = "fwtool";
        char* argv[] = {arg0, nullptr};
        EXPECT_EQ(FwMain(1, argv), 0);
        // The layer and the host are locals of this block. The global pointers to them are cleared
        // before they go out of scope, or they would dangle into the next run.
        SetDeviceLayer(nullptr);
        SetHost(nullptr);
        before = t.Output();
    }
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    Result r = Run({}, "y\n");
    ASSERT_NE(before.find("\r\n"), std::string::npos) << "the program's own line ends";
    EXPECT_EQ(r.out, Lf(before)) << "the same text with Linux's line ends";
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(drive.Revision(), "1.22");
    // An exact match, not a search: standard error carries the announcement, the end line and
    // nothing else.
    EXPECT_EQ(r.err, kAnnounce + "fwtool: /dev/sr0: updated (1.10 -> 1.22)\n");
}

// Drives LinuxHost directly, without the tool. The first text ends in the middle of a line, so
// FinishOutput adds a line feed when output is a terminal and leaves a file or a pipe exactly as
// written.
TEST_F(ToolTest, FinalNewlineOnlyOnATerminal) {
    for (int terminal : {0, 1}) {
        Terminal t("");
        lnx::LinuxHostIo h = HostIo(t);
        h.outIsTerminal = terminal;
        lnx::LinuxHost host(h);
        host.Write(kMsg35.data(), kMsg35.size());
        host.FinishOutput();
        EXPECT_EQ(t.Output(), terminal ? kMsg35 + "\n" : kMsg35);
    }
    Terminal t("");
    lnx::LinuxHostIo h = HostIo(t);
    h.outIsTerminal = 1;
    lnx::LinuxHost host(h);
    host.Write("done\n", 5);
    host.FinishOutput();
    EXPECT_EQ(t.Output(), "done\n") << "a text that ends its line gets no second line feed";
}

// One outcome of a run: how the drive or the image is prepared, what is typed, and the exit code
// and text expected.
struct ExitCase {
    const char* name;
    // Called in the test body, after SetUp has written the image, so it can take the image away
    // again as well as add drives.
    std::function<void(ToolTest&)> setUp;
    std::vector<std::string> args;
    const char* typed;
    int rc;
    // Looked for anywhere in standard error. An empty string is found in any text, so a case that
    // gives one checks the exit code alone.
    const char* endLine;  // on standard error
};

// Joins the fixture with the case as its parameter, so setUp can be handed the running test
// itself.
class ToolExit : public ToolTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ToolExit, EachOutcomeHasItsCodeAndItsLine) {
    GetParam().setUp(*this);
    Result r = Run(GetParam().args, GetParam().typed);
    EXPECT_EQ(r.rc, GetParam().rc) << r.err;
    EXPECT_NE(r.err.find(GetParam().endLine), std::string::npos) << r.err;
}

// A drive that already matches the image in both revision and date, the values --list shows for
// the image file (1.22, 08/07/25). There is nothing to update, so a run ends with 0 on empty
// input, where a drive at 1.10 would count as declined.
emu::RwDriveConfig Current() {
    emu::RwDriveConfig c;
    c.revision = "1.22";
    c.dateText = "08/07/25";
    return c;
}

// The table pins the exit codes: 0 for updated or already current, 1 for an error or a drive back
// on its old firmware, 3 for declined or refused with nothing written, 4 for a drive left in
// update mode or in a state not known. Code 2, for usage errors, has its own test. The names
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Linux, ToolExit,
    ::testing::Values(
        ExitCase{"Updated", [](ToolTest& f) { f.Drive("/dev/sr0"); }, {}, "y\n", 0,
                 "fwtool: /dev/sr0: updated (1.10 -> 1.22)\n"},
        ExitCase{"AlreadyCurrent", [](ToolTest& f) { f.Drive("/dev/sr0", Current()); }, {}, "", 0,
                 "fwtool: /dev/sr0: already current (1.22)\n"},
        ExitCase{"NoDrive", [](ToolTest&) {}, {}, "", 1, ""},
        ExitCase{"Declined", [](ToolTest& f) { f.Drive("/dev/sr0"); }, {}, "n\n", 3,
                 "fwtool: /dev/sr0: declined, nothing written\n"},
        ExitCase{"NoAnswer", [](ToolTest& f) { f.Drive("/dev/sr0"); }, {}, "", 3,
                 "fwtool: /dev/sr0: declined, nothing written\n"},
        ExitCase{"Refused",
                 [](ToolTest& f) {
                     // A hardware id the image is not meant for. The typed Yes is there to show
                     // that consent does not override the refusal.
                     emu::RwDriveConfig c;
                     c.hwId = "K340S-B7";
                     f.Drive("/dev/sr0", c);
                 },
                 {}, "y\n", 3, "fwtool: /dev/sr0: refused (hardware id does not match), nothing written\n"},
        ExitCase{"DiscLoaded",
                 [](ToolTest& f) {
                     // Only the disc differs from a default drive, so the refusal can come from
                     // nothing else.
                     emu::RwDriveConfig c;
                     c.disc = emu::RwDriveConfig::Disc::Loaded;
                     f.Drive("/dev/sr0", c);
                 },
                 {}, "y\n", 3, "fwtool: /dev/sr0: refused (a disc is in the drive), nothing written\n"},
        ExitCase{"ImageMissing",
                 [](ToolTest& f) { std::filesystem::remove(f.dir / "A0814001.122"), f.Drive("/dev/sr0"); },
                 {}, "y\n", 1, "fwtool: ./A0814001.122: No such file or directory\n"},
        // A FIFO named as the image: refused, and named, without waiting for a writer.
        ExitCase{"ImageIsAFifo",
                 [](ToolTest& f) {
                     // SetUp left a regular file under this name, and mkfifo fails on a name that
                     // exists. Opening a FIFO for reading normally blocks until a writer comes, so
                     // a tool that simply opened it would hang the test.
                     std::filesystem::remove(f.dir / "A0814001.122");
                     ASSERT_EQ(mkfifo((f.dir / "A0814001.122").c_str(), 0600), 0);
                     f.Drive("/dev/sr0");
                 },
                 {}, "y\n", 1, "fwtool: ./A0814001.122: not a regular file\n"},
        ExitCase{"LeftInUpdateMode",
                 [](ToolTest& f) {
                     // The "y" agrees to the update and the "n" turns down the retry. The drive is
                     // then still in kernel mode, which is the case for code 4 and the advice to
                     // run again.
                     f.Drive("/dev/sr0", {}, NeverComesBack);
                 },
                 {}, "y\nn\n", 4,
                 "fwtool: /dev/sr0: failed (it did not come back in normal mode); left in update mode: run fwtool "
                 "again to recover it\n"},
        // Back in normal mode at the old revision: the line says so, and offers no recovery.
        ExitCase{"NoBlockTaken",
                 [](ToolTest& f) {
                     // The same answers as the case above, but this drive comes back and can be
                     // asked for its revision. Known to run 1.10, it gets code 1 and not 4.
                     f.Drive("/dev/sr0", {}, TakesNoBlock);
                 },
                 {}, "y\nn\n", 1,
                 "fwtool: /dev/sr0: failed (it came back in normal mode without the new firmware); the drive runs "
                 "normal firmware 1.10\n"},
        ExitCase{"NoAnswerAfterTheSwitchBack",
                 [](ToolTest& f) {
                     // The drive stops answering after the switch, so the tool can claim neither
                     // success nor the old firmware. Code 4 here stands for a state not known.
                     f.Drive("/dev/sr0", {}, SilentAfterTheSwitchBack);
                 },
                 {}, "y\n", 4,
                 "fwtool: /dev/sr0: failed (INQUIRY failed); no answer since the switch back to normal mode: run "
                 "fwtool again to check it\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ToolTest, SystemErrorsNameTheNode) {
    // The negative errno is what opening the node gives. The node never opens, so it needs no
    // responder.
    os.nodes.push_back({"/dev/sr0", -EACCES, false, nullptr});
    Result r = Run({}, "");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: Permission denied (run as root)\n"), std::string::npos) << r.err;
    // No node of this name is in the faked os, which gives the second error, a missing file, while
    // /dev/sr0 still refuses to open.
    r = Run({"--device", "/dev/sr7"}, "");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("fwtool: /dev/sr7: No such file or directory\n"), std::string::npos) << r.err;
}

TEST_F(ToolTest, AKernelThatRefusesTheWriteCommandIsNamedOnce) {
    // Without CAP_SYS_RAWIO the kernel answers the first WRITE BUFFER with EPERM.
    drives.push_back(std::make_unique<emu::RewritableDrive>(clock, emu::RwDriveConfig{}));
    // The drive is owned by drives and lives as long as the fixture, since the responder keeps
    // only a reference to it.
    sgtest::Responder inner = sgtest::Emulated(*drives.back());
    os.nodes.push_back({"/dev/sr0", 0, false, [inner](const sgtest::SgRequest& q, uint8_t* data) {
                            if (q.cdb[0] == 0x3B) {
                                sgtest::SgReply refused;
                                // The ioctl call itself fails, unlike a SCSI error that comes back
                                // from the drive. The command never got there, so the tool can
                                // still say that the drive runs 1.10.
                                refused.ioctlResult = -EPERM;
                                return refused;
                            }
                            return inner(q, data);
                        }});
    std::vector<std::string> logged;
    io.log = [&logged](int, const std::string& line) { logged.push_back(line); };
    Result r = Run({"--yes"}, "");
    // No firmware command reached the drive: it is as it was, and leaves no line in the system log.
    EXPECT_TRUE(logged.empty()) << logged.front();
    // Counted, not just found: the error must be told once and not again for later steps of the
    // same failure.
    EXPECT_EQ(Count(r.err, "fwtool: /dev/sr0: Operation not permitted (run as root)\n"), 1u) << r.err;
    EXPECT_EQ(r.rc, 1) << "an error stopped the run";
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: failed (the switch into update mode failed); the drive runs normal "
                         "firmware 1.10\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(drives.back()->Revision(), "1.10");
}

// ---- --yes, pipes and bounded answers ----

TEST_F(ToolTest, YesAnswersTheConsentQuestionsWithoutReading) {
    // Two drives at 1.10, and an input full of No: had the tool read a single answer, the updates
    // would have been declined.
    emu::RewritableDrive& a = Drive("/dev/sr0");
    emu::RewritableDrive& b = Drive("/dev/sr1");
    Result r = Run({"--yes"}, "n\nn\nn\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(a.Revision(), "1.22");
    EXPECT_EQ(b.Revision(), "1.22");
    EXPECT_EQ(r.unread, "n\nn\nn\n") << "nothing was read";
    EXPECT_EQ(Count(r.out, "Do you want to update all drives ? [y/n] "), 1u) << "the question is still shown";
    EXPECT_NE(r.err.find("device No.2 is /dev/sr1 (KALMORE DVD-RW KRW-340S 1.10)\n"), std::string::npos);
}

// One way of answering a drive that never comes back, with the number of attempts it leads to.
struct RetryCase {
    const char* name;
    std::vector<std::string> args;
    const char* typed;
    int inTerminal;
    // Each attempt sends one switch back and asks the retry question once, so the same number is
    // checked against the requests and against the output. Three means the first attempt and two
    // retries.
    size_t attempts;  // switches back sent
};

class ToolRetry : public ToolTest, public ::testing::WithParamInterface<RetryCase> {};

// NeverComesBack answers the switch with GOOD but keeps it from the drive, so each attempt ends in
// the same failure and just the answers decide how many there are.
TEST_P(ToolRetry, ADriveThatDoesNotComeBackIsRetriedAtMostTwice) {
    drives.push_back(std::make_unique<emu::RewritableDrive>(clock, emu::RwDriveConfig{}));
    os.nodes.push_back({"/dev/sr0", 0, false, NeverComesBack(*drives.back())});
    Result r = Run(GetParam().args, GetParam().typed, GetParam().inTerminal);
    EXPECT_EQ(r.rc, 4) << r.err;
    EXPECT_EQ(Sent(0x3B, 5), GetParam().attempts);
    EXPECT_EQ(Count(r.out, kAsk47), GetParam().attempts);
    // Asked of the emulated drive itself: code 4 must agree with the state the drive is really in.
    EXPECT_TRUE(drives.back()->InKernelMode());
}

// An attempt takes two answers, one to the update question and one to the retry. The pipe holds
// ten times Yes, enough for five attempts, yet the run stops after three. At the terminal nine Yes
// and a No make five pairs, the last one "y" then "n", so all five attempts are made.
INSTANTIATE_TEST_SUITE_P(
    Linux, ToolRetry,
    ::testing::Values(RetryCase{"YesOption", {"--yes"}, "", 1, 3},
                      RetryCase{"YesOnAPipe", {}, "y\ny\ny\ny\ny\ny\ny\ny\ny\ny\n", 0, 3},
                      // Someone at the terminal may go on for as long as they answer Yes.
                      // (each attempt asks the update question again, then the retry question)
                      RetryCase{"TerminalDecides", {}, "y\ny\ny\ny\ny\ny\ny\ny\ny\nn\n", 1, 5}),
    [](const auto& p) { return std::string(p.param.name); });

// Three inputs that start like an answer or never end a line: 4096 zero bytes with no line feed,
// 301 times "y", and one "y" followed by 300 blanks. The last would be a Yes if the blanks were
// simply trimmed, so the length has to count against it. All three end like a declined run, with
// code 3.
TEST_F(ToolTest, EndlessOrOverlongInputIsNoConsent) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    std::string zeros(4096, '\0');
    std::string longY = "y" + std::string(300, 'y') + "\n";
    std::string spaced = "y" + std::string(300, ' ') + "\n";
    for (const std::string& typed : {zeros, longY, spaced}) {
        Result r = Run({}, typed, 0);
        EXPECT_EQ(r.rc, 3);
        // The record grows over the three runs, so this stays zero just as long as none of them
        // has sent a WRITE BUFFER.
        EXPECT_EQ(Sent(0x3B), 0u);
    }
    EXPECT_EQ(drive.BytesWritten(), 0u);
    // A short line with blanks around it is still an answer.
    Result r = Run({}, "  YES \t\n", 0);
    // Case and surrounding blanks do not matter, as long as the line is short.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(drive.Revision(), "1.22");
}

// ---- --device and --image-dir ----

TEST_F(ToolTest, DeviceRestrictsTheRunToThatDrive) {
    // Both drives need the update, so the untouched revision of the first is the work of --device
    // and not of the drive being current.
    emu::RewritableDrive& a = Drive("/dev/sr0");
    emu::RewritableDrive& b = Drive("/dev/sr1");
    Result r = Run({"--device", "/dev/sr1"}, "y\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(a.Revision(), "1.10");
    EXPECT_EQ(b.Revision(), "1.22");
    // The other node is not even opened, which matters if another program is using that drive.
    for (const auto& [path, flags] : os.opens) EXPECT_EQ(path, "/dev/sr1");
    EXPECT_NE(r.err.find("device No.1 is /dev/sr1"), std::string::npos);
    // Given twice, and both: each drive once, in the order given.
    os.opens.clear();
    // Three options name two drives: /dev/sr1 is No.1 by being named first, its repeat is dropped,
    // and /dev/sr0 becomes No.2. The run above has already brought /dev/sr1 to 1.22, so /dev/sr0
    // is the one left to update.
    r = Run({"-d", "/dev/sr1", "-d", "/dev/sr0", "-d", "/dev/sr1", "--yes"}, "");
    EXPECT_NE(r.err.find("device No.1 is /dev/sr1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("device No.2 is /dev/sr0"), std::string::npos);
    EXPECT_EQ(a.Revision(), "1.22");
}

TEST_F(ToolTest, ImageDirIsWhereTheImageIsRead) {
    // The image is moved, not copied: with none left in the working folder, a successful update
    // proves that it was read from fw.
    std::filesystem::create_directory(dir / "fw");
    std::filesystem::rename(dir / "A0814001.122", dir / "fw" / "A0814001.122");
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    Result r = Run({"--image-dir", (dir / "fw").string()}, "y\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(drive.Revision(), "1.22");
    // Other relative paths in the same process depend on the working directory, so the run must
    // restore it.
    EXPECT_EQ(std::filesystem::current_path(), dir) << "the caller's directory is given back";
    // A folder that does not exist is an error with code 1, and the message names the folder.
    r = Run({"--image-dir", (dir / "nowhere").string()}, "y\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("nowhere: No such file or directory"), std::string::npos) << r.err;
}

// ---- one drive, one flasher ----

TEST_F(ToolTest, TheDriveIsHeldExclusivelyForItsUpdate) {
    Drive("/dev/sr0");
    Result r = Run({}, "y\n");
    EXPECT_EQ(r.rc, 0);
    // The flags test gives 0 or 1, so the sum is the number of opens that asked for O_EXCL. More
    // than one would mean that the drive was let go and taken again during the update, leaving a
    // gap for another program.
    size_t exclusive = 0;
    for (const auto& [path, flags] : os.opens) exclusive += (flags & O_EXCL) != 0;
    EXPECT_EQ(exclusive, 1u) << "one exclusive open for the whole update";
    // Every command after the announcement went over that one descriptor.
    std::set<int> fds;
    // A set keeps each descriptor number once, so its size tells over how many the commands went,
    // however many commands there were.
    for (const sgtest::SgRequest& q : os.requests) fds.insert(q.fd);
    EXPECT_LE(fds.size(), 3u) << "discovery's open, the identification's, the held one";
}

TEST_F(ToolTest, AMountedDiscOrAnotherHolderLeavesTheDriveAlone) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    // Makes the exclusive open fail while ordinary opens still work, as with a mounted disc. The
    // drive is thus found, identified and announced, and the run is turned away when it wants to
    // hold it.
    os.nodes.back().exclusiveOpenResult = -EBUSY;
    Result r = Run({"--yes"}, "");
    EXPECT_EQ(r.rc, 3);
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: busy (Device or resource busy: a disc on it is mounted, or another "
                         "program holds it); left alone\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Sent(0x3B), 0u);
    EXPECT_EQ(drive.Revision(), "1.10");
    // Left alone before its updater runs: the program prints nothing of it past its announcement.
    EXPECT_EQ(r.out, Lf(kBanner + kMsg34)) << "no refused request is reported as the drive's own failure";
    // The second of two messages: the first is given when the drive cannot be held, this one is
    // the drive's end line and adds that nothing was written.
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: refused (busy: Device or resource busy: a disc on it is mounted, or "
                         "another program holds it), nothing written\n"),
              std::string::npos)
        << r.err;
}

TEST_F(ToolTest, ABusyDriveIsRefusedAndTheOthersGoOn) {
    // The order matters: nodes.back() is the node added last, so the busy result has to be set
    // before the second drive is added.
    emu::RewritableDrive& busy = Drive("/dev/sr0");
    os.nodes.back().exclusiveOpenResult = -EBUSY;
    emu::RewritableDrive& other = Drive("/dev/sr1");
    Result r = Run({"--yes"}, "");
    // One refused drive makes the whole run end with 3, even though the other one was updated.
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_EQ(busy.Revision(), "1.10");
    EXPECT_EQ(other.Revision(), "1.22");
    EXPECT_EQ(r.out.find(kMsg9), std::string::npos) << r.out;
    // Joined to the first announcement in the search below, so any text printed for the busy drive
    // in between would break the match.
    const std::string second = "\nStart updating the device No.2.";
    EXPECT_NE(r.out.find(Lf(kMsg34) + second), std::string::npos) << "nothing between the two announcements";
    // The busy drive may be identified but no more; the requests to the other drive, which is
    // really written, are left out by their node name.
    for (const sgtest::SgRequest& q : os.requests) {
        if (q.node == "/dev/sr0") {
            EXPECT_TRUE(tool::ToolSgOs::ReadCommand(q.cdb.data())) << q.CdbHex();
        }
    }
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: refused (busy: Device or resource busy"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("fwtool: /dev/sr1: updated (1.10 -> 1.22)\n"), std::string::npos) << r.err;
}

TEST_F(ToolTest, ASecondFwtoolIsToldTheDriveIsBusy) {
    // The lock is a real flock on a file standing for the node; another process holds it.
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    // The faked descriptors cannot carry a real lock, so this file stands in for the node: both
    // the child and the tool's lock function open and lock it.
    std::filesystem::path lockFile = dir / "sr0.lock";
    std::ofstream(lockFile).put('x');
    // Two pipes put the processes in step: through ready the child reports that it has the lock,
    // through done the parent tells it to let go.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the lock on a descriptor of its own, reports "k" or "f", and then sleeps
        // in read until the parent writes. It leaves through _exit, so that it does not run on
        // into the test framework; its end closes the file and with it frees the lock.
        int fd = open(lockFile.c_str(), O_RDONLY);
        char c = flock(fd, LOCK_EX) == 0 ? 'k' : 'f';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        if (read(done[0], &c, 1) < 0) _exit(1);
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has reported. Without this wait the run could reach the lock first
    // and update the drive.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'k');
    std::map<int, int> held;
    // Maps the tool's faked descriptor to a freshly opened lock file. LOCK_NB makes a held lock an
    // error at once instead of a wait; the result is 0 or a negative errno, as the tool expects.
    // errno is saved before close, which may change it.
    io.lock = [&](int fd) {
        int lf = open(lockFile.c_str(), O_RDONLY);
        if (flock(lf, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(lf);
            return -e;
        }
        held[fd] = lf;
        return 0;
    };
    io.unlock = [&](int fd) {
        // Closing the one descriptor of this open file releases its flock, so no separate unlock
        // is needed.
        close(held[fd]);
        held.erase(fd);
    };
    Result r = Run({"--yes"}, "");
    EXPECT_EQ(r.rc, 3);
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: busy (another fwtool is updating it); left alone\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: refused (busy: another fwtool is updating it)\n"), std::string::npos);
    EXPECT_EQ(r.out, Lf(kBanner + kMsg28));
    // The lock is asked for before the first command, so a drive that another fwtool is flashing
    // is not disturbed even by an INQUIRY.
    EXPECT_TRUE(os.requests.empty()) << "not even identified";
    if (write(done[1], "x", 1) != 1) ADD_FAILURE();
    // Waits for the child's end, not just for its wake-up: the lock is certain to be free only
    // when the process is gone.
    int status = 0;
    waitpid(child, &status, 0);
    // The holder gone, the same run updates the drive.
    r = Run({"--yes"}, "");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(drive.Revision(), "1.22");
    EXPECT_TRUE(held.empty()) << "every lock is given back";
}

// ---- --list ----

TEST_F(ToolTest, ListIdentifiesAndSendsOnlyReads) {
    // Four drives for four verdicts: one to update, one already current, one with the wrong
    // hardware id and one of another model.
    Drive("/dev/sr0");
    Drive("/dev/sr1", Current());
    emu::RwDriveConfig other;
    other.hwId = "K340S-B7";
    Drive("/dev/sr2", other);
    emu::RwDriveConfig rom;
    // Padded with a blank to 16 characters, the width of the product field in INQUIRY data. The
    // listing is expected to show it without the padding.
    rom.product = "DVD-ROM KRM-610 ";
    Drive("/dev/sr3", rom);
    Result r = Run({"--list"}, "y\ny\ny\n");
    // The code is the one a real run would earn: the drive with the wrong hardware id would be
    // refused, which gives 3.
    EXPECT_EQ(r.rc, 3) << "a drive would be refused: " << r.err;
    EXPECT_TRUE(OnlyReads()) << "only identification and read commands";
    // Shows that the listing did look at the drives, since OnlyReads would also be true if nothing
    // had been sent.
    EXPECT_GT(Sent(0x00), 0u) << "TEST UNIT READY";
    EXPECT_GT(Sent(0xA4), 0u) << "REPORT KEY";
    EXPECT_EQ(r.unread, "y\ny\ny\n") << "nothing is asked";
    // Each text is looked for on its own, so neither the order of the drives nor other lines
    // between them are checked.
    for (const char* line : {"/dev/sr0: KALMORE DVD-RW KRW-340S 1.10 (07/12/01)\n",
                             "  image: ./A0814001.122 (1.22, 08/07/25)\n", "  disc: none\n",
                             "  update: would update 1.10 -> 1.22\n", "  update: already current\n",
                             "  update: refused: hardware id does not match\n",
                             "/dev/sr3: KALMORE DVD-ROM KRM-610 1.10\n  definition: does not apply"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    for (const auto& d : drives) EXPECT_EQ(d->BytesWritten(), 0u);
}

TEST_F(ToolTest, ListWithoutADriveExits1) {
    // Finding no drive is an error here as in a bare run, with code 1, and the message is all that
    // standard error holds.
    Result r = Run({"--list"}, "");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "fwtool: no drive found\n");
}

TEST_F(ToolTest, ElapsedSecondsAreCountedDuringTheReflashOnATerminal) {
    // A second passes whenever the counter asks for one; the drive's re-flash lasts until the counter has
    // counted four (when wait is set).
    std::atomic<unsigned> seconds{0};
    // Read by the responder through a reference, at the moment of each request.
    bool wait = true;
    drives.push_back(std::make_unique<emu::RewritableDrive>(clock, emu::RwDriveConfig{}));
    sgtest::Responder inner = sgtest::Emulated(*drives.back());
    // Holds back the answer to the switch back until four seconds are counted. The thread that
    // waits here cannot count them itself, so io.second has to be called from another one; that is
    // why seconds is atomic and why the loop yields.
    os.nodes.push_back({"/dev/sr0", 0, false, [inner, &seconds, &wait](const sgtest::SgRequest& q, uint8_t* data) {
                            if (wait && q.cdb[0] == 0x3B && q.cdb[1] == 5)
                                while (seconds.load() < 4) sched_yield();
                            return inner(q, data);
                        }});
    io.second = [&seconds] { ++seconds; };
    // Goes to RunTool directly, because Run sets errIsTerminal to 0 and the counter depends on it.
    // The lock stubs that Run would supply are therefore repeated.
    auto run = [&](int terminal) {
        Terminal t("");
        tool::ToolIo tio = io;
        tio.errIsTerminal = terminal;
        tio.inIsTerminal = 0;
        tio.lock = [](int) { return 0; };
        tio.unlock = [](int) {};
        Result r = RunTool({"--yes"}, os, t, HostIo(t), tio);
        EXPECT_EQ(r.rc, 0);
        return r.err;
    };
    std::string text = run(1);
    // The first count starts a line and later ones return to its beginning with a carriage return
    // to overwrite it. The fourth is not asked for, because the drive is free to answer as soon as
    // four seconds are counted.
    EXPECT_NE(text.find("\nfwtool: /dev/sr0: waiting on the drive (re-flashing): 1 s"), std::string::npos) << text;
    EXPECT_NE(text.find("\rfwtool: /dev/sr0: waiting on the drive (re-flashing): 3 s"), std::string::npos);
    EXPECT_NE(text.find(" s\nfwtool: /dev/sr0: updated (1.10 -> 1.22)\n"), std::string::npos)
        << "the counter's line is ended before the next line";
    // Standard error not a terminal: no counter at all (it would have asked for a second at once).
    drives.push_back(std::make_unique<emu::RewritableDrive>(clock, emu::RwDriveConfig{}));
    // The first drive is at 1.22 by now and would need no update, so the node gets a fresh one,
    // with a responder that does not wait. With no counter running, waiting for four seconds would
    // never end.
    os.nodes[0].answer = sgtest::Emulated(*drives.back());
    wait = false;
    seconds = 0;
    text = run(0);
    EXPECT_EQ(seconds.load(), 0u);
    EXPECT_EQ(text.find("waiting on the drive"), std::string::npos) << text;
    EXPECT_EQ(drives.back()->Revision(), "1.22");
}

// ---- --rehearse ----

TEST_F(ToolTest, RehearsalRunsTheUpdateOnATwinAndOnlyReadsTheDrive) {
    // One configuration builds both this drive and the one updated for real below, which is what
    // lets their texts be compared byte for byte.
    emu::RwDriveConfig cfg;
    cfg.hwId = "K340S-A1";
    emu::RewritableDrive& drive = Drive("/dev/sr1", cfg);
    // The rehearsal comes in through this seam; TestIo leaves it unset, and the tests that need it
    // set it themselves.
    io.rehearse = sim::RehearseOnTwin;
    Result r = Run({"--rehearse"}, "");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(OnlyReads()) << "nothing but the identification reads reached the drive";
    EXPECT_EQ(drive.BytesWritten(), 0u);
    EXPECT_EQ(drive.Revision(), "1.10");
    // What the real update prints, from the real run of the tool under --yes on an identical drive.
    std::string real;
    {
        // The real update runs on a separate os, clock and drive, so that the fixture's drive and
        // its record of requests still show the rehearsal alone.
        FakeSgOs os2;
        emu::VirtualClock c2;
        emu::RewritableDrive other(c2, cfg);
        os2.nodes.push_back({"/dev/sr1", 0, false, sgtest::Emulated(other)});
        Terminal t("");
        lnx::LinuxHostIo h = HostIo(t);
        h.nowMs = [&c2] { return c2.NowMs(); };
        h.sleepMs = [&c2](uint32_t ms) { c2.Advance(ms); };
        // Taken fresh from TestIo, so this run does not carry the rehearsal seam set on io.
        tool::ToolIo tio = TestIo();
        tio.err = fopen("/dev/null", "w");
        tio.errIsTerminal = tio.inIsTerminal = 0;
        tio.lock = [](int) { return 0; };
        tio.unlock = [](int) {};
        EXPECT_EQ(tool::RunLinuxTool(Parse({"--yes"}), os2, h, tio), 0);
        fclose(tio.err);
        real = t.Output();
        EXPECT_EQ(other.Revision(), "1.22");
    }
    const std::string header = "\n--- rehearsal of /dev/sr1: what the update prints ---\n";
    size_t at = r.out.find(header);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Everything after the header: first the text of the update, then the rehearsal's own summary.
    std::string rehearsed = r.out.substr(at + header.size());
    // Compares just as many characters as the real run printed, because the summary follows. The
    // two must agree from the first character on.
    EXPECT_EQ(rehearsed.compare(0, real.size(), real), 0) << rehearsed << "\n=====\n" << real;
    // 66 is the 64 firmware blocks of the next line plus two mode switches, one into update mode
    // and one back to normal mode.
    EXPECT_NE(rehearsed.find("  WRITE BUFFER     66\n"), std::string::npos) << rehearsed;
    EXPECT_NE(rehearsed.find("  (64 firmware blocks)\n"), std::string::npos);
    EXPECT_NE(rehearsed.find("  twin: fwtool: /dev/sr1: updated (1.10 -> 1.22)\n"), std::string::npos);
    EXPECT_NE(rehearsed.find("/dev/sr1 would be left running normal firmware 1.22 (exit code 0)\n"),
              std::string::npos);
}

TEST_F(ToolTest, RehearsalOfARefusedDriveShowsTheRefusal) {
    emu::RwDriveConfig cfg;
    cfg.hwId = "K340S-B7";
    Drive("/dev/sr0", cfg);
    io.rehearse = sim::RehearseOnTwin;
    Result r = Run({"--rehearse"}, "");
    // The rehearsal ends with the code the real update would have, the same 3 that its last line
    // names.
    EXPECT_EQ(r.rc, 3) << r.out;
    EXPECT_TRUE(OnlyReads());
    EXPECT_NE(r.out.find("\nHardware Revision is not matched."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("would be left running normal firmware 1.10 (exit code 3)"), std::string::npos) << r.out;
}

// ---- interruption ----

enum class Stage { kBeforeSwitch, kTransfer, kReflash, kAfter };

// One signal and the point in the update at which the child process sends it to itself.
struct SignalCase {
    int sig;
    Stage stage;
};

class ToolSignal : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

// True when request is where the stage's signal is raised.
bool AtStage(Stage s, const uint8_t* cdb, int* seenBlocks, bool* firstDone) {
    // Called for each request before it goes out, until the signal has been raised; the counters
    // belong to the caller and carry the state from call to call.
    switch (s) {
        case Stage::kBeforeSwitch: return cdb[0] == 0x00;  // the disc check
        case Stage::kTransfer:
            // The count goes up just for requests that pass all three tests. At the tenth of 64
            // blocks the transfer is well under way with most of it still to come.
            if (cdb[0] == 0x3B && cdb[1] == 7 && cdb[2] == 0xF0) return ++*seenBlocks == 10;
            return false;
        case Stage::kReflash: return cdb[0] == 0x3B && cdb[1] == 5;
        case Stage::kAfter:
            // The first command to the second drive's node after the first drive's switch back.
            if (cdb[0] == 0x3B && cdb[1] == 5) *firstDone = true;
            // The switch back sets the flag but is not itself a match, as its opcode is not 0x00.
            // The match comes with the next disc check.
            return *firstDone && cdb[0] == 0x00;
    }
    return false;
}

TEST_P(ToolSignal, IsHeldInTheCriticalPartOnly) {
    const SignalCase p = GetParam();
    Drive("/dev/sr0");
    // With a single drive there would be nothing left to interrupt after its update, so this stage
    // alone needs a second one.
    if (p.stage == Stage::kAfter) Drive("/dev/sr1");
    // The run happens in a child process with its own copy of the memory, so it reports through
    // these two files and its exit code.
    std::filesystem::path log = dir / "commands", err = dir / "err";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        FILE* errFile = fopen(err.c_str(), "w");
        // Unbuffered because the child ends with _exit, which does not flush stdio; buffered
        // messages would be lost.
        setvbuf(errFile, nullptr, _IONBF, 0);
        int blocks = 0;
        bool firstDone = false, raised = false;
        tool::ToolIo tio = TestIo();
        tio.err = errFile;
        tio.errIsTerminal = 0;
        tio.inIsTerminal = 0;
        tio.lock = [](int) { return 0; };
        tio.unlock = [](int) {};
        // Turns on the tool's signal handling, which the other tests leave off so that it does not
        // act on the test process itself.
        tio.signals = true;
        tio.beforeRequest = [&](const uint8_t* cdb, int len) {
            // One line per request with the first two bytes in hex, for example "3b07" for a
            // firmware block; the parent counts these lines. A command of one byte gets 00 as its
            // second.
            char line[80];
            int n = snprintf(line, sizeof line, "%02x%02x\n", cdb[0], len > 1 ? cdb[1] : 0);
            if (write(logFd, line, static_cast<size_t>(n)) != n) _exit(90);
            if (!raised && AtStage(p.stage, cdb, &blocks, &firstDone)) {
                raised = true;
                // Read before the signal is sent. Read afterwards, it might already include the
                // new signal, and the loop below would wait for another that never comes.
                int before = tool::ToolSignalsSeen();
                kill(getpid(), p.sig);
                // The signal thread takes it (or ends the process) before the request goes on.
                for (long i = 0; tool::ToolSignalsSeen() == before; ++i) {
                    // A limit on the wait, so that a signal nobody takes ends the child with 91
                    // instead of hanging the test. 90 stands for a failed write of the log.
                    if (i > 200000000L) _exit(91);
                    sched_yield();
                }
            }
        };
        Terminal t("y\n");
        lnx::LinuxHostIo h = HostIo(t);
        int rc = tool::RunLinuxTool(Parse({}), os, h, tio);
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the signal must not kill the process";
    int rc = WEXITSTATUS(status);
    std::string commands = ReadFile(log), text = ReadFile(err);
    std::string name = tool::SignalName(p.sig);
    size_t blocksSent = Count(commands, "3b07\n");
    switch (p.stage) {
        // The signal came before the first WRITE BUFFER, so the run may stop at once: no line of
        // the log has that opcode, and the code is 3.
        case Stage::kBeforeSwitch:
            EXPECT_EQ(Count(commands, "3b"), 0u) << "nothing written";
            EXPECT_NE(text.find("fwtool: stopped by " + name + "\n"), std::string::npos) << text;
            EXPECT_NE(text.find("fwtool: /dev/sr0: interrupted; nothing written, the drive is as it was\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(rc, 3);
            break;
        // Both stages expect the same: from the first block to the switch back the signal is only
        // noted, the update finishes, and then the run stops. The code is 0 because the one drive
        // was updated.
        case Stage::kTransfer:
        case Stage::kReflash:
            EXPECT_EQ(blocksSent, 64u) << "the whole image went to the drive";
            EXPECT_EQ(Count(commands, "3b05\n"), 1u);
            EXPECT_NE(text.find(name + " received: the update of /dev/sr0 finishes first\n"), std::string::npos)
                << text;
            EXPECT_NE(text.find("fwtool: stopped by " + name + "\n"), std::string::npos) << text;
            EXPECT_NE(text.find("fwtool: /dev/sr0: updated (1.10 -> 1.22)\n"), std::string::npos) << text;
            EXPECT_EQ(rc, 0);
            EXPECT_FALSE(drives[0]->InKernelMode()) << "(in the child; the parent's twin is untouched)";
            break;
        // 64 blocks, not 128: the first drive's update was complete and the second had not begun.
        // The drive left out turns the code into 3.
        case Stage::kAfter:
            EXPECT_EQ(blocksSent, 64u) << "the second drive got nothing";
            EXPECT_NE(text.find("fwtool: /dev/sr0: updated (1.10 -> 1.22)\n"), std::string::npos) << text;
            EXPECT_NE(text.find("fwtool: /dev/sr1: interrupted; nothing written, the drive is as it was\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(rc, 3);
            break;
    }
}

TEST_F(ToolTest, AClosedStandardOutputDoesNotStopTheTransfer) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With the default action a write to a closed pipe would kill the process, in the middle
        // of the transfer in the worst case. Set here because the test process may have inherited
        // another setting.
        signal(SIGPIPE, SIG_DFL);  // as a shell starts it
        int fds[2];
        if (pipe(fds) != 0) _exit(90);
        // The pipe was made in this child, so this is its last reading end; from here on, flushing
        // output to it fails.
        close(fds[0]);  // nobody reads standard output any more
        FILE* out = fdopen(fds[1], "w");
        FILE* in = fopen("/dev/null", "r");
        tool::ToolIo tio = TestIo();
        tio.err = fopen("/dev/null", "w");
        tio.errIsTerminal = tio.inIsTerminal = 0;
        tio.lock = [](int) { return 0; };
        tio.unlock = [](int) {};
        tio.signals = true;
        // Filled by hand because output goes to the pipe and not to a Terminal. It runs on the
        // child's copy of the fixture's clock.
        lnx::LinuxHostIo h;
        h.out = out;
        h.in = in;
        h.nowMs = [this] { return clock.NowMs(); };
        h.sleepMs = [this](uint32_t ms) { clock.Advance(ms); };
        h.outIsTerminal = 0;
        int rc = tool::RunLinuxTool(Parse({"--yes"}), os, h, tio);
        // The update runs to its end; the lost output is said at the end, with exit 1.
        _exit(rc == 1 && drive.Revision() == "1.22" && !drive.InKernelMode() ? 0 : 10 + rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // The child checks its own copy of the drive, which the parent cannot see, and gives 0 when
    // the update is complete and the run returned 1; otherwise it gives 10 plus the run's code.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the update ran to its end, and the run ended with 1";
}

// Each of the four signals at each of the four stages, 16 cases in all.
std::vector<SignalCase> AllSignalCases() {
    std::vector<SignalCase> v;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        for (Stage s : {Stage::kBeforeSwitch, Stage::kTransfer, Stage::kReflash, Stage::kAfter}) v.push_back({sig, s});
    return v;
}

std::string SignalCaseName(const ::testing::TestParamInfo<SignalCase>& info) {
    // Indexed by the value of Stage, so the names must stay in the order of the enumeration.
    static const char* const kStages[] = {"BeforeSwitch", "Transfer", "Reflash", "After"};
    // Skips the three letters "SIG": SIGINT before the switch becomes "INTBeforeSwitch".
    return std::string(tool::SignalName(info.param.sig) + 3) + kStages[static_cast<int>(info.param.stage)];
}

INSTANTIATE_TEST_SUITE_P(Linux, ToolSignal, ::testing::ValuesIn(AllSignalCases()), SignalCaseName);

}  // namespace

// The listing asks the run's verdict: a drive whose information block cannot be read again for the
// current-firmware check (CHECK CONDITION after the identification and the listing's own look read it) is
// refused by both, and written by neither.
TEST_F(ToolTest, ListAndRunAgreeOnADriveWhoseInformationReadFails) {
    // Both actions get the same drive from scratch, so the counter of reads starts at zero and one
    // action's outcome cannot affect the other's.
    for (const char* action : {"--list", "--yes"}) {
        SCOPED_TRACE(action);
        os = FakeSgOs{};
        drives.clear();
        drives.push_back(std::make_unique<emu::RewritableDrive>(clock, emu::RwDriveConfig{}));
        sgtest::Responder inner = sgtest::Emulated(*drives.back());
        // Shared for the same reason as the flag in SilentAfterTheSwitchBack: the lambda is const,
        // and copies of it must count together.
        auto reads = std::make_shared<int>(0);
        // Reads of the information block, READ BUFFER in mode 2, are counted as they pass: the
        // first two reach the drive, and from the third on they fail as an illegal request. Other
        // commands go through unchanged, so the drive is otherwise healthy.
        os.nodes.push_back({"/dev/sr0", 0, false, [inner, reads](const sgtest::SgRequest& q, uint8_t* data) {
                                if (q.cdb[0] == 0x3C && q.cdb[1] == 2 && ++*reads > 2)
                                    return sgtest::CheckCondition(0x05, 0x24, 0x00);
                                return inner(q, data);
                            }});
        Result r = Run({action}, "");
        // The point of the test: the listing and the run that would write give the same code for
        // the same drive.
        EXPECT_EQ(r.rc, 3) << r.out << r.err;
        EXPECT_EQ(r.out.find("would update"), std::string::npos) << r.out;
        EXPECT_EQ(drives.back()->BytesWritten(), 0u);
        EXPECT_EQ(drives.back()->Revision(), "1.10");
    }
}
