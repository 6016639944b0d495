// SPDX-License-Identifier: MIT
// Image maker and header parser of the rewritable-drive bench images.
#include "emu/rw_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Builds images with the maker and checks them against one fixed header layout, either slice by
// slice or by passing them to the parser. The helper below turns a byte range into a string of
// exact length, so trailing blanks count in each comparison. It does no bounds check, so the image
// must be long enough for the slice.
std::string At(const std::vector<uint8_t>& img, size_t off, size_t len) {
    return std::string(reinterpret_cast<const char*>(img.data() + off), len);
}

TEST(RwImageTest, DefaultHeaderStandsAtItsOffsets) {
    const std::vector<uint8_t> img = emu::MakeRwImage({});
    // Fatal on mismatch, so the slices below never read past a shorter image.
    ASSERT_EQ(img.size(), 0x200000u);
    EXPECT_EQ(At(img, 0x60, 24), "KALMORE DVD-RW  KRW-340S");
    EXPECT_EQ(At(img, 0x90, 5), "1.22 ");
    EXPECT_EQ(At(img, 0xB0, 8), "K340S-A1");
    EXPECT_EQ(At(img, 0xD0, 8), "GENERAL ");
    EXPECT_EQ(At(img, 0xF0, 8), "GENERAL ");
    EXPECT_EQ(img[0x110], 'N');
    EXPECT_EQ(At(img, 0x130, 8), "08/07/25");
    EXPECT_EQ(At(img, 0x150, 4), "0000");
}

TEST(RwImageTest, TextIsPaddedOrCutToItsField) {
    emu::RwImageFields f;
    f.ver = "1.3";
    f.hwId = "K340S-A1-LONGER";
    f.krnlOem = "X";
    f.ident = "SHORT";
    f.kind = 'K';
    f.size = 0x20000;
    const std::vector<uint8_t> img = emu::MakeRwImage(f);
    ASSERT_EQ(img.size(), 0x20000u);
    EXPECT_EQ(At(img, 0x90, 5), "1.3  ");
    // The 15-character text is cut to the field's 8 bytes, which drops "-LONGER".
    EXPECT_EQ(At(img, 0xB0, 8), "K340S-A1");
    EXPECT_EQ(At(img, 0xD0, 8), "X       ");
    EXPECT_EQ(At(img, 0x60, 24), "SHORT                   ");
    EXPECT_EQ(img[0x110], 'K');
    // Cut text never spills into the byte after its field.
    EXPECT_EQ(img[0xB8], emu::MakeRwImage(emu::RwImageFields{})[0xB8]);
}

TEST(RwImageTest, BodyTellsEveryBlockApart) {
    const std::vector<uint8_t> img = emu::MakeRwImage({});
    EXPECT_EQ(img, emu::MakeRwImage({}));  // the same fields give the same bytes
    // No 32 KiB block equals another one, so a block at the wrong offset shows in the flash.
    std::set<std::string> blocks;
    // The set drops duplicates: 0x200000 / 0x8000 gives 64 blocks, and 64 entries remain only if
    // all of them differ.
    for (size_t off = 0; off < img.size(); off += 0x8000) blocks.insert(At(img, off, 0x8000));
    EXPECT_EQ(blocks.size(), 64u);
    // A busy pattern, also in the gaps between the header fields.
    std::set<uint8_t> values(img.begin() + 0x1000, img.begin() + 0x1100);
    EXPECT_GT(values.size(), 100u);
    // The ident ends at 0x60 + 24 = 0x78 and the version starts at 0x90, which leaves 24 filler
    // bytes.
    std::set<uint8_t> gap(img.begin() + 0x78, img.begin() + 0x90);
    EXPECT_GT(gap.size(), 8u);
    EXPECT_NE(img[0x1000], img[0x9000]);
}

TEST(RwImageTest, ShortImageKeepsOnlyTheFieldsThatFit) {
    emu::RwImageFields f;
    // The field at 0xF0 ends at 0xF8 and still fits; the kind byte at 0x110 does not.
    f.size = 0x100;
    const std::vector<uint8_t> img = emu::MakeRwImage(f);
    ASSERT_EQ(img.size(), 0x100u);
    EXPECT_EQ(At(img, 0xF0, 8), "GENERAL ");
    emu::RwImageHeader h;
    EXPECT_FALSE(emu::ParseRwImageHeader(img.data(), img.size(), &h));
}

TEST(RwImageTest, ParserReadsWhatTheMakerWrote) {
    emu::RwImageFields f;
    f.ident = "KALMORE DVD-RW  KRW-230A";
    f.ver = "2.05A";
    f.hwId = "HW-230";
    f.krnlOem = "MOSSE";
    f.nrmlOem = "PARTS";
    f.kind = 'P';
    f.date = "09/01/31";
    f.krnlRev = "0102";
    // The last field starts at 0x150 and takes 4 bytes, so this is the shortest size that holds
    // the whole header.
    f.size = 0x154;
    const std::vector<uint8_t> img = emu::MakeRwImage(f);
    emu::RwImageHeader h;
    ASSERT_TRUE(emu::ParseRwImageHeader(img.data(), img.size(), &h));
    EXPECT_EQ(h.ident, "KALMORE DVD-RW  KRW-230A");
    EXPECT_EQ(h.ver, "2.05A");
    // The parser keeps the padding: six characters come back with two blanks.
    EXPECT_EQ(h.hwId, "HW-230  ");
    EXPECT_EQ(h.krnlOem, "MOSSE   ");
    EXPECT_EQ(h.nrmlOem, "PARTS   ");
    EXPECT_EQ(h.kind, 'P');
    EXPECT_EQ(h.date, "09/01/31");
    EXPECT_EQ(h.krnlRev, "0102");
}

TEST(RwImageTest, ParserRefusesAnImageShorterThanTheHeader) {
    emu::RwImageFields f;
    f.size = 0x153;  // one byte short of the kernel revision's end
    const std::vector<uint8_t> img = emu::MakeRwImage(f);
    emu::RwImageHeader h;
    // A marker that shows whether a refused parse has written to the caller's header.
    h.ident = "untouched";
    EXPECT_FALSE(emu::ParseRwImageHeader(img.data(), img.size(), &h));
    EXPECT_EQ(h.ident, "untouched");
    // The stated size is large enough, so only the null pointer can cause the refusal.
    EXPECT_FALSE(emu::ParseRwImageHeader(nullptr, 0x200, &h));
}

}  // namespace
