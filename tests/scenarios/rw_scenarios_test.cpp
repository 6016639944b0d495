// SPDX-License-Identifier: MIT
// End-to-end runs of the rewritable-drive update: the whole program on emulated drives, judged by the
// console text, the boxes, the commands that reached the drive and what the drive holds afterwards.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "support/bench_scenario.h"
#include "support/texts.h"
#include "support/trace_reader.h"

namespace {

using namespace test::text;
using test::ExpectBoxes;

// ---- Texts the operator sees ------------------------------------------------------------------------

const std::string kMsg1 = "\nHardware Revision is not matched.";
const std::string kMsg3 = "\nModel name of normal part is not matched.";
const std::string kMsg5 = "\nDisc is inserted into DVD-RW.\nPlease eject a disc.";
const std::string kMsg6 = "\nError : Drive is now becoming ready.\nPlease eject the disc";
const std::string kMsg10 = "\nNeed not to update the Kernel.";
const std::string kMsg15 = "\nFailed to move to the normal mode.";
const std::string kMsg33 = "\r\nThe update operation is canceled by user.";
const std::string kMsg37 = "\r\nModel name of kernel part is not macthed.";
const std::string kMsg42 = "\r\nFailed to update the normal part.";
const std::string kMsg44 = "\r\nNow internal rebooting with new firmware....";
const std::string kMsg46 =
    "\nAfter you change the firmware to ver1.22, \r\nyou can not change the firmware to old version.\r\n"
    "Do you proceed to update ?";
const std::string kMsg47 = "\nFailed to move to the normal mode.\r\nDo you retry to update ?";
const std::string kMsg54 = "\r\nFW is already latest.";
const std::string kMsg55 =
    "\r\nFW is already latest.\r\nIf you want to update the current firmware, \r\nthen you need to update this "
    "utility software.";
const std::string kMsg56 =
    "\r\nIf you want to update the current firmware, \r\nthen you need to update the kernel part of firmware.";
const std::string kMsg71 =
    "\r\nThe firmware of target drive is not correct F/W.\r\nThis firmware is not supported by this program.";
const std::string kMsg73 =
    "\r\nThis drive has written an older revision F/W than the mass production.\r\nThis program does not support "
    "to update not mass production drive.";
const std::string kCompleteLine = "\rProcessing 100% --> Complete";

const std::string k340 = "KALMORE DVD-RW  KRW-340S";
const std::string k230 = "KALMORE DVD-RW  KRW-230 ";

// "Current Revision" and "New Revision" lines of a drive whose fifth revision character is a space.
std::string Current(const std::string& ident, const std::string& rev, const std::string& date) {
    return "\nCurrent Revision>> " + ident + " " + rev + "  " + date;
}
std::string Current(const std::string& rev, const std::string& date) { return Current(k340, rev, date); }
std::string NewRev(const std::string& rev, const std::string& date) {
    return "\nNew Revision    >> " + k340 + " " + rev + "  " + date;
}

// Message 82 with the drive's and the image's identification, five-character revision and date.
std::string Ask82(const std::string& from, const std::string& fromRev, const std::string& fromDate,
                  const std::string& to, const std::string& toRev, const std::string& toDate) {
    return "\r\nDo you want to update the F/W\r\nFrom : " + from + " " + fromRev + " (20" + fromDate +
           ")\r\nTo : " + to + " " + toRev + " (20" + toDate + ")";
}
// The default drive at 1.10 offered the default image.
const std::string kAsk82Default = Ask82(k340, "1.10 ", "07/12/01", k340, "1.22 ", "08/07/25");
// The default drive while it runs its kernel.
const std::string kAsk82Kernel = Ask82(k340, "0000 ", "07/10/15", k340, "1.22 ", "08/07/25");

// The tail of a transfer that ends with the drive running the new firmware.
const std::string kTransferred = "\n" + FullProgress() + kReflash;
const std::string kSuccessTail = kTransferred + NewRev("1.22", "08/07/25") + kMsg12 + kMsg35;

// ---- Reading the trace ------------------------------------------------------------------------------

using namespace test::trace;  // Command, Box, CommandsOf, BoxesOf, Only ...

Box ExpectBox(int flags, int answer, const std::string& text) { return {flags, answer, Escaped(text)}; }

// WRITE BUFFER that changes the drive: kernel switch (04h), normal switch (05h) or a download (07h).
bool IsWriteCommand(const Command& c) { return c.Is("3b04") || c.Is("3b05") || c.Is("3b07"); }

bool HasWriteCommand(const std::vector<Command>& cmds) {
    for (const Command& c : cmds)
        if (IsWriteCommand(c)) return true;
    return false;
}

std::vector<uint32_t> Offsets(const std::vector<Command>& cmds) {
    std::vector<uint32_t> out;
    for (const Command& c : cmds) out.push_back(c.Offset());
    return out;
}

std::vector<uint32_t> Blocks(uint32_t size) {
    std::vector<uint32_t> out;
    for (uint32_t off = 0; off < size; off += 0x8000) out.push_back(off);
    return out;
}

// Lines after the first one that starts with marker (the whole trace when there is none).
std::vector<std::string> LinesAfter(const std::vector<std::string>& trace, const std::string& marker) {
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].rfind(marker, 0) == 0)
            return {std::next(trace.begin(), static_cast<std::ptrdiff_t>(i) + 1), trace.end()};
    return trace;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string Cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(iconv cannot convert to CP932)";
    std::string in = utf8;
    std::string out(in.size() * 2 + 8, '\0');
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t n = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (n == static_cast<size_t>(-1)) return "(not representable in CP932)";
    out.resize(out.size() - dstLeft);
    return out;
}

// ---- Fixture ----------------------------------------------------------------------------------------

class ScenarioBase : public test::BenchScenario {
protected:
    ScenarioBase() {
        // A drive left in its kernel is given up unless a test asks for the retry: a drive that never
        // comes back must end the run, not repeat it for ever.
        opt.answers[47] = 7;
    }

