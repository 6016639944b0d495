// SPDX-License-Identifier: MIT
// The Linux fwtool as the tools beside it behave: a device node named alone, the commands shown (-v) and
// written down (--trace) as the drive got them, Linux's line ends on standard output, and JSON documents
// that say their format, what the run said and how it ended. The drives are emulated KRW-340S drives
// behind the faked SG_IO ioctl; time is virtual.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "support/fake_sg_os.h"
#include "linux/terminal.h"
#include "support/temp_folder.h"
#include "support/trace_reader.h"
#include "tool/line_ends.h"
#include "tool/options.h"
#include "tool/tool.h"
#include "tool/tool_support.h"

namespace {

using sgtest::FakeSgOs;
using sgtest::Terminal;
using namespace tooltest;

// Shared bench for the tests that run the whole tool. Drive puts an emulated drive behind a fake
// node, and Run calls the tool's entry point with a scripted terminal, collecting both output
// streams. os.requests and replies grow in step across the runs of a test, so index i in one
// belongs to index i in the other, and the -v and --trace tests compare the tool's account with
// them entry by entry.
class ConventionsTest : public ::testing::Test {
public:
    // The drives and the host IO in Run are both built on this one clock, so pauses in a run cost
    // no real time. It is declared ahead of drives and so outlives them.
    emu::VirtualClock clock;
    // Entered as the working directory: the tests open names such as run.trace without a path, and
    // the tool finds the image here with no --image-dir given.
    test::TempFolder folder{"fwtool-conventions", test::TempFolder::kEnter};
    // Bound to the path inside folder, so folder has to stay declared above it.
    const std::filesystem::path& dir = folder.Path();
    std::vector<uint8_t> image = emu::MakeRwImage(emu::RwImageFields{});
    // Held by pointer so that the reference Drive returns stays good when a later drive makes the
    // vector grow.
    std::vector<std::unique_ptr<emu::RewritableDrive>> drives;
    // Declared after drives, so the responders in its nodes, which were made from those drives,
    // are destroyed before them.
    FakeSgOs os;
    // What each request got back, in the order of os.requests (the drive's own answers).
    std::shared_ptr<std::vector<sgtest::SgReply>> replies = std::make_shared<std::vector<sgtest::SgReply>>();

