// SPDX-License-Identifier: MIT
// HEX firmware and patch files: records, segment and linear bases, gaps, the image size, and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/console.h"
#include "base/definition.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "dvdrom/hex.h"
#include "run/fwtool.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// One data record with a correct checksum.
std::string Record(uint32_t offset, uint8_t type, const std::vector<uint8_t>& data) {
    char b[16];
    std::string s = ":";
    uint32_t sum = static_cast<uint32_t>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    snprintf(b, sizeof b, "%02X%04X%02X", static_cast<unsigned>(data.size()), offset & 0xFFFF, type);
    s += b;
    for (uint8_t d : data) {
        snprintf(b, sizeof b, "%02X", d);
        s += b;
        sum += d;
    }
    snprintf(b, sizeof b, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return s + b + "\n";
}

std::string Segment(uint16_t seg) { return Record(0, 0x02, {static_cast<uint8_t>(seg >> 8), static_cast<uint8_t>(seg)}); }
std::string Linear(uint16_t upper) { return Record(0, 0x04, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)}); }
const std::string kEnd = ":00000001FF\n";

class HexTest : public ::testing::Test {
protected:
    test::ScriptedDevice dev;
    test::TestHost host;
    test::TempFolder folder{"fwhex", test::TempFolder::kEnter};
    const fs::path& dir = folder.Path();
    void SetUp() override {
        test::Install(&dev, &host);
        dev.InitCmdApi();
        SetDefData();
        SelDefEntry(0);
        memset(gFwFile, 0, sizeof gFwFile);
        strcpy(gFwFile, "KRM610.HEX");
        gFwSize = 0x21000;
        memset(pText, 0x5A, 0x30000);  // whatever an earlier step left there
    }
    void File(const std::string& text, const char* name = "KRM610.HEX") {
        std::ofstream(name, std::ios::binary) << text;
    }
    bool AllFF(uint32_t from, uint32_t to) const {
        for (uint32_t i = from; i < to; ++i)
            if (pText[i] != 0xFF) return false;
        return true;
    }
};

TEST_F(HexTest, AnEndRecordAloneGivesAnErasedImage) {
    File(kEnd);
    host.out.clear();
    ASSERT_EQ(LoadHexToBuf(), 0);
    EXPECT_TRUE(AllFF(0, 0x21000));
    EXPECT_EQ(pText[0x21000], 0x5A);  // nothing past the image size is touched
    EXPECT_EQ(host.out, "\r\nF/W file load success.");
}

TEST_F(HexTest, RecordsSegmentsLinearBasesAndGaps) {
    std::string t = Record(0x0000, 0, {1, 2, 3}) + Record(0x0010, 0, {}) + Segment(0x2000) +
                    Record(0x0004, 0, {0xAA, 0xbb}) + Linear(0x0001) + Record(0x0010, 0, {0xCC}) +
                    Record(0x0001, 0, {9}) + Segment(0x1FFF) + Record(0x0012, 0, {0x5C}) + kEnd;
    // White space may follow the end record, blank lines included.
    File(t + "\r\n \t\n\n");
    ASSERT_EQ(LoadHexToBuf(), 0);
    EXPECT_EQ(pText[0], 1);
    EXPECT_EQ(pText[1], 2);
    EXPECT_EQ(pText[2], 3);
    EXPECT_EQ(pText[3], 0xFF);
    EXPECT_EQ(pText[0x20004], 0xAA);
    EXPECT_EQ(pText[0x20005], 0xBB);
    EXPECT_EQ(pText[0x10010], 0xCC);  // type 04: the upper address bits, in place of the segment
    EXPECT_EQ(pText[0x10001], 9);     // a later record may come before an earlier address
    EXPECT_EQ(pText[0x20002], 0x5C);  // a segment record after it places by the segment again
    EXPECT_EQ(pText[0x20010], 0xFF);
    EXPECT_TRUE(AllFF(0x20011, 0x21000));
}

