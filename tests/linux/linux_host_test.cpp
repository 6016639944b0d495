// SPDX-License-Identifier: MIT
// The Linux host: questions on the terminal, the code page from the locale, Japanese text on a UTF-8
// terminal, pauses and timers (on an injected clock).
#include "linux/linux_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "command/cmdapi.h"
#include "linux/terminal.h"
#include "run/fwtool.h"

namespace {

using sgtest::Env;
using sgtest::Terminal;

// Binds a host to the fake terminal's streams and the test's environment. The clock stands still
// at 0 and a call to sleepMs fails the test, so a test that expects pauses has to replace both
// callbacks before it builds its host.
lnx::LinuxHostIo IoFor(Terminal& t, const Env& env) {
    lnx::LinuxHostIo io;
    io.out = t.out;
    io.in = t.in;
    io.env = env.Lookup();
    io.nowMs = [] { return uint64_t{0}; };
    io.sleepMs = [](uint32_t) { ADD_FAILURE() << "no pause expected"; };
    return io;
}

class LinuxHostTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAllState(); }
    // The tests that register a host pass the address of one on their own stack. Clearing the
    // pointer keeps later code from reaching an object that is gone.
    void TearDown() override { SetHost(nullptr); }
};

// One dialogue: what the operator types and what must come of it. The answer is 6 for yes, 7 for
// no and 0 when no usable answer came.
struct QuestionCase {
    const char* name;
    const char* typed;
    int answer;
    const char* shown;   // everything on the console after the question
    const char* unread;  // left on standard input
};

class LinuxQuestions : public LinuxHostTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(LinuxQuestions, YesNoBoxIsAskedOnTheTerminal) {
    const QuestionCase& c = GetParam();
    Terminal t(c.typed);
    Env env;
    lnx::LinuxHost host(IoFor(t, env));
    // The low digit of the style picks the buttons: 4 asks yes or no here, 1 is OK/Cancel and 0 is
    // plain OK in the tests below.
    EXPECT_EQ(host.MessageBox("\r\nDo you proceed ?", "FWTOOL", 0x24), c.answer);
    EXPECT_EQ(t.Output(), std::string("\r\nDo you proceed ?") + c.shown);
    // What stays unread matters because the next question reads the same input; a host that
    // swallowed more than its own line would lose the later answers.
    EXPECT_EQ(t.Unread(), c.unread);
}