    emu::RwDriveConfig& Drive() { return opt.drives[0].config; }

    // Product of a non-default drive family, with the definition entry that accepts it.
    void UseProduct(const std::string& product) {
        opt.customEntry = true;
        opt.entry.product = product;
        Drive().product = product;
        opt.image.ident = "KALMORE " + product;
    }


};

// ---- The default run --------------------------------------------------------------------------------

using ScenarioRun = ScenarioBase;

TEST_F(ScenarioRun, DefaultRunUpdatesTheDriveTo122) {
    Run();
    EXPECT_EQ(Exit(), 0);
    EXPECT_EQ(res.console, kBanner + kMsg34 + Current("1.10", "07/12/01") + kMsg61 + kSuccessTail);

    // The command road, in order, with the time-out each command carried.
    const std::string inq = "C dev=0 cdb=120000006000 dir=1 len=96 to=5000 rc=0";
    const std::string info = "C dev=0 cdb=3c02f100000000003000 dir=1 len=48 to=1000 rc=0";
    std::vector<std::string> want = {
        inq,
        info,
        inq,
        info,
        "C dev=0 cdb=1b0000000000 dir=0 len=0 to=0 rc=0",
        "C dev=0 cdb=000000000000 dir=0 len=0 to=0 rc=2 sense=023a00",
        "C dev=0 cdb=a40000000000000000080800 dir=1 len=8 to=0 rc=0",
        "B 2 6 " + Escaped(kAsk82Default),
        "C dev=0 cdb=3b04ff00000000010000 dir=2 len=256 to=10000 rc=0",
        "W 2000",
        "W 1000",
        inq,
    };
    for (uint32_t off : Blocks(0x200000)) {
        char cdb[32];
        snprintf(cdb, sizeof cdb, "3b07f0%06x00800000", off);
        want.push_back(std::string("C dev=0 cdb=") + cdb + " dir=2 len=32768 to=20000 rc=0");
    }
    for (const std::string& l : {std::string("C dev=0 cdb=3b05ff00000000010000 dir=2 len=256 to=180000 rc=0"),
                                 std::string("W 3000"), inq, std::string("W 2000"),
                                 "B 17 1 " + Escaped(kMsg35)})
        want.push_back(l);
    EXPECT_EQ(WithoutSequence(res.trace), want);

    ASSERT_EQ(res.drives.size(), 1u);
    EXPECT_FALSE(After().kernel);
    EXPECT_EQ(After().revision, "1.22");
    EXPECT_TRUE(After().normalValid);
    EXPECT_EQ(After().bytesWritten, 0x200000u);
}

// ---- Drives that are refused before anything is written ---------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(sim::BenchOptions&)> setup;
    std::string tail;  // console text after the banner and message 34
    std::vector<Box> boxes;
    int exitCode;
};

class ScenarioRefusal : public ScenarioBase, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ScenarioRefusal, NothingIsWritten) {
    const RefusalCase& c = GetParam();
    c.setup(opt);
    const std::string startRev = Drive().revision;
    Run();
    EXPECT_EQ(Exit(), c.exitCode);
    EXPECT_EQ(res.console, kBanner + kMsg34 + c.tail);
    ExpectBoxes(Boxes(), c.boxes);
    EXPECT_FALSE(HasWriteCommand(cmds)) << Trace();
    EXPECT_FALSE(After().kernel);
    EXPECT_EQ(After().revision, startRev);
    EXPECT_TRUE(After().normalValid);
    EXPECT_EQ(After().bytesWritten, 0u);
}

const std::string kCur110 = Current("1.10", "07/12/01");

// A refusal that ends the whole run.
std::string Fatal(const std::string& text) { return text + kMsg36; }

