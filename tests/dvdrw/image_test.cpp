// SPDX-License-Identifier: MIT
// Image loading and the checks that decide whether a drive and an image belong together.
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/variant.h"
#include "base/definition.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "dvdrw/image.h"
#include "emu/rw_image.h"
#include "run/fwtool.h"
#include "support/fakes.h"
#include "support/one_target.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using test::Good;

// Builds firmware images in memory, writes them under the names the loader looks for, and checks
// what LoadBinToBuf and ChkCurFirm accept, print and leave in the globals. Files are written by
// relative name, so the temporary folder has to be the current directory by then. A load fills
// pText and the image globals; CurFirmTest compares those with a drive block queued as the next
// device reply, so its load has to come first. Printed text gathers in host.out and message boxes
// in host.boxes until a test clears them.
class ImageTest : public test::OneTarget {
protected:
    test::TempFolder folder{"fwimg", test::TempFolder::kEnter};
    // Bound to folder's path, so it must stay declared after folder: members are initialised in
    // declaration order.
    const fs::path& dir = folder.Path();
    void SetUp() override {
        OneTarget::SetUp();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& data) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the loader opens it.
        std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
    }
    // The loader is given only a kind number and builds the name itself, so this must match what
    // ImageFileName gives for kind 1. A file under another name would count as missing, and a
    // missing image fails without any text.
    void WriteNormal(const emu::RwImageFields& f) { Write("A0814001.122", emu::MakeRwImage(f)); }
};

// The size is the smallest the kernel cases accept: one byte less, 0x1FFFF, is refused as an
// illegal kernel file. The date is one day after the release date 0x20080725 used in the cases, so
// the date check passes unless a case sets an earlier day.
emu::RwImageFields KernelFields() {
    emu::RwImageFields k;
    k.kind = 'K';
    k.size = 0x20000;
    k.date = "08/07/26";
    return k;
}

TEST_F(ImageTest, KernelImageNameHasZeroAsEighthCharacter) {
    char name[128];
    ImageFileName(0, name);
    EXPECT_STREQ(name, "A0814000.122");
    ImageFileName(1, name);
    EXPECT_STREQ(name, "A0814001.122");
}

TEST_F(ImageTest, NormalImageLoadsAndGivesItsValues) {
    WriteNormal({});
    ASSERT_EQ(LoadBinToBuf(1), 0);
    EXPECT_EQ(host.out, "");
    // Text fields end up as packed hex digits: "1.22 " becomes 0x122, and a yy/mm/dd date gets the
    // century 20 in front. Dates in this form compare in calendar order as plain integers.
    EXPECT_EQ(gFwVer, 0x122);
    EXPECT_EQ(gFileDate, 0x20080725u);
    EXPECT_EQ(gFwSize, 0x200000);
    EXPECT_EQ(memcmp(fNrmlVer, "1.22 ", 5), 0);
    EXPECT_EQ(memcmp(pText + 0x60, "KALMORE DVD-RW  KRW-340S", 24), 0);
    // The last byte of the 0x200000-byte image, which shows that the whole body was read and not
    // just the header.
    EXPECT_EQ(pText[0x1FFFFF], emu::RwBodyByte(0x1FFFFF));
}

struct LoadCase {
    const char* name;
    emu::RwImageFields fields;
    int kind;
    // Compared with the image's date; the same day still passes. An image of 0x20080725 loads
    // against 0x20080725 and is refused against 0x20080726.
    uint32_t relDate;
    const char* message;  // empty: accepted
};

// Starts from the default fields so that a case states only what it changes. The parameter is a
// plain function pointer, so the lambdas in the table cannot capture anything.
emu::RwImageFields With(void (*edit)(emu::RwImageFields&)) {
    emu::RwImageFields f;
    edit(f);
    return f;
}