// Every record is read and checked whatever the byte count: later records overwrite earlier ones, data at
// or beyond the image size is not stored, and a record that straddles the end keeps its part below it.
TEST_F(HexTest, EveryRecordIsReadWhateverTheByteCount) {
    gFwSize = 0x20;
    std::string t = Record(0x00, 0, std::vector<uint8_t>(0x10, 0x11)) + Record(0x10, 0, std::vector<uint8_t>(0x10, 0x22)) +
                    Record(0x00, 0, std::vector<uint8_t>(0x10, 0x33)) + Record(0x18, 0, std::vector<uint8_t>(0x10, 0x44)) +
                    Record(0x40, 0, {0x55}) + Record(0x08, 0, {0x66}) + kEnd;
    for (Variant v : {Variant::kWin32, Variant::kRealMode}) {
        gVariant = v;
        File(t);
        memset(pText, 0x5A, 0x30000);
        ASSERT_EQ(LoadHexToBuf(), 0);
        EXPECT_EQ(pText[0], 0x33);
        EXPECT_EQ(pText[0x08], 0x66);  // read after the byte count had passed the image size
        EXPECT_EQ(pText[0x10], 0x22);
        EXPECT_EQ(pText[0x18], 0x44);
        EXPECT_EQ(pText[0x1F], 0x44);
        if (v == Variant::kWin32) {
            EXPECT_EQ(pText[0x20], 0x5A);  // nothing past the image size is touched
            EXPECT_EQ(pText[0x40], 0x5A);
        }
    }
    // Records that supply the whole image do not make the end record needless.
    File(Record(0x00, 0, std::vector<uint8_t>(0x20, 0x11)));
    host.out.clear();
    EXPECT_EQ(LoadHexToBuf(), -1);
    EXPECT_EQ(host.out, "\nHEX record error at line 2: end of file before the end record.");
    gVariant = Variant::kWin32;
    File(t);
    // The parser says what it kept out.
    std::vector<uint8_t> target(0x100, 0), marks(0x20, 0x5A);
    HexStats st{};
    ASSERT_EQ(ParseHexFile("KRM610.HEX", target.data(), 0x100, &st, marks.data()), 0);
    EXPECT_EQ(st.dataRecords, 6u);
    EXPECT_EQ(st.dataBytes, 0x42u);
    EXPECT_EQ(st.beyondBytes, 9u);  // 8 of the straddling record, the record at 40h
    EXPECT_EQ(st.beyondLine, 4u);
    EXPECT_TRUE(st.endRecord);
    for (uint32_t i = 0; i < 0x20; ++i) EXPECT_TRUE(MarkedByte(marks.data(), i)) << i;
    EXPECT_EQ(marks[4], 0x5A);  // marks cover the image size only
    gFwSize = 0x21000;
    File(Record(0x0003, 0, std::vector<uint8_t>(0x13, 1)) + Record(0xFFFF, 0, {2}) + kEnd);
    std::vector<uint8_t> big(0x21000), bits(0x21000 / 8, 0xA5);
    ASSERT_EQ(ParseHexFile("KRM610.HEX", big.data(), 0x21000, &st, bits.data()), 0);
    for (uint32_t i = 0; i < 0x21000; ++i)
        EXPECT_EQ(MarkedByte(bits.data(), i), (i >= 3 && i < 0x16) || i == 0xFFFF) << i;
}

TEST_F(HexTest, BadInputFailsAndLeavesTheImageAlone) {
    struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"BlankLine", Record(0, 0, {1}) + "\n" + kEnd, "\r\nStart Charactor is not fouund."},
        {"LeadingSpace", std::string(1, ' ') + Record(0, 0, {1}), "\r\nStart Charactor is not fouund."},
        {"OverlongLine", ":0100000000FF" + std::string(1100, ' ') + "\n" + kEnd, "\r\nStart Charactor is not fouund."},
        {"NotHexInHeader", ":0G00000001\n", "\r\nHEX record error at line 1: not a hexadecimal digit."},
        {"NotHexInData", Record(0, 0, {1}) + ":02000000ZZ00FE\n", "\r\nHEX record error at line 2: not a hexadecimal digit."},
        {"ShortRecord", ":04000000AABB\n", "\r\nHEX record error at line 1: not a hexadecimal digit."},
        {"NotHexSegment", ":020000020X00FC\n", "\r\nHEX record error at line 1: not a hexadecimal digit."},
        {"NulAtLineStart", Record(0, 0, {1}) + std::string(1, '\0') + Record(1, 0, {2}) + kEnd,
         "\r\nStart Charactor is not fouund."},
        {"ControlByteInARecord", ":01000000\x01" "1FE\n" + kEnd, "\r\nHEX record error at line 1: not a hexadecimal digit."},
    };
    for (const auto& c : cases) {
        File(c.text);
        memset(pText, 0x5A, 0x30000);
        host.out.clear();
        EXPECT_EQ(LoadHexToBuf(), -1) << c.name;
        EXPECT_EQ(host.out, c.message) << c.name;
        EXPECT_EQ(pText[0], 0x5A) << c.name;
    }
}