std::vector<RefusalCase> Refusals() {
    using O = sim::BenchOptions;
    using Disc = emu::RwDriveConfig::Disc;
    const Box b36 = ExpectBox(18, 1, kMsg36);
    const Box b11 = ExpectBox(16, 1, kMsg11);
    const Box b40 = ExpectBox(16, 1, kMsg40);
    auto product230 = [](O& o, const std::string& rev) {
        o.customEntry = true;
        o.entry.product = "DVD-RW  KRW-230 ";
        o.drives[0].config.product = "DVD-RW  KRW-230 ";
        o.drives[0].config.revision = rev;
        o.image.ident = k230;
    };
    return {
        {"AlreadyLatest",
         [](O& o) {
             o.drives[0].config.revision = "1.22";
             o.drives[0].config.dateText = "08/07/25";
         },
         Current("1.22", "08/07/25") + kMsg54, {ExpectBox(17, 1, kMsg54)}, 0},
        {"ImageOlderThanRelease", [](O& o) { o.image.date = "08/07/24"; },
         Fatal(kMsg69 + kMsg11), {ExpectBox(16, 1, kMsg69), b11, b36}, 1},
        {"KernelImageGivenAsNormal", [](O& o) { o.image.kind = 'K'; }, Fatal(kMsg40 + kMsg11), {b40, b11, b36}, 1},
        {"ImageWithForeignKernelOem", [](O& o) { o.image.krnlOem = "MOSSE   "; }, Fatal(kMsg40 + kMsg11),
         {b40, b11, b36}, 1},
        {"ImageShorterThanHeader", [](O& o) { o.image.size = 0x153; }, Fatal(kMsg40 + kMsg11), {b40, b11, b36}, 1},
        {"ImageLargerThanBuffer", [](O& o) { o.image.size = 0x800001; }, Fatal(kMsg40 + kMsg11), {b40, b11, b36}, 1},
        // Same hardware, another product: that drive would refuse the image after its firmware is gone.
        {"ImageForAnotherProduct", [](O& o) { o.image.ident = "KALMORE DVD-RW  KRW-340 "; }, kCur110 + kMsg40,
         {b40}, 0},
        {"DateMonth13", [](O& o) { o.image.date = "08/13/01"; }, Fatal(kMsg40 + kMsg11), {b40, b11, b36}, 1},
        {"HardwareRevisionMismatch", [](O& o) { o.image.hwId = "K340S-B2"; }, kCur110 + kMsg1,
         {ExpectBox(16, 1, kMsg1)}, 0},
        {"DriveKernelOemForeign", [](O& o) { o.drives[0].config.kernelOem = "MOSSE   "; }, kCur110 + kMsg37,
         {ExpectBox(16, 1, kMsg37)}, 0},
        {"DriveNormalOemNotTheImages",
         [](O& o) {
             o.customEntry = true;
             o.entry.oem = "MOSSE   ";
             o.drives[0].config.normalOem = "MOSSE   ";
         },
         kCur110 + kMsg3, {ExpectBox(16, 1, kMsg3)}, 0},
        {"PreProductionFirmware", [](O& o) { o.drives[0].config.revision = "0.90"; },
         Current("0.90", "07/12/01") + kMsg73, {ExpectBox(16, 1, kMsg73)}, 0},
        {"UtilityTooOldForDrive", [product230](O& o) { product230(o, "1.34"); },
         Fatal(Current(k230, "1.34", "07/12/01") + kMsg55), {b36}, 1},
        {"KernelPartNeededFirst", [product230](O& o) { product230(o, "1.05"); },
         Fatal(Current(k230, "1.05", "07/12/01") + kMsg56), {b36}, 1},
        {"DiscLoaded", [](O& o) { o.drives[0].config.disc = Disc::Loaded; }, kCur110 + kMsg5,
         {ExpectBox(17, 1, kMsg5)}, 0},
        {"DiscBecomingReady", [](O& o) { o.drives[0].config.disc = Disc::BecomingReady; }, kCur110 + kMsg6, {}, 0},
        {"NoRegionControl", [](O& o) { o.drives[0].config.regionScheme = 0; }, Fatal(kCur110 + kMsg71),
         {ExpectBox(16, 1, kMsg71), b36}, 1},
        {"UserDeclines", [](O& o) { o.answers[82] = 7; }, kCur110, {ExpectBox(2, 7, kAsk82Default)}, 0},
        {"QuestionUnanswered", [](O& o) { o.defaultAnswer = 0; }, kCur110, {ExpectBox(2, 0, kAsk82Default)}, 0},
        {"CautionDeclined",
         [](O& o) {
             o.customEntry = true;
             o.entry.caution = 1;
             o.answers[46] = 7;
         },
         kCur110 + kMsg33, {ExpectBox(2, 7, kMsg46), ExpectBox(18, 1, kMsg33)}, 0},
        {"CautionUnanswered",
         [](O& o) {
             o.customEntry = true;
             o.entry.caution = 1;
             o.defaultAnswer = 0;
         },
         kCur110 + kMsg33, {ExpectBox(2, 0, kMsg46), ExpectBox(18, 1, kMsg33)}, 0},
        {"InquiryFails",
         [](O& o) {
             o.drives[0].faults.failAt = 1;
             o.drives[0].faults.failSense = {0x04, 0x44, 0x00};
         },
         kMsg9, {ExpectBox(16, 1, kMsg9)}, 0},
        {"DriveInformationFails",
         [](O& o) {
             o.drives[0].faults.failAt = 2;
             o.drives[0].faults.failSense = {0x04, 0x44, 0x00};
         },
         kMsg0, {ExpectBox(16, 1, kMsg0)}, 0},
    };
}

std::string CaseName(const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioRefusal, ::testing::ValuesIn(Refusals()), CaseName);

// ---- Drives that go ahead by another road ---------------------------------------------------------------

// A drive already running its kernel: no region check, no kernel switch, straight to the transfer.
TEST_F(ScenarioRun, DriveStartingInKernelModeIsWrittenDirectly) {
    Drive().startInKernel = true;
    Run();
    EXPECT_EQ(Exit(), 0);
    EXPECT_EQ(res.console, kBanner + kMsg34 + Current("0000", "07/10/15") + kMsg61 + kSuccessTail);
    ExpectBoxes(Boxes(), {ExpectBox(2, 6, kAsk82Kernel), ExpectBox(17, 1, kMsg35)});
    EXPECT_TRUE(Only(cmds, "a4").empty()) << "region check on a kernel";
    EXPECT_TRUE(Only(cmds, "3b04").empty()) << "kernel switch on a kernel";
    EXPECT_EQ(Offsets(Only(cmds, "3b07f0")), Blocks(0x200000));
    EXPECT_EQ(Only(cmds, "3b05ff").size(), 1u);
    EXPECT_FALSE(After().kernel);
    EXPECT_EQ(After().revision, "1.22");
    EXPECT_TRUE(After().normalValid);
}

// A pending unit attention is answered by asking again; the next answer (no disc) lets the update on.
TEST_F(ScenarioRun, UnitAttentionIsAskedAgain) {
    Drive().unitAttention = true;
    Run();
    EXPECT_EQ(Exit(), 0);
    EXPECT_EQ(res.console, kBanner + kMsg34 + kCur110 + kMsg61 + kSuccessTail);
    std::vector<Command> tur = Only(cmds, "000000000000");
    ASSERT_EQ(tur.size(), 2u);
    EXPECT_EQ(tur[0].sense, "062800");
    EXPECT_EQ(tur[1].sense, "023a00");
    EXPECT_EQ(After().revision, "1.22");
}