// A line counts when it is y, yes, n or no after trimming blanks and ignoring case; anything else,
// an empty line included, brings a new prompt without the question text. Three prompts are the
// limit: "a", "b" and "c" use them up, the result is 0 and "yes" stays unread. End of input stops
// the asking at once, so "what" followed by nothing gives two prompts, not three.
INSTANTIATE_TEST_SUITE_P(
    Host, LinuxQuestions,
    ::testing::Values(QuestionCase{"Y", "y\n", 6, " [y/n] ", ""}, QuestionCase{"Yes", "yes\n", 6, " [y/n] ", ""},
                      QuestionCase{"YesAnyCaseAndBlanks", "  YeS \r\n", 6, " [y/n] ", ""},
                      QuestionCase{"N", "n\n", 7, " [y/n] ", ""}, QuestionCase{"No", "No\n", 7, " [y/n] ", ""},
                      QuestionCase{"EndOfInput", "", 0, " [y/n] ", ""},
                      QuestionCase{"LastLineWithoutLineFeed", "yes", 6, " [y/n] ", ""},
                      QuestionCase{"OneLinePerQuestion", "y\nn\n", 6, " [y/n] ", "n\n"},
                      QuestionCase{"AskedAgain", "maybe\nn\n", 7, " [y/n] \r\n[y/n] ", ""},
                      QuestionCase{"EmptyLineAskedAgain", "\nyes\n", 6, " [y/n] \r\n[y/n] ", ""},
                      QuestionCase{"NotAWordOfIt", "yess\nnope\ny\n", 6, " [y/n] \r\n[y/n] \r\n[y/n] ", ""},
                      QuestionCase{"GivesUpAfterThreeTries", "a\nb\nc\nyes\n", 0, " [y/n] \r\n[y/n] \r\n[y/n] ",
                                   "yes\n"},
                      QuestionCase{"EndOfInputAfterNonsense", "what\n", 0, " [y/n] \r\n[y/n] ", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The prompt takes the same words as a yes/no box, but they map to 1 for OK and 2 for Cancel. Both
// calls share one input, so the second gets "n" just because the first stopped after its line
// feed.
TEST_F(LinuxHostTest, OkCancelBoxAnswersOkOrCancel) {
    Terminal t("y\nn\n");
    Env env;
    lnx::LinuxHost host(IoFor(t, env));
    EXPECT_EQ(host.MessageBox("\r\nQ", "FWTOOL", 0x21), 1);
    EXPECT_EQ(host.MessageBox("\r\nQ", "FWTOOL", 0x21), 2);
}

TEST_F(LinuxHostTest, OkBoxesAddNothingAndReadNothing) {
    Terminal t("n\n");
    Env env;
    lnx::LinuxHost host(IoFor(t, env));
    SetHost(&host);
    // The typed "n" is a trap: a box that read it would consume input meant for a real question. A
    // plain OK box has one possible answer, 1, and needs no reading.
    for (unsigned style : {0x10u, 0x30u, 0x40u}) EXPECT_EQ(host.MessageBox("\r\nNotice", "FWTOOL", style), 1);
    EXPECT_EQ(t.Output(), "");
    // Through the catalogue: console text once, no second copy for the box.
    EXPECT_EQ(ShowMsgId(28, 17), 1);
    EXPECT_EQ(ShowMsgId(36, 18), 1);
    EXPECT_EQ(t.Output(), "\r\nAvailable target is not found.\r\nUpdate program is terminated by occuring an error.\r\n");
    EXPECT_EQ(t.Unread(), "n\n");
}

TEST_F(LinuxHostTest, CatalogueQuestionIsPrintedOnceWithItsPrompt) {
    Terminal t("yes\nno\n");
    Env env;
    lnx::LinuxHost host(IoFor(t, env));
    SetHost(&host);
    // The catalogue puts this count into message 31, which gives the "2 target device(s)" expected
    // below.
    gDevn = 2;
    EXPECT_EQ(ShowMsgId(31, 2), 6);
    EXPECT_EQ(ShowMsgId(31, 2), 7);
    const std::string q = "\r\n2 target device(s) is found.\r\nDo you want to update all drives ? [y/n] ";
    // The catalogue prints the question and the host adds just the prompt. Were the box to print
    // its text as well, each question would show up twice and this comparison would fail.
    EXPECT_EQ(t.Output(), q + q);
}

struct LocaleCase {
    const char* name;
    std::map<std::string, std::string> env;
    unsigned codePage;
    bool utf8;
};

class LinuxLocales : public LinuxHostTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(LinuxLocales, CodePageAndTerminalCharacterSet) {
    const LocaleCase& c = GetParam();
    Terminal t("");
    Env env{c.env};
    lnx::LinuxHost host(IoFor(t, env));
    EXPECT_EQ(host.CodePage(), c.codePage);
    EXPECT_EQ(host.Utf8Terminal(), c.utf8);
}

// Two separate lookups are tested. The language comes from LC_ALL, then LC_MESSAGES, then LANG,
// and selects 932 for ja or 437 otherwise; the character set comes from LC_ALL, then LC_CTYPE,
// then LANG. An empty variable counts as unset. So ja_JP.eucJP in LC_MESSAGES with C.UTF-8 in
// LC_CTYPE gives 932 and a UTF-8 terminal, while jam_JM is not Japanese although it begins with
// ja.
INSTANTIATE_TEST_SUITE_P(
    Host, LinuxLocales,
    ::testing::Values(
        LocaleCase{"Unset", {}, 437, false}, LocaleCase{"EnglishUtf8", {{"LANG", "en_US.UTF-8"}}, 437, true},
        LocaleCase{"JapaneseUtf8", {{"LANG", "ja_JP.UTF-8"}}, 932, true},
        LocaleCase{"JapaneseLowerUtf8", {{"LANG", "ja_JP.utf8"}}, 932, true},
        LocaleCase{"JapaneseShiftJis", {{"LANG", "ja_JP.SJIS"}}, 932, false},
        LocaleCase{"BareJa", {{"LANG", "ja"}}, 932, false},
        LocaleCase{"LcAllWins", {{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, 437, false},
        LocaleCase{"LcAllOverMessages", {{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, 437, true},
        LocaleCase{"LcAllOverCtype", {{"LC_ALL", "ja_JP.SJIS"}, {"LC_CTYPE", "C.UTF-8"}}, 932, false},
        LocaleCase{"EmptyLcAllIsUnset", {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, 932, true},
        LocaleCase{"MessagesJapaneseCtypeUtf8",
                   {{"LC_MESSAGES", "ja_JP.eucJP"}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}},
                   932,
                   true},
        LocaleCase{"MessagesEnglish", {{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, 437, true},
        LocaleCase{"NotJapanese", {{"LANG", "jam_JM.UTF-8"}}, 437, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Message 28 in Japanese, as the operator reads it.
const char kMsg28JaUtf8[] = "\r\nこのﾌﾟﾛｸﾞﾗﾑで利用可能なﾄﾞﾗｲﾌﾞがありません。";

TEST_F(LinuxHostTest, JapaneseTextReachesAUtf8TerminalAsUtf8) {
    Terminal t("y\n");
    Env env{{{"LANG", "ja_JP.UTF-8"}}};
    lnx::LinuxHost host(IoFor(t, env));
    SetHost(&host);
    // Set by hand before the first message, since this test calls the catalogue directly and the
    // text must already be the Japanese one.
    gCdPage = host.CodePage();
    ShowMsgId(28, 0);
    gDevn = 3;
    EXPECT_EQ(ShowMsgId(31, 2), 6);
    EXPECT_EQ(t.Output(), std::string(kMsg28JaUtf8) +
                              "\r\nこのﾌﾟﾛｸﾞﾗﾑで利用可能なﾄﾞﾗｲﾌﾞが3台見つかりました。\r\n"
                              "すべてのﾄﾞﾗｲﾌﾞを自動的にｱｯﾌﾟﾃﾞｰﾄしますか？ [y/n] ");
}

TEST_F(LinuxHostTest, OtherwiseTheBytesAreWrittenUnchanged) {
    {
        Terminal t("");
        Env env{{{"LANG", "ja_JP.SJIS"}}};
        lnx::LinuxHost host(IoFor(t, env));
        SetHost(&host);
        gCdPage = host.CodePage();
        ShowMsgId(28, 0);
        // The expected value is the raw catalogue text, so a conversion of even one character
        // would show.
        EXPECT_EQ(t.Output(), MessageText(28, true)) << "a Shift-JIS terminal gets code page 932 bytes";
    }
    {
        Terminal t("");
        Env env{{{"LANG", "en_US.UTF-8"}}};
        lnx::LinuxHost host(IoFor(t, env));
        SetHost(&host);
        gCdPage = host.CodePage();
        // B1h is a half-width katakana letter in code page 932. The terminal takes UTF-8 here, so
        // converting on that ground alone would damage the progress text.
        PrintOut("\r\nProcessing 50%\xB1");
        EXPECT_EQ(t.Output(), "\r\nProcessing 50%\xB1") << "English texts are never converted";
    }
}

TEST_F(LinuxHostTest, ConversionCopesWithSplitAndUnknownBytes) {
    Terminal t("");
    Env env{{{"LC_ALL", "ja_JP.UTF-8"}}};
    lnx::LinuxHost host(IoFor(t, env));
    gCdPage = 932;
    host.Write("A\x97", 2);  // lead byte of 利 ...
    // The literal is split because a hex escape takes as many hex digits as follow: "\x98B" would
    // be one escape, not the byte 98h and the letter B.
    host.Write("\x98" "B", 2);  // ... and its trail byte in the next write
    host.Write("C\x80" "D", 3);  // 80h is no character of code page 932
    host.Write("\xB1\xAF", 2);  // half-width katakana
    // The split pair 97h 98h comes out as one character, so the lead byte has to be kept from one
    // write to the next. The unknown 80h becomes a question mark and does not swallow the D behind
    // it.
    EXPECT_EQ(t.Output(), "A利BC?Dｱｯ");
}

TEST_F(LinuxHostTest, PausesSleepAndTimersReadTheMonotonicClock) {
    Terminal t("");
    Env env;
    uint64_t now = 5000;
    std::vector<uint32_t> slept;
    lnx::LinuxHostIo io = IoFor(t, env);
    io.nowMs = [&] { return now; };
    io.sleepMs = [&](uint32_t ms) {
        slept.push_back(ms);
        // Sleeping moves the clock, so pauses count in the timer readings below.
        now += ms;
    };
    lnx::LinuxHost host(io);
    host.WaitTime(2000);
    host.WaitTime(0);
    host.WaitTime(-3);
    host.WaitTime(5);
    // Pauses of 0 and -3 never reach the sleep callback, which takes an unsigned count and would
    // turn -3 into a very long wait.
    EXPECT_EQ(slept, (std::vector<uint32_t>{2000, 5}));
    host.StartTimer();
    now += 2500;
    // The timer started at 7005, after pauses of 2000 and 5 from 5000, and the clock now reads
    // 9505. Reading does not restart it: after 1000 ms more it gives 3500.
    EXPECT_EQ(host.ReadTimer(), 2500u);
    host.WaitTime(1000);
    EXPECT_EQ(host.ReadTimer(), 3500u);
    host.StopTimer();
}

}  // namespace
