// SPDX-License-Identifier: MIT
// What the Linux fwtool says before it starts and leaves behind: --list and its exit codes, the JSON
// document against its schema, the CAP_SYS_RAWIO check, the system log's line of each drive written to,
// failed writes to standard output. The drives are emulated KRW-340S drives behind the faked SG_IO ioctl.
#include <gtest/gtest.h>
#include <sys/syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "linux/linux_host.h"
#include "linux/terminal.h"
#include "sim/rehearsal.h"
#include "support/fake_sg_os.h"
#include "support/sg_drives.h"
#include "support/temp_folder.h"
#include "tool/options.h"
#include "tool/rights.h"
#include "tool/tool.h"
#include "tool/tool_support.h"

namespace {

using sgtest::FakeSgOs;
using sgtest::Terminal;
using namespace tooltest;

// What a shell gives: the output of a command.
std::string Shell(const std::string& cmd, int* rc = nullptr) {
    // Standard error is not captured unless the command redirects it itself. The exit status is
    // handed out only to callers that ask for it.
    std::string text;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal has no exit status and is reported as -1, which no test takes
    // for success.
    if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
}

// One call of the tool's log function: the syslog priority and the line as it would reach the
// system log.
struct LogLine {
    int priority;
    std::string text;
};

// Bench for what a run reports. The base class brings the folder, the clock, the fake OS and the
// emulated drives; this one adds the tool's hooks for rights, log, locks and rehearsal. A test
// changes rawio or io first, calls Run, and then looks at the result, the log and the requests.
class ToolReportTest : public test::SgDrivesTest {
public:
    ToolReportTest() : SgDrivesTest("fwtool-report") {}
    // Read by the hook at the time of the call, so a test can take the right away or give it back
    // between two runs.
    bool rawio = true;
    // Collects the lines of every run in a test and is not emptied by Run.
    std::vector<LogLine> log;
    // The template for each run. SetUp fills it in, and a test may replace single hooks before
    // calling Run.
    tool::ToolIo io;

    void SetUp() override {
        // Every test starts with a good image in the folder; those about a missing or damaged one
        // spoil it afterwards.
        WriteImage(dir);
        io.rawio = [this] { return rawio; };
        io.log = [this](int priority, const std::string& line) { log.push_back({priority, line}); };
        io.lock = [](int) { return 0; };
        io.unlock = [](int) {};
        io.errIsTerminal = 0;
        // The rehearsal is a hook as well, and it is set here because --rehearse is among the
        // actions tested.
        io.rehearse = sim::RehearseOnTwin;
    }
    lnx::LinuxHostIo HostIo(FILE* out, FILE* in) { return ClockHostIo(out, in, clock); }
    using Result = ToolResult;
    // out: standard output when given (a file that fails), else a memory stream.
    Result Run(std::vector<std::string> args, const std::string& typed = "", FILE* out = nullptr) {
        Terminal t(typed);
        // A copy is changed, so what belongs to one run does not stay behind in io.
        tool::ToolIo tio = io;
        tio.inIsTerminal = 1;
        // When a stream is passed in, the tool writes there instead of to the terminal's output;
        // typed input still comes from the terminal.
        Result r = RunTool(std::move(args), os, t, HostIo(out ? out : t.out, t.in), tio);
        EXPECT_EQ(os.OpenCount(), 0) << "no node is left open";
        return r;
    }
    // Counts the commands with this opcode that reached any drive. os.requests adds up over the
    // runs of a test, so a zero holds for all of them unless the test clears the list in between.
    size_t Sent(uint8_t op) const {
        size_t n = 0;
        for (const sgtest::SgRequest& q : os.requests) n += q.cdb[0] == op;
        return n;
    }
};

// A drive that already has the image's revision, so there is nothing to update.
emu::RwDriveConfig Current() {
    emu::RwDriveConfig c;
    c.revision = "1.22";
    c.dateText = "08/07/25";
    return c;
}

// The default drive at 1.10 with a hardware id the image is not for: an update would be due, but
// it has to be refused.
emu::RwDriveConfig OtherHardware() {
    emu::RwDriveConfig c;
    c.hwId = "K340S-B7";
    return c;
}

// ---- options ----

TEST(ToolReportOptions, JsonGoesWithAListingAndAListMayBeSaidTwice) {
    using A = tool::LinuxOptions::Action;
    // Covers both orders of the options and the repeated ones. --jobs 1 does not make --json
    // acceptable while --jobs 2 does: the document belongs to runs with several jobs.
    const struct {
        std::vector<std::string> args;
        A action;
        bool json;
        const char* error;
    } cases[] = {
        {{"--list", "--json"}, A::kList, true, ""},
        {{"--json", "-r"}, A::kRehearse, true, ""},
        {{"--list", "--list"}, A::kList, false, ""},
        {{"-l", "-l", "--json"}, A::kList, true, ""},
        {{"-r", "--rehearse"}, A::kRehearse, false, ""},
        {{"--json"}, A::kUsageError, true, "--json goes with --list, --rehearse or --jobs"},
        {{"--json", "--yes"}, A::kUsageError, true, "--json goes with --list, --rehearse or --jobs"},
        {{"--json", "--jobs", "1"}, A::kUsageError, true, "--json goes with --list, --rehearse or --jobs"},
        {{"--json", "--jobs", "2"}, A::kRun, true, ""},
        {{"--list", "--list", "--rehearse"}, A::kUsageError, false, "--list and --rehearse cannot be given together"},
        {{"--json=x", "--list"}, A::kUsageError, false, "--json"},
    };
    for (const auto& c : cases) {
        tool::LinuxOptions o = Parse(c.args);
        EXPECT_EQ(o.action, c.action) << c.args[0] << " " << o.error;
        // The json flag is compared only for accepted lines, so the value in a usage error's row
        // is not checked.
        if (c.action != A::kUsageError) {
            EXPECT_EQ(o.json, c.json) << c.args[0];
        }
        // An empty string is found at position 0 of any text, so the accepted rows pass here
        // without a case of their own.
        EXPECT_NE(o.error.find(c.error), std::string::npos) << c.args[0] << ": " << o.error;
    }
    EXPECT_NE(std::string(tool::LinuxUsage()).find("--json"), std::string::npos);
}

// ---- --list: the verdict and the exit code ----

struct ListCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    // Prepares the drives and files. It runs after SetUp, so it may remove or shorten the image
    // that is already there.
    std::function<void(ToolReportTest&)> setup;
    // 0 when each drive would be updated or is current, 3 when at least one is refused or busy, 1
    // when there is no drive.
    int rc;
    std::vector<std::string> lines;  // each on standard output
};