// A protected KRW-230 at 1.22 lets the kernel in only after the challenge has been answered.
TEST_F(ScenarioRun, ProtectedDriveIsReleasedThroughTheChallenge) {
    UseProduct("DVD-RW  KRW-230 ");
    Drive().revision = "1.22";
    Drive().writeProtected = true;
    opt.image.ver = "1.30 ";
    Run();
    EXPECT_EQ(Exit(), 0);
    const std::string newLine = "\nNew Revision    >> " + k230 + " 1.30  08/07/25";
    EXPECT_EQ(res.console, kBanner + kMsg34 + Current(k230, "1.22", "07/12/01") + kMsg61 + kTransferred +
                               newLine + kMsg12 + kMsg35);
    ExpectBoxes(Boxes(), {ExpectBox(2, 6, Ask82(k230, "1.22 ", "07/12/01", k230, "1.30 ", "08/07/25")),
                          ExpectBox(17, 1, kMsg35)});
    // Arm, challenge, echo, response, then the switch; every step accepted by the drive.
    std::vector<std::string> road;
    for (const Command& c : cmds) {
        if (c.Is("3b01") || c.Is("3c02f2") || c.Is("3b04")) road.push_back(c.cdb + " rc=" + std::to_string(c.rc));
    }
    EXPECT_EQ(road, (std::vector<std::string>{
                        "3b01f300000000000000 rc=0",
                        "3c02f200000000040000 rc=0",
                        "3b01f200000000010000 rc=0",
                        "3b01f200000000040000 rc=0",
                        "3b04ff00000000010000 rc=0",
                    }));
    EXPECT_EQ(Offsets(Only(cmds, "3b07f0")), Blocks(0x200000));
    EXPECT_EQ(After().revision, "1.30");
    EXPECT_FALSE(After().kernel);
}

// A release that fails at any of its three steps ends the run; no firmware block follows.
class ScenarioProtectFails : public ScenarioBase, public ::testing::WithParamInterface<int> {};

TEST_P(ScenarioProtectFails, NoBlockIsSent) {
    const int step = GetParam();
    UseProduct("DVD-RW  KRW-230 ");
    Drive().revision = "1.22";
    Drive().writeProtected = true;
    opt.image.ver = "1.30 ";
    const char* const prefixes[] = {"3c02f2", "3b01f200000000010000", "3b01f200000000040000"};
    Faults().failAt = SeqOf(prefixes[step]);
    ASSERT_GT(Faults().failAt, 0);
    Faults().failSense = {0x04, 0x44, 0x00};
    Run();
    EXPECT_EQ(Exit(), 1);
    EXPECT_EQ(res.console, kBanner + kMsg34 + Current(k230, "1.22", "07/12/01") + kMsg61 +
                               "\nError occurred at step " + std::to_string(step) + "." + kMsg36);
    ExpectBoxes(Boxes(), {ExpectBox(2, 6, Ask82(k230, "1.22 ", "07/12/01", k230, "1.30 ", "08/07/25")),
                          ExpectBox(18, 1, kMsg36)});
    EXPECT_FALSE(HasWriteCommand(cmds)) << Trace();
    EXPECT_FALSE(After().kernel);
    EXPECT_EQ(After().revision, "1.22");
    EXPECT_EQ(After().bytesWritten, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioProtectFails, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return "Step" + std::to_string(i.param); });

// ---- The kernel part ---------------------------------------------------------------------------------

struct KernelCase {
    const char* name;
    std::function<void(sim::BenchOptions&)> setup;
    std::string tail;  // console text after message 61
    std::vector<Box> boxes;  // after the question
    int exitCode;
    size_t kernelBlocks;
    size_t normalBlocks;
    bool endsInKernel;
    std::string revision;
    bool refusedBeforeSwitch = false;  // the kernel image is refused before anything is written
};

class ScenarioKernelPart : public ScenarioBase, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(ScenarioKernelPart, KernelIsWrittenOnlyWhenItDiffers) {
    const KernelCase& c = GetParam();
    opt.customEntry = true;
    opt.entry.upgType = 0;
    opt.entry.relDate = 0x20080701;
    c.setup(opt);
    Run();
    EXPECT_EQ(Exit(), c.exitCode);
    EXPECT_EQ(res.console, kBanner + kMsg34 + kCur110 + (c.refusedBeforeSwitch ? "" : kMsg61) + c.tail);
    std::vector<Box> boxes = {ExpectBox(2, 6, kAsk82Default)};
    boxes.insert(boxes.end(), c.boxes.begin(), c.boxes.end());
    ExpectBoxes(Boxes(), boxes);
    EXPECT_EQ(Only(cmds, "3b04ff").size(), c.refusedBeforeSwitch ? 0u : 1u);
    if (c.refusedBeforeSwitch) {
        EXPECT_FALSE(HasWriteCommand(cmds)) << Trace();
    }
    std::vector<Command> kernel = Only(cmds, "3b07fe");
    ASSERT_EQ(kernel.size(), c.kernelBlocks);
    if (c.kernelBlocks != 0) {
        EXPECT_EQ(Offsets(kernel), Blocks(0x20000));
        for (const Command& k : kernel) EXPECT_EQ(k.to, 20000);
    }
    std::vector<Command> normal = Only(cmds, "3b07f0");
    ASSERT_EQ(normal.size(), c.normalBlocks);
    if (c.kernelBlocks != 0 && c.normalBlocks != 0) {
        EXPECT_LT(kernel.back().seq, normal.front().seq) << "the kernel part goes first";
        EXPECT_EQ(Waits(), (std::vector<int>{2000, 1000, 2000, 3000, 2000}));
    }
    EXPECT_EQ(After().kernel, c.endsInKernel);
    EXPECT_EQ(After().revision, c.revision);
}

