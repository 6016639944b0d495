// SPDX-License-Identifier: MIT
// Captures what the shared checks print while the tool runs them on its own (--list, --backup);
// questions get no answer.
#pragma once
#include <string>

#include "base/host.h"

namespace tool {

class QuietHost : public Host {
public:
    explicit QuietHost(Host& real) : real_(real) {}
    void Write(const char* text, size_t len) override { text_.append(text, len); }
    int MessageBox(const char*, const char*, unsigned) override { return 0; }
    unsigned CodePage() override { return real_.CodePage(); }
    void WaitTime(int32_t) override {}
    void StartTimer() override { real_.StartTimer(); }
    uint32_t ReadTimer() override { return real_.ReadTimer(); }
    void StopTimer() override { real_.StopTimer(); }
    std::string Take() {
        std::string t = text_;
        text_.clear();
        return t;
    }

private:
    Host& real_;
    std::string text_;
};

}  // namespace tool