// A file that is not whole: a damaged record, a file cut short, two records run together on one line.
// Each fails under both rule sets with the record-error line, and nothing of the file reaches the image.
TEST_F(HexTest, AFileThatIsNotWholeIsNotLoaded) {
    std::string block;
    for (uint32_t off = 0; off < 0x100; off += 0x20) block += Record(off, 0, std::vector<uint8_t>(0x20, 0x3C));
    std::string second = Record(0x100, 0, {0x44});
    second.pop_back();  // its line break
    struct {
        const char* name;
        std::string text;
        unsigned line;
        const char* why;
    } cases[] = {
        {"DataChecksum", block + ":0201000011227A\n" + kEnd, 9, "checksum does not match"},
        {"SegmentChecksum", Segment(0x1000) + ":020000021000EB\n" + kEnd, 2, "checksum does not match"},
        {"EndRecordChecksum", block + ":00000001FE\n", 9, "checksum does not match"},
        {"MissingChecksum", ":0100000011\n" + kEnd, 1, "not a hexadecimal digit"},
        {"CutShort", block, 9, "end of file before the end record"},
        {"CutInARecord", block + ":10010000AABB", 9, "not a hexadecimal digit"},
        {"Empty", "", 1, "end of file before the end record"},
        {"LoneCr", block.substr(0, block.size() - 1) + "\r" + second + "\n" + kEnd, 8, "characters after the checksum"},
        {"TextAfterChecksum", Record(0, 0, {1}).substr(0, 13) + " x\n" + kEnd, 1, "characters after the checksum"},
        // A NUL ends the text fgets hands over, but not the line: the record behind it is not dropped.
        {"NulAfterChecksum", second.substr(0, 13) + std::string(1, '\0') + Record(0, 0, {1}) + kEnd, 1,
         "characters after the checksum"},
        {"ControlByteAfterChecksum", second.substr(0, 13) + "\x1A\n" + kEnd, 1, "characters after the checksum"},
        // Nothing but white space after the end record: the records behind one in the middle would be lost.
        {"EndRecordInTheMiddle", block + kEnd + Record(0x100, 0, {0x44}) + kEnd, 9, "characters after the checksum"},
        {"TwoEofMarksAfterTheEnd", block + kEnd + "\n\x1A\x1A", 9, "characters after the checksum"},
        {"EofMarkThenALineEnd", block + kEnd + "\x1A\r\n", 9, "characters after the checksum"},
        {"EndRecordTwice", block + kEnd + "\n" + kEnd, 9, "characters after the checksum"},
        // Control characters other than a tab and the line end, wherever they stand.
        {"VtAfterChecksum", second.substr(0, 13) + "\v\n" + kEnd, 1, "characters after the checksum"},
        {"FfAfterTheEnd", block + kEnd + "\f\n", 9, "characters after the checksum"},
        {"LoneCrAfterTheEnd", block + kEnd + "\r", 9, "characters after the checksum"},
        // The byte count each type carries, and types the format does not define.
        {"LinearOfOneByte", ":0100000401FA\n" + kEnd, 1, "wrong length for the record type"},
        {"LinearOfFourBytes", Record(0, 4, {0, 0, 0, 0}) + kEnd, 1, "wrong length for the record type"},
        {"SegmentOfThreeBytes", Record(0, 2, {0, 0, 0}) + kEnd, 1, "wrong length for the record type"},
        {"SegmentOfNoBytes", Record(0, 2, {}) + kEnd, 1, "wrong length for the record type"},
        {"EndRecordWithData", block + Record(0, 1, {0}), 9, "wrong length for the record type"},
        {"StartSegmentOfTwoBytes", Record(0, 3, {0, 0}) + kEnd, 1, "wrong length for the record type"},
        {"StartLinearOfFiveBytes", Record(0, 5, {0, 0, 0, 0, 0}) + kEnd, 1, "wrong length for the record type"},
        {"Type06", block + Record(0x100, 6, std::vector<uint8_t>(16, 0x77)) + kEnd, 9, "unknown record type"},
        {"TypeFF", Record(0, 0xFF, {}) + kEnd, 1, "unknown record type"},
        // Data that one reading wraps and another runs on with.
        {"PastTheEndOfASegment", Segment(0x1000) + Record(0xFFF8, 0, std::vector<uint8_t>(16, 1)) + kEnd, 2,
         "record outside the image buffer"},
        {"PastTheSixteenBitOffsets", Record(0xFFFF, 0, {1, 2}) + kEnd, 1, "record outside the image buffer"},
        {"Past4GiB", Linear(0xFFFF) + Record(0xFFF8, 0, std::vector<uint8_t>(16, 1)) + kEnd, 2,
         "record outside the image buffer"},
    };
    for (Variant v : {Variant::kWin32, Variant::kRealMode}) {
        gVariant = v;
        const char* nl = v == Variant::kRealMode ? "\n" : "\r\n";
        for (const auto& c : cases) {
            File(c.text);
            memset(pText, 0x5A, 0x30000);
            host.out.clear();
            EXPECT_EQ(LoadHexToBuf(), -1) << c.name;
            EXPECT_EQ(host.out, std::string(nl) + "HEX record error at line " + std::to_string(c.line) + ": " + c.why + ".")
                << c.name;
            if (v == Variant::kWin32) {
                EXPECT_EQ(pText[0], 0x5A) << c.name;  // the image is left as it was
            }
        }
    }
    // White space after the checksum is no fault.
    gVariant = Variant::kWin32;
    gFwSize = 0x100;
    std::string spaced = Record(0, 0, {9});
    spaced.insert(spaced.size() - 1, " \t\r");
    File(spaced + kEnd);
    EXPECT_EQ(LoadHexToBuf(), 0);
    EXPECT_EQ(pText[0], 9);
}

