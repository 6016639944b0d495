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
    int model = gModel, patch = gPatch;
    gVariant = Variant::kWin32;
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
