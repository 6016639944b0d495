// SPDX-License-Identifier: MIT
// The ways the bench's program reaches its emulated drives, one maker a way: the device layer a run is
// given, the host it talks to, the rules it runs under, and what the way adds to the result.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "emu/clock.h"
#include "sim/bench.h"
#include "sim/direct_layer.h"
#include "sim/trace.h"

namespace sim {

class BenchTransport {
public:
    virtual ~BenchTransport() = default;
    virtual DeviceLayer& Layer() = 0;
    virtual Host& RunHost() = 0;
    virtual Variant RunVariant() const { return Variant::kWin32; }
    // Power has returned to drive i (its wire restored): the way may have to tell its machine.
    virtual void PowerReturned(size_t) {}
    // After the last run: the console text, the program's own pauses, the port accesses. The way may
    // let go of its machine here (the drives' states are read after).
    virtual void Report(BenchResult* r) = 0;
};

// The drives are attached[i], in the order of o.drives; the trace and the clock outlive the way.
// Null, with *error, when the way cannot be made (not in this build, or the drives do not fit it).
std::unique_ptr<BenchTransport> MakeTransport(const BenchOptions& o, emu::VirtualClock& clock,
                                              const std::vector<SimDrive>& attached, TraceLog& trace,
                                              std::string* error);

}  // namespace sim