// What a whole file may carry besides its data: start addresses (read, checked and ignored), tabs, LF or
// CR LF line ends, one end-of-file mark as its very last byte, and data that run on past a 64 KiB line
// of the linear addresses (they have one reading).
TEST_F(HexTest, WholeFilesWithStartAddressesMarksAndLinearRuns) {
    gFwSize = 0x20000;
    auto Tabbed = [](std::string r) { return r.insert(r.size() - 1, "\t \t"); };
    const std::string data = Record(0, 0, {1, 2}) + Tabbed(Record(0x10, 3, {0, 0, 0x12, 0x34})) +
                             Record(0, 5, {0, 0, 0x12, 0x34}) + Linear(0) + Record(0xFFFF, 0, {7, 8});
    const std::string ends[] = {kEnd, kEnd + "\x1A", kEnd.substr(0, kEnd.size() - 1) + "\x1A", kEnd + "\r\n\t \x1A"};
    for (Variant v : {Variant::kWin32, Variant::kRealMode}) {
        gVariant = v;
        for (const std::string& end : ends) {
            File(data + end);
            memset(pText, 0x5A, 0x30000);
            host.out.clear();
            ASSERT_EQ(LoadHexToBuf(), 0) << host.out;
            EXPECT_EQ(pText[0], 1);
            EXPECT_EQ(pText[1], 2);
            EXPECT_EQ(pText[0xFFFF], 7);
            EXPECT_EQ(pText[0x10000], 8);
            EXPECT_TRUE(AllFF(2, 0xFFFF));
        }
    }
}

// The line and the reason of a record error are kept for the tools.
TEST_F(HexTest, ARecordErrorKeepsItsLineAndReason) {
    gFwSize = 0x100;
    const std::string text = Record(0, 0, {1}) + ":0100000401FA\n" + kEnd;
    File(text);
    std::vector<uint8_t> target(0x100);
    HexStats st{};
    EXPECT_EQ(ParseHexFile("KRM610.HEX", target.data(), 0x100, &st, nullptr), -1);
    EXPECT_EQ(st.errorLine, 2u);
    ASSERT_NE(st.errorWhy, nullptr);
    EXPECT_STREQ(st.errorWhy, "an address record of other than 2 data bytes");
}

