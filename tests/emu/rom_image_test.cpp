// SPDX-License-Identifier: MIT
// ROM images of the read-only drives and the Intel HEX text the bench writes for them, read back by a
// small HEX reader of its own.
#include "emu/rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Returns exactly len bytes, so padding blanks and zero bytes take part in the comparison. The
// range is not checked: off + len must lie inside the image.
std::string At(const std::vector<uint8_t>& img, size_t off, size_t len) {
    return std::string(reinterpret_cast<const char*>(img.data() + off), len);
}

// Moves on by one byte after a hit, not by the length of the text, so overlapping copies are
// counted as well.
size_t Occurrences(const std::vector<uint8_t>& img, const std::string& text) {
    size_t n = 0;
    auto it = img.begin();
    while ((it = std::search(it, img.end(), text.begin(), text.end())) != img.end()) {
        ++n;
        ++it;
    }
    return n;
}

// ---- ROM images ---------------------------------------------------------------------------------------

TEST(RomImageTest, RevisionAndDateStandAtTheirPlaces) {
    emu::RomImageFields f;
    f.revision = "1.07";
    f.dateText = "2008/01/31";
    const std::vector<uint8_t> img = emu::MakeRomImage(f);
    ASSERT_EQ(img.size(), 0x21000u);
    EXPECT_EQ(At(img, 0x80, 14), "1.072008/01/31");
    f.dateText = "08/01/31";
    // The date field is ten characters wide from 84h, directly after the four of the revision at
    // 80h. An eight-character date is filled up with two blanks.
    EXPECT_EQ(At(emu::MakeRomImage(f), 0x84, 10), "08/01/31  ");
}

struct LayoutCase {
    const char* what;
    int row;
    bool tagAt16;
    // An empty string leaves the model text to the row. Any other text replaces the 16 characters
    // at the same offset, as in the "third code" case of row 9.
    const char* codeModel;
    size_t modelAt;
    const char* model;
    const char* cpu;
};