std::vector<KernelCase> KernelCases() {
    using O = sim::BenchOptions;
    const Box b36 = ExpectBox(18, 1, kMsg36);
    return {
        {"DifferentKernelIsWritten", [](O&) {}, kSuccessTail, {ExpectBox(17, 1, kMsg35)}, 0, 4, 64, false, "1.22"},
        {"SameKernelIsNotRewritten",
         [](O& o) {
             o.drives[0].config.kernelRev = o.kernelImage.krnlRev;
             o.drives[0].config.kernelDate = o.kernelImage.date;
         },
         // Skipped, not a reason to end the drive in its kernel: one run ends with the new firmware.
         kMsg10 + kSuccessTail, {ExpectBox(17, 1, kMsg35)}, 0, 0, 64, false, "1.22"},
        {"SameRevisionOtherDateIsWritten",
         [](O& o) {
             o.drives[0].config.kernelRev = "0001";
             o.drives[0].config.kernelDate = "08/07/01";
         },
         kSuccessTail, {ExpectBox(17, 1, kMsg35)}, 0, 4, 64, false, "1.22"},
        // A yy/mm/dd kernel image is dated by the normal image loaded before it (kernels change less
        // often than normal firmware).
        {"KernelImageOlderThanReleaseIsDatedByTheNormalImage",
         [](O& o) {
             o.entry.relDate = 0x20080725;
             o.kernelImage.date = "08/07/24";
         },
         kSuccessTail, {ExpectBox(17, 1, kMsg35)}, 0, 4, 64, false, "1.22"},
        {"KernelImageShorterThanKernelPart", [](O& o) { o.kernelImage.size = 0x1FFFF; }, Fatal(kMsg39 + kMsg72),
         {ExpectBox(16, 1, kMsg39), b36}, 1, 0, 0, false, "1.10", true},
    };
}

std::string KernelCaseName(const ::testing::TestParamInfo<KernelCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioKernelPart, ::testing::ValuesIn(KernelCases()), KernelCaseName);

// ---- Failures during and after the transfer ------------------------------------------------------------

constexpr uint32_t kFailedBlock = 10 * 0x8000;

struct FailedBlockCase {
    const char* name;
    int retry;  // answer to message 47
};

class ScenarioFailedBlock : public ScenarioBase, public ::testing::WithParamInterface<FailedBlockCase> {};

// A block the drive fails with HARDWARE ERROR never ends in "Success": the drive stays in its kernel and
// only a retry from the first block can finish it.
TEST_P(ScenarioFailedBlock, IsNeverASuccess) {
    const FailedBlockCase& c = GetParam();
    Faults().failAt = SeqOf("3b07f0", static_cast<int>(kFailedBlock / 0x8000) + 1);
    ASSERT_GT(Faults().failAt, 0);
    Faults().failSense = {0x04, 0x44, 0x00};
    opt.answers[47] = c.retry;
    Run();
    const std::string firstAttempt = kBanner + kMsg34 + kCur110 + kMsg61 + "\n" + Progress(0x200000, kFailedBlock) +
                                     kMsg42 + NewRev("0000", "07/10/15");
    std::vector<Box> boxes = {ExpectBox(2, 6, kAsk82Default), ExpectBox(16, 1, kMsg42), ExpectBox(2, c.retry, kMsg47)};
    std::vector<Command> blocks = Only(cmds, "3b07f0");
    ASSERT_GE(blocks.size(), 11u);
    EXPECT_EQ(blocks[10].Offset(), kFailedBlock);
    EXPECT_EQ(blocks[10].rc, 2);
    EXPECT_EQ(blocks[10].sense, "044400");
    if (c.retry == 7) {
        EXPECT_EQ(Exit(), 1);
        EXPECT_EQ(res.console, firstAttempt + kMsg36);
        boxes.push_back(ExpectBox(18, 1, kMsg36));
        EXPECT_EQ(blocks.size(), 11u);
        EXPECT_TRUE(Only(cmds, "3b05").empty()) << "no switch back after a failed block";
        EXPECT_TRUE(After().kernel);
        EXPECT_FALSE(After().normalValid);
        EXPECT_NE(After().revision, "1.22");
    } else {
        EXPECT_EQ(Exit(), 0);
        EXPECT_EQ(res.console, firstAttempt + Current("0000", "07/10/15") + kMsg61 + kSuccessTail);
        boxes.push_back(ExpectBox(2, 6, kAsk82Kernel));
        boxes.push_back(ExpectBox(17, 1, kMsg35));
        std::vector<uint32_t> want = Blocks(kFailedBlock + 1);
        for (uint32_t off : Blocks(0x200000)) want.push_back(off);
        EXPECT_EQ(Offsets(blocks), want) << "the retry starts again at the first block";
        EXPECT_EQ(Only(cmds, "3b04").size(), 1u) << "the retry finds the drive in its kernel";
        EXPECT_FALSE(After().kernel);
        EXPECT_EQ(After().revision, "1.22");
    }
    ExpectBoxes(Boxes(), boxes);
    EXPECT_EQ(Count(res.console, kMsg12), c.retry == 7 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioFailedBlock,
                         ::testing::Values(FailedBlockCase{"RetryDeclined", 7}, FailedBlockCase{"RetryTaken", 6}),
                         [](const ::testing::TestParamInfo<FailedBlockCase>& i) { return std::string(i.param.name); });

// A drive that reports no normal firmware is taken to run its kernel, but its normal firmware turns the
// first block away and afterwards answers with its old revision: that is a failure, not a success.
TEST_F(ScenarioRun, RefusedBlockWithNormalRevisionAfterwardsIsNoSuccess) {
    Drive().normalOem = "        ";
    Run();
    EXPECT_EQ(Exit(), 1);
    EXPECT_EQ(res.console, kBanner + kMsg34 + kCur110 + kMsg61 + "\n" + Progress(0x200000, 0) + kMsg42 +
                               NewRev("1.10", "07/12/01") + kMsg36);
    ExpectBoxes(Boxes(), {ExpectBox(2, 6, kAsk82Default), ExpectBox(16, 1, kMsg42), ExpectBox(18, 1, kMsg36)});
    std::vector<Command> blocks = Only(cmds, "3b07f0");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].sense, "052c00");
    EXPECT_TRUE(Only(cmds, "3b05").empty());
    EXPECT_FALSE(After().kernel);
    EXPECT_EQ(After().revision, "1.10");
    EXPECT_TRUE(After().normalValid);
}