    void SetUp() override {
        // The file name is the one the tool looks for with this drive; binary mode keeps the image
        // byte for byte.
        std::ofstream(dir / "A0814001.122", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    emu::RewritableDrive& Drive(const std::string& node, emu::RwDriveConfig cfg = {}) {
        drives.push_back(std::make_unique<emu::RewritableDrive>(clock, cfg));
        // The responder is wrapped rather than used directly, because the fake OS is asked for
        // requests only and the tests also need what came back.
        sgtest::Responder inner = sgtest::Emulated(*drives.back());
        // Copying the shared pointer lets the lambda hold the list itself, with no pointer back to
        // the fixture.
        auto kept = replies;
        os.nodes.push_back({node, 0, false, [inner, kept](const sgtest::SgRequest& r, uint8_t* data) {
                                // The drive answers first and its reply is kept unchanged, so
                                // replies holds what the tool really received, failures with their
                                // sense data included.
                                sgtest::SgReply reply = inner(r, data);
                                kept->push_back(reply);
                                return reply;
                            }});
        return *drives.back();
    }
    struct Result {
        int rc;
        std::string out, err;
    };
    // Runs the tool once with typed as the keyboard input and returns the exit status with
    // everything printed. It may be called repeatedly in a test: drives keep their state between
    // runs, and os.requests keeps growing.
    Result Run(std::vector<std::string> args, const std::string& typed = "") {
        Terminal t(typed);
        char* errBuf = nullptr;
        size_t errLen = 0;
        FILE* err = open_memstream(&errBuf, &errLen);
        tool::ToolIo io;
        io.rawio = [] { return true; };
        io.log = [](int, const std::string&) {};
        io.lock = [](int) { return 0; };
        io.unlock = [](int) {};
        io.err = err;
        // Standard error counts as a file and standard input as a terminal, whatever the test
        // itself was started from.
        io.errIsTerminal = 0;
        io.inIsTerminal = 1;
        int rc = tool::RunLinuxTool(Parse(std::move(args)), os, ClockHostIo(t.out, t.in, clock), io);
        // The stream must be closed before errBuf and errLen are read: open_memstream brings them
        // up to date only on a flush or close.
        fclose(err);
        Result r{rc, t.Output(), std::string(errBuf, errLen)};
        // open_memstream allocates the buffer with malloc and leaves it to the caller, so it is
        // released once the string has its copy.
        free(errBuf);
        EXPECT_EQ(os.OpenCount(), 0) << "no node is left open";
        return r;
    }
    // The lines of err that start with prefix.
    static std::vector<std::string> LinesWith(const std::string& err, const std::string& prefix) {
        // The order of the lines is kept, which lets a caller match the i-th line with the i-th
        // request.
        std::vector<std::string> v;
        for (const std::string& line : SplitLines(err))
            if (line.rfind(prefix, 0) == 0) v.push_back(line);
        return v;
    }
    static std::string Hex(const std::vector<uint8_t>& bytes, const char* sep) {
        std::string s;
        char b[4];
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Two digits and the terminating null fit in the four bytes of b. The separator goes
            // in front of every byte but the first: 12 00 with a space gives "12 00", with an
            // empty separator "1200".
            snprintf(b, sizeof b, "%02x", bytes[i]);
            s += (i ? sep : "") + std::string(b);
        }
        return s;
    }
};

// ---- a device node named alone ----

TEST(DeviceArgumentTest, ANodeIsADeviceAnythingElseIsRefused) {
    test::TempFolder folder{"fwtool-args", test::TempFolder::kEnter};
    std::filesystem::create_symlink("/dev/null", "null-link");  // a character device outside /dev
    std::ofstream("A0814001.122") << "x";
    std::filesystem::create_directory("images");
    using A = tool::LinuxOptions::Action;
    // What decides is the kind of file the name leads to, not its spelling: null-link is taken
    // although it lies outside /dev, while the regular file, the folder, /dev/ itself and the
    // absent sr0 are refused. Devices keep the order of the command line, whether given with -d or
    // alone.
    const struct {
        std::vector<std::string> args;
        A action;
        std::vector<std::string> devices;
        const char* error;  // a part of the usage error; null: none
    } cases[] = {
        {{"/dev/sr0"}, A::kRun, {"/dev/sr0"}, nullptr},
        {{"/dev/sr0", "/dev/sg1"}, A::kRun, {"/dev/sr0", "/dev/sg1"}, nullptr},
        {{"-d", "/dev/sg1", "/dev/sr0"}, A::kRun, {"/dev/sg1", "/dev/sr0"}, nullptr},
        {{"/dev/sr0", "--device", "/dev/sg1"}, A::kRun, {"/dev/sr0", "/dev/sg1"}, nullptr},
        {{"--list", "/dev/sr1"}, A::kList, {"/dev/sr1"}, nullptr},
        {{"/dev/sr1", "--list", "--json"}, A::kList, {"/dev/sr1"}, nullptr},
        {{"--yes", "--", "/dev/sr2"}, A::kRun, {"/dev/sr2"}, nullptr},
        {{"null-link"}, A::kRun, {"null-link"}, nullptr},
        {{"/dev/null"}, A::kRun, {"/dev/null"}, nullptr},
        {{"A0814001.122"}, A::kUsageError, {}, "unexpected argument 'A0814001.122'"},
        {{"images"}, A::kUsageError, {}, "unexpected argument 'images'"},
        {{"sr0"}, A::kUsageError, {}, "unexpected argument 'sr0'"},
        {{"/dev/"}, A::kUsageError, {}, "unexpected argument '/dev/'"},
        {{"/dev/sr0", "--", "A0814001.122"}, A::kUsageError, {}, "--image-dir DIR"},
        {{"--trace", "t", "--jobs", "2"}, A::kUsageError, {}, "--trace goes with one drive at a time"},
        {{"--trace="}, A::kUsageError, {}, "--trace needs a file"},
    };
    for (const auto& c : cases) {
        tool::LinuxOptions o = Parse(c.args);
        // The label for failures is made of the first two arguments, so each case needs at least
        // one.
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(o.action, c.action) << what << ": " << o.error;
        // A refused line is judged by its message only; the device list is compared just for lines
        // that were accepted.
        if (c.error)
            EXPECT_NE(o.error.find(c.error), std::string::npos) << what << ": " << o.error;
        else
            EXPECT_EQ(o.devices, c.devices) << what;
    }
}

TEST(DeviceArgumentTest, AFileUnderDevIsNoDrive) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
    // A regular file below /dev shows that the path's prefix alone does not make a name a drive.
    // mkstemp fills in the X's, so name must be a writable array.
    char name[] = "/dev/shm/fwtool-args-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    tool::LinuxOptions o = Parse({name});
    // Removed before the expectations, so nothing stays in the shared folder when one of them
    // fails.
    unlink(name);
    EXPECT_EQ(o.action, tool::LinuxOptions::Action::kUsageError);
    EXPECT_NE(o.error.find("unexpected argument"), std::string::npos) << o.error;
}

TEST_F(ConventionsTest, ANodeNamedAloneIsTheOnlyDriveUpdated) {
    emu::RewritableDrive& first = Drive("/dev/sr0");
    emu::RewritableDrive& second = Drive("/dev/sr1");
    Result r = Run({"--yes", "/dev/sr1"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(first.Revision(), "1.10");
    EXPECT_EQ(second.Revision(), "1.22");
    // This covers discovery as well: the drive that was not named does not even get a probe.
    for (const sgtest::SgRequest& q : os.requests) EXPECT_EQ(q.node, "/dev/sr1");
}

// ---- -v ----

TEST_F(ConventionsTest, VerboseShowsEveryCommandAsTheDriveGotItAndWhatItAnswered) {
    emu::RwDriveConfig cfg;
    cfg.disc = emu::RwDriveConfig::Disc::None;  // TEST UNIT READY answers NOT READY, MEDIUM NOT PRESENT
    Drive("/dev/sr0", cfg);
    Result r = Run({"--yes", "-v"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(drives[0]->Revision(), "1.22");
    std::vector<std::string> sent = LinesWith(r.err, "fwtool: /dev/sr0: command: ");
    std::vector<std::string> came = LinesWith(r.err, "fwtool: /dev/sr0: status: ");
    // These three are assertions, not expectations, because the loop below uses one index for all
    // four lists.
    ASSERT_EQ(sent.size(), os.requests.size()) << "one line for each request";
    ASSERT_EQ(came.size(), os.requests.size());
    ASSERT_EQ(replies->size(), os.requests.size());
    size_t checks = 0;
    for (size_t i = 0; i < os.requests.size(); ++i) {
        const sgtest::SgRequest& q = os.requests[i];
        const sgtest::SgReply& a = (*replies)[i];
        // The " (" after the last byte pins the length: a command shown with bytes missing or
        // added would not match.
        EXPECT_EQ(sent[i].rfind("fwtool: /dev/sr0: command: " + Hex(q.cdb, " ") + " (", 0), 0u) << sent[i];
        if (q.dir == SG_DXFER_TO_DEV) {
            EXPECT_NE(sent[i].find("data out, " + std::to_string(q.dxferLen) + " bytes"), std::string::npos) << sent[i];
        }
        char st[8];
        snprintf(st, sizeof st, "(%02xh)", a.status);
        EXPECT_NE(came[i].find(st), std::string::npos) << came[i];
        // In fixed-format sense data the key is the low half of byte 2, and the additional code
        // and its qualifier are bytes 12 and 13, so at least 14 bytes are needed to read all
        // three.
        if (a.sense.size() >= 14) {
            ++checks;
            char s[64];
            snprintf(s, sizeof s, "sense key %xh, asc %02xh, ascq %02xh", a.sense[2] & 0x0F, a.sense[12], a.sense[13]);
            EXPECT_NE(came[i].find(s), std::string::npos) << came[i];
            EXPECT_NE(came[i].find("sense: " + Hex(a.sense, " ")), std::string::npos) << came[i];
        } else {
            EXPECT_EQ(came[i].find("sense"), std::string::npos) << came[i];
        }
    }
    EXPECT_GT(checks, 0u) << "the empty drive's NOT READY was shown with its sense";
    // The whole line is spelled out once, since the loop checks only its parts: key 2 with 3a/00
    // is the missing disc.
    EXPECT_NE(r.err.find("status: check condition (02h); driver status 0008h; sense key 2h, asc 3ah, ascq 00h"),
              std::string::npos);
    EXPECT_EQ(r.out.find("command:"), std::string::npos) << "standard output keeps the program's text alone";
    Result quiet = Run({"--list"});
    EXPECT_EQ(quiet.err.find("command:"), std::string::npos) << "nothing without -v";
}

// ---- --trace ----

TEST_F(ConventionsTest, TheTraceIsWhatTheDriveGotInTheBenchsFormat) {
    Drive("/dev/sr0");
    // Older content is put there first, so a trace that was appended instead of started afresh
    // would show in the first line.
    std::ofstream("run.trace") << "an older trace, longer than nothing\n";
    Result r = Run({"--trace", "run.trace"}, "y\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(drives[0]->Revision(), "1.22");
    std::vector<std::string> lines = SplitLines(ReadFile("run.trace"));
    for (std::string& l : lines) {
        // SplitLines leaves the line feed on, so this also proves that the last line of the trace
        // was finished.
        ASSERT_EQ(l.back(), '\n');
        l.pop_back();
        EXPECT_TRUE(l.rfind("C ", 0) == 0 || l.rfind("W ", 0) == 0 || l.rfind("B ", 0) == 0) << l;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0], "an older trace, longer than nothing") << "the file was emptied first";
    std::vector<test::trace::Command> cmds = test::trace::CommandsOf(lines);
    // Discovery's probes come before the run's requests and are not requests of the run: the run's are the
    // last requests the drive got, one for one.
    ASSERT_GT(cmds.size(), 64u);
    ASSERT_LE(cmds.size(), os.requests.size());
    // The trace is lined up with the end of the request list: with 100 requests and 90 traced
    // commands, command 0 is compared with request 10.
    size_t first = os.requests.size() - cmds.size();
    size_t failed = 0;
    for (size_t i = 0; i < cmds.size(); ++i) {
        const sgtest::SgRequest& q = os.requests[first + i];
        const sgtest::SgReply& a = (*replies)[first + i];
        EXPECT_EQ(cmds[i].seq, static_cast<int>(i + 1));
        EXPECT_EQ(cmds[i].cdb, Hex(q.cdb, "")) << i;
        EXPECT_EQ(static_cast<uint32_t>(cmds[i].len), q.dxferLen) << i;
        // A command counts as good only when both the drive's status and the host adapter's are
        // zero; the trace's rc has to agree with that in both directions.
        bool good = a.status == 0 && a.hostStatus == 0;
        EXPECT_EQ(cmds[i].rc == 0, good) << i;
        if (!good && a.sense.size() >= 14) {
            ++failed;
            char s[8];
            // The trace writes sense as six digits, key, code and qualifier: a drive without a
            // disc gives 023a00.
            snprintf(s, sizeof s, "%02x%02x%02x", a.sense[2] & 0x0F, a.sense[12], a.sense[13]);
            EXPECT_EQ(cmds[i].sense, s) << i;
        }
    }
    EXPECT_GT(failed, 0u) << "a refused request is in it with its sense";
    // 3b is WRITE BUFFER and 07 its mode byte, which is what the download blocks are sent with.
    EXPECT_EQ(test::trace::Only(cmds, "3b07").size(), 64u) << "the 64 blocks of the image";
    // The question and its answer; the pauses of the run in milliseconds.
    std::vector<test::trace::Box> questions;
    for (const test::trace::Box& b : test::trace::BoxesOf(lines))
        if (b.flags == 2) questions.push_back(b);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].answer, 6) << "the y typed";
    EXPECT_NE(questions[0].text.find("Do you want to update the F/W\\r\\n"), std::string::npos) << questions[0].text;
    std::vector<int> waits = test::trace::WaitsOf(lines);
    EXPECT_FALSE(waits.empty());
    EXPECT_EQ(waits.back(), 2000) << "the pause after an updated drive";
}

TEST_F(ConventionsTest, TheTraceGoesToAFileNeverToADevice) {
    Drive("/dev/sr0");
    // A device node that is no terminal and not the null device is refused before a drive is opened.
    Result r = Run({"--yes", "--trace", "/dev/zero"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "fwtool: /dev/zero: a device node; the trace is written to a file\n");
    // The refusal has to come before the first open, since a run that began without its trace
    // could already have changed a drive.
    EXPECT_TRUE(os.opens.empty());
    EXPECT_EQ(drives[0]->Revision(), "1.10");
    // The null device takes it; a folder is no file either.
    std::filesystem::create_directory("folder");
    Result folderRun = Run({"--list", "--trace", "folder"});
    EXPECT_EQ(folderRun.rc, 1);
    EXPECT_NE(folderRun.err.find("fwtool: folder: "), std::string::npos) << folderRun.err;
    // This one is a real update, so the drive is at 1.22 for the listing that follows.
    Result null = Run({"--yes", "--trace", "/dev/null"});
    EXPECT_EQ(null.rc, 0) << null.err;
    EXPECT_EQ(drives[0]->Revision(), "1.22");
    // A new file is made with the umask's rights; --list traces its reads.
    Result list = Run({"--list", "--trace", "list.trace"});
    EXPECT_EQ(list.rc, 0) << list.err;
    struct stat st;
    ASSERT_EQ(stat("list.trace", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::vector<test::trace::Command> cmds = test::trace::CommandsOf(SplitLines(ReadFile("list.trace")));
    EXPECT_FALSE(cmds.empty());
    // The trace has to show reads only, which proves from the commands themselves that a listing
    // leaves the drive alone.
    for (const test::trace::Command& c : cmds) EXPECT_FALSE(test::trace::ChangesTheDrive(c.cdb)) << c.cdb;
}

// ---- line ends ----

TEST(LineEndsTest, CrBeforeALineFeedGoesAProgressReturnStays) {
    // Each case is a series of writes and the text they add up to. A CR can be judged only by what
    // follows it: "done\r" gives "done\n" if the next write starts with a line feed, and keeps its
    // CR if it starts with "again".
    const struct {
        std::vector<std::string> writes;
        std::string shown;
    } cases[] = {
        {{"a\r\nb"}, "a\nb"},
        {{"\n\r\nStart"}, "\n\nStart"},
        {{"\rProcessing 1%\rProcessing 2%"}, "\rProcessing 1%\rProcessing 2%"},
        {{"done\r", "\nnext"}, "done\nnext"},       // a CR LF split between two writes
        {{"done\r", "again"}, "done\ragain"},       // a CR that returns to the line's start
        {{"x\r\r\n"}, "x\n"},
        {{"tail\r"}, "tail\r"},                     // waiting CRs are written at the end
        {{""}, ""},
    };
    for (const auto& c : cases) {
        // One converter serves all writes of a case, because a CR at the end of a write is carried
        // over to the next.
        tool::LineEnds ends;
        std::string shown;
        for (const std::string& w : c.writes) shown += ends.Convert(w.data(), w.size());
        // Without this last call a CR still waiting would be lost, as in the "tail\r" case.
        shown += ends.Finish();
        EXPECT_EQ(shown, c.shown) << c.writes[0];
    }
}

TEST_F(ConventionsTest, StandardOutputHasLinuxLineEnds) {
    Drive("/dev/sr0");
    Drive("/dev/sr1");
    Result r = Run({}, "y\ny\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(drives[1]->Revision(), "1.22");
    EXPECT_EQ(r.out.find("\r\n"), std::string::npos);
    size_t crs = 0;
    // The search resumes one past each hit, so every CR is visited; 11 is the length of the CR
    // plus "Processing".
    for (size_t at = r.out.find('\r'); at != std::string::npos; at = r.out.find('\r', at + 1), ++crs)
        EXPECT_EQ(r.out.compare(at, 11, "\rProcessing"), 0) << "a CR only returns to the progress line's start";
    // For each drive one line at 0% and one for each of 64 blocks, 65 in all, so 130 for the two.
    EXPECT_EQ(crs, 2u * (1u + 64u)) << "both drives' progress lines: 0%, then one a block";
    EXPECT_NE(r.out.find("Success to update the firmware.\nUpdate operation is completed."), std::string::npos);
    // The same for the listing and the rehearsal's text.
    Result list = Run({"--list"});
    EXPECT_EQ(list.out.find('\r'), std::string::npos);
}

// ---- the JSON documents ----

TEST_F(ConventionsTest, TheJobsDocumentWithoutADriveSaysSo) {
    // No drive was added, so discovery finds nothing, yet a document that fits the schema still
    // has to be printed.
    Result r = Run({"--jobs", "2", "--json"});
    EXPECT_EQ(r.rc, 1);
    std::string why;
    EXPECT_EQ(ValidateListing(r.out, &why), 0) << why << r.out;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_TRUE(doc["drives"].empty());
    EXPECT_EQ(doc["exit_status"], 1);
    ASSERT_FALSE(doc["messages"].empty()) << r.out;
    // Only the last message is fixed, which leaves room for others before it.
    EXPECT_EQ(doc["messages"].back(), (nlohmann::json{{"severity", "error"}, {"text", "no drive found"}}));
}

TEST_F(ConventionsTest, TheJobsDocumentCarriesEachDrivesFinalLine) {
    Drive("/dev/sr0");
    Drive("/dev/sr1", [] {
        emu::RwDriveConfig c;
        // Only the hardware id differs from the default drive, so the refusal can have no other
        // cause.
        c.hwId = "K340S-B7";
        return c;
    }());
    Result r = Run({"--jobs", "2", "--json", "--yes"});
    // One refused drive is enough for exit status 3, although the other was updated.
    EXPECT_EQ(r.rc, 3) << r.err;
    std::string why;
    EXPECT_EQ(ValidateListing(r.out, &why), 0) << why << r.out;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["exit_status"], 3);
    EXPECT_EQ(doc["format_version"], (nlohmann::json{1, 0}));
    // The messages are searched instead of being read by position, because two drives worked on at
    // once need not finish in a fixed order.
    bool updated = false, refused = false;
    for (const nlohmann::json& m : doc["messages"]) {
        std::string text = m["text"];
        updated = updated || (text == "/dev/sr0: updated (1.10 -> 1.22)" && m["severity"] == "information");
        // Only the start of the line is compared, so text after the reason does not matter.
        refused = refused || (text.rfind("/dev/sr1: refused (hardware id does not match)", 0) == 0 && m["severity"] == "warning");
    }
    EXPECT_TRUE(updated) << doc["messages"];
    EXPECT_TRUE(refused) << doc["messages"];
}

}  // namespace
