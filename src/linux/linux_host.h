// SPDX-License-Identifier: MIT
// Host of the Linux build: console text on standard output, Yes/No questions asked on the terminal,
// pauses that sleep, elapsed time on the monotonic clock.
//
// - Write: the program's bytes unchanged; when the Japanese texts are in use (gCdPage 932) and the
//   terminal's locale is UTF-8, the code page 932 text is converted to UTF-8 first (iconv).
// - MessageBox: a Yes/No (or OK/Cancel) box prints its text and " [y/n] " and reads a line from standard
//   input: y or yes is Yes, n or no is No (any case, surrounding blanks ignored); end of input is no answer
//   (0), so `yes | fwtool` updates unattended and `fwtool < /dev/null` never does. Anything else is asked
//   again, three times in all, then counts as no answer. A line is read with a bound: more than
//   kLineMax bytes without a line feed is an unusable answer, so /dev/zero or a line of "y" and hundreds
//   more characters is never consent. An OK box adds nothing: its text was printed already.
//   When io.answer is set it may answer a question itself (after the prompt is printed) instead of
//   reading one.
// - CodePage: 932 when LC_ALL, LC_MESSAGES or LANG (the first one set) names a Japanese locale, else 437.
#pragma once
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "base/host.h"

namespace lnx {

// Milliseconds on CLOCK_MONOTONIC, and a pause that sleeps (nanosleep, resumed after signals).
uint64_t MonotonicMs();
void SleepMs(uint32_t ms);

// What the host reads and writes; production uses the defaults, tests their own streams, environment and
// a virtual clock.
struct LinuxHostIo {
    FILE* out = stdout;
    FILE* in = stdin;
    std::function<const char*(const char*)> env;  // getenv when empty
    std::function<uint64_t()> nowMs;              // MonotonicMs when empty
    std::function<void(uint32_t)> sleepMs;        // SleepMs when empty
    // Consulted before each question is read: 6 (Yes) or 7 (No) answers it without reading, 0 reads.
    std::function<int(const char* text)> answer;
    // Standard output is a terminal (then FinishOutput ends the last line); isatty(out) when unset.
    int outIsTerminal = -1;
};

class LinuxHost : public Host {
public:
    explicit LinuxHost(LinuxHostIo io = {});
    ~LinuxHost() override;
    LinuxHost(const LinuxHost&) = delete;
    LinuxHost& operator=(const LinuxHost&) = delete;

    void Write(const char* text, size_t len) override;
    int MessageBox(const char* text, const char* caption, unsigned style) override;
    unsigned CodePage() override { return japanese_ ? 932u : 437u; }
    void WaitTime(int32_t units) override;
    void StartTimer() override { timerStart_ = io_.nowMs(); }
    // Milliseconds since StartTimer.
    uint32_t ReadTimer() override { return static_cast<uint32_t>(io_.nowMs() - timerStart_); }
    void StopTimer() override {}
    bool RegularFile(const char* path) override;
    bool NoSuchFile(const char* path) override;
    FILE* OpenRegularFile(const char* path) override;

    bool Utf8Terminal() const { return utf8_; }
    // At the end of the run: a terminal's prompt must not start behind the program's last text, so a line
    // feed is added when standard output is a terminal and the last text did not end one.
    void FinishOutput();
    // The last byte written to standard output, -1 before the first.
    int LastByte() const { return last_; }

    // Questions asked in all before an unusable answer counts as no answer.
    static constexpr int kAsks = 3;
    // Longest answer line read, in bytes (the line feed not counted).
    static constexpr size_t kLineMax = 64;

private:
    void WriteConverted(const char* text, size_t len);
    bool ReadAnswer(std::string* line);

    LinuxHostIo io_;
    bool japanese_ = false;
    bool utf8_ = false;
    iconv_t toUtf8_ = reinterpret_cast<iconv_t>(-1);
    std::string pending_;  // first byte of a double-byte character split between two writes
    uint64_t timerStart_ = 0;
    int last_ = -1;  // last byte written to standard output
};

}  // namespace lnx
