// SPDX-License-Identifier: MIT
// Host of fwtool-sim: console text to a stream, boxes answered from options, time on the virtual clock.
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "base/host.h"
#include "linux/regular_file.h"
#include "emu/clock.h"
#include "sim/trace.h"

namespace sim {

class SimHost : public Host {
public:
    SimHost(emu::VirtualClock& clock, TraceLog& trace) : clock_(clock), trace_(trace) {}

    // Answer to Yes/No questions: 6 yes, 7 no, 0 no answer (as a host that cannot show the box). A default
    // Yes to the retry question holds for kRetries retries of a drive; the next time it is No, so that a
    // drive that never comes back ends the run as an operator would end it.
    int defaultAnswer = 6;
    static constexpr int kRetryQuestion = 47;
    static constexpr int kRetries = 2;
    std::map<int, int> answerById;  // per message id
    std::function<void(int id)> onQuestion;  // told of each question before it is answered
    unsigned codePage = 437;
    FILE* console = stdout;  // program text, unchanged
    FILE* boxes = stderr;    // box renderings
    std::string captured;    // when console is null the text is kept here

    void Write(const char* text, size_t len) override;
    int MessageBox(const char* text, const char* caption, unsigned style) override;
    unsigned CodePage() override { return codePage; }
    void WaitTime(int32_t units) override;
    void StartTimer() override { timerStart_ = clock_.NowMs(); }
    uint32_t ReadTimer() override { return static_cast<uint32_t>(clock_.NowMs() - timerStart_); }
    void StopTimer() override {}
    bool RegularFile(const char* path) override;
    bool NoSuchFile(const char* path) override;
#ifndef _WIN32
    FILE* OpenRegularFile(const char* path) override { return lnx::OpenRegularNoWait(path); }
#endif

    uint64_t waitedMs = 0;  // sum of the program's own pauses

private:
    emu::VirtualClock& clock_;
    TraceLog& trace_;
    uint64_t timerStart_ = 0;
    std::map<int, int> retriesAsked_;  // per target: times the retry question was asked
};

// Id of the catalogue question whose text this is, or -1.
int QuestionId(const char* text, bool japanese);

// True when text is what the printf-style format fmt can produce (%d, %x, %.Ns and %% understood).
bool MatchesFormat(const char* fmt, const char* text);

}  // namespace sim
