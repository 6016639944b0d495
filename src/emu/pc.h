// SPDX-License-Identifier: MIT
// The emulated PC's port side: the two IDE channels at their standard addresses, the interval timer and
// the interrupt controller, seen by the register-level layer through its port seam (ide/ports.h).
#pragma once
#include <cstdint>

#include "emu/clock.h"
#include "emu/device.h"
#include "emu/ide_channel.h"
#include "emu/pc_timer.h"
#include "ide/ports.h"

namespace emu {

// The port binding of the emulated PC: the two IDE channels, the interval timer and interrupt
// controller, the interrupt vectors. Every port cycle takes accessNs of processor time; timer
// interrupts are taken between cycles.
class EmulatedPc : public ide::Ports {
public:
    explicit EmulatedPc(VirtualClock& clock);
    ~EmulatedPc() override;

    // Puts a drive (or nothing, with null) at IDE position 0..3.
    void Attach(int position, Device* drive, AtapiQuirks quirks = {}, AtapiTiming timing = {});
    // The drive at position has its power back: after a power loss nothing drives the bus there until then.
    void PowerOn(int position) { Channel((position >> 1) & 1).PowerOn(position & 1); }
    IdeChannel& Channel(int index) { return index == 0 ? primary_ : secondary_; }  // 0 primary, 1 secondary
    PcTimer& Timer() { return timer_; }
    PcTime& Time() { return time_; }
    uint64_t StrayAccesses() const { return stray_; }  // cycles on ports nothing decodes

    uint32_t accessNs = 1000;  // one ISA-speed port cycle

    uint8_t In8(uint16_t port) override;
    void Out8(uint16_t port, uint8_t value) override;
    uint16_t In16(uint16_t port) override;
    void Out16(uint16_t port, uint16_t value) override;
    void InWords(uint16_t port, uint8_t* dst, size_t count) override;
    void OutWords(uint16_t port, const uint8_t* src, size_t count) override;
    ide::InterruptHandler GetVector(uint8_t number) override { return timer_.GetVector(number); }
    void SetVector(uint8_t number, ide::InterruptHandler handler) override {
        timer_.SetVector(number, handler);
    }
    void Halt() override { timer_.Halt(); }

private:
    void Cycles(uint64_t n);
    IdeChannel* ChannelOf(uint16_t port);

    PcTime time_;
    PcTimer timer_;
    IdeChannel primary_, secondary_;
    uint64_t stray_ = 0;
};

}  // namespace emu
