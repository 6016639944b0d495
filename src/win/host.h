// SPDX-License-Identifier: MIT
// The Win32 console host: standard output in text mode, MessageBoxA without an owner window, the OEM
// code page, and the multimedia-timer time base.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/host.h"

namespace win {

class WinHost : public Host {
public:
    void Write(const char* text, size_t len) override;
    // Only the buttons the box has count as answers; anything else (a box that could not be shown,
    // Wine without a display) is 0, no answer.
    int MessageBox(const char* text, const char* caption, unsigned style) override;
    unsigned CodePage() override;
    void WaitTime(int32_t ms) override;
    void StartTimer() override;
    // Milliseconds since StartTimer.
    uint32_t ReadTimer() override;
    void StopTimer() override;
    // fopen; a failed open of a path whose full form is longer than the ANSI file calls take (MAX_PATH)
    // fails with ENAMETOOLONG, so that the loaders can name the cause (the system itself may say only
    // that the file is not there).
    FILE* OpenRegularFile(const char* path) override;
};

// Button values a box of this MB_* style can return; 0 for every other value.
int BoxAnswer(unsigned style, int pressed);

}  // namespace win
