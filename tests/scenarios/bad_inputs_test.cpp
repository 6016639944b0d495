// SPDX-License-Identifier: MIT
// Broken firmware files through the whole program on the bench: rewritable-drive images and read-only
// HEX files that are empty, cut short, too large, of the wrong kind or edition, garbage, overlong,
// not hexadecimal, out of the buffer's reach, missing or unreadable. Each is refused with its own
// message and exit code, under the Win32 rules and the real-mode rules, and no command that changes a
// drive (kernel or normal switch, a download, update mode, a HEX block, the update command) reaches it.
// HEX files made by hand as they arrive in real life end as the whole file says: refused, or the drive
// runs exactly the image they carry. fwimage check, run on every one of these files, gives the loader's
// verdict under each rule set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "support/temp_folder.h"
#include "support/texts.h"
#include "support/trace_reader.h"

namespace {

using namespace test::text;

namespace fs = std::filesystem;

// ---- Texts the operator sees ------------------------------------------------------------------------

// Win32 rules: the target announcement and the end of a run that failed.
// Real-mode rules: discovery's line for the drive at the primary master, then its start line.

// Rewritable updater.
const std::string kNormalNotLoaded = "\nFailed to load binary normal file.";
const std::string kKernelNotLoaded = "\nFailed to load binary kernel file.(offset = 00000h)";

// Read-only updater.
const std::string kNoStartRealMode = "\nStart Charactor is not found.";
const std::string kHexNotLoaded = "\nFailed to load HEX file.";

// ---- Broken files -----------------------------------------------------------------------------------

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A broken file's contents, made when its row runs (every test process registers the whole table).
// No contents: the file is not there.
using Contents = std::function<std::optional<std::string>()>;

Contents Bytes(std::string bytes) {
    return [bytes] { return std::optional<std::string>(bytes); };
}
Contents Missing() {
    return [] { return std::optional<std::string>(); };
}
// Not a regular file at the image's name: a FIFO nobody writes to, or a folder.
const std::string kFifo = "\x01fifo";
const std::string kFolder = "\x01folder";
Contents Special(const std::string& what) {
    return [what] { return std::optional<std::string>(what); };
}

// A rewritable image as the bench makes it, with one change.
Contents RwImage(std::function<void(emu::RwImageFields&)> change) {
    return [change] {
        emu::RwImageFields f;
        change(f);
        return std::optional<std::string>(Text(emu::MakeRwImage(f)));
    };
}
Contents KernelImage(std::function<void(emu::RwImageFields&)> change) {
    return [change] {
        emu::RwImageFields f = sim::BenchOptions::KernelImageDefaults();
        change(f);
        return std::optional<std::string>(Text(emu::MakeRwImage(f)));
    };
}

// Bytes from a fixed generator: the same garbage on every run.
Contents Garbage(size_t n, uint32_t seed) {
    return [n, seed] {
        std::mt19937 gen(seed);
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(gen() & 0xFF);
        return std::optional<std::string>(s);
    };
}

// The bench's HEX file for its read-only drive, one record a line, with a change to its lines.
Contents HexLines(std::function<void(std::vector<std::string>&)> change) {
    return [change] {
        const std::string text = emu::WriteHex(emu::MakeRomImage(sim::BenchOptions::RomImageDefaults()));
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find("\r\n", at);
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        change(lines);
        std::string out;
        for (const std::string& l : lines) out += l + "\r\n";
        return std::optional<std::string>(out);
    };
}

// The bench's HEX file as text, with a change to the whole of it.
Contents HexText(std::function<void(std::string&)> change) {
    return [change] {
        std::string text = emu::WriteHex(emu::MakeRomImage(sim::BenchOptions::RomImageDefaults()));
        change(text);
        return std::optional<std::string>(text);
    };
}

// The number of lines of the bench's HEX file.
size_t HexFileLines() {
    const std::string text = emu::WriteHex(emu::MakeRomImage(sim::BenchOptions::RomImageDefaults()));
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One HEX record, its checksum computed.
std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    char b[16];
    std::string s = ":";
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    snprintf(b, sizeof b, "%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    s += b;
    for (uint8_t d : data) {
        snprintf(b, sizeof b, "%02X", d);
        s += b;
        sum += d;
    }
    snprintf(b, sizeof b, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return s + b;
}

// ---- The table --------------------------------------------------------------------------------------

enum class Broken { kNormalImage, kKernelImage, kHexFile };

struct BadInputCase {
    const char* name;
    sim::Via via;
    Broken file;
    Contents contents;
    bool unreadable;  // the file is there but cannot be opened
    std::string tail;                     // console text after the drive's start line
    int exitCode;
    bool updates = false;  // the file is whole: the drive is updated and runs the image it carries
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadInputCase> {
protected:
    test::TempFolder folder{"fwbad"};
    const fs::path& dir = folder.Path();
    sim::BenchOptions opt;
    sim::BenchResult res;

    void SetUp() override {
        opt.imagesDir = dir.string();
        opt.makeImages = false;
        opt.console = nullptr;
        opt.boxes = nullptr;
        // A drive left in its kernel is given up, not offered the retry for ever.
        opt.answers[47] = 7;
    }

    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    // What fwimage check states for the broken file under the rules of the row: "accepted" or "refused"
    // (a file it cannot read is refused), as an operator runs it in the folder.
    std::string FwimageVerdict(const BadInputCase& c) {
        std::string args;
        std::string file = opt.entry.file;
        if (c.file == Broken::kHexFile) {
            file = opt.romEntry.file;
            char size[32];
            snprintf(size, sizeof size, "%#x", static_cast<unsigned>(opt.romEntry.size));
            args = "check " + file + " --size " + size;
        } else if (c.file == Broken::kKernelImage) {
            // The kernel image is checked after the normal image it goes with, as the updater loads them.
            file[7] = '0';
            args = "check " + opt.entry.file + " " + file;
        } else {
            args = "check " + file;
        }
        std::string cmd = "cd '" + dir.string() + "' && '" FWIMAGE_PATH "' " + args + " 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        // The file's own block of lines: from its "file:" line to the next blank line.
        std::istringstream in(out);
        bool mine = false;
        const std::string rules = c.via == sim::Via::kIde ? "real-mode rules" : "Win32 rules";
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("file: ", 0) == 0) mine = l == "file: " + file || l.rfind("file: " + file + " (", 0) == 0;
            if (!mine) continue;
            if (l.rfind("refused: not read: ", 0) == 0) return "refused";
            if (l == "verdict (" + rules + "): accepted") return "accepted";
            if (l == "verdict (" + rules + "): refused") return "refused";
        }
        return "no verdict in:\n" + out;
    }

    // The updater's loader accepted the broken file: the run went past its load.
    bool LoaderAccepted(const BadInputCase& c) const {
        const bool rm = c.via == sim::Via::kIde;
        const std::string refusal = c.file == Broken::kHexFile      ? (rm ? kHexNotLoaded : kMsg20)
                                    : c.file == Broken::kKernelImage ? (rm ? kKernelNotLoaded : kMsg72)
                                                                     : (rm ? kNormalNotLoaded : kMsg11);
        return res.console.find(refusal) == std::string::npos;
    }

    // The files the run expects, as the bench would make them; the broken one takes their place.
    void PlaceFiles(const BadInputCase& c) {
        std::string broken;
        if (c.file == Broken::kHexFile) {
            opt.drives = {sim::BenchDrive::ReadOnly()};
            Write(opt.romEntry.file, emu::WriteHex(emu::MakeRomImage(opt.romImage), opt.hex));
            Write(emu::kPatchFileName, emu::MakePatchHex(opt.hex));
            broken = opt.romEntry.file;
        } else {
            if (c.file == Broken::kKernelImage) {
                // An entry that has the kernel part written too.
                opt.customEntry = true;
                opt.entry.upgType = 0;
            }
            Write(opt.entry.file, Text(emu::MakeRwImage(opt.image)));
            std::string kernel = opt.entry.file;
            kernel[7] = '0';
            Write(kernel, Text(emu::MakeRwImage(opt.kernelImage)));
            broken = c.file == Broken::kKernelImage ? kernel : opt.entry.file;
        }
        std::optional<std::string> bytes = c.contents();
        if (!bytes) {
            fs::remove(dir / broken);
        } else if (*bytes == kFifo) {
            fs::remove(dir / broken);
            ASSERT_EQ(mkfifo((dir / broken).c_str(), 0600), 0);
        } else if (*bytes == kFolder) {
            fs::remove(dir / broken);
            fs::create_directory(dir / broken);
        } else {
            Write(broken, *bytes);
            if (c.unreadable) fs::permissions(dir / broken, fs::perms::none);
        }
    }
};

// The CDBs of the commands in the trace that change the drive.
std::vector<std::string> DriveChanges(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (const test::trace::Command& c : test::trace::CommandsOf(trace))
        if (test::trace::ChangesTheDrive(c.cdb)) out.push_back(c.cdb);
    return out;
}

TEST_P(BadInput, IsRefusedWithoutWritingTheDrive) {
    const BadInputCase& c = GetParam();
    if (c.unreadable && geteuid() == 0) GTEST_SKIP() << "root reads every file";
    opt.via = c.via;
    PlaceFiles(c);
    ASSERT_TRUE(sim::RunBench(opt, &res)) << res.error;
    ASSERT_EQ(res.exitCodes.size(), 1u);

    const bool realMode = c.via == sim::Via::kIde;
    const bool readOnly = c.file == Broken::kHexFile;
    const std::string start = realMode ? (readOnly ? kIdeRomStart : kIdeRwStart) : kMsg34;
    EXPECT_EQ(res.console, kBanner + start + c.tail);
    EXPECT_EQ(res.exitCodes[0], c.exitCode);
    EXPECT_EQ(DriveChanges(res.trace), std::vector<std::string>{});
    ASSERT_EQ(res.drives.size(), 1u);
    EXPECT_EQ(res.drives[0].bytesWritten, 0u);
    EXPECT_FALSE(res.drives[0].kernel) << "the drive was left in kernel or update mode";
}

// fwimage check says of each file what the updater's loader made of it under the rules of the run.
TEST_P(BadInput, FwimageCheckGivesTheLoadersVerdict) {
    const BadInputCase& c = GetParam();
    if (c.unreadable && geteuid() == 0) GTEST_SKIP() << "root reads every file";
    opt.via = c.via;
    PlaceFiles(c);
    ASSERT_TRUE(sim::RunBench(opt, &res)) << res.error;
    EXPECT_EQ(FwimageVerdict(c), LoaderAccepted(c) ? "accepted" : "refused") << res.console;
}

// One broken file and what each set of rules makes of it; a rule set without a tail does not apply.
struct BadFile {
    const char* name;
    Broken file;
    Contents contents;
    bool unreadable;
    std::optional<std::string> win32;     // after message 34; the run ends with message 36
    std::optional<std::string> realMode;  // after the start line; the run ends without a word
    int exitCode;                         // under either rules
};

std::vector<BadInputCase> BadInputs() {
    const std::optional<std::string> none;
    const Contents missing = Missing();
    // A data record of 16 bytes whose line runs on past what a line may hold.
    auto overlong = [](size_t width) {
        std::string record = ":10000000000102030405060708090A0B0C0D0E0F78";
        return ":020000020000FC\r\n" + record + std::string(width - record.size(), ' ') +
               "\r\n:00000001FF\r\n";
    };
    const std::vector<BadFile> files = {
        // Rewritable images. Files too short for the header are refused as illegal, not read past.
        {"EmptyImage", Broken::kNormalImage, Bytes(""), false, kMsg40 + kMsg11,
         kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"ImageShorterThanHeader", Broken::kNormalImage, RwImage([](auto& f) { f.size = 0x153; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        // The pass-through's image buffer holds 8 MiB; the real-mode rules never hold the image whole.
        // The size is told before a byte is read: not the entry's.
        {"ImageLargerThanTheBuffer", Broken::kNormalImage, RwImage([](auto& f) { f.size = 0x800001; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"ImageOfTheWrongKind", Broken::kNormalImage, RwImage([](auto& f) { f.kind = 'K'; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"ImageWithForeignKernelOem", Broken::kNormalImage, RwImage([](auto& f) { f.krnlOem = "MOSSE   "; }),
         false, kMsg40 + kMsg11, kChosen + "\nA0814001.122 is not correct F/W file." + kNormalNotLoaded, 1},
        // The date is judged before the kind: garbage holds no date text.
        {"ImageOfGarbage", Broken::kNormalImage, Garbage(0x200000, 1), false, kMsg40 + kMsg11,
         kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        // A normal image is exactly the entry's image size (200000h): a truncated download, and one with
        // a byte too many, are refused like a file of the wrong kind.
        {"ImageTruncated", Broken::kNormalImage, RwImage([](auto& f) { f.size = 340; }), false, kMsg40 + kMsg11,
         kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"ImageOverLong", Broken::kNormalImage, RwImage([](auto& f) { f.size = 0x1FC001; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        // The date and revision are texts of their form: the drive would report whatever they hold.
        {"ImageDateWithASign", Broken::kNormalImage, RwImage([](auto& f) { f.date = "+8/07/25"; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"ImageDateWithABlank", Broken::kNormalImage, RwImage([](auto& f) { f.date = " 8/07/25"; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"ImageDateWithDashes", Broken::kNormalImage, RwImage([](auto& f) { f.date = "08-07-25"; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"ImageRevisionBlank", Broken::kNormalImage, RwImage([](auto& f) { f.ver = "     "; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"ImageRevisionWithALetter", Broken::kNormalImage, RwImage([](auto& f) { f.ver = "1.2A "; }), false,
         kMsg40 + kMsg11, kChosen + "\nA0814001.122 is illegal normal file." + kNormalNotLoaded, 1},
        {"KernelImageDateWithDashes", Broken::kKernelImage, KernelImage([](auto& f) { f.date = "08-07-25"; }), false,
         kCurrent110 + kMsg39 + kMsg72, kChosen + kCurrent110 + "\nA0814000.122 is illegal kernel file." + kKernelNotLoaded,
         1},
        // Only a regular file is read as an image; a FIFO is refused without waiting for a writer.
        {"ImageIsAFifo", Broken::kNormalImage, Special(kFifo), false, kMsg11, kChosen + kNormalNotLoaded, 1},
        {"ImageIsAFolder", Broken::kNormalImage, Special(kFolder), false, kMsg11, kChosen + kNormalNotLoaded, 1},
        {"KernelImageIsAFifo", Broken::kKernelImage, Special(kFifo), false, kCurrent110 + kMsg72,
         kChosen + kCurrent110 + kKernelNotLoaded, 1},
        {"ImageMissing", Broken::kNormalImage, missing, false, kMsg11, kChosen + kNormalNotLoaded, 1},
        {"ImageUnreadable", Broken::kNormalImage, RwImage([](auto&) {}), true, kMsg11,
         kChosen + kNormalNotLoaded, 1},
        // Kernel images: an entry that has the kernel part written too.
        {"KernelImageShorterThanKernelPart", Broken::kKernelImage,
         KernelImage([](auto& f) { f.size = 0x1FFFF; }), false, kCurrent110 + kMsg39 + kMsg72,
         kChosen + kCurrent110 + "\nA0814000.122 is illegal kernel file." + kKernelNotLoaded, 1},
        // The kernel image is checked before the switch into kernel mode: nothing is written, not even 61.
        {"KernelImageOfTheWrongKind", Broken::kKernelImage, KernelImage([](auto& f) { f.kind = 'N'; }), false,
         kCurrent110 + kMsg39 + kMsg72, kChosen + kCurrent110 + "\nA0814000.122 is illegal kernel file." + kKernelNotLoaded,
         1},
        // Read-only HEX files. A file that is not whole is not loaded: it ends before its end record and
        // before its records supplied the image (the empty file too), a record's checksum does not match,
        // or two records run together on one line (a lone CR as line break).
        {"EmptyHexFile", Broken::kHexFile, Bytes(""), false,
         "\r\nHEX record error at line 1: end of file before the end record." + kMsg20,
         "\nHEX record error at line 1: end of file before the end record." + kHexNotLoaded, 1},
        {"HexFileCutShort", Broken::kHexFile, HexLines([](auto& lines) { lines.resize(2500); }), false,
         "\r\nHEX record error at line 2501: end of file before the end record." + kMsg20,
         "\nHEX record error at line 2501: end of file before the end record." + kHexNotLoaded, 1},
        {"HexRecordChecksumWrong", Broken::kHexFile,
         HexLines([](auto& lines) { lines[99][9] = lines[99][9] == '0' ? '1' : '0'; }), false,
         "\r\nHEX record error at line 100: checksum does not match." + kMsg20,
         "\nHEX record error at line 100: checksum does not match." + kHexNotLoaded, 1},
        {"HexTwoRecordsOnALine", Broken::kHexFile,
         HexLines([](auto& lines) {
             lines[1999] += "\r" + lines[2000];
             lines.erase(lines.begin() + 2000);
         }),
         false, "\r\nHEX record error at line 2000: characters after the checksum." + kMsg20,
         "\nHEX record error at line 2000: characters after the checksum." + kHexNotLoaded, 1},
        {"HexFileOfGarbage", Broken::kHexFile, Garbage(0x1000, 2), false, kMsg16 + kMsg20,
         kNoStartRealMode + kHexNotLoaded, 1},
        // 1023 characters a line under the Win32 rules, 255 under the real-mode ones: the rest of the line
        // is read as the next one and has no start character.
        {"HexLineOver1023Characters", Broken::kHexFile, Bytes(overlong(1100)), false, kMsg16 + kMsg20, none, 1},
        {"HexLineOver255Characters", Broken::kHexFile, Bytes(overlong(300)), false, none,
         kNoStartRealMode + kHexNotLoaded, 1},
        {"HexRecordNotHexadecimal", Broken::kHexFile,
         Bytes(":020000020000FC\r\n:0400000001020X0400\r\n:00000001FF\r\n"), false,
         "\r\nHEX record error at line 2: not a hexadecimal digit." + kMsg20,
         "\nHEX record error at line 2: not a hexadecimal digit." + kHexNotLoaded, 1},
        // Segment 3FFFh offset 000Fh: data past the image size (and past the 256 KiB buffer) is not stored;
        // the image that remains is all FFh, and its model code does not match.
        {"HexDataOnlyBeyondTheImage", Broken::kHexFile,
         Bytes(":020000023FFFBE\r\n:02000F00AABB8A\r\n:00000001FF\r\n"), false, kMsg17 + kCurrent105 + kMsg64,
         kMsg17RealMode + kCurrent105 + "  " + kMsg64 + "\n" + std::string(16, '\xFF') + " : KALMORE KRM-610 ", 1},
        {"HexFileMissing", Broken::kHexFile, missing, false,
         "\r\nFile Exception Error 2 : File not found" + kMsg20,
         "\nFailed to open Firmware File (KRM610.HEX)." + kHexNotLoaded, 1},
        {"HexFileUnreadable", Broken::kHexFile, Bytes(":00000001FF\r\n"), true,
         "\r\nFile Exception Error 5 : File access denied" + kMsg20,
         "\nFailed to open Firmware File (KRM610.HEX)." + kHexNotLoaded, 1},
    };
    std::vector<BadInputCase> rows;
    for (const BadFile& f : files) {
        if (f.win32)
            rows.push_back(
                {f.name, sim::Via::kDirect, f.file, f.contents, f.unreadable, *f.win32 + kMsg36, f.exitCode});
        if (f.realMode)
            rows.push_back(
                {f.name, sim::Via::kIde, f.file, f.contents, f.unreadable, *f.realMode, f.exitCode});
    }
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<BadInputCase>& info) {
    return std::string(info.param.name) + (info.param.via == sim::Via::kIde ? "RealModeIde" : "Win32Direct");
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadInput, ::testing::ValuesIn(BadInputs()), RowName);

// ---- HEX files made by hand -----------------------------------------------------------------------------

// The whole file decides, not the point where its byte count reached the image size: a file that is not
// whole is refused under both rule sets, and one that is whole leaves the drive with exactly the image it
// carries (an earlier loader ended each of these in "Success" with FFh or misplaced data in the drive).
class HexFileCase : public BadInput {};

TEST_P(HexFileCase, EndsAsTheWholeFileSays) {
    const BadInputCase& c = GetParam();
    opt.via = c.via;
    PlaceFiles(c);
    ASSERT_TRUE(sim::RunBench(opt, &res)) << res.error;
    ASSERT_EQ(res.exitCodes.size(), 1u);
    ASSERT_EQ(res.drives.size(), 1u);
    EXPECT_EQ(res.exitCodes[0], c.exitCode) << res.console;
    const std::string start = c.via == sim::Via::kIde ? kIdeRomStart : kMsg34;
    if (!c.updates) {
        EXPECT_EQ(res.console, kBanner + start + c.tail);
        EXPECT_EQ(DriveChanges(res.trace), std::vector<std::string>{});
        EXPECT_EQ(res.drives[0].bytesWritten, 0u);
        return;
    }
    EXPECT_EQ(res.console.rfind(kBanner + start + c.tail, 0), 0u) << res.console;
    EXPECT_NE(res.console.find("\nSuccess to update the firmware."), std::string::npos) << res.console;
    // The drive's ROM is the image the file carries, byte for byte (but the bytes each unit keeps).
    const std::vector<uint8_t> image = emu::MakeRomImage(opt.romImage);
    const std::vector<uint8_t>& rom = res.drives[0].rom;
    ASSERT_GE(rom.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x400, rom.begin()));
    EXPECT_TRUE(std::equal(image.begin() + 0x450, image.end(), rom.begin() + 0x450));
    EXPECT_EQ(res.drives[0].revision, "1.08");
}

TEST_P(HexFileCase, FwimageCheckGivesTheLoadersVerdict) {
    const BadInputCase& c = GetParam();
    opt.via = c.via;
    PlaceFiles(c);
    ASSERT_TRUE(sim::RunBench(opt, &res)) << res.error;
    EXPECT_EQ(FwimageVerdict(c), LoaderAccepted(c) ? "accepted" : "refused") << res.console;
}

std::vector<BadInputCase> HexFileCases() {
    const size_t nLines = HexFileLines();
    // The bench's file has a segment record on line 1 and 32-byte data records from line 2 on.
    const std::vector<BadFile> files = {
        // An end record in the middle: the rest of the file would be dropped and FFh written in its place.
        {"EndRecordInTheMiddle", Broken::kHexFile,
         HexLines([](auto& lines) { lines.insert(lines.begin() + 2000, ":00000001FF"); }), false,
         "\r\nHEX record error at line 2001: characters after the checksum." + kMsg20,
         "\nHEX record error at line 2001: characters after the checksum." + kHexNotLoaded, 1},
        // A NUL after a checksum with another record behind it on the line.
        {"NulAfterAChecksum", Broken::kHexFile,
         HexLines([](auto& lines) {
             lines[1999] += std::string(1, '\0') + lines[2000];
             lines.erase(lines.begin() + 2000);
         }),
         false, "\r\nHEX record error at line 2000: characters after the checksum." + kMsg20,
         "\nHEX record error at line 2000: characters after the checksum." + kHexNotLoaded, 1},
        // The first 40 records twice: their bytes count twice, and the byte count reached the image size
        // 40 records before the end of the file.
        {"OverlappingRecordsNearTheStart", Broken::kHexFile,
         HexLines([](auto& lines) { lines.insert(lines.begin() + 41, lines.begin() + 1, lines.begin() + 41); }), false,
         kMsg17 + kCurrent105, kMsg17RealMode + kCurrent105 + "  ", 0},
        // 40 records at 21000h and up, just past the image, ahead of it.
        {"RecordsBeyondTheSizeNearTheStart", Broken::kHexFile,
         HexLines([](auto& lines) {
             std::vector<std::string> beyond = {HexRecord(0x02, 0, {0x21, 0x00})};
             beyond.insert(beyond.end(), lines.begin() + 1, lines.begin() + 41);
             beyond.push_back(HexRecord(0x02, 0, {0x00, 0x00}));
             lines.insert(lines.begin(), beyond.begin(), beyond.end());
         }),
         false, kMsg17 + kCurrent105, kMsg17RealMode + kCurrent105 + "  ", 0},
        // Upper address bits by type 04 records (values 0, 1, 2) instead of segment records.
        {"LinearAddressRecords", Broken::kHexFile,
         HexLines([](auto& lines) {
             for (std::string& l : lines)
                 if (l.compare(0, 9, ":02000002") == 0)
                     l = HexRecord(0x04, 0, {0x00, static_cast<uint8_t>(std::stoul(l.substr(9, 4), nullptr, 16) >> 12)});
         }),
         false, kMsg17 + kCurrent105, kMsg17RealMode + kCurrent105 + "  ", 0},
        // Records as records: the byte count its type fixes, no type the format does not define, no
        // control character but a tab and the line end, one end-of-file mark as the last byte at most,
        // and no data that one reading wraps and another runs on with.
        {"LinearRecordOfOneByte", Broken::kHexFile,
         HexLines([](auto& lines) { lines.insert(lines.begin() + 1, ":0100000401FA"); }), false,
         "\r\nHEX record error at line 2: wrong length for the record type." + kMsg20,
         "\nHEX record error at line 2: wrong length for the record type." + kHexNotLoaded, 1},
        {"LinearRecordOfFourBytes", Broken::kHexFile,
         HexLines([](auto& lines) { lines.insert(lines.begin() + 1, HexRecord(0x04, 0, {0, 0, 0, 0})); }), false,
         "\r\nHEX record error at line 2: wrong length for the record type." + kMsg20,
         "\nHEX record error at line 2: wrong length for the record type." + kHexNotLoaded, 1},
        {"SegmentRecordOfThreeBytes", Broken::kHexFile,
         HexLines([](auto& lines) { lines[0] = HexRecord(0x02, 0, {0, 0, 0}); }), false,
         "\r\nHEX record error at line 1: wrong length for the record type." + kMsg20,
         "\nHEX record error at line 1: wrong length for the record type." + kHexNotLoaded, 1},
        {"EndRecordWithData", Broken::kHexFile, HexLines([](auto& lines) { lines.back() = HexRecord(0x01, 0, {0}); }),
         false, "\r\nHEX record error at line " + std::to_string(nLines) + ": wrong length for the record type." + kMsg20,
         "\nHEX record error at line " + std::to_string(nLines) + ": wrong length for the record type." + kHexNotLoaded, 1},
        {"StartAddressOfTwoBytes", Broken::kHexFile,
         HexLines([](auto& lines) { lines.insert(lines.begin() + 1, HexRecord(0x05, 0, {0, 0})); }), false,
         "\r\nHEX record error at line 2: wrong length for the record type." + kMsg20,
         "\nHEX record error at line 2: wrong length for the record type." + kHexNotLoaded, 1},
        // A data record relabelled as type 06.
        {"RecordOfType06", Broken::kHexFile,
         HexLines([](auto& lines) {
             std::vector<uint8_t> data;
             for (size_t i = 9; i + 2 < lines[1].size(); i += 2) data.push_back(static_cast<uint8_t>(std::stoul(lines[1].substr(i, 2), nullptr, 16)));
             lines[1] = HexRecord(0x06, static_cast<uint16_t>(std::stoul(lines[1].substr(3, 4), nullptr, 16)), data);
         }),
         false, "\r\nHEX record error at line 2: unknown record type." + kMsg20,
         "\nHEX record error at line 2: unknown record type." + kHexNotLoaded, 1},
        {"VtAfterAChecksum", Broken::kHexFile, HexLines([](auto& lines) { lines[99] += "\v"; }), false,
         "\r\nHEX record error at line 100: characters after the checksum." + kMsg20,
         "\nHEX record error at line 100: characters after the checksum." + kHexNotLoaded, 1},
        {"FfAfterTheEndRecord", Broken::kHexFile, HexText([](auto& text) { text += "\f"; }), false,
         "\r\nHEX record error at line " + std::to_string(nLines) + ": characters after the checksum." + kMsg20,
         "\nHEX record error at line " + std::to_string(nLines) + ": characters after the checksum." + kHexNotLoaded, 1},
        {"TwoEndOfFileMarks", Broken::kHexFile, HexText([](auto& text) { text += "\x1A\x1A"; }), false,
         "\r\nHEX record error at line " + std::to_string(nLines) + ": characters after the checksum." + kMsg20,
         "\nHEX record error at line " + std::to_string(nLines) + ": characters after the checksum." + kHexNotLoaded, 1},
        {"EndOfFileMarkInTheMiddle", Broken::kHexFile, HexLines([](auto& lines) { lines[99] += "\x1A"; }), false,
         "\r\nHEX record error at line 100: characters after the checksum." + kMsg20,
         "\nHEX record error at line 100: characters after the checksum." + kHexNotLoaded, 1},
        // Segment 1000h, offset FFF8h, 16 bytes: the HEX-86 reading wraps them to 10000h, a linear one
        // places them at 1FFF8h.
        {"DataPastTheEndOfTheirSegment", Broken::kHexFile,
         HexLines([](auto& lines) {
             lines.insert(lines.begin() + 1, {HexRecord(0x02, 0, {0x10, 0x00}), HexRecord(0x00, 0xFFF8, std::vector<uint8_t>(16, 0)),
                                              HexRecord(0x02, 0, {0x00, 0x00})});
         }),
         false, "\r\nHEX record error at line 3: record outside the image buffer." + kMsg20,
         "\nHEX record error at line 3: record outside the image buffer." + kHexNotLoaded, 1},
        {"DataPast4GiB", Broken::kHexFile,
         HexLines([](auto& lines) {
             lines.insert(lines.begin() + 1, {HexRecord(0x04, 0, {0xFF, 0xFF}), HexRecord(0x00, 0xFFF8, std::vector<uint8_t>(16, 0)),
                                              HexRecord(0x02, 0, {0x00, 0x00})});
         }),
         false, "\r\nHEX record error at line 3: record outside the image buffer." + kMsg20,
         "\nHEX record error at line 3: record outside the image buffer." + kHexNotLoaded, 1},
        // Whole files: start addresses of both kinds, tabs after checksums, LF line ends, the end-of-file
        // mark as the last byte (after a line end or closing the end record).
        {"StartAddressRecords", Broken::kHexFile,
         HexLines([](auto& lines) {
             lines.insert(lines.begin() + 1, HexRecord(0x03, 0, {0x12, 0x34, 0x56, 0x78}));
             lines.insert(lines.end() - 1, HexRecord(0x05, 0, {0x00, 0x01, 0x00, 0x00}));
         }),
         false, kMsg17 + kCurrent105, kMsg17RealMode + kCurrent105 + "  ", 0},
        {"TabsAndLfLineEnds", Broken::kHexFile,
         HexText([](auto& text) {
             std::string out;
             for (char c : text) {
                 if (c == '\r') out += "\t";
                 else out += c;
             }
             text = out;
         }),
         false, kMsg17 + kCurrent105, kMsg17RealMode + kCurrent105 + "  ", 0},
        {"EndOfFileMarkAfterTheLastLine", Broken::kHexFile, HexText([](auto& text) { text += "\x1A"; }), false,
         kMsg17 + kCurrent105, kMsg17RealMode + kCurrent105 + "  ", 0},
        {"EndOfFileMarkClosingTheEndRecord", Broken::kHexFile,
         HexText([](auto& text) { text.replace(text.size() - 2, 2, "\x1A"); }), false, kMsg17 + kCurrent105,
         kMsg17RealMode + kCurrent105 + "  ", 0},
        // A FIFO nobody writes to: opening it would wait for ever.
        {"FifoNamedAsTheHexFile", Broken::kHexFile, Special(kFifo), false,
         "\r\nFile Exception Error 5 : File access denied" + kMsg20,
         "\nFailed to open Firmware File (KRM610.HEX)." + kHexNotLoaded, 1},
    };
    std::vector<BadInputCase> rows;
    for (const BadFile& f : files) {
        const bool updates = f.exitCode == 0;
        rows.push_back({f.name, sim::Via::kDirect, f.file, f.contents, f.unreadable,
                        *f.win32 + (updates ? "" : kMsg36), f.exitCode, updates});
        rows.push_back({f.name, sim::Via::kIde, f.file, f.contents, f.unreadable, *f.realMode, f.exitCode, updates});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(HexFile, HexFileCase, ::testing::ValuesIn(HexFileCases()), RowName);

}  // namespace