class LoadTable : public ImageTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, ChecksTheImage) {
    const LoadCase& c = GetParam();
    gRelDateA[0] = c.relDate;
    Write(c.kind == 1 ? "A0814001.122" : "A0814000.122", emu::MakeRwImage(c.fields));
    int st = LoadBinToBuf(c.kind);
    // The message doubles as the expected result: for an empty one the first character is the
    // terminating zero, so 0 is expected, otherwise -1.
    EXPECT_EQ(st, *c.message ? -1 : 0);
    EXPECT_EQ(host.out, c.message);
    if (*c.message) {
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].style, 0x10u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Image, LoadTable,
    ::testing::Values(
        LoadCase{"SameDateAccepted", {}, 1, 0x20080725, ""},
        LoadCase{"OneDayTooOld", {}, 1, 0x20080726, "\r\nSelected file is too old fw file."},
        LoadCase{"KindP", With([](emu::RwImageFields& f) { f.kind = 'P'; }), 1, 0x20080725, ""},
        LoadCase{"KindK", With([](emu::RwImageFields& f) { f.kind = 'K'; }), 1, 0x20080725,
                 "\r\nSelected file is illegal fw file."},
        LoadCase{"WrongKernelOem", With([](emu::RwImageFields& f) { f.krnlOem = "MOSSE   "; }), 1, 0x20080725,
                 "\r\nSelected file is illegal fw file."},
        LoadCase{"KernelImage", KernelFields(), 0, 0x20080725, ""},
        LoadCase{"KernelImageWrongKind",
                 With([](emu::RwImageFields& f) {
                     // Replaces the whole struct, so it has to come before the single-field edit;
                     // in the other order the edit would be lost.
                     f = KernelFields();
                     f.kind = 'N';
                 }),
                 0, 0x20080725, "\r\nSelected file is illegal kernel file."},
        LoadCase{"KernelImageWrongOem",
                 With([](emu::RwImageFields& f) {
                     f = KernelFields();
                     f.krnlOem = "PARTS   ";
                 }),
                 0, 0x20080725, "\r\nSelected file is illegal kernel file."},
        LoadCase{"KernelImageOwnDateTooOld",
                 With([](emu::RwImageFields& f) {
                     f = KernelFields();
                     // One day before the release date. No normal image is loaded in this case, so
                     // the kernel image's own date decides.
                     f.date = "08/07/24";
                 }),
                 0, 0x20080725, "\r\nSelected file is too old fw file."},
        LoadCase{"KernelImageShorterThanKernelPart",
                 With([](emu::RwImageFields& f) {
                     f = KernelFields();
                     f.size = 0x1FFFF;
                 }),
                 0, 0x20080725, "\r\nSelected file is illegal kernel file."},
        LoadCase{"ShorterThanHeader", With([](emu::RwImageFields& f) { f.size = 0x153; }), 1, 0x20080725,
                 "\r\nSelected file is illegal fw file."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ImageTest, MonthNameDateIsBcd) {
    emu::RwImageFields f;
    f.ident = "Luxaren DVD-RW  LX-1    ";
    std::vector<uint8_t> img = emu::MakeRwImage(f);
    // Month, day, one separator, year high pair, year low pair: ten characters from the date field on.
    struct {
        const char* text;
        uint32_t date;
    } cases[] = {{"Jul25 2008", 0x20080725}, {"Oct 3 2009", 0x20091003}, {"Dec31 2010", 0x20101231}};
    for (const auto& c : cases) {
        // Ten characters without the terminating zero, laid over the finished image. "Oct 3 2009"
        // reads as month 10, day " 3" with the blank counted as 0, a skipped separator, then 20
        // and 09, which gives 0x20091003.
        memcpy(img.data() + 0x130, c.text, 10);
        Write("A0814001.122", img);
        ASSERT_EQ(LoadBinToBuf(1), 0) << c.text;
        EXPECT_EQ(gFileDate, c.date) << c.text;
    }
    memcpy(img.data() + 0x130, "Foo25 2008", 10);  // no month: month 0, older than the definition's date
    Write("A0814001.122", img);
    EXPECT_EQ(LoadBinToBuf(1), -1);
    // A refused load still leaves its date in the global: year 2008, month 00, day 25.
    EXPECT_EQ(gFileDate, 0x20080025u);
}

// A path the system cannot take (a folder too deep for Windows' ANSI file calls) is named as the cause of
// the refusal under the Win32 rules; any other failed open stays silent, as the real-mode rules are.
class PathRefusingHost : public test::TestHost {
public:
    int err = ENAMETOOLONG;
    FILE* OpenRegularFile(const char*) override {
        errno = err;
        return nullptr;
    }
};

TEST_F(ImageTest, AnOverlongPathIsNamedAsTheCause) {
    struct Case {
        int err;
        Variant variant;
        const char* text;
    } cases[] = {
        {ENAMETOOLONG, Variant::kWin32, "\r\nFile Exception Error 3 : Bad file path is specified"},
        {ENOENT, Variant::kWin32, ""},
        {ENAMETOOLONG, Variant::kRealMode, ""},
    };
    WriteNormal({});
    for (const Case& c : cases) {
        PathRefusingHost refusing;
        refusing.err = c.err;
        SetHost(&refusing);
        gVariant = c.variant;
        EXPECT_EQ(LoadBinToBuf(1), -1);
        EXPECT_EQ(refusing.out, c.text) << c.err;
    }
    gVariant = Variant::kWin32;
    SetHost(&host);
}

// A yy/mm/dd kernel image is dated by the normal image loaded before it; a month-name kernel image, and a
// kernel image loaded without a normal image before it, by its own date.
TEST_F(ImageTest, KernelImageDate) {
    gRelDateA[gSelOemStr] = 0x20080725;
    emu::RwImageFields old = KernelFields();
    old.date = "08/07/24";
    Write("A0814000.122", emu::MakeRwImage(old));
    EXPECT_EQ(LoadBinToBuf(0), -1) << "no normal image loaded yet";
    EXPECT_EQ(host.out, "\r\nSelected file is too old fw file.");
    WriteNormal({});
    ASSERT_EQ(LoadBinToBuf(1), 0);
    // The kernel file refused above is unchanged on disk; it passes now because it takes the date
    // of the normal image just loaded, which equals the release date.
    EXPECT_EQ(LoadBinToBuf(0), 0);
    EXPECT_EQ(gFileDate, 0x20080725u);

    // Month, day, one separator, year: ten characters from the date field on.
    emu::RwImageFields luxNormal;
    luxNormal.ident = "Luxaren DVD-RW  LX-1    ";
    std::vector<uint8_t> img = emu::MakeRwImage(luxNormal);
    memcpy(img.data() + 0x130, "Jul25 2008", 10);
    Write("A0814001.122", img);
    ASSERT_EQ(LoadBinToBuf(1), 0);
    emu::RwImageFields luxKernel = KernelFields();
    luxKernel.ident = luxNormal.ident;
    img = emu::MakeRwImage(luxKernel);
    // One day older than the normal image loaded just before. If that image's date were used here
    // too, the load would succeed.
    memcpy(img.data() + 0x130, "Jul24 2008", 10);
    Write("A0814000.122", img);
    // The first refusal left its text in host.out, which would spoil the exact comparison below.
    host.out.clear();
    EXPECT_EQ(LoadBinToBuf(0), -1);
    EXPECT_EQ(gFileDate, 0x20080724u);
    EXPECT_EQ(host.out, "\r\nSelected file is too old fw file.");
}

// A missing file fails silently (the caller names it); a file larger than the buffer is not the entry's
// image size, which is told before a byte is read.
TEST_F(ImageTest, MissingFileFailsSilentlyOversizedIsRefusedBySize) {
    EXPECT_EQ(LoadBinToBuf(1), -1);
    EXPECT_EQ(host.out, "");
    emu::RwImageFields f;
    f.size = gTextSize + 1;
    WriteNormal(f);
    EXPECT_EQ(LoadBinToBuf(1), -1);
    EXPECT_EQ(host.out, "\r\nSelected file is illegal fw file.");
    host.out.clear();
    gFwSizeA[gSelOemStr] = static_cast<int>(gTextSize + 1);  // an entry the buffer cannot hold
    EXPECT_EQ(LoadBinToBuf(1), -1);
    EXPECT_EQ(host.out, "");
    f.size = gTextSize;  // exactly the buffer still fits, for an entry of that image size
    WriteNormal(f);
    gFwSizeA[gSelOemStr] = static_cast<int>(gTextSize);
    EXPECT_EQ(LoadBinToBuf(1), 0);
}

// ChkCurFirm against a scripted drive information block.
class CurFirmTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        WriteNormal({});
        ASSERT_EQ(LoadBinToBuf(1), 0);
        gVer = 0x110;
        gFwDate = 0x20071201;
        memcpy(gInq + 8, "KALMORE DVD-RW  KRW-340S", 24);  // the drive the image names
    }
    int Check(const char* hw, const char* koem, const char* noem, int checkNormal = 1) {
        std::vector<uint8_t> info(48, 0);
        memcpy(info.data() + 16, hw, 8);
        memcpy(info.data() + 24, koem, 8);
        memcpy(info.data() + 32, noem, 8);
        dev.script.push_back(Good(info));
        host.out.clear();
        host.boxes.clear();
        return ChkCurFirm(checkNormal);
    }
};

