// SPDX-License-Identifier: MIT
// The message catalogue in both languages, the real-mode catalogue, flags, and the console helpers.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "base/console.h"
#include "base/definition.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "dvdrw/image.h"
#include "run/fwtool.h"
#include "support/fakes.h"

namespace {

const std::set<int> kEnglishIds = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
    30, 31, 32, 33, 34, 35, 36, 37, 39, 40, 41, 42, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 77, 78, 80, 81, 82, 83, 84, 85, 86, 87, 99, 100};

const char kUnknown[] = "\r\nUnknow Message Code\r\n";

std::string Cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string in = utf8, out(in.size() * 2, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

std::string Conversions(const std::string& fmt) {
    std::string s;
    std::regex conv("%[-.0-9l]*[dsx%]");
    for (auto it = std::sregex_iterator(fmt.begin(), fmt.end(), conv); it != std::sregex_iterator(); ++it)
        s += it->str();
    return s;
}

class MessageTest : public ::testing::Test {
protected:
    test::ScriptedDevice dev;
    test::TestHost host;
    std::vector<uint8_t> image = std::vector<uint8_t>(0x200, 0);
    void SetUp() override {
        test::Install(&dev, &host);
        gCdPage = 437;
        SetDefData();
        SelDefEntry(0);
        memcpy(gInq + 8, "KALMORE DVD-RW  KRW-340S1.10 07/12/01  ", 39);
        memcpy(image.data() + 0x60, "KALMORE DVD-RW  KRW-340S", 24);
        memcpy(image.data() + 0x90, "1.22 ", 5);
        memcpy(image.data() + 0x130, "08/07/25", 8);
        pText = image.data();
        memcpy(fNrmlVer, "1.22 ", 5);
        gDevn = 2;
        gDevId = 0;
        gComplete = 3;
    }
    std::string Shown(int id, int flags = 0) {
        host.out.clear();
        ShowMsgId(id, flags);
        return host.out;
    }
};

TEST_F(MessageTest, EveryIdHasItsTextOrTheUnknownText) {
    for (int id = -3; id <= 110; ++id) {
        bool known = kEnglishIds.count(id) > 0;
        const char* en = MessageText(id, false);
        EXPECT_EQ(std::string(en) == kUnknown, !known) << id;
        const char* ja = MessageText(id, true);
        if (!known || id == 62) {
            EXPECT_STREQ(ja, en) << id;  // no Japanese row: the English text
            continue;
        }
        EXPECT_STRNE(ja, en) << id;
        EXPECT_EQ(Conversions(ja), Conversions(en)) << "placeholders of message " << id;
        // Every text starts with its own line break, in both languages.
        EXPECT_EQ(en[0] == '\r' || en[0] == '\n', true) << id;
        EXPECT_EQ(ja[0], en[0]) << id;
    }
}

TEST_F(MessageTest, TextsStandAsGiven) {
    EXPECT_EQ(Shown(28), "\r\nAvailable target is not found.");
    EXPECT_EQ(Shown(62), "\nFailed to execute Inquiry Command for kernel mode.");
    EXPECT_EQ(Shown(8), "\nError : Request Sense commnad has denyed.");
    EXPECT_EQ(Shown(36), "\r\nUpdate program is terminated by occuring an error.\r\n");
    EXPECT_EQ(Shown(53),
              "\r\n\"Auto insert notification\" is enabled at the target DVD-RW drive.\r\nPlease disable \"Auto insert "
              "notification\" by the Device Manager of System properties and reboot your PC.\r\nAfter that, "
              "re-exxecute this program.");
    EXPECT_EQ(Shown(18), kUnknown);
    EXPECT_EQ(Shown(101), kUnknown);
    EXPECT_EQ(Shown(-1), kUnknown);
}

TEST_F(MessageTest, PlaceholdersComeFromTheGlobals) {
    memcpy(gFwFile, "A0814001.122XYZ", 16);
    EXPECT_EQ(Shown(11), "\r\nFailed to load binary file.\r\n(File Name : A0814001.122)");
    EXPECT_EQ(Shown(31), "\r\n2 target device(s) is found.\r\nDo you want to update all drives ?");
    gDevId = 0;
    EXPECT_EQ(Shown(34), "\r\nStart updating the device No.1.");
    EXPECT_EQ(Shown(58), "\r\n3drive(s) have been updated successfully.");
    EXPECT_EQ(Shown(45), "\nFW is already Ver1.22.");
    EXPECT_EQ(Shown(32),
              "\r\nDo you want to update ID=0 drive to Ver1.22 ?\r\nCurrent FW : KALMORE DVD-RW  KRW-340S 1.10");
    EXPECT_EQ(Shown(82),
              "\r\nDo you want to update the F/W\r\nFrom : KALMORE DVD-RW  KRW-340S 1.10  (2007/12/01)\r\nTo : "
              "KALMORE DVD-RW  KRW-340S 1.22  (2008/07/25)");
}

TEST_F(MessageTest, FlagsChooseConsoleAndBox) {
    struct {
        int flags;
        bool printed;
        unsigned style;  // 0: no box
        int answer, expected;
    } cases[] = {{0, true, 0, 0, 0},        {3, true, 0, 0, 0},         {1, false, 0x21, 2, 2},
                 {2, false, 0x24, 6, 6},    {2, false, 0x24, 7, 7},     {2, false, 0x24, 0, 0},
                 {16, true, 0x10, 1, 1},    {17, true, 0x40, 1, 1},     {18, true, 0x30, 1, 1},
                 {17, true, 0x40, 0, 0},    {-5, true, 0, 0, 0}};
    for (const auto& c : cases) {
        host.boxes.clear();
        host.answers = {c.answer};
        host.out.clear();
        EXPECT_EQ(ShowMsgId(28, c.flags), c.expected) << c.flags;
        EXPECT_EQ(host.out, c.printed ? "\r\nAvailable target is not found." : "") << c.flags;
        if (c.style) {
            ASSERT_EQ(host.boxes.size(), 1u) << c.flags;
            EXPECT_EQ(host.boxes[0].style, c.style);
            EXPECT_EQ(host.boxes[0].text, "\r\nAvailable target is not found.");
        } else {
            EXPECT_TRUE(host.boxes.empty()) << c.flags;
        }
    }
}

TEST_F(MessageTest, JapaneseRowsAreCodePage932) {
    gCdPage = 932;
    gDevId = 0;
    EXPECT_EQ(Shown(28), Cp932("\r\nこのﾌﾟﾛｸﾞﾗﾑで利用可能なﾄﾞﾗｲﾌﾞがありません。"));
    EXPECT_EQ(Shown(31), Cp932("\r\nこのﾌﾟﾛｸﾞﾗﾑで利用可能なﾄﾞﾗｲﾌﾞが2台見つかりました。\r\nすべてのﾄﾞﾗｲﾌﾞを自動的にｱｯﾌﾟﾃﾞｰﾄしますか？"));
    EXPECT_EQ(Shown(34), Cp932("\r\n1台目のﾄﾞﾗｲﾌﾞのｱｯﾌﾟﾃﾞｰﾄを開始します。"));
    EXPECT_EQ(Shown(46), Cp932("\nﾌｧｰﾑｳｪｱをVer1.22にしてしまうと以前のﾊﾞｰｼﾞｮﾝには戻せなくなります。\r\nﾊﾞｰｼﾞｮﾝｱｯﾌﾟを続行しますか？"));
    EXPECT_EQ(Shown(82), Cp932("\r\nKALMORE DVD-RW  KRW-340S 1.10  (2007/12/01)のﾄﾞﾗｲﾌﾞを\r\nKALMORE DVD-RW  KRW-340S 1.22  "
                               "(2008/07/25)にｱｯﾌﾟﾃﾞｰﾄしますか？"));
    EXPECT_EQ(Shown(62), "\nFailed to execute Inquiry Command for kernel mode.");
    EXPECT_EQ(Shown(18), kUnknown);
    // Half-width katakana only: no byte pair of the full-width katakana block (83 40h..83 96h).
    for (int id : kEnglishIds) {
        std::string t = MessageText(id, true);
        for (size_t i = 0; i + 1 < t.size(); ++i) {
            unsigned char a = static_cast<unsigned char>(t[i]);
            if ((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC)) {
                EXPECT_FALSE(a == 0x83 && static_cast<unsigned char>(t[i + 1]) <= 0x96) << id;
                ++i;  // second byte of a double-byte character
            }
        }
    }
}

TEST_F(MessageTest, RealModeCatalogue) {
    gVariant = Variant::kRealMode;
    memcpy(gRevision, "1.30", 4);
    host.answers = {6};
    EXPECT_EQ(ShowMsgId(28, 17), 0);  // no box, whatever the flags
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(Shown(28, 2), "\nAvailable target is not found.");
    EXPECT_EQ(Shown(36), "\nUpdate program is terminated by occuring an error.\n");
    EXPECT_EQ(Shown(45), "\nFW is already Ver1.30.");
    EXPECT_EQ(Shown(71), "\nThe firmware of target drive is not correct F/W.\nThis F/W is not supported by this program.");
    EXPECT_EQ(Shown(80), "\nFailed to load the external rom binary file.");
    EXPECT_EQ(Shown(81), "\nFailed to update the external ROM.");
    EXPECT_EQ(Shown(82), "\nDo you want to update the F/W\nFrom : KALMORE DVD-RW  KRW-340S 1.10 \nTo : KALMORE DVD-RW  "
                         "KRW-340S 1.22 ");
    EXPECT_EQ(Shown(83), "\nThis program prohibits user from reflashing\nbetween the DVD-RAM write supported F/W and not "
                         "supported F/W.");
    EXPECT_EQ(Shown(86), "\nIf you write this F/W, then this drive revert to older version.\nDo you want to write this F/W "
                         "? (Y or N)");
    for (int id : {62, 66, 67, 68, 69, 70, 74, 75, 88, 99, 100, 18, -1}) EXPECT_EQ(Shown(id), kUnknown) << id;
    for (int id : kEnglishIds) {
        std::string t = Shown(id);
        if (t == kUnknown) continue;
        EXPECT_EQ(t.find('\r'), std::string::npos) << id;
    }
    gCdPage = 932;  // the real-mode build knows no code page
    EXPECT_EQ(Shown(34), "\nStart updating the device No.1.");
}

TEST_F(MessageTest, PrintOutWritesPercentSignsUnchanged) {
    host.out.clear();
    PrintOut("100% done %d %s");
    EXPECT_EQ(host.out, "100% done %d %s");
}

TEST_F(MessageTest, FormattingReplacesTheSharedText) {
    FormatOut("%s", std::string(5000, 'a').c_str());
    EXPECT_EQ(strlen(gOutStr), 5000u);
    FormatOut("x%dy", 7);
    EXPECT_STREQ(gOutStr, "x7y");
}

TEST_F(MessageTest, FileExceptionTexts) {
    FormatOut("before");
    FileExcMsg(0);
    EXPECT_STREQ(gOutStr, "before");
    FileExcMsg(15);
    EXPECT_STREQ(gOutStr, "before");
    FileExcMsg(2);
    EXPECT_STREQ(gOutStr, "\r\nFile Exception Error 2 : File not found");
    FileExcMsg(14);
    EXPECT_STREQ(gOutStr, "\r\nFile Exception Error e : Reach to end of file");
    FileExcMsg(9);
    EXPECT_STREQ(gOutStr, "\r\nFile Exception Error 9 : Bad seek(file pointer)");
    FileExcMsg(1);
    EXPECT_STREQ(gOutStr, "\r\nFile Exception Error 1 : Generic error occurred");
}

TEST_F(MessageTest, BoxAnsweredNoReturnsSeven) {
    host.answers = {7};
    EXPECT_EQ(ShowMsgBox("question", 2), 7);
    EXPECT_EQ(host.boxes.at(0).style, 0x24u);
    EXPECT_EQ(ShowMsgBox("x", 5), 0);  // no such box
    EXPECT_EQ(host.boxes.size(), 1u);
}

}  // namespace
