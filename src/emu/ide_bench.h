// The register-level build on an emulated PC: what a bench run needs to run the program over the
// emulated IDE channels (the port binding, the device layer, a host for the real-mode rules whose
// time is ticks of the emulated timer on the virtual clock).
//
// Use (the drives are the caller's, on the same virtual clock):
//
//     emu::VirtualClock clock;
//     emu::RewritableDrive drive(clock, config);
//     emu::FaultyDevice wire(drive, clock, plan, &drive);        // optional fault injection
//     emu::TraceLog trace(traceFile);                            // optional command trace
//     auto bench = emu::MakeIdeBench(clock, {{2, &wire}}, &trace);  // secondary master
//     bench->host.console = stdout;                              // or nullptr: kept in bench->host.captured
//     emu::TracingLayer traced(bench->layer, trace);             // must pass TargetPosition on
//     ResetAllState();
//     gVariant = Variant::kRealMode;
//     SetDeviceLayer(&traced);                                   // or &bench->layer
//     SetHost(&bench->host);
//     int exitCode = FwMain(argc, argv);
//
// Positions are 0 primary master, 1 primary slave, 2 secondary master, 3 secondary slave; positions not
// given are empty. The bench is the active port binding from MakeIdeBench until it is destroyed; one
// bench at a time. A drive that lost its power floats the bus (reads FFh) until its power returns: with
// FaultyDevice::Restore() call bench->pc.PowerOn(position) too. bench->pc's channel counters give the
// port accesses by register; bench->host.waitedTicks the program's own pauses.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/device.h"
#include "emu/ide_channel.h"
#include "emu/pc_timer.h"
#include "emu/trace.h"
#include "ide/cmdapi_ide.h"
#include "ide/ports.h"
#include "ide/timer.h"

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

// Host of a bench run under the real-mode rules: console text to a stream (or kept), no boxes, pauses
// in ticks of the emulated timer, each recorded in the trace as the program asked for it.
class IdeBenchHost : public ide::RealModeHost {
public:
    explicit IdeBenchHost(TraceLog* trace) : trace_(trace) {}
    void Write(const char* text, size_t len) override;
    int MessageBox(const char* text, const char* caption, unsigned style) override;
    void WaitTime(int32_t ticks) override;

    FILE* console = stdout;  // null: text is kept in captured
    std::string captured;
    uint64_t waitedTicks = 0;

private:
    TraceLog* trace_;
};

struct IdeBenchDrive {
    int position;
    Device* drive;
    AtapiQuirks quirks = {};
};

struct IdeBench {
    IdeBench(VirtualClock& clock, TraceLog* trace) : pc(clock), layer(pc), host(trace) {}
    EmulatedPc pc;  // declared first: the layer gives the timer back to it when it goes
    IdeDeviceLayer layer;
    IdeBenchHost host;
};

// A fresh emulated PC with the drives at their positions, made the active port binding, with the
// register-level layer's state reset.
std::unique_ptr<IdeBench> MakeIdeBench(VirtualClock& clock, const std::vector<IdeBenchDrive>& drives,
                                       TraceLog* trace = nullptr);

}  // namespace emu