TEST(RomImageTest, EachRowKeepsItsIdentificationInItsOwnPlace) {
    // The tag moves rows 5 and 8 by 16 bytes, from 1000h to 1010h, while row 10 stays at 1C010h
    // with or without it. Row 14 falls back to the layout of row 0.
    const LayoutCase cases[] = {
        {"row 0", 0, false, "", 0x1000, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {"row 5, tag at 16", 5, true, "", 0x1010, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {"row 8, tag at 16", 8, true, "", 0x1010, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {"row 9", 9, false, "", 0x1F000, "KALMORE-DVDROM09", "KLM-CPU-V850E/16"},
        {"row 10", 10, false, "", 0x1C010, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {"row 10 ignores tagAt16", 10, true, "", 0x1C010, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {"row 11", 11, false, "", 0x1F000, "KALMORE-DVDROM11", "KLM-CPU-V850E/16"},
        {"row 9, third code", 9, false, "KALMORE-DVDROMAL", 0x1F000, "KALMORE-DVDROMAL", "KLM-CPU-V850E/16"},
        {"row 14 (no row of its own)", 14, false, "", 0x1000, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        emu::RomImageFields f;
        f.modelRow = c.row;
        f.tagAt16 = c.tagAt16;
        f.codeModel = c.codeModel;
        const std::vector<uint8_t> img = emu::MakeRomImage(f);
        EXPECT_EQ(At(img, c.modelAt, 16), c.model);
        EXPECT_EQ(At(img, c.modelAt + 16, 16), c.cpu);
        // The body never spells the vendor name, so no second block can be mistaken for one.
        EXPECT_EQ(Occurrences(img, "KALMORE"), 1u);
        EXPECT_EQ(emu::RomLayoutFor(c.row, c.tagAt16).modelAt, c.modelAt);
    }
}

TEST(RomImageTest, ShortImageLeavesOutWhatDoesNotFit) {
    emu::RomImageFields f;
    f.modelRow = 9;
    // The pair would need 1F000h + 32 = 1F020h bytes, 16 more than the image has.
    f.size = 0x1F010;  // the code fits, the CPU string does not
    const std::vector<uint8_t> img = emu::MakeRomImage(f);
    ASSERT_EQ(img.size(), 0x1F010u);
    EXPECT_EQ(At(img, 0x80, 4), "1.08");
    EXPECT_EQ(Occurrences(img, "KALMORE"), 0u);  // 32 bytes of identification are written whole or not
    // 40h ends before the revision at 80h, so none of the fixed fields has a place. The size asked
    // for must still come back exactly.
    f.size = 0x40;
    EXPECT_EQ(emu::MakeRomImage(f).size(), 0x40u);
}

TEST(RomImageTest, BodyTellsBlocksAndBuildsApart) {
    const std::vector<uint8_t> img = emu::MakeRomImage({});
    EXPECT_EQ(img, emu::MakeRomImage({}));
    // Equal blocks collapse in the set, so its size reaches 21000h / 1000h = 21h only if no two 4
    // KiB blocks are alike.
    std::set<std::vector<uint8_t>> blocks;
    for (size_t off = 0; off + 0x1000 <= img.size(); off += 0x1000)
        blocks.insert(std::vector<uint8_t>(img.begin() + off, img.begin() + off + 0x1000));
    EXPECT_EQ(blocks.size(), 0x21u);
    std::set<uint8_t> values(img.begin() + 0x2000, img.begin() + 0x2400);
    EXPECT_GT(values.size(), 200u);
    // Another build of the same revision differs almost everywhere.
    emu::RomImageFields other;
    other.seed = 1;
    const std::vector<uint8_t> img2 = emu::MakeRomImage(other);
    size_t same = 0;
    for (size_t i = 0; i < img.size(); ++i) same += img[i] == img2[i];
    // The limit is 135168 / 64 = 2112 equal bytes. Two unrelated random images would agree in
    // about one byte of 256, here 528, so the limit leaves room for fixed fields.
    EXPECT_LT(same, img.size() / 64);
}

// ---- A HEX reader of the test's own ------------------------------------------------------------------

int Nibble(char c) {
    // Accepts both letter cases, because the writer can produce either. ReadHex notes which case
    // it met, and -1 marks a character that is no hex digit.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct HexFile {
    std::string error;           // empty when the text is well formed
    std::vector<uint8_t> image;  // FFh where no record wrote
    // Counts the payload of type 00 records alone, so gaps left out of the text show up as a
    // shortfall against the image size.
    size_t dataBytes = 0;
    size_t dataRecords = 0;
    size_t longestRecord = 0;
    std::vector<uint16_t> segments;  // type 02 values, in order
    std::vector<uint16_t> linears;   // type 04 values (ignored for addressing, as the loaders do)
    // Checksums are counted and not rejected, so a text with deliberately bad sums can still be
    // read back and its image compared.
    size_t goodSums = 0, badSums = 0;
    bool lower = false, upper = false;
    bool crossesSegment = false;     // a data record ran past a 64 KiB boundary
    bool linearAfterSegment = true;  // every type 04 came right after a type 02
};

// Reads strictly and stops at the first fault in form, returning what was gathered so far with
// error set. Checksums, case and segment crossing are only noted, for the caller to judge.
HexFile ReadHex(const std::string& text, size_t imageSize, bool crlf) {
    HexFile h;
    h.image.assign(imageSize, 0xFF);
    // Kept apart from the image because a written FFh looks the same there as a byte that no
    // record touched.
    std::vector<bool> written(imageSize, false);
    uint32_t segBase = 0;
    bool ended = false;
    int lastType = -1;
    size_t pos = 0, lineNo = 0;
    // Captures lineNo by reference, so the message names the line being read at the moment of
    // failure. It returns a copy of the result, which lets each check leave in one statement.
    auto fail = [&h, &lineNo](const std::string& why) {
        h.error = "line " + std::to_string(lineNo) + ": " + why;
        return h;
    };
    while (pos < text.size()) {
        ++lineNo;
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) return fail("no line end");
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr != crlf) return fail("wrong line end");
        if (cr) line.pop_back();
        if (ended) return fail("record after the end record");
        // The shortest record is the colon and five bytes of two digits, 11 characters. Whole
        // bytes after one colon make every valid length odd.
        if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return fail("malformed: " + line);
        std::vector<uint8_t> b;
        for (size_t i = 1; i < line.size(); i += 2) {
            const int hi = Nibble(line[i]), lo = Nibble(line[i + 1]);
            if (hi < 0 || lo < 0) return fail("not hexadecimal: " + line);
            for (char c : {line[i], line[i + 1]}) {
                if (c >= 'a' && c <= 'f') h.lower = true;
                if (c >= 'A' && c <= 'F') h.upper = true;
            }
            b.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        const size_t n = b[0];
        // Five bytes surround the payload: count, two of address, type and checksum.
        // ":03000000010203F7" has count 3 and 8 bytes in all.
        if (b.size() != n + 5) return fail("length does not match: " + line);
        uint8_t sum = 0;
        for (uint8_t v : b) sum = static_cast<uint8_t>(sum + v);
        // The checksum byte is part of the sum, so a good record adds up to 0 modulo 256: 02 + 02
        // + FC = 100h for the first segment record.
        ++(sum == 0 ? h.goodSums : h.badSums);
        const uint32_t offset = uint32_t{b[1]} << 8 | b[2];
        const uint8_t type = b[3];
        switch (type) {
            case 0x00: {
                // A record may end exactly on the boundary: FFE0h + 20h = 10000h does not count as
                // crossing.
                if (offset + n > 0x10000) h.crossesSegment = true;
                for (size_t i = 0; i < n; ++i) {
                    const size_t a = segBase + offset + i;
                    // Must come before the accesses below, which index both vectors without a
                    // check of their own.
                    if (a >= imageSize) return fail("data past the image");
                    if (written[a]) return fail("byte written twice");
                    written[a] = true;
                    h.image[a] = b[4 + i];
                }
                h.dataBytes += n;
                ++h.dataRecords;
                h.longestRecord = std::max(h.longestRecord, n);
                break;
            }
            case 0x01:
                // The end record has a single correct spelling in each case. Once a bad checksum
                // has been seen the text is let through, since the sum of this record, counted
                // above, may be spoiled too.
                if (line != ":00000001FF" && line != ":00000001ff" && h.badSums == 0)
                    return fail("odd end record: " + line);
                ended = true;
                break;
            case 0x02:
                if (n != 2) return fail("segment record of wrong length");
                h.segments.push_back(static_cast<uint16_t>(b[4] << 8 | b[5]));
                // A segment counts in units of 16 bytes: 1000h gives base 10000h. The base holds
                // for all data records until the next type 02.
                segBase = uint32_t{h.segments.back()} * 16;
                break;
            case 0x04:
                if (n != 2) return fail("linear record of wrong length");
                h.linears.push_back(static_cast<uint16_t>(b[4] << 8 | b[5]));
                // Type 04 leaves segBase alone. Only its place is checked: a data record in
                // between, or no record before it, clears the flag.
                if (lastType != 0x02) h.linearAfterSegment = false;
                break;
            default:
                return fail("unexpected record type");
        }
        lastType = type;
    }
    if (!ended) {
        // Points past the last line read, to where the end record should have stood.
        ++lineNo;
        return fail("no end record");
    }
    return h;
}

// ---- WriteHex ---------------------------------------------------------------------------------------

TEST(WriteHexTest, SmallImagesComeOutByteForByte) {
    EXPECT_EQ(emu::WriteHex({0x01, 0x02, 0x03}), ":020000020000FC\r\n:03000000010203F7\r\n:00000001FF\r\n");
    emu::HexOptions o;
    // The four bytes straddle 20000h. Two go to segment 1000h at offset FFFEh, since 10000h +
    // FFFEh = 1FFFEh, and the other two to segment 2000h at offset 0.
    o.base = 0x1FFFE;
    o.crlf = false;
    o.lowerCase = true;
    o.linearRecords = true;
    EXPECT_EQ(emu::WriteHex({0xAA, 0xBB, 0xCC, 0xDD}, o),
              ":020000021000ec\n:020000040001f9\n:02fffe00aabb9c\n"
              ":020000022000dc\n:020000040002f8\n:02000000ccdd55\n:00000001ff\n");
    o = {};
    // A bad checksum is the right one plus 1: FC becomes FD, F7 becomes F8, and the FF of the end
    // record wraps to 00.
    o.badChecksums = true;
    EXPECT_EQ(emu::WriteHex({0x01, 0x02, 0x03}, o),
              ":020000020000FD\r\n:03000000010203F8\r\n:0000000100\r\n");
    EXPECT_EQ(emu::WriteHex({}), ":00000001FF\r\n");
}

// An image with FFh runs of several lengths, one of them across a 64 KiB boundary. Each run is
// framed by 00h bytes so that its length is exactly what it says.
std::vector<uint8_t> ImageWithGaps() {
    std::vector<uint8_t> img = emu::MakeRomImage({});
    // Fills [from, to). from must be at least 1 because the byte before it is written; a run up to
    // the end of the image has no byte after it to frame.
    auto run = [&img](size_t from, size_t to) {
        std::fill(img.begin() + from, img.begin() + to, 0xFF);
        img[from - 1] = 0x00;
        if (to < img.size()) img[to] = 0x00;
    };
    run(0x500, 0x505);      // 5: too short to leave out
    run(0x2000, 0x3000);    // 4 KiB
    run(0x7001, 0x7011);    // exactly 16
    // 16 bytes lie on each side of 10000h. With a threshold of 17 the run is still left out, so
    // its length has to be counted across the boundary.
    run(0xFFF0, 0x10010);   // 32 across the boundary
    run(0x20F00, 0x21000);  // the tail
    return img;
}

struct HexCase {
    const char* what;
    emu::HexOptions options;
    size_t dataBytes;  // expected data bytes in the text
};

emu::HexOptions Opts(unsigned recordLen, uint32_t gapRun, bool linear, bool bad, bool lower, bool crlf) {
    emu::HexOptions o;
    o.recordLen = recordLen;
    o.gapRun = gapRun;
    o.linearRecords = linear;
    o.badChecksums = bad;
    o.lowerCase = lower;
    o.crlf = crlf;
    return o;
}

TEST(WriteHexTest, EveryOptionReadsBackToTheSameImage) {
    const std::vector<uint8_t> img = ImageWithGaps();
    const size_t all = img.size();
    // 1000h + 20h + 100h + 10h = 1130h, or 4400 bytes. Raising the threshold to 17 brings back
    // just the 16-byte run at 7001h.
    const size_t gaps16 = 0x1000 + 0x20 + 0x100 + 0x10;  // the runs of 16 bytes or more
    const HexCase cases[] = {
        {"defaults", Opts(32, 0, false, false, false, true), all},
        {"16-byte records, LF", Opts(16, 0, false, false, false, false), all},
        {"7-byte records, lower case", Opts(7, 0, false, false, true, true), all},
        {"255-byte records", Opts(255, 0, false, false, false, true), all},
        {"gaps of 16 and more left out", Opts(32, 16, false, false, false, true), all - gaps16},
        {"gaps of 17 and more left out", Opts(32, 17, false, false, false, true), all - gaps16 + 0x10},
        {"type 04 records", Opts(32, 0, true, false, false, true), all},
        {"bad checksums", Opts(32, 0, false, true, false, true), all},
        {"everything at once", Opts(24, 16, true, true, true, false), all - gaps16},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.what);
        const emu::HexOptions& o = c.options;
        const HexFile h = ReadHex(emu::WriteHex(img, o), img.size(), o.crlf);
        ASSERT_EQ(h.error, "");
        // Holds with gaps too: ReadHex starts from FFh, the value of the bytes left out.
        EXPECT_TRUE(h.image == img);
        EXPECT_EQ(h.dataBytes, c.dataBytes);
        EXPECT_LE(h.longestRecord, o.recordLen);
        // The rounded-up quotient is a lower bound, not the exact count, because gaps and segment
        // ends can cut records short.
        EXPECT_GE(h.dataRecords, (c.dataBytes + o.recordLen - 1) / o.recordLen);
        // With 7-byte records a full segment is 9362 records and a rest of 2 bytes, so the writer
        // has to shorten a record there.
        EXPECT_FALSE(h.crossesSegment);
        EXPECT_EQ(h.segments, (std::vector<uint16_t>{0x0000, 0x1000, 0x2000}));
        if (o.linearRecords) {
            EXPECT_EQ(h.linears, (std::vector<uint16_t>{0x0000, 0x0001, 0x0002}));
            EXPECT_TRUE(h.linearAfterSegment);
        } else {
            EXPECT_TRUE(h.linears.empty());
        }
        if (o.badChecksums) {
            // Every record is to be spoiled, the segment and end records included.
            EXPECT_EQ(h.goodSums, 0u);
        } else {
            EXPECT_EQ(h.badSums, 0u);
        }
        // Both flags are checked, so a text that mixes upper and lower case fails either way.
        EXPECT_TRUE(o.lowerCase ? !h.upper && h.lower : h.upper && !h.lower);
    }
}

TEST(WriteHexTest, SegmentlessGapsNeedNoSegmentRecord) {
    std::vector<uint8_t> img(0x30000, 0xFF);
    img[0x5] = 0x11;
    img[0x2FFFF] = 0x22;
    emu::HexOptions o;
    // A threshold of 1 drops every single FFh. The middle 64 KiB then holds no data, so segment
    // 1000h must not appear.
    o.gapRun = 1;
    const HexFile h = ReadHex(emu::WriteHex(img, o), img.size(), true);
    ASSERT_EQ(h.error, "");
    EXPECT_TRUE(h.image == img);
    EXPECT_EQ(h.dataBytes, 2u);
    EXPECT_EQ(h.segments, (std::vector<uint16_t>{0x0000, 0x2000}));
}

TEST(WriteHexTest, SegmentRecordsReachOneMebibyte) {
    std::vector<uint8_t> mib(0x100000);
    // i * 7 alone repeats every 256 bytes. Adding the number of the 4 KiB block makes neighbouring
    // blocks differ, so data put at a wrong address shows.
    for (size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    emu::HexOptions o;
    o.recordLen = 16;
    const HexFile h = ReadHex(emu::WriteHex(mib, o), mib.size(), true);
    ASSERT_EQ(h.error, "");
    EXPECT_TRUE(h.image == mib);
    EXPECT_EQ(h.segments.size(), 16u);
    EXPECT_EQ(h.segments.back(), 0xF000);
    EXPECT_THROW(emu::WriteHex(std::vector<uint8_t>(0x100001)), std::length_error);
    // The limit applies to the end address, not to the image size: F0000h + 10000h = 100000h still
    // fits, and one byte more does not.
    o.base = 0xF0000;
    EXPECT_NO_THROW(emu::WriteHex(std::vector<uint8_t>(0x10000), o));
    EXPECT_THROW(emu::WriteHex(std::vector<uint8_t>(0x10001), o), std::length_error);
}

TEST(WriteHexTest, PatchFileCarriesOnlyThePatchBlock) {
    const std::string text = emu::MakePatchHex();
    const HexFile h = ReadHex(text, 0x21000, true);
    ASSERT_EQ(h.error, "");
    // Segment 2000h is address 20000h, the start of the last 4 KiB block in an image of 21000h
    // bytes.
    EXPECT_EQ(h.segments, (std::vector<uint16_t>{0x2000}));
    EXPECT_EQ(h.dataBytes, 0x1000u);
    EXPECT_TRUE(std::all_of(h.image.begin(), h.image.begin() + 0x20000, [](uint8_t v) { return v == 0xFF; }));
    EXPECT_EQ(At(h.image, 0x20000, 16), "PTCHG6PATCH-1.06");
    const std::vector<uint8_t> block = emu::MakePatchBlock();
    ASSERT_EQ(block.size(), 0x1000u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), h.image.begin() + 0x20000));
    // Skips the 16 characters of text, so that the spread of values comes from the body alone.
    std::set<uint8_t> values(block.begin() + 16, block.end());
    EXPECT_GT(values.size(), 200u);  // a pattern, not filler
}

}  // namespace
