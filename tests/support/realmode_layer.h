// SPDX-License-Identifier: MIT
// Direct transport under the real-mode rules, for tests of the shared program without the register-level
// layer: drives sit at the four IDE positions and requests address them by position; one 256 KiB buffer
// serves as pBuff, pText and pParam; gTimeout (ticks) alone bounds a command, and a deadline of 0 ticks
// fails a command before it reaches the drive, as the register-level runners do; a failed command leaves
// no sense data in gSns: the program asks with REQUEST SENSE, or the layer does so for LastSense, as the
// register-level layer does. Discovery prints nothing.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/definition.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "emu/clock.h"
#include "emu/device.h"
#include "support/fakes.h"

namespace test {

constexpr uint32_t kRealModeBufferSize = 0x40000;

// One request as the layer received it.
struct RmRequest {
    int dev = 0;
    std::string cdb;  // the command's own bytes, lower-case hex
    int dir = 0;
    int32_t len = 0;
    int32_t deadline = 0;  // gTimeout when it was issued
    bool sent = false;     // it reached a drive
    bool Is(const std::string& prefix) const { return cdb.rfind(prefix, 0) == 0; }
};

inline std::string Hex(const uint8_t* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

class RealModeLayer : public DeviceLayer {
public:
    std::array<emu::Device*, 4> at{};  // the drive at each IDE position; null: nothing there
    bool noBuffer = false;              // the heap has no 256 KiB to give
    std::vector<RmRequest> log;         // the program's requests after discovery
    int initCalls = 0, endCalls = 0;

    int InitCmdApi() override {
        ++initCalls;
        gTimeout = 35000;
        if (noBuffer) {
            PrintOut("\nBuffer Allocate Error !");
            return -1;
        }
        buffer_.assign(kRealModeBufferSize, 0);
        pBuff = pText = pParam = buffer_.data();
        gBuffSize = gTextSize = gParamSize = kRealModeBufferSize;
        return 0;
    }
    void EndCmdApi() override {
        ++endCalls;
        pBuff = pText = pParam = nullptr;
        gBuffSize = gTextSize = gParamSize = 0;
        buffer_.clear();
    }
    int EnumDevice() override {
        targets_.clear();
        static const uint8_t kInq[12] = {0x12, 0, 0, 0, 0x60, 0};
        static const uint8_t kSig[12] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0};
        for (int pos = 0; pos < 4; ++pos) {
            if (!at[static_cast<size_t>(pos)]) continue;
            memset(gInq, 0, sizeof gInq);
            if (Send(pos, kInq, kDirIn, gInq, 96, 1000) != 0) continue;
            if (Send(pos, kSig, kDirIn, gRwInfo, 48, 1000) != 0) memset(gRwInfo, 0, sizeof gRwInfo);
            if (ChkInq(gInq) >= 0) targets_.push_back(pos);
        }
        return gDevn = static_cast<int>(targets_.size());
    }
    int ExecCmdApi(TagCmdIrp* irp) override {
        RmRequest r{irp->dev, Hex(irp->cdb, irp->cdbLen), irp->dir, irp->xferLen, gTimeout, false};
        log.push_back(r);
        if (irp->dev < 0 || irp->dev > 3 || gTimeout <= 0) return -1;
        if (!at[static_cast<size_t>(irp->dev)]) return -1;
        log.back().sent = true;
        int st = Send(irp->dev, irp->cdb, irp->dir, irp->buf, static_cast<uint32_t>(irp->xferLen), gTimeout);
        if (st != 0) lastFailed_ = irp->dev;
        return st;
    }
    // Asks the drive of the last failed request for its sense data.
    int LastSense(uint8_t* out, int max) override {
        if (lastFailed_ < 0) return -1;
        static const uint8_t kSense[12] = {0x03, 0, 0, 0, 18, 0};
        uint8_t sense[18] = {};
        if (Send(lastFailed_, kSense, kDirIn, sense, sizeof sense, gTimeout > 0 ? gTimeout : 1000) != 0) return 0;
        lastFailed_ = -1;
        int n = std::min(max, 18);
        memcpy(out, sense, static_cast<size_t>(n));
        return n;
    }
    int TargetPosition(int index) override {
        return index >= 0 && index < static_cast<int>(targets_.size()) ? targets_[static_cast<size_t>(index)] : -1;
    }

    // Requests whose command bytes begin with prefix.
    std::vector<RmRequest> Only(const std::string& prefix) const {
        std::vector<RmRequest> out;
        for (const RmRequest& r : log)
            if (r.Is(prefix)) out.push_back(r);
        return out;
    }
    // Any request that changes the drive: a mode switch (04h, 05h) or a download (07h).
    bool AnyWrite() const {
        for (const RmRequest& r : log)
            if (r.Is("3b04") || r.Is("3b05") || r.Is("3b07")) return true;
        return false;
    }

private:
    // The packet is always 12 bytes on this bus; ticks of 1.030 ms bound the wait.
    int Send(int pos, const uint8_t* cdb, int dir, uint8_t* buf, uint32_t len, int32_t ticks) {
        emu::Packet p;
        p.cdb = cdb;
        p.cdbLen = 12;
        p.dir = dir;
        p.data = buf;
        p.len = len;
        p.timeoutMs = static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 1030 / 1000);
        emu::Completion c = at[static_cast<size_t>(pos)]->Execute(p);
        return c.status == emu::Completion::kGood ? 0 : -1;
    }

    std::vector<uint8_t> buffer_;
    std::vector<int> targets_;
    int lastFailed_ = -1;
};

// Host under the real-mode rules: WaitTime counts ticks of 1.030 ms on the virtual clock.
class TickHost : public TestHost {
public:
    explicit TickHost(emu::VirtualClock& virtualClock) : clock_(virtualClock) {}
    void WaitTime(int32_t ticks) override {
        TestHost::WaitTime(ticks);
        if (ticks > 0) clock_.Advance(static_cast<uint64_t>(ticks) * 1030 / 1000);
    }

private:
    emu::VirtualClock& clock_;
};

// A drive seen through a tap: before each command the hook may act (on the world around the drive) or
// answer in the drive's place; it returns true when it answered. After an answer of its own with CHECK
// CONDITION the tap also answers the REQUEST SENSE that follows, as the drive would.
class TapDevice : public emu::Device {
public:
    using Hook = std::function<bool(const emu::Packet&, emu::Completion*)>;
    TapDevice(emu::Device& inner, Hook hook) : inner_(inner), hook_(std::move(hook)) {}
    emu::Completion Execute(const emu::Packet& p) override {
        emu::Completion c;
        if (hook_ && hook_(p, &c)) {
            injected_ = true;
            sense_ = c.status == emu::Completion::kCheckCondition ? c.sense : emu::Sense{};
            return c;
        }
        if (injected_ && p.cdbLen >= 6 && p.cdb[0] == 0x03 && p.dir == kDirIn && p.data) {
            uint8_t d[18];
            emu::FixedSense(sense_, d);
            uint32_t n = std::min<uint32_t>({18u, p.len, p.cdb[4]});
            memcpy(p.data, d, n);
            injected_ = false;
            sense_ = {};
            c.transferred = n;
            return c;
        }
        injected_ = false;
        return inner_.Execute(p);
    }
    void SenseBytes(uint8_t out[18]) const override {
        if (injected_)
            emu::FixedSense(sense_, out);
        else
            inner_.SenseBytes(out);
    }

private:
    emu::Device& inner_;
    Hook hook_;
    bool injected_ = false;
    emu::Sense sense_{};
};

}  // namespace test