struct StuckCase {
    const char* name;
    int retry;  // answer to message 47
};

class ScenarioStuckInKernel : public ScenarioBase, public ::testing::WithParamInterface<StuckCase> {};

// After a complete transfer the drive still answers with its kernel: the operator may try again.
TEST_P(ScenarioStuckInKernel, RetryIsOffered) {
    const StuckCase& c = GetParam();
    std::string ask = kAsk82Default;
    Faults().failAt = SeqOf("3b05ff");
    ASSERT_GT(Faults().failAt, 0);
    Faults().failTimeout = true;
    opt.answers[47] = c.retry;
    Run();
    const std::string first = kBanner + kMsg34 + kCur110 + kMsg61 + kTransferred + kMsg15 + NewRev("0000", "07/10/15");
    std::vector<Box> boxes = {ExpectBox(2, 6, ask), ExpectBox(2, c.retry, kMsg47)};
    std::vector<Command> back = Only(cmds, "3b05ff");
    ASSERT_GE(back.size(), 1u);
    EXPECT_EQ(back[0].to, 180000);
    EXPECT_NE(back[0].rc, 0);
    if (c.retry == 7) {
        EXPECT_EQ(Exit(), 1);
        EXPECT_EQ(res.console, first + kMsg36);
        boxes.push_back(ExpectBox(18, 1, kMsg36));
        // A failed switch back has no settling wait of its own; the sequence then waits 2000 ms.
        EXPECT_EQ(Waits(), (std::vector<int>{2000, 1000, 2000}));
        EXPECT_TRUE(After().kernel);
        EXPECT_FALSE(After().normalValid);
    } else {
        EXPECT_EQ(Exit(), 0);
        EXPECT_EQ(res.console, first + Current("0000", "07/10/15") + kMsg61 + kSuccessTail);
        boxes.push_back(ExpectBox(2, 6, kAsk82Kernel));
        boxes.push_back(ExpectBox(17, 1, kMsg35));
        EXPECT_EQ(Only(cmds, "3b07f0").size(), 128u);
        EXPECT_FALSE(After().kernel);
        EXPECT_EQ(After().revision, "1.22");
    }
    ExpectBoxes(Boxes(), boxes);
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioStuckInKernel,
                         ::testing::Values(StuckCase{"SwitchFailsRetryTaken", 6},
                                           StuckCase{"SwitchFailsRetryDeclined", 7}),
                         [](const ::testing::TestParamInfo<StuckCase>& i) { return std::string(i.param.name); });

// Power fails in the middle of the transfer; the next run finds the drive in its kernel and finishes.
TEST_F(ScenarioRun, PowerLossDuringTransferIsFinishedByTheNextRun) {
    constexpr uint32_t kLostAt = 20 * 0x8000;
    Faults().powerLossAt = SeqOf("3b07f0", static_cast<int>(kLostAt / 0x8000) + 1);
    ASSERT_GT(Faults().powerLossAt, 0);
    opt.runs = 2;
    Run();
    EXPECT_EQ(res.exitCodes, (std::vector<int>{1, 0}));
    const size_t second = res.console.find(kBanner, 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(res.console.substr(0, second),
              kBanner + kMsg34 + kCur110 + kMsg61 + "\n" + Progress(0x200000, kLostAt) + kMsg42 + kMsg9 + kMsg36);
    EXPECT_EQ(res.console.substr(second),
              kBanner + kMsg34 + Current("0000", "07/10/15") + kMsg61 + kSuccessTail);

    // The second run: the drive booted its kernel with a power-on unit attention.
    std::vector<std::string> run2 = LinesAfter(res.trace, "B 18 1 ");
    std::vector<Command> c2 = CommandsOf(run2);
    EXPECT_TRUE(Only(c2, "a4").empty());
    EXPECT_TRUE(Only(c2, "3b04").empty());
    std::vector<Command> tur = Only(c2, "000000000000");
    ASSERT_EQ(tur.size(), 2u);
    EXPECT_EQ(tur[0].sense, "062900");
    EXPECT_EQ(Offsets(Only(c2, "3b07f0")), Blocks(0x200000));
    ExpectBoxes(BoxesOf(run2), {ExpectBox(2, 6, kAsk82Kernel), ExpectBox(17, 1, kMsg35)});

    EXPECT_FALSE(After().kernel);
    EXPECT_TRUE(After().normalValid);
    EXPECT_EQ(After().revision, "1.22");
}

// ---- How long the drive may take to re-flash ----------------------------------------------------------

struct ReflashCase {
    const char* name;
    uint16_t model;
    uint32_t reflashMs;
    int32_t limitMs;  // time-out of the switch back
    bool passes;
};

class ScenarioReflashTime : public ScenarioBase, public ::testing::WithParamInterface<ReflashCase> {};

TEST_P(ScenarioReflashTime, SwitchBackWaitsForTheFamilysLimit) {
    const ReflashCase& c = GetParam();
    if (c.model != 0x100D) {
        opt.customEntry = true;
        opt.entry.model = c.model;
    }
    Drive().family = c.model;
    Drive().reflashMs = c.reflashMs;
    Run();
    std::vector<Command> back = Only(cmds, "3b05ff");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].to, c.limitMs);
    const std::string head = kBanner + kMsg34 + kCur110 + kMsg61 + kTransferred;
    if (c.passes) {
        EXPECT_EQ(Exit(), 0);
        EXPECT_EQ(back[0].rc, 0);
        EXPECT_EQ(res.console, head + NewRev("1.22", "08/07/25") + kMsg12 + kMsg35);
        EXPECT_EQ(After().revision, "1.22");
        EXPECT_FALSE(After().kernel);
    } else {
        // The host gives up while the drive is still writing; it does not answer the next INQUIRY.
        EXPECT_EQ(Exit(), 1);
        EXPECT_NE(back[0].rc, 0);
        EXPECT_EQ(res.console, head + kMsg15 + kMsg9 + kMsg36);
        EXPECT_EQ(res.console.find(kMsg12), std::string::npos);
        EXPECT_NE(After().revision, "1.22");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioReflashTime,
                         ::testing::Values(ReflashCase{"Family1005TakingLongerThan30s", 0x1005, 45000, 30000, false},
                                           ReflashCase{"Family1005Within30s", 0x1005, 25000, 30000, true},
                                           ReflashCase{"Family100DTaking180s", 0x100D, 180000, 180000, true}),
                         [](const ::testing::TestParamInfo<ReflashCase>& i) { return std::string(i.param.name); });