// Each row describes the drive, while the image stays the default one loaded in SetUp. A result of
// 0 lets the update go on, 1 means the drive is already up to date, and -1 refuses it.
TEST_F(CurFirmTest, Decisions) {
    struct {
        const char* name;
        int model, upgType;
        const char *hw, *koem, *noem;
        uint16_t ver;
        // Lagging in either version or date is enough for an update: 0x122 with 0x20080725 is up
        // to date, but 0x122 with 0x20080724 and 0x121 with 0x20090101 both give 0.
        uint32_t date;
        int result;
        const char* message;
        int kernel;
    } cases[] = {
        {"Match", 0x100D, 1, "K340S-A1", "GENERAL ", "GENERAL ", 0x110, 0x20071201, 0, "", 0},
        {"HwMismatch", 0x100D, 1, "K340S-B1", "GENERAL ", "GENERAL ", 0x110, 0x20071201, -1,
         "\nHardware Revision is not matched.", 0},
        {"HwMismatch1041Kernel", 0x1041, 0, "K340S-B1", "GENERAL ", "GENERAL ", 0x110, 0x20071201, 0, "", 0},
        {"HwMismatch1041Normal", 0x1041, 1, "K340S-B1", "GENERAL ", "GENERAL ", 0x110, 0x20071201, -1,
         "\nHardware Revision is not matched.", 0},
        {"PartsKernelOem", 0x100D, 1, "K340S-A1", "PARTS   ", "GENERAL ", 0x110, 0x20071201, 0, "", 0},
        {"OtherKernelOem", 0x100D, 1, "K340S-A1", "MOSSE   ", "GENERAL ", 0x110, 0x20071201, -1,
         "\r\nModel name of kernel part is not macthed.", 0},
        {"OtherNormalOem", 0x100D, 1, "K340S-A1", "GENERAL ", "MOSSE   ", 0x110, 0x20071201, -1,
         "\nModel name of normal part is not matched.", 0},
        {"KernelModeSkipsNormalChecks", 0x100D, 1, "K340S-A1", "GENERAL ", "        ", 0, 0, 0, "", 1},
        {"SameVersionAndDate", 0x100D, 1, "K340S-A1", "GENERAL ", "GENERAL ", 0x122, 0x20080725, 1,
         "\r\nFW is already latest.", 0},
        {"NewerDateAlone", 0x100D, 1, "K340S-A1", "GENERAL ", "GENERAL ", 0x122, 0x20080724, 0, "", 0},
        {"HigherVersionAlone", 0x100D, 1, "K340S-A1", "GENERAL ", "GENERAL ", 0x121, 0x20090101, 0, "", 0},
        {"PreProduction", 0x100D, 1, "K340S-A1", "GENERAL ", "GENERAL ", 0x090, 0x20071201, -1,
         "\r\nThis drive has written an older revision F/W than the mass production.\r\nThis program does not "
         "support to update not mass production drive.",
         0},
    };
    for (const auto& c : cases) {
        gModel = c.model;
        gUpgType = c.upgType;
        gVer = c.ver;
        gFwDate = c.date;
        // The kernel-mode row leaves this at 1, which would carry over into the rows after it.
        gKernel = 0;
        EXPECT_EQ(Check(c.hw, c.koem, c.noem), c.result) << c.name;
        EXPECT_EQ(host.out, c.message) << c.name;
        EXPECT_EQ(gKernel, c.kernel) << c.name;
    }
}