TEST_F(HexTest, MissingFileShowsTheFileErrorText) {
    host.out.clear();
    EXPECT_EQ(LoadHexToBuf(), -1);
    EXPECT_EQ(host.out, "\r\nFile Exception Error 2 : File not found");
    gVariant = Variant::kRealMode;
    host.out.clear();
    EXPECT_EQ(LoadHexToBuf(), -1);
    EXPECT_EQ(host.out, "\nFailed to open Firmware File (KRM610.HEX).");
}

// Only a regular file is opened: a FIFO would wait for a writer for ever. A folder is no firmware either.
TEST_F(HexTest, AFifoOrAFolderIsRefusedWithoutWaiting) {
    for (bool fifo : {true, false}) {
        for (const char* name : {"KRM610.HEX", kPatchFileName}) {
            fs::remove_all(name);
            if (fifo)
                ASSERT_EQ(mkfifo(name, 0600), 0);
            else
                fs::create_directory(name);
        }
        for (Variant v : {Variant::kWin32, Variant::kRealMode}) {
            gVariant = v;
            host.out.clear();
            EXPECT_EQ(LoadHexToBuf(), -1);
            EXPECT_EQ(host.out, v == Variant::kWin32 ? "\r\nFile Exception Error 5 : File access denied"
                                                     : "\nFailed to open Firmware File (KRM610.HEX).");
        }
        gVariant = Variant::kWin32;
        host.out.clear();
        EXPECT_EQ(LoadPatchToBuf(), -1);
        EXPECT_EQ(host.out, "\r\nFile Exception Error 5 : File access denied");
    }
}

TEST_F(HexTest, UnreadableFileIsAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    File(kEnd);
    fs::permissions("KRM610.HEX", fs::perms::none);
    EXPECT_EQ(LoadHexToBuf(), -1);
    EXPECT_EQ(host.out, "\r\nFile Exception Error 5 : File access denied");
}

TEST_F(HexTest, PatchReplacesOnlyItsRegion) {
    File(Record(0, 0, {7}) + kEnd);
    ASSERT_EQ(LoadHexToBuf(), 0);
    std::string patch = Segment(0x1000) + Record(0xFFFF, 0, {0xEE}) + Segment(0x2000);
    for (uint32_t off = 0; off < 0x1000; off += 0x20) patch += Record(off, 0, std::vector<uint8_t>(0x20, 0x66));
    patch += Record(0x1000, 0, {0x77}) + kEnd;
    File(patch, kPatchFileName);
    host.out.clear();
    ASSERT_EQ(LoadPatchToBuf(), 0);
    EXPECT_EQ(host.out, "\r\nG6 Patch load success.");
    EXPECT_EQ(pText[0], 7);
    EXPECT_EQ(pText[0x1FFFF], 0xFF);
    EXPECT_EQ(pText[0x20000], 0x66);
    EXPECT_EQ(pText[0x20FFF], 0x66);
    EXPECT_EQ(pText[0x21000], 0x5A);
    // A failed patch load changes nothing.
    File(":zz\n", kPatchFileName);
    EXPECT_EQ(LoadPatchToBuf(), -1);
    EXPECT_EQ(pText[0x20000], 0x66);
}

// The patch file is read by the same parser: the same three faults fail its load, and the image keeps
// what the firmware file gave it.
TEST_F(HexTest, APatchFileThatIsNotWholeIsNotLoaded) {
    File(Record(0, 0, {7}) + kEnd);
    ASSERT_EQ(LoadHexToBuf(), 0);
    std::string block = Segment(0x2000);
    for (uint32_t off = 0; off < 0x1000; off += 0x20) block += Record(off, 0, std::vector<uint8_t>(0x20, 0x66));
    std::string joined = block.substr(0, block.size() - 1) + "\r" + kEnd;
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"Checksum", Segment(0x2000) + ":0100000066FF\n" + kEnd, "\r\nHEX record error at line 2: checksum does not match."},
        {"CutShort", block, "\r\nHEX record error at line 130: end of file before the end record."},
        {"TwoRecordsOnALine", joined, "\r\nHEX record error at line 129: characters after the checksum."},
    };
    for (const auto& c : cases) {
        File(c.text, kPatchFileName);
        host.out.clear();
        EXPECT_EQ(LoadPatchToBuf(), -1) << c.name;
        EXPECT_EQ(host.out, c.message) << c.name;
        EXPECT_EQ(pText[0], 7) << c.name;
        EXPECT_EQ(pText[0x20000], 0xFF) << c.name;
    }
}