// ---- Several drives -----------------------------------------------------------------------------------

struct AllDrivesCase {
    const char* name;
    int answer;           // to message 31
    size_t perDriveAsks;  // message 82 boxes
};

class ScenarioAllDrives : public ScenarioBase, public ::testing::WithParamInterface<AllDrivesCase> {};

// Only an explicit Yes to the all-drives question spares the per-drive questions.
TEST_P(ScenarioAllDrives, OnlyYesSkipsTheQuestions) {
    const AllDrivesCase& c = GetParam();
    opt.drives = {sim::BenchDrive{}, sim::BenchDrive{}};
    opt.answers[31] = c.answer;
    Run();
    EXPECT_EQ(Exit(), 0);
    std::vector<Box> boxes = BoxesOf(res.trace);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].flags, 2);
    EXPECT_EQ(boxes[0].answer, c.answer);
    EXPECT_EQ(boxes[0].text, Escaped("\r\n2 target device(s) is found.\r\nDo you want to update all drives ?"));
    size_t asks = 0;
    for (const Box& b : boxes) asks += b.text == Escaped(kAsk82Default) ? 1 : 0;
    EXPECT_EQ(asks, c.perDriveAsks);
    EXPECT_EQ(boxes.back().text, Escaped(kMsg35));
    for (int dev = 0; dev < 2; ++dev) {
        size_t blocks = 0;
        for (const Command& cmd : Only(cmds, "3b07f0")) blocks += cmd.dev == dev ? 1 : 0;
        EXPECT_EQ(blocks, 64u) << "drive " << dev;
        EXPECT_EQ(After(static_cast<size_t>(dev)).revision, "1.22");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioAllDrives,
                         ::testing::Values(AllDrivesCase{"Yes", 6, 0}, AllDrivesCase{"No", 7, 2},
                                           AllDrivesCase{"Unanswered", 0, 2}),
                         [](const ::testing::TestParamInfo<AllDrivesCase>& i) { return std::string(i.param.name); });

// ---- The final progress line of each family, in English and in Japanese --------------------------------

struct FinalLineCase {
    const char* name;
    uint16_t model;
    unsigned codePage;
    std::string line;  // UTF-8; converted to code page 932 for a Japanese console
};

class ScenarioFinalLine : public ScenarioBase, public ::testing::WithParamInterface<FinalLineCase> {};

TEST_P(ScenarioFinalLine, FollowsTheFamilyAndTheCodePage) {
    const FinalLineCase& c = GetParam();
    if (c.model != 0x100D) {
        opt.customEntry = true;
        opt.entry.model = c.model;
        Drive().reflashMs = 4000;  // this family's switch back allows 5 s
    }
    Drive().family = c.model;
    opt.codePage = c.codePage;
    Run();
    EXPECT_EQ(Exit(), 0);
    const std::string line = c.codePage == 932 ? Cp932(c.line) : c.line;
    const std::string progress = "\n" + FullProgress();
    const size_t at = res.console.find(progress + line);
    ASSERT_NE(at, std::string::npos) << res.console;
    const std::string rest = res.console.substr(at + progress.size() + line.size());
    const std::string newRev = NewRev("1.22", "08/07/25");
    if (c.model < 0x1005 && c.codePage == 932) {
        // The rebooting notice, in Japanese, stands between the line and the new revision.
        EXPECT_EQ(rest.rfind("\r\n", 0), 0u) << rest;
        EXPECT_GT(rest.find(newRev), 0u) << rest;
        EXPECT_NE(rest.find(newRev), std::string::npos) << rest;
    } else {
        EXPECT_EQ(rest.rfind(newRev, 0), 0u) << rest;
    }
    EXPECT_EQ(After().revision, "1.22");
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, ScenarioFinalLine,
    ::testing::Values(FinalLineCase{"Family1004English", 0x1004, 437, kCompleteLine + kMsg44},
                      FinalLineCase{"Family1004Japanese", 0x1004, 932, "\rProcessing 100% --> 完了"},
                      FinalLineCase{"Family100DEnglish", 0x100D, 437, kReflash},
                      FinalLineCase{"Family100DJapanese", 0x100D, 932,
                                    "\rProcessing 100% --> ﾌｧｰﾑｳｪｱ転送完了\r\n現在ﾄﾞﾗｲﾌﾞ内部でｱｯﾌﾟﾃﾞｰﾄ中です..."}),
    [](const ::testing::TestParamInfo<FinalLineCase>& i) { return std::string(i.param.name); });

