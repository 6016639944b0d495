// SPDX-License-Identifier: MIT
// The read-only verdict before the first write: which check decides, in the update's order.
#include "dvdrom/verdict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/definition.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/ident.h"
#include "dvdrom/update.h"

namespace {

struct RomCase {
    const char* name;
    int model;
    int patch;  // gPatch: the drive needs the patch file
    RomFacts facts;
    Decision decision;
    RomCheck by;
    int result;
};

RomFacts Facts(int ident, int hex, int inquiry, int patch, int current, bool romHolds) {
    RomFacts f;
    f.ident = ident;
    f.hexFile = hex;
    f.inquiry = inquiry;
    f.patch = patch;
    f.current = current;
    f.romHolds = romHolds;
    return f;
}

TEST(RomVerdict, TheFirstCheckThatStopsTheDriveDecides) {
    Variant variant = gVariant;
    int model = gModel, patch = gPatch, size = gFwSize;
    gVariant = Variant::kWin32;
    gFwSize = 0x20000;  // an entry that brings the patch along
    const RomCase kCases[] = {
        {"all passed", 8, 0, Facts(0, 0, 0, 0, 0, true), Decision::kGo, RomCheck::kNone, 0},
        {"not identified", 0, 1, Facts(-1, -1, -1, -1, 1, true), Decision::kRefused, RomCheck::kIdent, 1},
        {"HEX file", 0, 1, Facts(0, -1, -1, -1, 1, true), Decision::kRefused, RomCheck::kHexFile, -1},
        {"inquiry", 0, 1, Facts(0, 0, 9, -1, 1, true), Decision::kRefused, RomCheck::kInquiry, -1},
        {"patch needed, unusable", 0, 1, Facts(0, 0, 0, -1, 1, true), Decision::kRefused, RomCheck::kPatch, -1},
        {"patch not needed", 0, 0, Facts(0, 0, 0, -1, 0, false), Decision::kGo, RomCheck::kNone, 0},
        {"current", 0, 0, Facts(0, 0, 0, 0, 1, true), Decision::kCurrent, RomCheck::kCurrent, 1},
        {"model or CPU refused", 0, 0, Facts(0, 0, 0, 0, -1, true), Decision::kRefused, RomCheck::kCurrent, -1},
        {"the ROM holds the file", 7, 0, Facts(0, 0, 0, 0, 0, true), Decision::kCurrent, RomCheck::kRomHolds, 1},
        {"no ROM compare from model 8", 8, 0, Facts(0, 0, 0, 0, 0, true), Decision::kGo, RomCheck::kNone, 0},
    };
    for (const RomCase& c : kCases) {
        gModel = c.model;
        gPatch = c.patch;
        RomVerdict v = JudgeDvdrom(c.facts);
        EXPECT_EQ(v.decision, c.decision) << c.name;
        EXPECT_EQ(v.by, c.by) << c.name;
        EXPECT_EQ(v.result, c.result) << c.name;
    }
    // The real-mode rules never load the patch file.
    gVariant = Variant::kRealMode;
    gPatch = 1;
    EXPECT_FALSE(JudgeDvdrom(Facts(0, 0, 0, -1, 0, false)).needsPatch);
    gVariant = variant;
    gModel = model;
    gPatch = patch;
    gFwSize = size;
}

// A drive that needs the patch, with an entry whose image would not bring it along (the second load of the
// firmware file rebuilds the image up to its size from the file alone): refused after the revision is read
// and before the patch file is. The real-mode rules load no patch file, so they never update such a drive.
TEST(RomVerdict, PatchDriveNeedsTheImageToEndWhereThePatchBegins) {
    Variant variant = gVariant;
    int model = gModel, patch = gPatch, size = gFwSize;
    struct Case {
        int size;
        int patch;
        Variant rules;
        RomCheck by;
    };
    const Case kCases[] = {
        {0x20000, 1, Variant::kWin32, RomCheck::kNone},
        {0x21000, 1, Variant::kWin32, RomCheck::kPatchRegion},
        {0x20010, 1, Variant::kWin32, RomCheck::kPatchRegion},
        {0x1FFF0, 1, Variant::kWin32, RomCheck::kPatchRegion},
        {0x19000, 1, Variant::kWin32, RomCheck::kPatchRegion},
        {0x21000, 0, Variant::kWin32, RomCheck::kNone},
        {0x21000, 1, Variant::kRealMode, RomCheck::kPatchRegion},
        {0x20000, 1, Variant::kRealMode, RomCheck::kPatchRegion},
        {0x21000, 0, Variant::kRealMode, RomCheck::kNone},
    };
    gModel = 8;
    for (const Case& c : kCases) {
        gFwSize = c.size;
        gPatch = c.patch;
        gVariant = c.rules;
        RomVerdict v = JudgeDvdrom(Facts(0, 0, 0, 0, 0, false));
        EXPECT_EQ(v.by, c.by) << std::hex << c.size;
        EXPECT_EQ(v.decision, c.by == RomCheck::kNone ? Decision::kGo : Decision::kRefused) << std::hex << c.size;
        EXPECT_EQ(PatchRegionWhy(static_cast<uint32_t>(c.size)) == nullptr, c.size == 0x20000 && c.rules == Variant::kWin32);
        // Decided before the patch file's own result counts, and before the current check.
        if (c.by == RomCheck::kPatchRegion) {
            EXPECT_EQ(v.result, -1);
            EXPECT_EQ(JudgeDvdrom(Facts(0, 0, 0, -1, 1, true)).by, RomCheck::kPatchRegion);
        }
        // A revision that could not be read stops the drive first.
        EXPECT_EQ(JudgeDvdrom(Facts(0, 0, 9, 0, 0, false)).by, RomCheck::kInquiry);
    }
    gVariant = variant;
    gModel = model;
    gPatch = patch;
    gFwSize = size;
}

}  // namespace

namespace {

// The file-only part of the read-only checks: the image's own model and CPU strings for the entry's model.
TEST(RomImageRefusal, ModelAndCpuStringsAtTheModelsOffsets) {
    int model = gModel;
    gModel = 9;
    std::vector<uint8_t> image(0x20000, 0xFF);
    memcpy(image.data() + 0x1F000, gModelCode9, 16);
    memcpy(image.data() + 0x1F010, gCpuCode, 16);
    EXPECT_EQ(ImageRefusal(image.data(), image.size()), -1);
    // Too short to hold the strings at all.
    EXPECT_EQ(ImageRefusal(image.data(), 0x1F008), kMsgModelCode);
    image[0x1F01F] ^= 1;
    EXPECT_EQ(ImageRefusal(image.data(), image.size()), kMsgBadFwFile);
    image[0x1F000] ^= 1;
    EXPECT_EQ(ImageRefusal(image.data(), image.size()), kMsgModelCode);
    // Model 11 looks for its own model string at the same place.
    image[0x1F000] ^= 1;
    image[0x1F01F] ^= 1;
    gModel = 11;
    EXPECT_EQ(ImageRefusal(image.data(), image.size()), kMsgModelCode);
    gModel = model;
}

}  // namespace
