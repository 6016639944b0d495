// Test support for the register-level layer: an emulated PC with its timer hook installed, a drive that
// answers from a table and keeps what it was sent, and request images as the builders make them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "command/cmdapi.h"
#include "driver/fwtool.h"
#include "emu/clock.h"
#include "emu/device.h"
#include "sim/ide_transport.h"
#include "ide/atapi.h"
#include "ide/timer.h"

namespace idetest {

// A drive that answers each operation code from a table and records every command it carried out.
class TableDrive : public emu::Device {
public:
    struct Reply {
        std::vector<uint8_t> data;  // data in
        emu::Completion::Status status = emu::Completion::kGood;
        emu::Sense sense{};
        uint64_t ms = 0;  // time the drive takes
    };
    struct Got {
        std::array<uint8_t, 12> cdb;
        int dir;
        uint32_t len;
        std::vector<uint8_t> out;
    };

    explicit TableDrive(emu::VirtualClock& clock) : clock_(clock) {}

    std::map<uint8_t, Reply> replies;
    std::vector<Got> got;

    emu::Completion Execute(const emu::Packet& p) override {
        Got g{};
        for (int i = 0; i < 12 && i < p.cdbLen; ++i) g.cdb[static_cast<size_t>(i)] = p.cdb[i];
        g.dir = p.dir;
        g.len = p.len;
        if (p.dir == 2 && p.data) g.out.assign(p.data, p.data + p.len);
        got.push_back(g);
        emu::Completion c;
        auto it = replies.find(p.cdb[0]);
        if (it == replies.end()) {
            c.status = emu::Completion::kCheckCondition;
            c.sense = {0x05, 0x20, 0x00};  // INVALID COMMAND OPERATION CODE
        } else {
            const Reply& r = it->second;
            clock_.Advance(r.ms);
            c.status = r.status;
            c.sense = r.sense;
            if (p.dir == 1 && p.data) {
                const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(r.data.size()), p.len);
                std::copy_n(r.data.begin(), n, p.data);
                c.transferred = n;
            } else if (p.dir == 2) {
                c.transferred = p.len;
            }
        }
        last_ = c.status == emu::Completion::kCheckCondition ? c.sense : emu::Sense{};
        return c;
    }
    void SenseBytes(uint8_t out[18]) const override { emu::FixedSense(last_, out); }

private:
    emu::VirtualClock& clock_;
    emu::Sense last_{};
};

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