// A Japanese console gets code page 932 bytes for the announcement, the question and the final line.
TEST_F(ScenarioRun, JapaneseConsoleGetsCodePage932) {
    opt.codePage = 932;
    Run();
    EXPECT_EQ(Exit(), 0);
    const std::string announce = Cp932("\r\n1台目のﾄﾞﾗｲﾌﾞのｱｯﾌﾟﾃﾞｰﾄを開始します。");
    const std::string ask =
        Cp932("\r\nKALMORE DVD-RW  KRW-340S 1.10  (2007/12/01)のﾄﾞﾗｲﾌﾞを\r\n"
              "KALMORE DVD-RW  KRW-340S 1.22  (2008/07/25)にｱｯﾌﾟﾃﾞｰﾄしますか？");
    const std::string last = Cp932("\rProcessing 100% --> ﾌｧｰﾑｳｪｱ転送完了\r\n現在ﾄﾞﾗｲﾌﾞ内部でｱｯﾌﾟﾃﾞｰﾄ中です...");
    // The banner stays English; the revision line is not a catalogue text.
    EXPECT_EQ(res.console.rfind(kBanner + announce + kCur110, 0), 0u) << res.console;
    EXPECT_NE(res.console.find("\n" + FullProgress() + last + NewRev("1.22", "08/07/25")), std::string::npos);
    EXPECT_EQ(res.console.find("Success to update"), std::string::npos) << "English text on a Japanese console";
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].flags, 2);
    EXPECT_EQ(boxes[0].answer, 6);
    EXPECT_EQ(boxes[0].text, Escaped(ask));
    EXPECT_EQ(After().revision, "1.22");
}

// ---- Success means the drive runs the image -----------------------------------------------------------

// A drive (or bridge) that answers every block GOOD without taking it comes back with its old firmware:
// that is a failed update under either rules, never "Success". The Win32 rules offer the retry (given up
// here), the real-mode rules end with -1.
class ScenarioBlocksNotTaken : public ScenarioBase, public ::testing::WithParamInterface<sim::Via> {};

TEST_P(ScenarioBlocksNotTaken, IsAFailedUpdate) {
    opt.via = GetParam();
    Faults().blocksNotTaken = true;
    Run();
    EXPECT_EQ(Exit(), 1);
    EXPECT_EQ(res.console.find("Success to update the firmware."), std::string::npos) << res.console;
    EXPECT_EQ(Only(cmds, "3b07f0").size(), 64u);
    EXPECT_EQ(After().revision, "1.10");
    EXPECT_FALSE(After().kernel);
    if (GetParam() == sim::Via::kIde) {
        EXPECT_TRUE(res.console.ends_with("\nNew Revision    >> KALMORE DVD-RW  KRW-340S 1.10  07/12/01")) << res.console;
    } else {
        EXPECT_TRUE(res.console.ends_with(kTransferred + NewRev("1.10", "07/12/01") + kMsg36)) << res.console;
        std::vector<Box> got = Boxes();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[got.size() - 2].text, Escaped(kMsg47));
    }
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioBlocksNotTaken, ::testing::Values(sim::Via::kDirect, sim::Via::kIde),
                         [](const ::testing::TestParamInfo<sim::Via>& i) {
                             return i.param == sim::Via::kIde ? std::string("RealModeIde") : std::string("Win32Direct");
                         });

// ---- The image sent is the image confirmed -------------------------------------------------------------

// The file is replaced while the operator answers a question; the read after the Yes finds other bytes:
// message 11, the drive ends -1, and nothing more is sent.
class ScenarioImageReplaced : public ScenarioBase {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fwswap-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        opt.imagesDir = dir.string();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // At question id, the normal image becomes a genuine image of another revision (1.05).
    void ReplaceAt(int id) {
        opt.onQuestion = [this, id](int asked) {
            if (asked != id) return;
            emu::RwImageFields other;
            other.ver = "1.05 ";
            const std::vector<uint8_t> bytes = emu::MakeRwImage(other);
            std::ofstream(dir / "A0814001.122", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        };
    }
    // At question id, one byte deep inside the normal image changes (a file damaged, not replaced).
    void DamageAt(int id, size_t offset) {
        opt.onQuestion = [this, id, offset](int asked) {
            if (asked != id) return;
            std::fstream f(dir / "A0814001.122", std::ios::binary | std::ios::in | std::ios::out);
            f.seekg(static_cast<std::streamoff>(offset));
            const char c = static_cast<char>(f.get() ^ 0x01);
            f.seekp(static_cast<std::streamoff>(offset));
            f.put(c);
        };
    }
};

// With the kernel part the normal image is read again after the kernel image's check.
TEST_F(ScenarioImageReplaced, AfterTheYesNothingIsWritten) {
    opt.customEntry = true;
    opt.entry.upgType = 0;
    ReplaceAt(82);
    Run();
    EXPECT_EQ(Exit(), 1);
    EXPECT_EQ(res.console, kBanner + kMsg34 + kCur110 + kMsg11 + kMsg36);
    EXPECT_FALSE(HasWriteCommand(cmds)) << Trace();
    EXPECT_EQ(After().revision, "1.10");
}

// One bit flipped in the middle or in the last byte of the image is caught as surely as a new file.
TEST_F(ScenarioImageReplaced, ADamagedByteIsCaughtWherever) {
    for (size_t offset : {size_t{0x100003}, size_t{0x1FFFFF}}) {
        opt.customEntry = true;
        opt.entry.upgType = 0;
        DamageAt(82, offset);
        Run();
        EXPECT_EQ(Exit(), 1) << offset;
        EXPECT_EQ(res.console, kBanner + kMsg34 + kCur110 + kMsg11 + kMsg36) << offset;
        EXPECT_FALSE(HasWriteCommand(cmds)) << offset;
    }
}

// The retry reads the image again: a file replaced while message 47 was asked is not sent.
TEST_F(ScenarioImageReplaced, BeforeTheRetryNothingMoreIsSent) {
    Faults().blocksNotTaken = true;
    opt.answers[47] = 6;
    ReplaceAt(47);
    Run();
    EXPECT_EQ(Exit(), 1);
    EXPECT_TRUE(res.console.ends_with(NewRev("1.10", "07/12/01") + kMsg11 + kMsg36)) << res.console;
    EXPECT_EQ(Only(cmds, "3b07f0").size(), 64u) << "the first attempt's blocks only";
}

}  // namespace