TEST_F(HexTest, RealModeParsesIntoTheOneBufferWithShortLines) {
    gVariant = Variant::kRealMode;
    pBuff = pText;
    File(Record(0, 0, {1, 2}) + ":0100020000FD" + std::string(300, ' ') + "\n");
    host.out.clear();
    EXPECT_EQ(LoadHexToBuf(), -1);  // a line over 255 characters is read in pieces
    EXPECT_EQ(host.out, "\nStart Charactor is not found.");
    EXPECT_EQ(pText[0], 1);  // parsed in place: the first record already landed
    File(Record(0, 0, {3}) + kEnd);
    host.out.clear();
    EXPECT_EQ(LoadHexToBuf(), 0);
    EXPECT_EQ(host.out, "\nF/W file load success.");
    // The real-mode buffer is 256 KiB: a segment can address past it; such data lies beyond the image
    // size and is not stored.
    gTextSize = gBuffSize = 0x40000;
    pText[0x3FFF8] = 0x5A;
    File(Segment(0x3FFF) + Record(0x0008, 0, std::vector<uint8_t>(0x10, 1)) + kEnd);
    host.out.clear();
    EXPECT_EQ(LoadHexToBuf(), 0);
    EXPECT_EQ(pText[0x3FFF8], 0x5A);
}

// Every byte value in every place of a record's digits (the decoder takes a word of characters at a time):
// a hexadecimal digit of either case gives its value, anything else fails the load as no digit.
TEST_F(HexTest, EveryCharacterInEveryPlaceOfARecord) {
    gFwSize = 0x100;
    const std::string base = Record(0x0040, 0, std::vector<uint8_t>(16, 0x5A));  // ":10004000" + 32 digits + sum
    std::vector<uint8_t> target(0x100);
    for (size_t at = 1; at < base.size() - 1; ++at) {
        for (int c = 0; c < 256; ++c) {
            std::string rec = base;
            rec[at] = static_cast<char>(c);
            const int digit = HexDigit(static_cast<unsigned char>(c));
            if (digit >= 0 && at >= 9 && at < 41) {
                // Keep the sum right: the changed data byte shifts it, the checksum takes it up.
                std::vector<uint8_t> data(16, 0x5A);
                const size_t i = (at - 9) / 2;
                data[i] = static_cast<uint8_t>((at - 9) % 2 ? (0x50 | digit) : (digit << 4 | 0x0A));
                rec = Record(0x0040, 0, data);
                rec[at] = static_cast<char>(c);  // the same value in the case under test
            }
            const std::string text = rec + kEnd;
            FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
            ASSERT_NE(f, nullptr);
            host.out.clear();
            const int rc = ParseHexStream(f, target.data(), 0x100, nullptr, nullptr);
            fclose(f);
            const bool same = static_cast<unsigned char>(base[at]) == c ||
                              (digit >= 0 && HexDigit(static_cast<unsigned char>(base[at])) == digit);
            if (digit >= 0 && at >= 9 && at < 41) {
                ASSERT_EQ(rc, 0) << at << " " << c;
                const size_t i = (at - 9) / 2;
                const uint8_t want = static_cast<uint8_t>((at - 9) % 2 ? (0x50 | digit) : (digit << 4 | 0x0A));
                EXPECT_EQ(target[0x40 + i], want) << at << " " << c;
            } else if (digit < 0) {
                ASSERT_EQ(rc, -1) << at << " " << c;
                EXPECT_EQ(host.out, "\r\nHEX record error at line 1: not a hexadecimal digit.") << at << " " << c;
            } else if (same) {
                EXPECT_EQ(rc, 0) << at << " " << c;  // the other case of the same digit
            } else {
                EXPECT_EQ(rc, -1) << at << " " << c;  // another digit in the header or the sum
            }
        }
    }
}

TEST(HexDigits, Table) {
    for (int c = 0; c < 256; ++c) {
        int expected = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        EXPECT_EQ(HexDigit(static_cast<unsigned char>(c)), expected) << c;
    }
}

}  // namespace
