// SPDX-License-Identifier: MIT
// fwtool --jobs: many drives at once, one process each. The drives are emulated KRW-340S drives behind the
// faked SG_IO ioctl, time is virtual; each drive's process reports what its own emulated drive holds when
// its update is over (a file per node), since the parent's copies of the drives are never sent anything.
#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/frozen.h"
#include "emu/clock.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "linux/linux_host.h"
#include "linux/terminal.h"
#include "support/fake_sg_os.h"
#include "support/sg_drives.h"
#include "support/temp_folder.h"
#include "tool/jobs.h"
#include "tool/options.h"
#include "tool/status_line.h"
#include "tool/tool.h"
#include "tool/tool_support.h"

namespace {

using sgtest::FakeSgOs;
using sgtest::Terminal;
using namespace tooltest;

class JobsTest : public test::SgDrivesTest {
public:
    JobsTest() : SgDrivesTest("fwtool-jobs") {}
    tool::ToolIo io;

    void SetUp() override {
        WriteImage(dir);
        // What each drive holds when its process is done with it.
        io.jobEnd = [this](const std::string& node) {
            emu::RewritableDrive& d = *DriveAt(node);
            std::ofstream(dir / ("held-" + node.substr(5))) << d.Revision() << (d.InKernelMode() ? " kernel" : " normal");
        };
        io.lock = [](int) { return 0; };
        io.unlock = [](int) {};
        // The right to send firmware commands granted, and the system log kept here, not the machine's.
        io.rawio = [] { return true; };
        io.log = [](int, const std::string&) {};
    }
    void Drives(int n) {
        for (int i = 0; i < n; ++i) Drive("/dev/sr" + std::to_string(i));
    }
    std::string Held(const std::string& node) { return ReadFile(dir / ("held-" + node.substr(5))); }