TEST_F(CurFirmTest, HardwareMismatchOf1041IsConsoleOnly) {
    gModel = 0x1041;
    gUpgType = 1;
    EXPECT_EQ(Check("K340S-B1", "GENERAL ", "GENERAL "), -1);
    EXPECT_TRUE(host.boxes.empty());
    gModel = 0x100D;
    EXPECT_EQ(Check("K340S-B1", "GENERAL ", "GENERAL "), -1);
    EXPECT_EQ(host.boxes.size(), 1u);
}

TEST_F(CurFirmTest, UpToDateNoticeBoxOnlyWhenAskingPerDrive) {
    gVer = 0x122;
    gFwDate = 0x20080725;
    gAllAuto = 1;
    EXPECT_EQ(Check("K340S-A1", "GENERAL ", "GENERAL "), 1);
    EXPECT_TRUE(host.boxes.empty());
    gAllAuto = 0;
    gVer = 0x122;
    gFwDate = 0x20080725;
    EXPECT_EQ(Check("K340S-A1", "GENERAL ", "GENERAL "), 1);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].style, 0x40u);
}

TEST_F(CurFirmTest, OemIdFromTheKernelMark) {
    struct {
        const char* hw;
        const char* koem;
        uint32_t id;
    } cases[] = {{"K340S-A1", "GENERAL ", 0x100}, {"SCSI-A1 ", "GENERAL ", 0x300}};
    for (const auto& c : cases) {
        // Gives the image the same hardware mark as the drive, so that the hardware check passes.
        // The id depends on this mark too: GENERAL gives 0x100 with K340S-A1 but 0x300 with
        // SCSI-A1.
        memcpy(pText + 0xB0, c.hw, 8);
        EXPECT_EQ(Check(c.hw, c.koem, "GENERAL "), 0);
        EXPECT_EQ(gOemId, c.id) << c.hw;
    }
    // Marks other than GENERAL and PARTS must equal the image's own kernel mark.
    struct {
        const char* mark;
        // A mark without an id of its own gives 0xFFFFFFFF and the check still passes. Marks must
        // be told apart beyond a common beginning: TAMBU is 0x104 and TAMBUX 0x108.
        uint32_t id;
    } marks[] = {{"TAMBU   ", 0x104}, {"TAMBUX  ", 0x108}, {"VOLK    ", 0x101}, {"VOLKRX  ", 0x111},
                 {"HARLEN  ", 0x103}, {"PRYMO   ", 0x115}, {"MOSSE   ", 0x102}, {"QEL     ", 0x121},
                 {"PARTS   ", 0xFFFFFFFF}, {"OTHER   ", 0xFFFFFFFF}};
    // The loop above left SCSI-A1 in the image, which would meet the drive's K340S-A1 as a
    // hardware mismatch.
    memcpy(pText + 0xB0, "K340S-A1", 8);
    for (const auto& m : marks) {
        memcpy(pText + 0xD0, m.mark, 8);
        EXPECT_EQ(Check("K340S-A1", m.mark, "GENERAL "), 0) << m.mark;
        EXPECT_EQ(gOemId, m.id) << m.mark;
    }
}

}  // namespace

