// SPDX-License-Identifier: MIT
// The Win32 host on the emulated machine: standard output in text mode, message boxes and what
// counts as an answer, the OEM code page.
#include "win/host.h"

#include <cerrno>
#include <string>

#include "base/console.h"
#include "win_fixture.h"

namespace wintest {
namespace {

class HostTest : public WinFixture {};

// A file named by a path too long for the ANSI file calls is refused as too long, whatever the system
// says of it; a short path to nothing is simply not there.
TEST_F(HostTest, AnOverlongPathFailsAsTooLong) {
    const std::string deep = "fwwin-" + std::string(300, 'd') + "\\A0814001.122";
    struct Case {
        std::string path;
        int err;
    } cases[] = {{deep, ENAMETOOLONG}, {"fwwin-no-such-image.122", ENOENT}};
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(host.OpenRegularFile(c.path.c_str()), nullptr);
        EXPECT_EQ(errno, c.err) << c.path.size();
    }
}

TEST_F(HostTest, StandardOutputIsInTextMode) {
    // Text mode puts a carriage return before each line feed, even where one is already there, so
    // the leading pair comes out as \r\r\n. The startup tests expect the same doubling in their
    // messages.
    PrintOut("\r\nDetect 100% \nend");
    EXPECT_EQ(Console(), "\r\r\nDetect 100% \r\nend");
}

// The flags passed to ShowMsgBox, the button value the system reports, and the answer the caller
// must get.
struct BoxCase {
    int flags;
    int pressed;
    int answer;
};

class BoxAnswers : public HostTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxAnswers, OnlyTheBoxesOwnButtonsCount) {
    sys.boxAnswers.push_back(GetParam().pressed);
    EXPECT_EQ(ShowMsgBox("Update ?", GetParam().flags), GetParam().answer);
    ASSERT_EQ(sys.boxes.size(), 1u);
    EXPECT_EQ(sys.boxes[0].caption, "FWTOOL");
    EXPECT_FALSE(sys.boxes[0].owner);
    EXPECT_EQ(sys.boxes[0].text, "Update ?");
}

// Flag 2 accepts Yes (6) and No (7), flag 1 accepts OK (1) and Cancel (2), and 16 takes OK. A
// failure value of -1, or a button the box does not have, becomes 0.
INSTANTIATE_TEST_SUITE_P(Buttons, BoxAnswers,
                         ::testing::Values(BoxCase{2, 6, 6}, BoxCase{2, 7, 7}, BoxCase{2, -1, 0},
                                           BoxCase{2, 0, 0}, BoxCase{2, 1, 0}, BoxCase{2, 2, 0},
                                           BoxCase{1, 1, 1}, BoxCase{1, 2, 2}, BoxCase{1, 6, 0},
                                           BoxCase{16, 1, 1}, BoxCase{17, -1, 0}, BoxCase{18, 7, 0}));

TEST_F(HostTest, StylesAreTheWin32Ones) {
    for (int flags : {1, 2, 16, 17, 18}) ShowMsgBox("x", flags);
    ASSERT_EQ(sys.boxes.size(), 5u);
    // 0x20 is the question icon, joined with OK/Cancel (1) or Yes/No (4). The last three are plain
    // OK boxes with the error, information and warning icons.
    EXPECT_EQ(sys.boxes[0].style, 0x21u);
    EXPECT_EQ(sys.boxes[1].style, 0x24u);
    EXPECT_EQ(sys.boxes[2].style, 0x10u);
    EXPECT_EQ(sys.boxes[3].style, 0x40u);
    EXPECT_EQ(sys.boxes[4].style, 0x30u);
}

TEST_F(HostTest, TheCodePageIsTheConsolesOem) {
    sys.oemCodePage = 932;
    EXPECT_EQ(host.CodePage(), 932u);
}

}  // namespace
}  // namespace wintest
