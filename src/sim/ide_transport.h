// SPDX-License-Identifier: MIT
// The register-level build on an emulated PC: what a bench run needs to run the program over the
// emulated IDE channels (the port binding, the device layer, a host for the real-mode rules whose
// time is ticks of the emulated timer on the virtual clock).
//
// Use (the drives are the caller's, on the same virtual clock):
//
//     emu::VirtualClock clock;
//     emu::RewritableDrive drive(clock, config);
//     emu::FaultyDevice wire(drive, clock, plan, &drive);        // optional fault injection
//     sim::TraceLog trace(traceFile);                            // optional command trace
//     auto bench = sim::MakeIdeBench(clock, {{2, &wire}}, &trace);  // secondary master
//     bench->host.console = stdout;                              // or nullptr: kept in bench->host.captured
//     sim::TracingLayer traced(bench->layer, trace);             // must pass TargetPosition on
//     ResetAllState();
//     gVariant = Variant::kRealMode;
//     SetDeviceLayer(&traced);                                   // or &bench->layer
//     SetHost(&bench->host);
//     int exitCode = FwMain(argc, argv);
//
// Positions are 0 primary master, 1 primary slave, 2 secondary master, 3 secondary slave; positions not
// given are empty. The bench is the active port binding from MakeIdeBench until it is destroyed; one
// bench at a time. A drive that lost its power floats the bus (reads FFh) until its power returns: with
// emu::FaultyDevice::Restore() call bench->pc.PowerOn(position) too. bench->pc's channel counters give the
// port accesses by register; bench->host.waitedTicks the program's own pauses.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/device.h"
#include "emu/pc.h"
#include "sim/trace.h"
#include "ide/cmdapi_ide.h"
#include "ide/ports.h"
#include "ide/timer.h"
#include "linux/regular_file.h"

namespace sim {

// Host of a bench run under the real-mode rules: console text to a stream (or kept), no boxes, pauses
// in ticks of the emulated timer, each recorded in the trace as the program asked for it.
class IdeBenchHost : public ide::RealModeHost {
public:
    explicit IdeBenchHost(TraceLog* trace) : trace_(trace) {}
    void Write(const char* text, size_t len) override;
    int MessageBox(const char* text, const char* caption, unsigned style) override;
    void WaitTime(int32_t ticks) override;
    bool RegularFile(const char* path) override;
#ifndef _WIN32
    FILE* OpenRegularFile(const char* path) override { return lnx::OpenRegularNoWait(path); }
#endif

    FILE* console = stdout;  // null: text is kept in captured
    std::string captured;
    uint64_t waitedTicks = 0;

private:
    TraceLog* trace_;
};

struct IdeBenchDrive {
    int position;
    emu::Device* drive;
    emu::AtapiQuirks quirks = {};
};

struct IdeBench {
    IdeBench(emu::VirtualClock& clock, TraceLog* trace) : pc(clock), layer(pc), host(trace) {}
    // Declared first, so gone last: the PC stops being the port binding once the layer is gone.
    struct Binding {
        const ide::Ports* ports = nullptr;
        ~Binding();
    } binding;
    emu::EmulatedPc pc;  // before the layer: the layer gives the timer back to it when it goes
    ide::IdeDeviceLayer layer;
    IdeBenchHost host;
};

// A fresh emulated PC with the drives at their positions, made the active port binding, with the
// register-level layer's state reset.
std::unique_ptr<IdeBench> MakeIdeBench(emu::VirtualClock& clock, const std::vector<IdeBenchDrive>& drives,
                                       TraceLog* trace = nullptr);

}  // namespace sim