    using Result = ToolResult;
    lnx::LinuxHostIo HostIo(Terminal& t, int outTerminal = 0) { return ClockHostIo(t.out, t.in, clock, outTerminal); }
    Result Run(std::vector<std::string> args, const std::string& typed = "", int outTerminal = 0) {
        Terminal t(typed);
        tool::ToolIo tio = io;
        tio.errIsTerminal = outTerminal;
        tio.inIsTerminal = 1;
        return RunTool(std::move(args), os, t, HostIo(t, outTerminal), tio);
    }
    // What `fwtool --yes --device NODE` prints for one such drive on its own.
    std::string AloneOutput(const std::string& node) {
        emu::VirtualClock c2;
        emu::RewritableDrive twin(c2, {});
        FakeSgOs os2;
        os2.nodes.push_back({node, 0, false, sgtest::Emulated(twin)});
        Terminal t("");
        lnx::LinuxHostIo h = HostIo(t);
        h.nowMs = [&c2] { return c2.NowMs(); };
        h.sleepMs = [&c2](uint32_t ms) { c2.Advance(ms); };
        tool::ToolIo tio;
        tio.err = fopen("/dev/null", "w");
        tio.errIsTerminal = tio.inIsTerminal = 0;
        tio.lock = [](int) { return 0; };
        tio.unlock = [](int) {};
        EXPECT_EQ(tool::RunLinuxTool(Parse({"--yes", "--device", node}), os2, h, tio), 0);
        fclose(tio.err);
        return t.Output();
    }
};

// ---- the option ----

TEST(JobsOptionTest, IsUnderstoodAndBounded) {
    const std::pair<std::vector<std::string>, int> good[] = {
        {{}, 1}, {{"-j", "8"}, 8}, {{"--jobs", "16"}, 16}, {{"--jobs=3", "--yes"}, 3}, {{"-j64"}, 64}};
    for (const auto& [args, n] : good) {
        tool::LinuxOptions o = Parse(args);
        EXPECT_EQ(o.action, tool::LinuxOptions::Action::kRun) << o.error;
        EXPECT_EQ(o.jobs, n);
    }
    for (const char* bad : {"0", "65", "x", "8x", "", "-2"}) {
        tool::LinuxOptions o = Parse({"--jobs", bad});
        EXPECT_EQ(o.action, tool::LinuxOptions::Action::kUsageError) << bad;
        EXPECT_NE(o.error.find("--jobs needs a number of drives from 1 to 64"), std::string::npos) << o.error;
    }
    EXPECT_NE(std::string(tool::LinuxUsage()).find("-j, --jobs N"), std::string::npos);
}

TEST(JobsOutcomeTest, RecordsGoOverTheLineFormatWhole) {
    tool::DriveRecord a;
    a.node = "/dev/sr3";
    a.ident = "KALMORE DVD-RW KRW-340S 0001";
    a.fromRev = "1.10";
    a.lastRev = "0001";
    a.mode = tool::Mode::kKernel;
    a.wrote = true;
    a.switchedBack = true;
    a.outcome = tool::DriveOutcome::kFailed;
    a.reason = "it did not\tcome back";
    tool::BusyNodes busy = {{"/dev/sr4", "another fwtool is updating it"}};
    std::string lines = tool::OutcomeLines({a}, busy, true) + "step\tre-flashing\n";
    tool::JobOutcome got;
    for (const std::string& l : SplitLines(lines)) EXPECT_TRUE(tool::ReadOutcomeLine(l.substr(0, l.size() - 1), &got)) << l;
    ASSERT_EQ(got.drives.size(), 1u);
    const tool::DriveRecord& b = got.drives[0];
    EXPECT_EQ(b.node, a.node);
    EXPECT_EQ(b.ident, a.ident);
    EXPECT_EQ(b.lastRev, "0001");
    EXPECT_EQ(b.mode, tool::Mode::kKernel);
    EXPECT_TRUE(b.wrote && b.switchedBack && !b.busy);
    EXPECT_EQ(b.outcome, tool::DriveOutcome::kFailed);
    EXPECT_EQ(b.reason, "it did not come back");
    EXPECT_EQ(got.busy, busy);
    EXPECT_TRUE(got.stopped);
    EXPECT_EQ(got.step, "re-flashing");
    EXPECT_FALSE(tool::ReadOutcomeLine("drive\t/dev/sr0\tshort", &got));
    EXPECT_FALSE(tool::ReadOutcomeLine("Processing 10%", &got));
}

TEST(JobsOutcomeTest, ATerminalLineIsWhatFollowsTheLastCarriageReturn) {
    EXPECT_EQ(tool::ShownPart("\rProcessing 1%\rProcessing 100% --> Complete\r\n"), "Processing 100% --> Complete\r\n");
    EXPECT_EQ(tool::ShownPart("plain\n"), "plain\n");
    EXPECT_EQ(tool::ShownPart("\r\n"), "\r\n");
}

TEST(StatusBlockTest, RedrawsInPlace) {
    tool::StatusBlock b;
    EXPECT_EQ(b.Redraw({"a", "b"}), "\r\x1b[Ka\n\r\x1b[Kb\n");
    EXPECT_EQ(b.Redraw({"a", "b"}), "") << "nothing changed";
    EXPECT_EQ(b.Redraw({"a", "c"}), "\x1b[2A\r\x1b[Ka\n\r\x1b[Kc\n");
    EXPECT_EQ(b.Erase(), "\x1b[2A\r\x1b[J");
    EXPECT_EQ(b.Redraw({"a"}), "\r\x1b[Ka\n") << "drawn anew below what was written";
}

// ---- the run ----

TEST_F(JobsTest, EightDrivesAreUpdatedEachWithItsOwnLines) {
    Drives(8);
    Result r = Run({"--jobs", "8", "--yes"});
    EXPECT_EQ(r.rc, 0) << r.err;
    // Every line names its drive; a drive's lines, the names taken off, are its run alone, byte for byte.
    std::map<std::string, std::string> per;
    for (const std::string& line : SplitLines(r.out)) {
        size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        std::string node = line.substr(0, colon);
        ASSERT_TRUE(DriveAt(node)) << line;
        per[node] += line.substr(colon + 2);
    }
    // The drive is not asked on its own: the Yes was for all drives, as a run over several takes it.
    std::string alone = AloneOutput("/dev/sr0");
    size_t ask = alone.find("\nDo you want to update the F/W\nFrom : ");
    ASSERT_NE(ask, std::string::npos) << alone;
    alone.erase(ask, alone.find("[y/n] ", ask) + 6 - ask);
    if (alone.back() != '\n') alone += "\n";  // a drive's last line is ended, so the next drive's starts afresh
    std::string end;
    for (int i = 0; i < 8; ++i) {
        std::string node = "/dev/sr" + std::to_string(i);
        EXPECT_EQ(per[node], alone) << node;
        EXPECT_EQ(Held(node), "1.22 normal") << node;
        end += "fwtool: " + node + ": updated (1.10 -> 1.22)\n";
    }
    // The final lines, one per drive in the order of the nodes, close standard error.
    ASSERT_GE(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    EXPECT_EQ(os.OpenCount(), 0) << "the parent holds no node";
}

struct FailCase {
    const char* name;
    std::function<sgtest::Responder(emu::Device&)> wire;
    int rc;
    const char* line;
    const char* held;
};

class JobsFail : public JobsTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(JobsFail, ADriveThatFailsEndsItselfOnly) {
    Drive("/dev/sr0");
    Drive("/dev/sr1", {}, GetParam().wire);
    Drive("/dev/sr2");
    Result r = Run({"-j", "3", "--yes"});
    EXPECT_EQ(r.rc, GetParam().rc) << r.err;
    std::string end = "fwtool: /dev/sr0: updated (1.10 -> 1.22)\n" + std::string(GetParam().line) +
                      "fwtool: /dev/sr2: updated (1.10 -> 1.22)\n";
    ASSERT_GE(r.err.size(), end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    EXPECT_EQ(Held("/dev/sr0"), "1.22 normal");
    EXPECT_EQ(Held("/dev/sr1"), GetParam().held);
    EXPECT_EQ(Held("/dev/sr2"), "1.22 normal");
}

INSTANTIATE_TEST_SUITE_P(
    Linux, JobsFail,
    ::testing::Values(FailCase{"LeftInUpdateModeWins", NeverComesBack, 4,
                               "fwtool: /dev/sr1: failed (it did not come back in normal mode); left in update mode: "
                               "run fwtool again to recover it\n",
                               "1.10 kernel"},
                      FailCase{"AnErrorThatStopsItsRunIsExit1", TakesNoBlock, 1,
                               "fwtool: /dev/sr1: failed (it came back in normal mode without the new firmware); the "
                               "drive runs normal firmware 1.10\n",
                               "1.10 normal"}),
    [](const auto& p) { return std::string(p.param.name); });

// --json with --jobs: the document alone on standard output, every drive as the listing shows it with what
// its run came to; the drives' text on standard error.
TEST_F(JobsTest, JsonReportsEveryDriveWithItsOutcome) {
    Drive("/dev/sr0");
    Drive("/dev/sr1", {}, NeverComesBack);
    Drive("/dev/sr2");
    Result r = Run({"--jobs", "3", "--yes", "--json"});
    EXPECT_EQ(r.rc, 4) << r.err;
    std::string why;
    EXPECT_EQ(tooltest::ValidateListing(r.out, &why), 0) << why << r.out;
    nlohmann::json doc = nlohmann::json::parse(r.out);  // the whole of standard output
    ASSERT_EQ(doc["drives"].size(), 3u) << r.out;
    EXPECT_NE(r.err.find("/dev/sr0: "), std::string::npos) << "the drives' text goes to standard error";
    const nlohmann::json& ok = doc["drives"][0];
    EXPECT_EQ(ok["node"], "/dev/sr0");
    EXPECT_EQ(ok["product"], "DVD-RW KRW-340S");
    EXPECT_EQ(ok["revision"], "1.10");
    EXPECT_EQ(ok["verdict"], "update");
    EXPECT_EQ(ok["to"], "1.22");
    EXPECT_EQ(ok["image"]["path"], "./A0814001.122");
    EXPECT_EQ(ok["outcome"], (nlohmann::json{{"result", "updated"}, {"revision", "1.22"}, {"mode", "normal"},
                                             {"written", true}}));
    const nlohmann::json& stuck = doc["drives"][1];
    EXPECT_EQ(stuck["verdict"], "refused");
    EXPECT_EQ(stuck["outcome"]["result"], "failed");
    EXPECT_EQ(stuck["outcome"]["mode"], "update");
    EXPECT_EQ(stuck["outcome"]["reason"], "it did not come back in normal mode");
    EXPECT_EQ(doc["drives"][2]["outcome"]["result"], "updated");
}

// A drive another fwtool holds is busy, whether this run's discovery met the hold or the drive's own
// process did (the other run took it in between): in the final lines and the document alike, and never
// written by this run.
TEST_F(JobsTest, ADriveAnotherFwtoolHoldsIsBusy) {
    for (bool inChild : {false, true}) {
        SCOPED_TRACE(inChild ? "held when its process opens it" : "held at discovery");
        drives.clear();
        os = FakeSgOs{};
        Drive("/dev/sr0");
        Drive("/dev/sr1");
        const pid_t parent = getpid();
        io.lock = [this, parent, inChild](int fd) {
            bool here = (getpid() != parent) == inChild;
            return here && os.NodeOf(fd) == "/dev/sr1" ? -EWOULDBLOCK : 0;
        };
        Result r = Run({"--jobs", "2", "--yes", "--json"});
        EXPECT_EQ(r.rc, 3) << r.err;
        EXPECT_NE(r.err.find("fwtool: /dev/sr1: refused (busy: another fwtool is updating it)"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << r.err;
        nlohmann::json doc = nlohmann::json::parse(r.out);
        std::string why;
        EXPECT_EQ(tooltest::ValidateListing(r.out, &why), 0) << why << r.out;
        bool seen = false;
        for (const nlohmann::json& d : doc["drives"]) {
            if (d["node"] != "/dev/sr1") continue;
            seen = true;
            EXPECT_EQ(d["verdict"], "busy") << d;
        }
        EXPECT_TRUE(seen) << r.out;
        // What each drive held when its process was done (a drive met busy at discovery has none).
        EXPECT_EQ(Held("/dev/sr0"), "1.22 normal");
        EXPECT_EQ(std::filesystem::exists(dir / "held-sr1"), inChild);
        if (inChild) {
            EXPECT_EQ(Held("/dev/sr1"), "1.10 normal");
        }
        std::filesystem::remove(dir / "held-sr0");
        std::filesystem::remove(dir / "held-sr1");
    }
    io.lock = [](int) { return 0; };
}

// Without the right to send the firmware commands nothing is asked and no drive's process is started.
TEST_F(JobsTest, WithoutTheRightNoDriveIsAskedAboutOrStarted) {
    Drives(3);
    io.rawio = [] { return false; };
    Result r = Run({"--jobs", "3"}, "y\n");
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_EQ(r.unread, "y\n") << "nothing is asked";
    for (int i = 0; i < 3; ++i) {
        std::string node = "/dev/sr" + std::to_string(i);
        EXPECT_NE(r.err.find("fwtool: " + node + ": refused (the firmware commands need CAP_SYS_RAWIO"), std::string::npos)
            << r.err;
        EXPECT_EQ(DriveAt(node)->Revision(), "1.10");
        EXPECT_FALSE(std::filesystem::exists(dir / ("held-sr" + std::to_string(i)))) << "no process for " << node;
    }
}

TEST_F(JobsTest, TheQuestionIsAskedOnceForAllDrivesBeforeAnyIsWritten) {
    Drives(3);
    Result yes = Run({"--jobs", "3"}, "y\n");
    EXPECT_EQ(yes.rc, 0) << yes.err;
    const std::string ask = "\n3 target device(s) is found.\nDo you want to update all drives ? [y/n] \n";
    EXPECT_EQ(yes.out.substr(0, ask.size()), ask);
    EXPECT_EQ(yes.out.find("[y/n]", ask.size()), std::string::npos) << "the drives ask nothing";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Held("/dev/sr" + std::to_string(i)), "1.22 normal");

    for (int i = 0; i < 3; ++i) std::filesystem::remove(dir / ("held-sr" + std::to_string(i)));
    Result no = Run({"--jobs", "3"}, "n\n");
    EXPECT_EQ(no.rc, 3);
    EXPECT_EQ(no.out, "\n3 target device(s) is found.\nDo you want to update all drives ? [y/n] "
                      "\nThe update operation is canceled by user.\n");
    EXPECT_NE(no.err.find("fwtool: /dev/sr0: declined, nothing written\nfwtool: /dev/sr1: declined, nothing "
                          "written\nfwtool: /dev/sr2: declined, nothing written\n"),
              std::string::npos)
        << no.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "held-sr0")) << "no drive's process was started";
    for (const sgtest::SgRequest& q : os.requests) EXPECT_TRUE(tool::ToolSgOs::ReadCommand(q.cdb.data()));

    Result quiet = Run({"--jobs", "3", "--yes"}, "n\n");
    EXPECT_EQ(quiet.rc, 0);
    EXPECT_EQ(quiet.unread, "n\n") << "--yes asks nothing";
}

TEST_F(JobsTest, OnATerminalStatusLinesThenEachDrivesText) {
    Drives(2);
    Result r = Run({"--jobs", "2", "--yes"}, "", 1);
    EXPECT_EQ(r.rc, 0) << r.err;
    size_t last = r.out.rfind("\x1b[");
    ASSERT_NE(last, std::string::npos) << "status lines drawn in place";
    std::string block = r.out.substr(0, r.out.find('\n', last) + 1), text = r.out.substr(block.size());
    EXPECT_NE(block.find("/dev/sr0: updated 100%, re-flash"), std::string::npos) << block;
    EXPECT_NE(block.find("/dev/sr1: updated 100%, re-flash"), std::string::npos) << block;
    EXPECT_EQ(block.find("Processing"), std::string::npos) << "no progress line of the drives while they are written";
    // After it, each drive's text as a terminal shows it: one line per progress run, at its last state.
    EXPECT_NE(text.find("/dev/sr0: Processing 100% --> Data transfer complete\n/dev/sr0: Now internal re-flashing..."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\rProcessing"), std::string::npos);
    EXPECT_LT(text.find("/dev/sr0: "), text.find("/dev/sr1: "));
    EXPECT_EQ(text.find("/dev/sr0: ", text.find("/dev/sr1: ")), std::string::npos) << "drive by drive";
}

TEST_F(JobsTest, AtMostNAtOnceAndTheRestAfter) {
    Drives(5);
    std::filesystem::path log = dir / "spans";
    io.beforeRequest = [log](const uint8_t* cdb, int) {
        // The first write of a drive, from its own process (descriptors differ: one line a write).
        if (cdb[0] == 0x3B && cdb[1] == 4) std::ofstream(log, std::ios::app) << "+\n";
    };
    auto end = io.jobEnd;
    io.jobEnd = [end, log](const std::string& node) {
        end(node);
        std::ofstream(log, std::ios::app) << "-\n";
    };
    Result r = Run({"--jobs", "2", "--yes"});
    EXPECT_EQ(r.rc, 0) << r.err;
    int now = 0, most = 0, starts = 0;
    for (const std::string& l : SplitLines(ReadFile(log))) {
        now += l == "+\n" ? 1 : -1;
        starts += l == "+\n";
        most = std::max(most, now);
    }
    EXPECT_EQ(starts, 5);
    EXPECT_LE(most, 2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Held("/dev/sr" + std::to_string(i)), "1.22 normal");
}

// ---- the image, loaded and sealed once by the parent ----

// The kernel image the bench makes for an entry that updates the kernel part.
emu::RwImageFields KernelImage() {
    emu::RwImageFields k;
    k.kind = 'K';
    k.ver = "0001 ";
    k.krnlRev = "0001";
    k.size = 0x20000;
    return k;
}

// What happens to the image once the parent has sealed it, done in a drive's process: at its first command
// (before it has loaded anything), or as its drive is switched into its kernel (after every check).
struct HeldCase {
    const char* name;
    bool atKernelSwitch;
    std::function<void(const std::filesystem::path& dir)> change;
    int rc;
    const char* held;   // the drive at the end
    bool flashedImage;  // the drive runs the bytes the parent checked
    int blocks;         // normal-image blocks it was sent
    bool kernel = false;  // the entry also updates the kernel part (kernel image A0814000.122)
    int kernelBlocks = 0;  // kernel-part blocks it was sent
    const char* changedFile = "A0814001.122";  // the file a refusing drive names
};

class JobsHeld : public JobsTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(JobsHeld, EveryDriveGetsTheImageTheParentChecked) {
    const HeldCase& c = GetParam();
    pid_t parent = getpid();
    auto blocks = std::make_shared<int>(0), kernelBlocks = std::make_shared<int>(0);
    auto done = std::make_shared<bool>(false);
    std::vector<std::string> args = {"--jobs", "2", "--yes"};
    if (c.kernel) {
        std::vector<uint8_t> k = emu::MakeRwImage(KernelImage());
        std::ofstream(dir / "A0814000.122", std::ios::binary)
            .write(reinterpret_cast<const char*>(k.data()), static_cast<std::streamsize>(k.size()));
        std::ofstream(dir / "k.toml")
            << "[[entry]]\nfile = \"A0814001.122\"\nvendor = \"KALMORE\"\nproduct = \"DVD-RW  KRW-340S\"\n"
               "oem = \"GENERAL\"\nmodel = 0x100D\nupgrade = 0\nsize = 0x200000\nrelease-date = 2008-07-25\n"
               "rw-key = 0x4B4D0D22\n";
        args.insert(args.end(), {"--definition", "k.toml", "--image", "A0814001.122"});
    }
    io.beforeRequest = [&c, parent, blocks, kernelBlocks, done, this](const uint8_t* cdb, int) {
        if (getpid() == parent) return;
        bool kernelSwitch = cdb[0] == 0x3B && (cdb[1] & 0x1F) == 4;
        if (!*done && (!c.atKernelSwitch || kernelSwitch)) {
            *done = true;
            c.change(dir);
        }
        *blocks += cdb[0] == 0x3B && (cdb[1] & 0x1F) == 7 && cdb[2] == 0xF0;
        *kernelBlocks += cdb[0] == 0x3B && (cdb[1] & 0x1F) == 7 && cdb[2] == 0xFE;
    };
    auto end = io.jobEnd;
    io.jobEnd = [end, blocks, kernelBlocks, this](const std::string& node) {
        end(node);
        const std::vector<uint8_t>& f = DriveAt(node)->FlashedNormal();
        std::ofstream(dir / ("sent-" + node.substr(5))) << (f == image) << " " << *blocks << " " << *kernelBlocks;
    };
    Drives(2);
    Result r = Run(args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    for (const char* node : {"/dev/sr0", "/dev/sr1"}) {
        EXPECT_EQ(Held(node), c.held) << node << "\n" << r.err;
        EXPECT_EQ(ReadFile(dir / ("sent-" + std::string(node).substr(5))),
                  std::to_string(c.flashedImage) + " " + std::to_string(c.blocks) + " " + std::to_string(c.kernelBlocks))
            << node;
    }
    if (c.rc != 0) {
        // Each drive names the image that is not what was checked, as a single run does.
        for (const char* node : {"/dev/sr0", "/dev/sr1"})
            for (const std::string& line : {std::string(": Failed to load binary file.\n"),
                                           ": (File Name : " + std::string(c.changedFile) + ")\n"})
                EXPECT_NE(r.out.find(node + line), std::string::npos) << r.out;
    }
}

// One byte of the held image changed in a drive's process, as memory that went bad would (the memory is
// shared: every drive's process sees it): its proof against the parent's seals finds the block before it
// is sent.
void ChangeHeld(int slot, const char* name, uint32_t fileSize, const std::vector<uint8_t>& was, uint32_t offset) {
    uint32_t size = 0;
    const uint8_t* held = HeldImage(slot, name, &size);
    ASSERT_NE(held, nullptr) << "the drive's process holds no image";
    ASSERT_EQ(size, fileSize);
    uint8_t* at = const_cast<uint8_t*>(held) + offset;
    long page = sysconf(_SC_PAGESIZE);
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & ~static_cast<uintptr_t>(page - 1));
    ASSERT_EQ(mprotect(start, static_cast<size_t>(page), PROT_READ | PROT_WRITE), 0);
    *at = static_cast<uint8_t>(was[offset] ^ 0x5A);
}
void ChangeHeldByte(const std::filesystem::path&) {
    ChangeHeld(kFrozenNormal, "A0814001.122", 0x200000, emu::MakeRwImage(emu::RwImageFields{}), 0x123457);
}
void ChangeHeldKernelByte(const std::filesystem::path&) {
    ChangeHeld(kFrozenKernel, "A0814000.122", 0x20000, emu::MakeRwImage(KernelImage()), 0x9000);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, JobsHeld,
    ::testing::Values(
        // The drives' processes read no file: the parent's copy is what they prove and send.
        HeldCase{"FileGoneOnceSealed", false,
                 [](const std::filesystem::path& d) { std::filesystem::remove(d / "A0814001.122"); }, 0, "1.22 normal",
                 true, 64},
        HeldCase{"FileChangedOnceSealed", false,
                 [](const std::filesystem::path& d) {
                     std::fstream f(d / "A0814001.122", std::ios::binary | std::ios::in | std::ios::out);
                     f.seekp(0x123457);
                     f.put('\x5A');
                 },
                 0, "1.22 normal", true, 64},
        // The block that changed and every block after it are never sent; the drive keeps its firmware.
        HeldCase{"HeldBlockChangedAfterTheSeal", true, ChangeHeldByte, 4, "1.10 kernel", false, 0x123457 / 0x8000},
        // An entry that also updates the kernel part: the kernel image is held as well.
        HeldCase{"BothFilesGoneOnceSealed", false,
                 [](const std::filesystem::path& d) {
                     std::filesystem::remove(d / "A0814001.122");
                     std::filesystem::remove(d / "A0814000.122");
                 },
                 0, "1.22 normal", true, 64, true, 4},
        HeldCase{"HeldKernelBlockChangedAfterTheSeal", true, ChangeHeldKernelByte, 4, "1.10 kernel", false, 0, true,
                 0x9000 / 0x8000, "A0814000.122"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- interruption ----

// Each drive's process waits at its tenth download block (or at its disc check, before anything is
// written) until every started drive is there; then the one of /dev/sr1 sends the case's signal to the
// parent, and each waits until its own tool has taken the signal the parent passes on.
struct StopCase {
    const char* name;
    int sig;
    int jobs;
    bool beforeWrite = false;
};

class JobsStop : public JobsTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(JobsStop, EveryStartedDriveIsFinishedByItsOwnProcess) {
    const StopCase p = GetParam();
    Drives(3);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::filesystem::path errPath = dir / "err";
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        close(ends[0]);
        FILE* errFile = fopen(errPath.c_str(), "w");
        setvbuf(errFile, nullptr, _IONBF, 0);
        int blocks = 0;
        std::string me;
        tool::ToolIo tio = io;
        tio.err = errFile;
        tio.errIsTerminal = tio.inIsTerminal = 0;
        tio.signals = true;
        tio.beforeRequest = [&, p](const uint8_t* cdb, int) {
            if (p.beforeWrite ? cdb[0] != 0x00 || ++blocks != 1
                              : !(cdb[0] == 0x3B && cdb[1] == 7 && cdb[2] == 0xF0) || ++blocks != 10)
                return;
            // Which drive this process has: the only one it has sent anything to.
            me = os.requests.back().node;
            std::ofstream(dir / ("at10-" + me.substr(5))).put('x');
            for (long w = 0;; ++w) {
                int there = 0;
                for (int i = 0; i < p.jobs; ++i) there += std::filesystem::exists(dir / ("at10-sr" + std::to_string(i)));
                if (there == p.jobs) break;
                if (w > 200000000L) _exit(91);
                sched_yield();
            }
            if (me == "/dev/sr1") kill(getppid(), p.sig);
            for (long w = 0; p.sig != SIGKILL && tool::ToolSignalsSeen() == 0; ++w) {
                if (w > 200000000L) _exit(93);
                sched_yield();
            }
        };
        auto end = tio.jobEnd;
        tio.jobEnd = [end, &ends](const std::string& node) {
            end(node);
            if (write(ends[1], "x", 1) != 1) _exit(92);
        };
        Terminal t("");
        int rc = tool::RunLinuxTool(Parse({"--jobs", std::to_string(p.jobs), "--yes"}), os, HostIo(t), tio);
        _exit(rc);
    }
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    // Every drive's process is over when the last of them closes its end of the pipe.
    char c;
    int finished = 0;
    while (read(ends[0], &c, 1) == 1) ++finished;
    close(ends[0]);
    EXPECT_EQ(finished, p.jobs);
    for (int i = 0; i < p.jobs; ++i)
        EXPECT_EQ(Held("/dev/sr" + std::to_string(i)), p.beforeWrite ? "1.10 normal" : "1.22 normal") << i;
    std::string err = ReadFile(errPath);
    if (p.sig == SIGKILL) {
        ASSERT_TRUE(WIFSIGNALED(status));
        return;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the signal must not kill the run";
    std::string name = tool::SignalName(p.sig);
    if (p.beforeWrite) {
        for (int i = 0; i < p.jobs; ++i)
            EXPECT_NE(err.find("fwtool: /dev/sr" + std::to_string(i) + ": interrupted; nothing written, the drive is as it was\n"),
                      std::string::npos)
                << err;
        EXPECT_EQ(err.find("finishes first"), std::string::npos) << err;
        EXPECT_EQ(WEXITSTATUS(status), 3);
        return;
    }
    for (int i = 0; i < p.jobs; ++i) {
        std::string node = "/dev/sr" + std::to_string(i);
        EXPECT_NE(err.find(name + " received: the update of " + node + " finishes first\n"), std::string::npos) << err;
        EXPECT_NE(err.find("fwtool: " + node + ": updated (1.10 -> 1.22)\n"), std::string::npos) << err;
    }
    if (p.jobs < 3) {
        EXPECT_NE(err.find("fwtool: /dev/sr2: not updated (the run ended before it)\n"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "held-sr2"));
    }
    EXPECT_EQ(WEXITSTATUS(status), p.jobs < 3 ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(Linux, JobsStop,
                         ::testing::Values(StopCase{"TermAllStarted", SIGTERM, 3}, StopCase{"IntOneWaiting", SIGINT, 2},
                                           StopCase{"HupAllStarted", SIGHUP, 3},
                                           StopCase{"KillOfTheParent", SIGKILL, 3},
                                           StopCase{"TermBeforeAnyWrite", SIGTERM, 3, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
