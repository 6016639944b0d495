// SPDX-License-Identifier: MIT
// The program's console as the tool hands it to the terminal host: every text passes unchanged, unless the
// run has been stopped before its first question (then nothing more is shown or asked), and the first
// failed write to standard output is kept with its reason for the end of the run. With a command trace,
// each box (and the answer it got) and each pause goes into it.
#pragma once
#include <cerrno>
#include <cstdio>

#include "base/host.h"
#include "command/trace.h"

namespace tool {

class ConsoleGate : public Host {
public:
    // out: the stream the real host writes the console text to.
    ConsoleGate(Host& real, FILE* out) : real_(real), out_(out) {}
    void Write(const char* text, size_t len) override {
        if (muted_) return;
        real_.Write(text, len);
        Note();
    }
    int MessageBox(const char* text, const char* caption, unsigned style) override {
        // A question nobody is shown is answered No (or Cancel); a notice, OK.
        if (muted_) {
            int r = 0;
            switch (style & 0x0F) {
                case 0x0: r = 1; break;
                case 0x1: r = 2; break;
                case 0x4: r = 7; break;
                default: break;
            }
            if (trace_) trace_->Box(BoxFlags(style), r, text);
            return r;
        }
        int r = real_.MessageBox(text, caption, style);
        Note();
        if (trace_) trace_->Box(BoxFlags(style), r, text);
        return r;
    }
    unsigned CodePage() override { return real_.CodePage(); }
    void WaitTime(int32_t units) override {
        if (trace_) trace_->Wait(units);
        real_.WaitTime(units);
    }
    void StartTimer() override { real_.StartTimer(); }
    uint32_t ReadTimer() override { return real_.ReadTimer(); }
    void StopTimer() override { real_.StopTimer(); }
    bool RegularFile(const char* path) override { return real_.RegularFile(path); }

    void Mute() { muted_ = true; }
    void SetTrace(CommandTrace* trace) { trace_ = trace; }
    // errno of the first failed write, 0 when none failed (or the reason was not known).
    bool Failed() const { return failed_; }
    int FailedErrno() const { return errno_; }

private:
    void Note() {
        if (failed_ || !ferror(out_)) return;
        failed_ = true;
        errno_ = errno;
    }
    Host& real_;
    FILE* out_;
    CommandTrace* trace_ = nullptr;
    bool muted_ = false;
    bool failed_ = false;
    int errno_ = 0;
};

}  // namespace tool
