// SPDX-License-Identifier: MIT
// fwimage check on the files that arrive in real life: each case gives the lines it must print and its
// exit code (0 accepted, 1 refused, 3 accepted with a finding). The program is run as an operator runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "emu/rom_image.h"
#include "emu/rw_image.h"
#include "apps/fwimage_run.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using fwimagetest::Outcome;
using fwimagetest::RunIn;

// Splits at \n only, so a CR would stay in its line and spoil a whole-line match. A last line
// without \n still counts, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Binary mode keeps the bytes and the file size exact, which the size checks depend on. A file
// already there is replaced.
void Write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The HEX text brings its own CR LF line ends; binary mode leaves them, and any lone CR a case
// makes, as they are.
void Write(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// The defaults describe an image that passes the check, as the GoodImage case shows. Other cases
// change single fields, so that the refusal comes from that change.
emu::RwImageFields Normal() { return {}; }

// 21000h is 135168 bytes, that is 4224 data records of 32 bytes. It reaches into three 64 KiB
// segments (0, 10000h and 20000h), hence the 3 segment records in the expected lines.
constexpr uint32_t kRomSize = 0x21000;

std::string GoodHex(const emu::HexOptions& o = {}) {
    emu::RomImageFields f;
    f.size = kRomSize;
    return emu::WriteHex(emu::MakeRomImage(f), o);
}

// One row of the table: the files to make, the command to run on them, and what must come out.
struct Case {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Writes the files into the folder; returns fwimage's arguments.
    std::function<std::string(const fs::path&)> make;
    // Also decides which kinds of line the test demands or forbids: 1 needs a refusal, 3 a
    // finding, and 0 allows neither.
    int exitCode;
    // Their order is not checked, and other lines may stand between them.
    std::vector<std::string> lines;  // each must stand as a whole line of the output
};

const std::string kAccept = "result: the updater would accept this file";
const std::string kRefuse = "result: the updater would refuse this file";
// Starts with the whole text of kAccept; only a comparison of whole lines keeps the two results
// apart.
const std::string kFindings = "result: the updater would accept this file, but see the findings";
const std::string kLoaderAccepts = "ok: the updater's loader accepts it as normal image";

// The rows copy the strings above while the program starts, so those must stay defined earlier in
// this file. The make functions run later, each inside its own test.
const Case kCases[] = {
    {"GoodImage",
     [](const fs::path& d) {
         // The default date equals the entry's release date, so this case also covers the
         // boundary: only an earlier date is refused.
         Write(d / "A0814001.122", emu::MakeRwImage(Normal()));
         return std::string("check A0814001.122");
     },
     0,
     {"file: A0814001.122 (2097152 bytes, 200000h)", "taken as: normal image (by its name)",
      "for: \"KALMORE DVD-RW  KRW-340S\", hardware id \"K340S-A1\", kernel OEM \"GENERAL \", normal OEM \"GENERAL \"",
      "revision: \"1.22 \" (0122h), kind \"N\", date \"08/07/25\" (20080725h)",
      "ok: size is the built-in entry's image size 200000h", "ok: kernel OEM mark is \"GENERAL \"",
      "ok: kind 'N' is a normal image", "ok: date 20080725h is not before the built-in entry's release date 20080725h",
      kLoaderAccepts, kAccept}},
    {"TruncatedImage",
     [](const fs::path& d) {
         std::vector<uint8_t> img = emu::MakeRwImage(Normal());
         img.resize(0x180000);  // a download cut short
         Write(d / "A0814001.122", img);
         return std::string("check A0814001.122");
     },
     1,
     {"file: A0814001.122 (1572864 bytes, 180000h)",
      "refused: size 180000h is not the built-in entry's image size 200000h", kRefuse}},
    {"OverLongImage",
     [](const fs::path& d) {
         std::vector<uint8_t> img = emu::MakeRwImage(Normal());
         // A single extra byte is enough: the size must be equal to the entry's, not merely reach
         // it.
         img.push_back(0);
         Write(d / "A0814001.122", img);
         return std::string("check A0814001.122");
     },
     1,
     {"refused: size 200001h is not the built-in entry's image size 200000h", kRefuse}},
    {"WrongKind",
     [](const fs::path& d) {
         emu::RwImageFields f = Normal();
         // The file name decides what the image is taken as, and the kind byte must then agree
         // with it. Without a telling name the kind byte decides, as for kernel.bin below.
         f.kind = 'K';  // a kernel image under the normal image's name
         Write(d / "A0814001.122", emu::MakeRwImage(f));
         return std::string("check A0814001.122");
     },
     1,
     {"taken as: normal image (by its name)", "refused: kind \"K\" is not a normal image ('N' or 'P')",
      "refused: the updater's loader refuses it as normal image: Selected file is illegal fw file.", kRefuse}},
    {"WrongKernelOem",
     [](const fs::path& d) {
         emu::RwImageFields f = Normal();
         // Five letters and three blanks: the mark is compared over its full 8 characters, as
         // "GENERAL " is.
         f.krnlOem = "MOSSE   ";
         Write(d / "A0814001.122", emu::MakeRwImage(f));
         return std::string("check A0814001.122");
     },
     1,
     {"refused: kernel OEM mark \"MOSSE   \" is not \"GENERAL \"",
      "refused: the updater's loader refuses it as normal image: Selected file is illegal fw file.", kRefuse}},
    {"TooOld",
     [](const fs::path& d) {
         emu::RwImageFields f = Normal();
         // The date is printed as 20071201h, year first, so that it reads in the same order as the
         // release date 20080725h, which it precedes.
         f.date = "07/12/01";
         Write(d / "A0814001.122", emu::MakeRwImage(f));
         return std::string("check A0814001.122");
     },
     1,
     {"refused: date 20071201h is before the built-in entry's release date 20080725h", kRefuse}},
    {"ImageForAnotherDrive",
     [](const fs::path& d) {
         emu::RwImageFields f = Normal();
         // The trailing blank fills the name to the 24 characters of the entry's drive name. The
         // loader still accepts this image; the refusal comes from comparing the drive names.
         f.ident = "KALMORE DVD-RW  KRW-230 ";
         Write(d / "A0814001.122", emu::MakeRwImage(f));
         return std::string("check A0814001.122");
     },
     1,
     {kLoaderAccepts,
      "refused: made for \"KALMORE DVD-RW  KRW-230 \", not for the entry's drive \"KALMORE DVD-RW  KRW-340S\": the "
      "updater refuses it on every drive the entry applies to (message 40)",
      kRefuse}},
    {"KernelPairedUnderAnotherName",
     [](const fs::path& d) {
         Write(d / "A0814001.122", emu::MakeRwImage(Normal()));
         emu::RwImageFields k = Normal();
         // The kind byte alone marks this file as a kernel image, since kernel.bin says nothing
         // about it.
         k.kind = 'K';
         k.ver = "0001 ";
         k.krnlRev = "0001";
         k.size = 0x20000;
         // Differs from the normal image's K340S-A1, which brings the second of the two expected
         // findings.
         k.hwId = "K340S-B2";
         Write(d / "kernel.bin", emu::MakeRwImage(k));
         // The kernel is named first here, yet the pair line puts the normal image first: the
         // roles come from the files, not from the order of the arguments.
         return std::string("check kernel.bin A0814001.122");
     },
     3,
     {"pair: A0814001.122 (normal) with kernel.bin (kernel)", "taken as: kernel image (by its kind byte)",
      "ok: the updater's loader accepts it as kernel image",
      "finding: the updater looks for the kernel image as A0814000.122, not kernel.bin",
      "finding: hardware ids differ: \"K340S-A1\" and \"K340S-B2\"", "result: the pair has findings"}},
    {"FifoIsNotRead",
     [](const fs::path& d) {
         mkfifo((d / "A0814001.122").c_str(), 0600);  // reading it would wait for a writer
         return std::string("check A0814001.122");
     },
     1,
     {"file: A0814001.122", "refused: not read: not a regular file", kRefuse}},
    {"HexBadChecksum",
     [](const fs::path& d) {
         emu::HexOptions o;
         o.badChecksums = true;
         Write(d / "KRM610.HEX", GoodHex(o));
         // A HEX file does not state its image size, so it is given here. With neither --size nor
         // a definition, check ends with exit code 2.
         return std::string("check KRM610.HEX --size 0x21000");
     },
     1,
     {"image size: 21000h (from --size)",
      "refused: the updater's HEX loader refuses it: HEX record error at line 1: checksum does not match.",
      "KRM610.HEX:1: the checksum does not match", kRefuse}},
    // A type 04 record of one data byte: its checksum would be read as address digits.
    {"HexLinearRecordOfOneByte",
     [](const fs::path& d) {
         Write(d / "KRM610.HEX", ":020000020000FC\r\n:0100000401FA\r\n" + GoodHex());
         return std::string("check KRM610.HEX --size 0x21000");
     },
     1,
     {"refused: the updater's HEX loader refuses it: HEX record error at line 2: wrong length for the record type.",
      "KRM610.HEX:2: an address record of other than 2 data bytes", "verdict (Win32 rules): refused",
      "verdict (real-mode rules): refused", kRefuse}},
    {"HexRecordOfType06",
     [](const fs::path& d) {
         // The checksum fits (01 + 06 = 07, and 100h - 07h = F9h), so only the record type can be
         // the reason.
         Write(d / "KRM610.HEX", ":0100000600F9\r\n" + GoodHex());
         return std::string("check KRM610.HEX --size 0x21000");
     },
     1,
     {"KRM610.HEX:1: unknown record type", kRefuse}},
    {"HexCutShort",
     [](const fs::path& d) {
         std::string hex = GoodHex();
         size_t cut = 0;
         for (int line = 0; line < 2536; ++line) cut = hex.find("\r\n", cut) + 2;  // 60 % of its 4227 lines
         Write(d / "KRM610.HEX", hex.substr(0, cut));
         return std::string("check KRM610.HEX --size 0x21000");
     },
     1,
     {"refused: the updater's HEX loader refuses it: HEX record error at line 2537: end of file before the end "
      "record.",
      kRefuse}},
    {"HexTwoRecordsOnALine",
     [](const fs::path& d) {
         std::string hex = GoodHex();
         size_t second = hex.find("\r\n", hex.find("\r\n") + 2);  // the end of line 2 becomes a lone CR
         hex.erase(second + 1, 1);
         Write(d / "KRM610.HEX", hex);
         return std::string("check KRM610.HEX --size 0x21000");
     },
     1,
     {"refused: the updater's HEX loader refuses it: HEX record error at line 2: characters after the checksum.",
      "finding: 1 line end(s) of CR alone, the first after line 2: the loader reads the lines they separate as one",
      kRefuse}},
    // Type 04 records place data by the upper address bits, as type 02 records do by the segment.
    {"HexType04Records",
     [](const fs::path& d) {
         emu::HexOptions o;
         // The type 04 records come in addition to the segment records: 4224 data + 3 segment + 3
         // linear + 1 end record make the 4231 lines expected below.
         o.linearRecords = true;
         Write(d / "KRM610.HEX", GoodHex(o));
         return std::string("check KRM610.HEX --size 0x21000");
     },
     0,
     {"ok: the updater's HEX loader builds the image: 4231 lines read, 4224 data records (135168 bytes), 3 segment "
      "records, 3 linear address records, end record",
      "verdict (Win32 rules): accepted", "verdict (real-mode rules): accepted", kAccept}},
    {"HexEndRecordInTheMiddle",
     [](const fs::path& d) {
         std::string hex = GoodHex();
         size_t at = 0;
         for (int line = 0; line < 2000; ++line) at = hex.find("\r\n", at) + 2;
         Write(d / "KRM610.HEX", hex.substr(0, at) + ":00000001FF\r\n" + hex.substr(at));
         return std::string("check KRM610.HEX --size 0x21000");
     },
     1,
     {"refused: the updater's HEX loader refuses it: HEX record error at line 2001: characters after the checksum.",
      "verdict (Win32 rules): refused", "verdict (real-mode rules): refused", kRefuse}},
    // The rule sets differ in the longest line they read: 1023 characters, 255 under the real-mode rules.
    {"HexLineFitsTheWin32RulesOnly",
     [](const fs::path& d) {
         // The record has 13 characters and the blanks bring the line to 313: above 255, below
         // 1023. Its one data byte adds to the counts, giving 4229 lines, 4225 data records and
         // 135169 bytes. One rule set refusing is enough for exit code 1.
         Write(d / "KRM610.HEX", ":0100000000FF" + std::string(300, ' ') + "\r\n" + GoodHex());
         return std::string("check KRM610.HEX --size 0x21000");
     },
     1,
     {"ok: under the Win32 rules the updater's HEX loader builds the image: 4229 lines read, 4225 data records "
      "(135169 bytes), 3 segment records, end record",
      "refused: under the real-mode rules the updater's HEX loader refuses it: Start Charactor is not found.",
      "verdict (Win32 rules): accepted", "verdict (real-mode rules): refused", kRefuse}},
    {"HexFifoIsNotRead",
     [](const fs::path& d) {
         mkfifo((d / "KRM610.HEX").c_str(), 0600);
         return std::string("check KRM610.HEX --size 0x21000");
     },
     1,
     {"file: KRM610.HEX", "refused: not read: not a regular file", kRefuse}},
    // The size comes from the file system: a sparse file of 4 GiB is refused by it, and is not read.
    {"ImageOf4GiB",
     [](const fs::path& d) {
         Write(d / "A0814001.122", emu::MakeRwImage(Normal()));
         // The low 32 bits of this size are 200000h, exactly the size the entry wants, so a size
         // cut to 32 bits would pass. The header written above is valid, which leaves the length
         // as the reason to refuse.
         fs::resize_file(d / "A0814001.122", 0x100000000ull + 0x200000);
         return std::string("check A0814001.122");
     },
     1,
     {"file: A0814001.122 (4297064448 bytes, 100200000h)",
      "sha256: (not computed: the file is larger than the image buffer, only its header is read)",
      "refused: larger than the image buffer (800000h)",
      "refused: the updater's loader refuses it as normal image: Failed to load binary file. (File Name : A0814001.122)",
      "verdict (Win32 rules): refused", "verdict (real-mode rules): refused", kRefuse}},
    // The real-mode rules send the kernel part block by block from the file: a kernel image too large for
    // the Win32 image buffer is still theirs to take.
    {"KernelImageLargerThanTheBuffer",
     [](const fs::path& d) {
         emu::RwImageFields k = Normal();
         k.kind = 'K';
         k.ver = "0001 ";
         k.krnlRev = "0001";
         // One byte more than the image buffer's 800000h.
         k.size = 0x800001;
         // This is the name under which the updater looks for the kernel image, so no finding
         // about the name arises as it does for kernel.bin.
         Write(d / "A0814000.122", emu::MakeRwImage(k));
         return std::string("check A0814000.122");
     },
     1,
     {"refused: under the Win32 rules the updater's loader refuses it as kernel image: Failed to load kernel binary "
      "file.",
      "ok: under the real-mode rules the updater's loader accepts it as kernel image",
      "verdict (Win32 rules): refused", "verdict (real-mode rules): accepted", kRefuse}},
    {"HexDataBeyondTheImage",
     [](const fs::path& d) {
         // Ahead of the image: 16 bytes at 21000h, just past its end (segment 2100h), then segment 0 again.
         Write(d / "KRM610.HEX", ":020000022100DB\r\n:10000000" + std::string(32, 'A') + "50\r\n:020000020000FC\r\n" +
                                     GoodHex());
         // Segment 2100h times 16 is 21000h, the first address after the image's last byte at
         // 20FFFh. The stray record is dropped and the rest is a good file, hence exit code 3 and
         // not 1.
         return std::string("check KRM610.HEX --size 0x21000");
     },
     3,
     {"finding: 16 data bytes lie beyond the image size 21000h: they are not part of the image (the first at line 2)",
      kFindings}},
    {"GoodHex",
     [](const fs::path& d) {
         // 4224 data records, 3 segment records and the end record make 4228 lines. The records
         // cover the image without a gap.
         Write(d / "KRM610.HEX", GoodHex());
         return std::string("check KRM610.HEX --size 0x21000");
     },
     0,
     {"ok: the updater's HEX loader builds the image: 4228 lines read, 4224 data records (135168 bytes), 3 segment "
      "records, end record",
      "gaps: 0 bytes in no record (FFh)", "model code 0-7: model \"KALMORE KRM-610 \" cpu \"KLM-CPU-S2      \"",
      kAccept}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failure messages then show the case's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// GoogleTest builds a new fixture for each case, so each runs in a folder of its own and cases can
// reuse the same file names.
class FwimageCheck : public ::testing::TestWithParam<Case> {
protected:
    test::TempFolder folder_{"fwimage-check"};
    // Members are initialised in the order they are declared, so folder_ must stay above this
    // line.
    const fs::path& dir_ = folder_.Path();
};

TEST_P(FwimageCheck, PrintsItsLinesAndExitCode) {
    const Case& c = GetParam();
    // The argument is evaluated before the call, so make has written its files by the time the
    // program starts in that folder.
    Outcome r = RunIn(dir_, c.make(dir_));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    std::vector<std::string> lines = Lines(r.out);
    // EXPECT does not stop the test, so one run reports each missing line, together with the full
    // output.
    for (const std::string& want : c.lines)
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << "missing: " << want << "\n" << r.out;
    // A file accepted has no refusal line; one refused says why in at least one.
    bool refusal = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("refused: ", 0) == 0; });
    // Holds in both directions. The prefix must open the line, so "verdict (Win32 rules): refused"
    // does not count as a refusal line.
    EXPECT_EQ(refusal, c.exitCode == 1) << r.out;
    bool finding = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("finding: ", 0) == 0; });
    // Findings make the difference between 0 and 3 (a refused file may have some too).
    if (c.exitCode != 1) {
        EXPECT_EQ(finding, c.exitCode == 3) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FwimageCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The digest is the file's SHA-256 as an independent tool computes it.
TEST(FwimageCheckDigest, IsTheFilesSha256) {
    test::TempFolder folder("fwimage-digest");
    const fs::path& dir = folder.Path();
    Write(dir / "A0814001.122", emu::MakeRwImage(Normal()));
    Outcome r = RunIn(dir, "check A0814001.122");
    // The text after the program's name goes through a shell, which lets a second command run in
    // the same folder. The version output is thrown away, so sum.out starts with the digest.
    Outcome sum = RunIn(dir, "--version >/dev/null && sha256sum A0814001.122");
    if (sum.exitCode != 0) GTEST_SKIP() << "no sha256sum here";
    // sha256sum prints the digest, then blanks and the file name; the first blank ends the digest.
    std::string digest = sum.out.substr(0, sum.out.find(' '));
    // 32 bytes in hex make 64 digits. Anything else is no digest to compare with, so the test
    // stops here.
    ASSERT_EQ(digest.size(), 64u);
    std::vector<std::string> lines = Lines(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sha256: " + digest), lines.end()) << r.out;
}

// The commands besides check keep working, and --help and --version answer.
TEST(FwimageCommands, HelpVersionInfoAndHexAnswer) {
    test::TempFolder folder("fwimage-cmds");
    const fs::path& dir = folder.Path();
    Write(dir / "A0814001.122", emu::MakeRwImage(Normal()));
    Write(dir / "KRM610.HEX", GoodHex());
    Outcome help = RunIn(dir, "--help");
    Outcome version = RunIn(dir, "--version");
    Outcome info = RunIn(dir, "info A0814001.122");
    Outcome hex = RunIn(dir, "hex KRM610.HEX --size 0x21000");
    // Without a file this is a usage error with exit code 2, kept apart from 1, which means a file
    // was refused.
    Outcome none = RunIn(dir, "check");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: fwimage check [--definition FILE]... [--size N] FILE...\n", 0), 0u) << help.out;
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("fwimage ", 0), 0u) << version.out;
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_NE(info.out.find("checks   : accepted as normal image\n"), std::string::npos) << info.out;
    EXPECT_EQ(hex.exitCode, 0);
    EXPECT_NE(hex.out.find("data records    : 4224 (135168 data bytes)\n"), std::string::npos) << hex.out;
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.out, "fwimage: check needs a file\n");
}

// hex and info open only a regular file: a FIFO named as the file is refused, not waited on (timeout
// turns a wait into a failure instead of a test that never ends).
TEST(FwimageCommands, HexAndInfoDoNotWaitOnAFifo) {
    test::TempFolder folder("fwimage-fifo");
    const fs::path& dir = folder.Path();
    // The FIFOs must exist: without them the commands would meet a missing file, and the test
    // would not show that they avoid waiting.
    ASSERT_EQ(mkfifo((dir / "KRM610.HEX").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "A0814001.122").c_str(), 0600), 0);
    Outcome hex = RunIn(dir, "hex KRM610.HEX --size 0x21000");
    Outcome info = RunIn(dir, "info A0814001.122");
    EXPECT_EQ(hex.exitCode, 1);
    EXPECT_NE(hex.out.find("result          : refused: File Exception Error 5 : File access denied\n"), std::string::npos)
        << hex.out;
    EXPECT_EQ(info.exitCode, 1) << "a file that cannot be used is no usage error";
    EXPECT_EQ(info.out, "fwimage: A0814001.122 is no regular file\n");
}

}  // namespace
