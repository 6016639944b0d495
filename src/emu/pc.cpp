// SPDX-License-Identifier: MIT
#include "emu/pc.h"

namespace emu {

namespace {
// The channels' command-block addresses on every PC (the emulated machine's own, not the layer's).
constexpr uint16_t kPrimaryBase = 0x1F0, kSecondaryBase = 0x170;
}  // namespace

// The timer and both channels keep a reference to time_, and the timer reads it while being built,
// so time_ must stay declared before them.
EmulatedPc::EmulatedPc(VirtualClock& clock)
    : time_(clock),
      timer_(time_),
      primary_(kPrimaryBase, time_),
      secondary_(kSecondaryBase, time_) {}

EmulatedPc::~EmulatedPc() = default;

void EmulatedPc::Attach(int position, Device* drive, AtapiQuirks quirks, AtapiTiming timing) {
    // Bit 1 picks the channel and bit 0 the unit: position 2 is the secondary master. Higher bits
    // are dropped, so 5 lands on 1.
    Channel((position >> 1) & 1).Attach(position & 1, drive, quirks, timing);
}

void EmulatedPc::Cycles(uint64_t n) {
    time_.Spend(n * accessNs);
    // Runs timer handlers that are due before the caller touches its port.
    timer_.Sync();
}

IdeChannel* EmulatedPc::ChannelOf(uint16_t port) {
    if (primary_.Claims(port)) return &primary_;
    if (secondary_.Claims(port)) return &secondary_;
    return nullptr;
}

uint8_t EmulatedPc::In8(uint16_t port) {
    Cycles(1);
    if (IdeChannel* c = ChannelOf(port)) return c->In8(port);
    if (PcTimer::Claims(port)) return timer_.In8(port);
    ++stray_;
    return 0xFF;
}

void EmulatedPc::Out8(uint16_t port, uint8_t value) {
    Cycles(1);
    if (IdeChannel* c = ChannelOf(port)) return c->Out8(port, value);
    if (PcTimer::Claims(port)) return timer_.Out8(port, value);
    ++stray_;
}

uint16_t EmulatedPc::In16(uint16_t port) {
    Cycles(1);
    // The timer and controller ports are decoded for bytes only; a word access there counts as
    // stray.
    if (IdeChannel* c = ChannelOf(port)) return c->In16(port);
    ++stray_;
    return 0xFFFF;
}

void EmulatedPc::Out16(uint16_t port, uint16_t value) {
    Cycles(1);
    if (IdeChannel* c = ChannelOf(port)) return c->Out16(port, value);
    ++stray_;
}

void EmulatedPc::InWords(uint16_t port, uint8_t* dst, size_t count) {
    // The whole block's time passes first: 1024 words at 1000 ns spend 1.024 ms before the first
    // word moves.
    Cycles(count);
    if (IdeChannel* c = ChannelOf(port)) return c->InWords(port, dst, count);
    stray_ += count;
    // count is in words, so 3 stray words fill 6 bytes.
    for (size_t i = 0; i < 2 * count; ++i) dst[i] = 0xFF;
}

void EmulatedPc::OutWords(uint16_t port, const uint8_t* src, size_t count) {
    Cycles(count);
    if (IdeChannel* c = ChannelOf(port)) return c->OutWords(port, src, count);
    stray_ += count;
}

}  // namespace emu
