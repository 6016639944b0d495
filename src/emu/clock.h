// SPDX-License-Identifier: MIT
// Virtual clock shared by the emulated drives and the bench host.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

namespace emu {

class VirtualClock {
public:
    uint64_t NowMs() const { return nowMs_; }
    // Time passes; with realTime set it also passes on the wall clock.
    void Advance(uint64_t ms) {
        nowMs_ += ms;
        if (realTime && ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    bool realTime = false;

private:
    uint64_t nowMs_ = 0;
};

}  // namespace emu
