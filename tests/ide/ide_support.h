// SPDX-License-Identifier: MIT
// Test support for the register-level layer: an emulated PC with its timer hook installed, the scripted
// drive (support/scripted_drive.h), and request images as the builders make them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "command/cmdapi.h"
#include "emu/clock.h"
#include "emu/device.h"
#include "ide/atapi.h"
#include "ide/timer.h"
#include "run/fwtool.h"
#include "sim/ide_transport.h"
#include "support/scripted_drive.h"

namespace idetest {

// Bytes 0, 1, 2 ... n-1 of a recognisable pattern.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0x11) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

// A request image as the builders fill it: task file (byte-count limit, device) and the 12-byte packet.
struct Request {
    std::array<uint8_t, 7> taskFile{};
    std::array<uint8_t, 12> packet{};

    Request(std::initializer_list<uint8_t> cdb, uint16_t byteCountLimit, int position = 0) {
        size_t i = 0;
        for (uint8_t b : cdb) packet[i++] = b;
        taskFile[3] = static_cast<uint8_t>(byteCountLimit & 0xFF);
        taskFile[4] = static_cast<uint8_t>(byteCountLimit >> 8);
        taskFile[5] = static_cast<uint8_t>(0xA0 | ((position & 1) << 4));
        taskFile[6] = 0xA0;
    }
};

inline Request ReadBufferReq(uint8_t mode, uint8_t id, uint32_t len, uint16_t bcl, int position = 0) {
    return Request({0x3C, mode, id, 0, 0, 0, static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
                    static_cast<uint8_t>(len), 0},
                   bcl, position);
}
inline Request WriteBufferReq(uint8_t mode, uint8_t id, uint32_t len, uint16_t bcl, int position = 0) {
    return Request({0x3B, mode, id, 0, 0, 0, static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
                    static_cast<uint8_t>(len), 0},
                   bcl, position);
}

// An emulated PC whose timer hook is installed, as InitCmdApi leaves it; gTimeout 35000 ticks.
class IdeTest : public ::testing::Test {
protected:
    emu::VirtualClock clock;
    std::unique_ptr<emu::EmulatedPc> pc;

    void SetUp() override {
        ResetAllState();
        ide::ResetTimerState();
        ide::ResetAtapiState();
        pc = std::make_unique<emu::EmulatedPc>(clock);
        ide::SetPorts(pc.get());
        ide::SetTmrHndr();
        gTimeout = 35000;
    }
    void TearDown() override {
        ide::RestoreTmrHndr();
        ide::SetPorts(nullptr);
    }

    emu::IdeChannel& Primary() { return pc->Channel(0); }
    // Virtual milliseconds that pass while f runs.
    template <class F>
    uint64_t Elapsed(F f) {
        const uint64_t t0 = clock.NowMs();
        f();
        return clock.NowMs() - t0;
    }
    // Writes to the task-file registers a PacketWrite fills (features .. byte count high).
    uint64_t TaskFileWrites(const emu::IdeChannel& ch) const {
        const emu::IdeCounters& c = ch.Counters();
        return c.writes[emu::kIdeErrorFeatures] + c.writes[emu::kIdeSectorCount] +
               c.writes[emu::kIdeSectorNumber] + c.writes[emu::kIdeByteCountLow] +
               c.writes[emu::kIdeByteCountHigh];
    }
};

}  // namespace idetest