// The fixture and the parameter are joined by inheritance, so that setup can be handed the running
// test itself.
class ToolListExit : public ToolReportTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ToolListExit, ThreeWhenADriveWouldBeRefusedOrIsBusy) {
    GetParam().setup(*this);
    Result r = Run({"--list"});
    EXPECT_EQ(r.rc, GetParam().rc) << r.out << r.err;
    for (const std::string& line : GetParam().lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // 0x3B is WRITE BUFFER, the command that carries firmware to a drive.
    EXPECT_EQ(Sent(0x3B), 0u) << "--list sends no write command";
    EXPECT_TRUE(log.empty()) << "nothing was written, nothing logged";
}

// The cases mix verdicts to show which one wins: an update beside a current drive stays 0, while
// an update beside a refused drive is 3.
INSTANTIATE_TEST_SUITE_P(
    Linux, ToolListExit,
    ::testing::Values(
        ListCase{"WouldUpdate", [](ToolReportTest& f) { f.Drive("/dev/sr0"); }, 0, {"  update: would update 1.10 -> 1.22\n"}},
        ListCase{"Current", [](ToolReportTest& f) { f.Drive("/dev/sr0", Current()); }, 0, {"  update: already current\n"}},
        ListCase{"UpdateAndCurrent",
                 [](ToolReportTest& f) {
                     f.Drive("/dev/sr0");
                     f.Drive("/dev/sr1", Current());
                 },
                 0, {"would update 1.10 -> 1.22", "already current"}},
        ListCase{"Refused",
                 [](ToolReportTest& f) {
                     f.Drive("/dev/sr0");
                     // The first drive could be updated, so the 3 comes from this one alone.
                     f.Drive("/dev/sr1", OtherHardware());
                 },
                 3, {"  update: refused: hardware id does not match\n"}},
        ListCase{"ImageMissing",
                 [](ToolReportTest& f) {
                     f.Drive("/dev/sr0");
                     std::filesystem::remove(f.dir / "A0814001.122");
                 },
                 3,
                 {"  image: ./A0814001.122: cannot be used (No such file or directory)\n",
                  "  update: refused: the image file cannot be used\n"}},
        ListCase{"ImageTooShort",
                 [](ToolReportTest& f) {
                     f.Drive("/dev/sr0");
                     // Cut to 1000 bytes, the file can still be opened and read; it is its content
                     // that cannot be used. The reason's wording is left open, so the expected
                     // line ends at the bracket.
                     std::filesystem::resize_file(f.dir / "A0814001.122", 1000);
                 },
                 3, {"  image: ./A0814001.122: cannot be used (", "  update: refused: the image file cannot be used\n"}},
        ListCase{"Mounted",
                 [](ToolReportTest& f) {
                     f.Drive("/dev/sr0");
                     // Only the exclusive open fails, as for a drive with a mounted disc; the
                     // drive itself is an ordinary one that would be updated.
                     f.os.nodes.back().exclusiveOpenResult = -EBUSY;
                 },
                 3, {"  update: busy: Device or resource busy: a disc on it is mounted, or another program holds it\n"}},
        ListCase{"NoRawIo",
                 [](ToolReportTest& f) {
                     f.Drive("/dev/sr0");
                     // The drive and the image are both good, so the missing right is the only
                     // ground for the refusal.
                     f.rawio = false;
                 },
                 3, {"  update: refused: the firmware commands need CAP_SYS_RAWIO: run as root\n"}},
        // Already current needs no firmware command: the right does not matter.
        ListCase{"CurrentWithoutRawIo",
                 [](ToolReportTest& f) {
                     f.Drive("/dev/sr0", Current());
                     f.rawio = false;
                 },
                 0, {"  update: already current\n"}},
        ListCase{"NoDrive", [](ToolReportTest&) {}, 1, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ToolReportTest, ImageMissingGivesItsReasonAlsoWhenTheFolderCannotBeRead) {
    Drive("/dev/sr0");
    std::filesystem::remove(dir / "A0814001.122");
    // The name exists but cannot be read as a file, a different failure from an absent one, and it
    // too has to leave a reason between the brackets.
    std::filesystem::create_directory(dir / "A0814001.122");  // a folder where the file should be
    Result r = Run({"--list"});
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.out.find("cannot be used ()"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  image: ./A0814001.122: cannot be used ("), std::string::npos) << r.out;
}

// ---- --json ----

class ToolJsonTest : public ToolReportTest {
public:
    // Validates text with the schema of the manual page (python3-jsonschema); the validator's verdict and
    // its reasons.
    static int Validate(const std::string& text, std::string* why) { return tooltest::ValidateListing(text, why); }
    // Every verdict at once: an update, a current drive, a refused one, a busy one, a drive of another
    // kind, and one another fwtool holds.
    void EveryVerdict() {
        Drive("/dev/sr0");
        Drive("/dev/sr1", Current());
        Drive("/dev/sr2", OtherHardware());
        Drive("/dev/sr3");
        // back() is the drive added just before, so this line must directly follow its Drive call.
        os.nodes.back().exclusiveOpenResult = -EBUSY;
        emu::RwDriveConfig rom;
        // The trailing blank fills the name up to the 16 characters of the product field in an
        // INQUIRY answer.
        rom.product = "DVD-ROM KRM-610 ";
        Drive("/dev/sr4", rom);
        Drive("/dev/sr5");
        // The lock hook gets only a file descriptor, so the node is looked up from it. Refusing
        // just sr5 imitates a second fwtool that holds this one drive.
        io.lock = [this](int fd) { return os.NodeOf(fd) == "/dev/sr5" ? -EWOULDBLOCK : 0; };
    }
    // Returns a pointer into doc, or null when the node is not listed. It is good only while doc
    // lives and is not changed.
    static const nlohmann::json* ByNode(const nlohmann::json& doc, const std::string& node) {
        for (const nlohmann::json& d : doc["drives"])
            if (d["node"] == node) return &d;
        return nullptr;
    }
};

TEST_F(ToolJsonTest, TheDocumentIsAloneOnStandardOutputAndFitsTheSchema) {
    EveryVerdict();
    Result r = Run({"--list", "--json"});
    EXPECT_EQ(r.rc, 3);
    std::string why;
    EXPECT_EQ(Validate(r.out, &why), 0) << why << r.out;
    // parse throws on anything before or after the document, so a stray line on standard output
    // fails the test here.
    nlohmann::json doc = nlohmann::json::parse(r.out);  // the whole of standard output, nothing else
    ASSERT_EQ(doc["drives"].size(), 6u) << r.out;
    // The listing's text went to standard error.
    EXPECT_NE(r.err.find("/dev/sr0: KALMORE DVD-RW KRW-340S 1.10 (07/12/01)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  update: would update 1.10 -> 1.22\n"), std::string::npos);
    EXPECT_NE(r.err.find("/dev/sr5: not identified\n  update: busy: another fwtool is updating it\n"),
              std::string::npos)
        << r.err;
    // target tells whether the definition is meant for this kind of drive at all. It is false only
    // for sr4; a refused or busy drive that could take the image keeps true.
    const struct {
        const char* node;
        const char* verdict;
        bool target;
        const char* reason;  // a part of it; null: none
    } expected[] = {
        {"/dev/sr0", "update", true, nullptr},
        {"/dev/sr1", "current", true, nullptr},
        {"/dev/sr2", "refused", true, "hardware id does not match"},
        {"/dev/sr3", "busy", true, "a disc on it is mounted"},
        {"/dev/sr4", "refused", false, "does not apply"},
        {"/dev/sr5", "busy", true, "another fwtool is updating it"},
    };
    for (const auto& e : expected) {
        const nlohmann::json* d = ByNode(doc, e.node);
        // An assertion, because the pointer is used right below.
        ASSERT_TRUE(d) << e.node;
        EXPECT_EQ((*d)["verdict"], e.verdict) << e.node;
        EXPECT_EQ((*d)["target"], e.target) << e.node;
        if (e.reason) {
            EXPECT_NE((*d)["reason"].get<std::string>().find(e.reason), std::string::npos) << e.node << " " << *d;
        } else {
            // The key must be absent, not merely null or empty, when there is nothing to explain.
            EXPECT_FALSE(d->contains("reason")) << e.node;
        }
    }
    const nlohmann::json& sr0 = *ByNode(doc, "/dev/sr0");
    EXPECT_EQ(sr0["vendor"], "KALMORE");
    EXPECT_EQ(sr0["product"], "DVD-RW KRW-340S");
    EXPECT_EQ(sr0["revision"], "1.10");
    EXPECT_EQ(sr0["date"], "07/12/01");
    EXPECT_EQ(sr0["to"], "1.22");
    EXPECT_EQ(sr0["disc"], "none");
    EXPECT_EQ(sr0["image"]["path"], "./A0814001.122");
    EXPECT_TRUE((*ByNode(doc, "/dev/sr5"))["vendor"].is_null()) << "a node another fwtool holds is not identified";
    // Self-contained: its format, what the tool said on standard error, and the exit status.
    EXPECT_EQ(doc["format_version"], (nlohmann::json{1, 0}));
    EXPECT_EQ(doc["exit_status"], r.rc);
    const nlohmann::json said = doc["messages"];
    // The two busy drives come from different causes, the exclusive open and the lock, and each
    // must have its own warning.
    for (const char* node : {"/dev/sr3", "/dev/sr5"}) {
        bool found = false;
        for (const nlohmann::json& m : said)
            found = found || (m["severity"] == "warning" && m["text"].get<std::string>().rfind(std::string(node) + ": busy (", 0) == 0);
        EXPECT_TRUE(found) << node << " " << said;
    }
    // The other direction: the document may not hold a message that standard error lacks. The
    // "fwtool: " in front is left out of the JSON text.
    for (const nlohmann::json& m : said)
        EXPECT_NE(r.err.find("fwtool: " + m["text"].get<std::string>() + "\n"), std::string::npos)
            << "each message is a line the tool wrote: " << m;
}

TEST_F(ToolJsonTest, ARehearsalAddsItsEndState) {
    Drive("/dev/sr0");
    Drive("/dev/sr1", OtherHardware());
    Result r = Run({"--rehearse", "--json"});
    EXPECT_EQ(r.rc, 3);
    std::string why;
    EXPECT_EQ(Validate(r.out, &why), 0) << why << r.out;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    // The values describe the end of the rehearsal, not of the drive: sr0 ends at 1.22 with exit
    // 0, while the refused sr1 stays at 1.10 with exit 3.
    EXPECT_EQ((*ByNode(doc, "/dev/sr0"))["rehearsal"],
              (nlohmann::json{{"exit", 0}, {"mode", "normal"}, {"revision", "1.22"}}));
    EXPECT_EQ((*ByNode(doc, "/dev/sr1"))["rehearsal"],
              (nlohmann::json{{"exit", 3}, {"mode", "normal"}, {"revision", "1.10"}}));
    EXPECT_NE(r.err.find("--- rehearsal of /dev/sr0: what the update prints ---"), std::string::npos)
        << "the rehearsal's text is on standard error";
    // The check is made on the emulated drives themselves: a rehearsal that reached them would
    // have left bytes written.
    for (const auto& d : drives) EXPECT_EQ(d->BytesWritten(), 0u);
}

TEST_F(ToolJsonTest, NoDriveIsAnEmptyListWithTheReasonAndTheStatus) {
    for (const char* action : {"--list", "--rehearse"}) {
        Result r = Run({action, "--json"});
        EXPECT_EQ(r.rc, 1);
        // Both sides are parsed before they are compared, so key order and white space do not
        // matter, but a key too many or too few does.
        EXPECT_EQ(nlohmann::json::parse(r.out),
                  nlohmann::json::parse(R"({"format_version": [1, 0], "drives": [], "exit_status": 1,)"
                                        R"( "messages": [{"severity": "error", "text": "no drive found"}]})"))
            << action;
        EXPECT_EQ(r.err, "fwtool: no drive found\n");
        std::string why;
        EXPECT_EQ(Validate(r.out, &why), 0) << why;
    }
}

// A run refused before any drive is looked at still prints its document, with the reason.
TEST_F(ToolJsonTest, ARefusedRunSaysWhyInItsDocument) {
    Drive("/dev/sr0");
    // The key is unknown, so the definition itself is at fault: exit 2, where a missing path gives
    // 1.
    std::ofstream(dir / "bad.toml") << "[[entry]]\nnonsense = 1\n";
    const struct {
        std::vector<std::string> args;
        int rc;
        const char* text;  // the start of the message
    } cases[] = {
        {{"--list", "--json", "--image-dir", "no-such-folder"}, 1, "no-such-folder: No such file or directory"},
        {{"--list", "--json", "--trace", "no-such-folder/trace"}, 1, "no-such-folder/trace: No such file or directory"},
        {{"--list", "--json", "--definition", "bad.toml"}, 2, "bad.toml:"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args);
        // args[3] is the path that is wrong, so each row must keep the form of four arguments.
        EXPECT_EQ(r.rc, c.rc) << c.args[3];
        std::string why;
        EXPECT_EQ(Validate(r.out, &why), 0) << why << r.out;
        nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["exit_status"], c.rc);
        EXPECT_TRUE(doc["drives"].empty());
        ASSERT_FALSE(doc["messages"].empty()) << r.out;
        EXPECT_EQ(doc["messages"][0]["severity"], "error");
        // Position 0 means the message starts with this text; what the definition reader adds
        // after "bad.toml:" is left open.
        EXPECT_EQ(doc["messages"][0]["text"].get<std::string>().rfind(c.text, 0), 0u) << doc["messages"];
        // opens is not cleared between the rows, so after the last one it speaks for all three.
        EXPECT_TRUE(os.opens.empty()) << "no drive was opened";
    }
}

// fwtool(1)'s jq example, as man shows it, on the document of drives of every verdict: the node that an
// update would change, and that one only.
TEST_F(ToolJsonTest, TheManualsJqExampleGivesTheNodesToUpdate) {
    EveryVerdict();
    Result r = Run({"--list", "--json"});
    // The document is saved so that the manual's filter can be run on the emulated drives; the
    // example's own fwtool would look for real ones.
    std::ofstream(dir / "drives.json") << r.out;
    int rc = -1;
    // The command is taken from the manual page as it stands, so an edit there that breaks the
    // example fails here.
    std::string example = Shell("'" FWTOOL_SOURCE_DIR "/tests/manual/pages.sh' example '" FWTOOL_SOURCE_DIR
                                "/docs/fwtool.1' '| jq '", &rc);
    ASSERT_EQ(rc, 0) << example;
    // The front part must match exactly, because it is cut off by its length and the rest is run
    // by the shell.
    const std::string producer = "fwtool --list --json 2>/dev/null | ";
    ASSERT_EQ(example.rfind(producer, 0), 0u) << example;
    std::string filter = example.substr(producer.size());
    // With the line feed left in, the redirection added below would become a command line of its
    // own and jq would not get the file.
    if (!filter.empty() && filter.back() == '\n') filter.pop_back();
    // Checked separately, so a missing program is reported as that and not as a wrong filter.
    Shell("command -v jq", &rc);
    ASSERT_EQ(rc, 0) << "jq is not installed (Debian: jq)";
    std::string nodes = Shell(filter + " <drives.json 2>&1", &rc);
    EXPECT_EQ(rc, 0) << filter << "\n" << nodes;
    // sr0 is the only one of the six with the verdict update. The quotes are absent, so the output
    // can be passed on as a device name.
    EXPECT_EQ(nodes, "/dev/sr0\n") << filter;
}

// The validator refuses what the schema does not allow (so a pass above says something).
TEST_F(ToolJsonTest, TheSchemaRefusesWhatItDoesNotDescribe) {
    const std::string good =
        R"({"format_version":[1,0],"exit_status":3,"messages":[{"severity":"warning","text":"x"}],)"
        R"("drives":[{"node":"/dev/sr0","vendor":"KALMORE","product":"DVD-RW KRW-340S","revision":"1.10",)"
        R"("date":"07/12/01","target":true,"verdict":"refused","reason":"region check failed"}]})";
    std::string why;
    // The starting document has to be accepted first; otherwise every refusal below could come
    // from a fault they all share.
    ASSERT_EQ(Validate(good, &why), 0) << why;
    // Each pair makes a single change to the good document, so each refusal can be laid to one
    // rule of the schema.
    const std::pair<const char*, const char*> bad[] = {
        {R"("verdict":"refused")", R"("verdict":"maybe")"},
        {R"(,"reason":"region check failed")", ""},                                   // refused without reason
        {R"("verdict":"refused","reason":"region check failed")", R"("verdict":"update")"},  // update without image
        {R"("node":"/dev/sr0",)", ""},
        {R"("revision":"1.10")", R"("revision":110)"},
        {R"("target":true)", R"("target":true,"colour":"blue")"},
        {R"("format_version":[1,0],)", ""},
        {R"("format_version":[1,0])", R"("format_version":[2,0])"},
        {R"("exit_status":3)", R"("exit_status":5)"},
        {R"("severity":"warning")", R"("severity":"fatal")"},
        {R"("text":"x")", R"("text":"")"},
        {R"("messages":[{"severity":"warning","text":"x"}],)", ""},
    };
    for (const auto& [from, to] : bad) {
        std::string doc = good;
        // Each first half must occur in the good document: if find fails, replace throws and the
        // test stops instead of passing on an unchanged text.
        doc.replace(doc.find(from), strlen(from), to);
        // Exactly 1 is asked for, since ValidateListing returns -1 when the validator could not be
        // run or was killed.
        EXPECT_EQ(Validate(doc, &why), 1) << doc;
    }
    EXPECT_EQ(Validate("{\"drives\": [", &why), 1) << "not JSON at all";
    // A sha256 that is not the file's.
    std::string withImage =
        R"({"format_version":[1,0],"exit_status":0,"messages":[],"drives":[{"node":"/dev/sr0","vendor":"K","product":"P","revision":"1.10","date":"d","target":true,)"
        R"("verdict":"current","to":"1.10","image":{"path":"A0814001.122","sha256":")" +
        std::string(64, '0') + "\"}}]}";
    EXPECT_EQ(Validate(withImage, &why), 1) << why;
}

// ---- the right to send the firmware commands ----

TEST_F(ToolReportTest, WithoutRawIoTheRunRefusesBeforeItsFirstQuestion) {
    // One drive and two, because the question a run would ask first need not be the same for both.
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        // The drives and the nodes made from them are cleared together, so that no node is left
        // with a drive that is gone.
        drives.clear();
        os.nodes.clear();
        // The checks below look at every request in the list, so it must hold this round's only.
        os.requests.clear();
        for (int i = 0; i < n; ++i) Drive("/dev/sr" + std::to_string(i));
        rawio = false;
        // More answers than needed are typed; they must all come back in unread, which shows that
        // the tool did not even read one.
        Result r = Run({}, "y\ny\ny\ny\n");
        EXPECT_EQ(r.rc, 3);
        EXPECT_EQ(r.unread, "y\ny\ny\ny\n") << "nothing is asked";
        EXPECT_EQ(r.out.find("[y/n]"), std::string::npos) << r.out;
        EXPECT_EQ(r.out, "\n/// ODD Firmware Update Utility Ver2.57C\n") << "the banner and the drive search only";
        for (int i = 0; i < n; ++i)
            EXPECT_NE(r.err.find("fwtool: /dev/sr" + std::to_string(i) +
                                 ": refused (the firmware commands need CAP_SYS_RAWIO: run as root), nothing written\n"),
                      std::string::npos)
                << r.err;
        EXPECT_EQ(r.err.find("device No."), std::string::npos) << "no drive is announced: " << r.err;
        for (const sgtest::SgRequest& q : os.requests)
            EXPECT_TRUE(tool::ToolSgOs::ReadCommand(q.cdb.data()))
                << "only discovery's reads reached the drive: opcode " << int(q.cdb[0]);
        EXPECT_EQ(Sent(0xA4), 0u) << "not even the drive's own identification ran";
        for (const auto& d : drives) EXPECT_EQ(d->Revision(), "1.10");
        EXPECT_TRUE(log.empty());
    }
    // The same drive with the right: updated.
    rawio = true;
    // Both lists start afresh, so back() below is the drive of this run.
    drives.clear();
    os.nodes.clear();
    Drive("/dev/sr0");
    Result r = Run({"--yes"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(drives.back()->Revision(), "1.22");
}

TEST_F(ToolReportTest, TheRightIsReadFromTheProcessItself) {
    // The kernel's own account of the effective set, as /proc shows it, and of the user namespace.
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long eff = 0;
    bool found = false;
    // The value is hexadecimal and starts after the 7 characters of "CapEff:"; stoull skips the
    // tab in between.
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0) found = true, eff = std::stoull(line.substr(7), nullptr, 16);
    if (!found) GTEST_SKIP() << "no /proc/self/status";
    std::ifstream mapFile("/proc/self/uid_map");
    std::stringstream map;
    map << mapFile.rdbuf();
    // CAP_SYS_RAWIO is capability 17, so a mask of 20000 in hex would hold just this one. The bit
    // alone is not enough: the user namespace must be the initial one too.
    EXPECT_EQ(tool::ProcessHasRawIo(), ((eff >> 17) & 1) != 0 && tool::InitialUserNamespace(map.str()));
}

// The kernel looks for CAP_SYS_RAWIO in the initial user namespace: root of another one (a container, an
// unshare) has it in its own only, and is refused with its own reason.
TEST(RawIoRights, CountOnlyInTheInitialUserNamespace) {
    struct Case {
        bool capability;
        // The text of /proc/self/uid_map: first id inside, first id outside, and how many ids the
        // line covers.
        const char* uidMap;
        const char* refusal;  // null: may send
    };
    // Only a single line mapping all 4294967295 ids onto themselves counts as the initial
    // namespace. One id fewer or a second line is enough to make it another, and without the
    // capability the map no longer matters for the reason given.
    const Case cases[] = {
        {true, "         0          0 4294967295\n", nullptr},
        {true, "", nullptr},  // no user namespaces: nothing to tell
        {true, "         0       1000          1\n", tool::kRawIoOtherNamespace},
        {true, "         0     100000      65536\n", tool::kRawIoOtherNamespace},
        {true, "         0          0 4294967294\n", tool::kRawIoOtherNamespace},
        {true, "         0          0 4294967295\n      1000       1000          1\n", tool::kRawIoOtherNamespace},
        {false, "         0          0 4294967295\n", tool::kNoRawIoReason},
        {false, "         0       1000          1\n", tool::kNoRawIoReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uidMap);
        const char* got = tool::RawIoRefusal(c.capability, c.uidMap);
        // A null answer is turned into "(may)" on both sides, because a std::string must not be
        // made from a null pointer.
        EXPECT_EQ(got ? std::string(got) : "(may)", c.refusal ? std::string(c.refusal) : "(may)");
    }
    EXPECT_STREQ(tool::kRawIoOtherNamespace,
                 "the firmware commands need CAP_SYS_RAWIO in the initial user namespace");
}

// Run by CI as an unprivileged user: nodes that user may open, the real check, and no firmware command
// is ever sent.
TEST_F(ToolReportTest, AnUnprivilegedUserIsRefusedWithNodesItCanOpen) {
    // With the right present the run would go on to update, so the test has meaning only for a
    // process without it.
    if (tool::ProcessHasRawIo()) GTEST_SKIP() << "this process has CAP_SYS_RAWIO (run as an unprivileged user)";
    io.rawio = nullptr;  // the real check
    Drive("/dev/sr0");
    Result r = Run({}, "y\n");
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.unread, "y\n");
    // Asked from the tool instead of being spelled out, since an ordinary user and the root of
    // another namespace get different reasons.
    const std::string why = tool::ProcessRawIoRefusal();  // root of another user namespace has its own
    EXPECT_NE(r.err.find("refused (" + why + ")"), std::string::npos) << r.err;
    EXPECT_EQ(Sent(0x3B), 0u);
    r = Run({"--list"});
    EXPECT_EQ(r.rc, 3);
    EXPECT_NE(r.out.find("  update: refused: " + why + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(drives.back()->Revision(), "1.10");
}

// ---- the system log ----

TEST_F(ToolReportTest, EachDriveWrittenToLeavesOneLineInTheSystemLog) {
    Drive("/dev/sr0");
    Drive("/dev/sr1", Current());
    Drive("/dev/sr2", OtherHardware());
    Result r = Run({"--yes"});
    // The refused sr2 sets the exit status, even though sr0 was updated.
    EXPECT_EQ(r.rc, 3) << r.err;
    // The digest comes from sha256sum, so the logged value is checked against a program other than
    // the tool.
    std::string sha = Shell("sha256sum A0814001.122 | cut -d' ' -f1");
    while (!sha.empty() && sha.back() == '\n') sha.pop_back();
    // Makes sure the command gave a digest at all: an empty string would still leave a log line to
    // compare with.
    ASSERT_EQ(sha.size(), 64u);
    ASSERT_EQ(log.size(), 1u) << "only the drive that was written to";
    EXPECT_EQ(log[0].priority, LOG_NOTICE);
    EXPECT_EQ(log[0].text, "/dev/sr0 (KALMORE DVD-RW KRW-340S): firmware 1.10 -> 1.22, image ./A0814001.122 sha256 " +
                               sha + ": updated (1.10 -> 1.22)");
}

TEST_F(ToolReportTest, AFailedUpdateIsLoggedAsAnError) {
    // Every download block is dropped on its way: the drive comes back at its old revision, twice retried.
    drives.push_back(std::make_unique<emu::RewritableDrive>(clock, emu::RwDriveConfig{}));
    sgtest::Responder inner = sgtest::Emulated(*drives.back());
    os.nodes.push_back({"/dev/sr1", 0, false, [inner](const sgtest::SgRequest& q, uint8_t* data) {
                            // The block is answered here and never reaches the drive, while every
                            // other command does. The length is tested first because byte 1 is
                            // read.
                            if (q.cdb.size() > 1 && q.cdb[0] == 0x3B && q.cdb[1] == 7) return sgtest::SgReply{};
                            return inner(q, data);
                        }});
    // The folder is named in full, so the log must show the image under that path and not as
    // ./A0814001.122.
    Result r = Run({"--yes", "--image-dir", dir.string()});
    EXPECT_EQ(r.rc, 1) << r.err;
    ASSERT_EQ(log.size(), 1u) << r.err;
    EXPECT_EQ(log[0].priority, LOG_ERR);
    // The second revision is what the drive has at the end, not what was intended, so a failed
    // update reads 1.10 -> 1.10. The digest itself is left out of the comparison.
    EXPECT_EQ(log[0].text.rfind("/dev/sr1 (KALMORE DVD-RW KRW-340S): firmware 1.10 -> 1.10, image " + dir.string() +
                                    "/A0814001.122 sha256 ",
                                0),
              0u)
        << log[0].text;
    EXPECT_NE(log[0].text.find(": failed (it came back in normal mode without the new firmware); the drive runs "
                               "normal firmware 1.10"),
              std::string::npos)
        << log[0].text;
}

// ---- standard output that cannot be written ----

struct WriteCase {
    const char* name;
    std::vector<std::string> args;
    int rc;
};

class ToolWriteError : public ToolReportTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ToolWriteError, EndsWithTheReasonAndExit1) {
    Drive("/dev/sr0");
    // Linux's /dev/full can be opened like any device, but each write to it fails with "No space
    // left on device". As stdio buffers, the failure may show only at a flush.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_TRUE(full);
    Result r = Run(GetParam().args, "", full);
    fclose(full);
    EXPECT_EQ(r.rc, GetParam().rc);
    std::string tail = "fwtool: write error: No space left on device\n";
    // Asserted first, since the subtraction below would wrap round if the text were shorter than
    // the tail.
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    // find gives the first occurrence; when that is also the end of the text, the message was said
    // once.
    EXPECT_EQ(r.err.find(tail), r.err.size() - tail.size()) << "said once: " << r.err;
}

// The same ending is asked of the short actions, of both forms of the listing and of a real run.
INSTANTIATE_TEST_SUITE_P(
    Linux, ToolWriteError,
    ::testing::Values(WriteCase{"Help", {"--help"}, 1}, WriteCase{"Version", {"--version"}, 1},
                      WriteCase{"List", {"--list"}, 1}, WriteCase{"Json", {"--list", "--json"}, 1},
                      WriteCase{"Run", {"--yes"}, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ToolReportTest, TheUpdateGoesOnWhenStandardOutputFails) {
    emu::RewritableDrive& drive = Drive("/dev/sr0");
    FILE* full = fopen("/dev/full", "w");
    ASSERT_TRUE(full);
    // --yes is needed here: no answers are typed, and the questions would go to the stream that
    // fails.
    Result r = Run({"--yes"}, "", full);
    fclose(full);
    EXPECT_EQ(r.rc, 1);
    // The drive is complete although the exit status is 1: the status tells of the lost output,
    // and an update stopped half way would be far worse than missing text.
    EXPECT_EQ(drive.Revision(), "1.22");
    EXPECT_NE(r.err.find("fwtool: /dev/sr0: updated (1.10 -> 1.22)\n"), std::string::npos) << r.err;
    // The system log still gets its line, so a record of the update remains when standard output
    // is lost.
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
