/*
 * Joins two IDE channels and a timer into one port space and sets it up for a run. An access first
 * spends its port time and lets the timer catch up, then goes to the channel that claims the port
 * or, for single bytes, to the timer; a port nobody claims is counted as stray and reads as all
 * ones. MakeIdeBench clears the layer's state, attaches the drives and only then makes the ports
 * active.
 */
#include "emu/ide_bench.h"

#include "ide/atapi.h"

namespace emu {

EmulatedPc::EmulatedPc(VirtualClock& clock)
    : time_(clock),
      timer_(time_),
      primary_(ide::kPrimaryBase, time_),
      secondary_(ide::kSecondaryBase, time_) {}

EmulatedPc::~EmulatedPc() {
    // Clears the binding only while it is still this object, so a binding made active since then
    // is kept.
    if (ide::ActivePorts() == this) ide::SetPorts(nullptr);
}

void EmulatedPc::Attach(int position, Device* drive, AtapiQuirks quirks, AtapiTiming timing) {
    // Bit 1 of the position picks the channel and bit 0 the unit: position 2 gives channel 1, unit
    // 0.
    Channel((position >> 1) & 1).Attach(position & 1, drive, quirks, timing);
}

void EmulatedPc::Cycles(uint64_t n) {
    time_.Spend(n * accessNs);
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
    // The time of the whole run is spent before the first word moves, so the channel sees one
    // moment for all of them.
    Cycles(count);
    if (IdeChannel* c = ChannelOf(port)) return c->InWords(port, dst, count);
    stray_ += count;
    for (size_t i = 0; i < 2 * count; ++i) dst[i] = 0xFF;
}

void EmulatedPc::OutWords(uint16_t port, const uint8_t* src, size_t count) {
    Cycles(count);
    if (IdeChannel* c = ChannelOf(port)) return c->OutWords(port, src, count);
    stray_ += count;
}

void IdeBenchHost::Write(const char* text, size_t len) {
    if (console) {
        fwrite(text, 1, len, console);
    } else {
        captured.append(text, len);
    }
}

int IdeBenchHost::MessageBox(const char* text, const char*, unsigned style) {
    // The real-mode program shows no boxes; one that did would get no answer, and the trace says so.
    if (trace_) trace_->Box(BoxFlags(style), 0, text);
    return 0;
}

void IdeBenchHost::WaitTime(int32_t ticks) {
    if (trace_) trace_->Wait(ticks);
    // A negative wait must not reach the cast, which would turn it into a huge count.
    if (ticks > 0) waitedTicks += static_cast<uint64_t>(ticks);
    RealModeHost::WaitTime(ticks);
}

std::unique_ptr<IdeBench> MakeIdeBench(VirtualClock& clock, const std::vector<IdeBenchDrive>& drives,
                                       TraceLog* trace) {
    ide::ResetTimerState();
    ide::ResetAtapiState();
    auto bench = std::make_unique<IdeBench>(clock, trace);
    for (const IdeBenchDrive& d : drives) bench->pc.Attach(d.position, d.drive, d.quirks);
    ide::SetPorts(&bench->pc);
    return bench;
}

}  // namespace emu
