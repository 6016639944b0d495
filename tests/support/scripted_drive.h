// SPDX-License-Identifier: MIT
// A drive whose answers the test sets: a reply for each operation code, or computed by a subclass. It
// records every command it received, and can hang. Header-only, for the native and the Windows tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "emu/clock.h"
#include "emu/device.h"

namespace test {

class ScriptedDrive : public emu::Device {
public:
    struct Reply {
        std::vector<uint8_t> data;  // data in, given at most the request's length
        emu::Completion::Status status = emu::Completion::kGood;
        emu::Sense sense{};
        uint64_t ms = 0;  // time the drive takes
    };
    struct Got {
        std::vector<uint8_t> cdb;  // cdbLen bytes
        int dir;
        uint32_t len;
        uint32_t timeoutMs;        // the host's limit
        std::vector<uint8_t> out;  // data out
    };

    explicit ScriptedDrive(emu::VirtualClock& clock) : clock_(clock) {}

    std::map<uint8_t, Reply> replies;  // by operation code; any other: INVALID COMMAND OPERATION CODE
    std::vector<Got> got;              // every command received
    bool hang = false;                 // nothing is answered: kTimeout after the host's time-out
    bool takesDataOut = true;          // a data-out request counts as moved whole

    emu::Completion Execute(const emu::Packet& p) override {
        Got g{std::vector<uint8_t>(p.cdb, p.cdb + p.cdbLen), p.dir, p.len, p.timeoutMs, {}};
        if (p.dir == 2 && p.data) g.out.assign(p.data, p.data + p.len);
        got.push_back(std::move(g));
        emu::Completion c;
        if (hang) {
            clock_.Advance(p.timeoutMs);
            c.status = emu::Completion::kTimeout;
            return c;
        }
        const Reply r = Answer(p);
        clock_.Advance(r.ms);
        c.status = r.status;
        c.sense = r.sense;
        // Data moves whatever the status: a reply may carry data with CHECK CONDITION.
        if (p.dir == 1 && p.data) {
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(r.data.size()), p.len);
            std::copy_n(r.data.begin(), n, p.data);
            c.transferred = n;
        } else if (p.dir == 2 && takesDataOut) {
            c.transferred = p.len;
        }
        last_ = c.status == emu::Completion::kCheckCondition ? c.sense : emu::Sense{};
        return c;
    }
    void SenseBytes(uint8_t out[18]) const override { emu::FixedSense(last_, out); }

protected:
    // The answer to p: by default the reply set for its operation code.
    virtual Reply Answer(const emu::Packet& p) {
        auto it = replies.find(p.cdb[0]);
        if (it != replies.end()) return it->second;
        Reply r;
        r.status = emu::Completion::kCheckCondition;
        r.sense = {0x05, 0x20, 0x00};  // INVALID COMMAND OPERATION CODE (SPC)
        return r;
    }
    static Reply Check(emu::Sense s, uint64_t ms) {
        Reply r;
        r.status = emu::Completion::kCheckCondition;
        r.sense = s;
        r.ms = ms;
        return r;
    }

private:
    emu::VirtualClock& clock_;
    emu::Sense last_{};
};

}  // namespace test