namespace {

// Release dates must name a day of the calendar (after the release date, so only this check can refuse).
TEST_F(ImageTest, DateMustBeACalendarDay) {
    const struct {
        const char* date;
        bool accepted;
    } cases[] = {
        {"08/12/31", true},  {"12/02/29", true},  {"09/02/29", false}, {"08/09/31", false},
        {"08/13/01", false}, {"08/12/32", false}, {"08/1A/01", false}, {"08/11/00", false},
    };
    for (const auto& c : cases) {
        emu::RwImageFields f;
        f.date = c.date;
        WriteNormal(f);
        host.out.clear();
        EXPECT_EQ(LoadBinToBuf(1), c.accepted ? 0 : -1) << c.date;
        EXPECT_EQ(host.out, c.accepted ? "" : "\r\nSelected file is illegal fw file.") << c.date;
    }
}

// The date and revision texts are of their form, or the image is illegal before anything is asked; the
// drive would report whatever they hold.
TEST_F(ImageTest, DateAndRevisionAreTextsOfTheirForm) {
    const struct {
        const char* name;
        bool kernel, luxaren;
        const char* date;  // 8 characters, 10 for the month-name form
        const char* ver;
        bool accepted;
    } cases[] = {
        {"Plain", false, false, "08/07/25", "1.22 ", true},
        {"SignedYear", false, false, "+8/07/25", "1.22 ", false},
        {"BlankYear", false, false, " 8/07/25", "1.22 ", false},
        {"Dashes", false, false, "08-07-25", "1.22 ", false},
        {"BlankDay", false, false, "08/07/ 5", "1.22 ", false},
        {"BlankRevision", false, false, "08/07/25", "     ", false},
        {"LetterInRevision", false, false, "08/07/25", "1.2A ", false},
        {"CommaInRevision", false, false, "08/07/25", "1,22 ", false},
        {"AnyFifthCharacter", false, false, "08/07/25", "1.22X", true},
        {"MonthName", false, true, "Jul25 2008", "1.22 ", true},
        {"MonthNameBlankDay", false, true, "Oct 3 2009", "1.22 ", true},
        {"MonthNameSignedYear", false, true, "Jul25 +008", "1.22 ", false},
        {"MonthNameNoSeparator", false, true, "Jul25-2008", "1.22 ", false},
        {"KernelPlain", true, false, "08/07/26", "0001 ", true},
        {"KernelDashes", true, false, "08-07-26", "0001 ", false},
        {"KernelSignedDay", true, false, "08/07/+6", "0001 ", false},
    };
    for (const auto& c : cases) {
        emu::RwImageFields f = c.kernel ? KernelFields() : emu::RwImageFields{};
        if (c.luxaren) f.ident = "Luxaren DVD-RW  LX-1    ";
        f.ver = c.ver;
        std::vector<uint8_t> img = emu::MakeRwImage(f);
        memcpy(img.data() + 0x130, c.date, strlen(c.date));
        Write(c.kernel ? "A0814000.122" : "A0814001.122", img);
        host.out.clear();
        EXPECT_EQ(LoadBinToBuf(c.kernel ? 0 : 1), c.accepted ? 0 : -1) << c.name;
        const std::string refusal =
            c.kernel ? "\r\nSelected file is illegal kernel file." : "\r\nSelected file is illegal fw file.";
        EXPECT_EQ(host.out, c.accepted ? "" : refusal) << c.name;
    }
}

}  // namespace
