// SPDX-License-Identifier: MIT
#include "sim/bench_transport.h"

#include "sim/bench_host.h"
#include "sim/ide_transport.h"
#include "sim/sg_transport.h"
#ifdef FWTOOL_WIN_TRANSPORTS
#include "sim/win_api.h"
#include "sim/win_transport.h"
#include "win/layer.h"
#endif

namespace sim {

namespace {

// The ways whose program talks to the bench's own host on the given clock.
class SimHostTransport : public BenchTransport {
public:
    // The host keeps a reference to hostClock, which need not be the drives' clock: a derived way
    // may pass the clock of its own machine. The options are copied into the host here, so later
    // changes to them do not reach it.
    SimHostTransport(const BenchOptions& o, emu::VirtualClock& hostClock, TraceLog& trace) : host_(hostClock, trace) {
        host_.defaultAnswer = o.defaultAnswer;
        host_.answerById = o.answers;
        host_.onQuestion = o.onQuestion;
        host_.codePage = o.codePage;
        host_.console = o.console;
        host_.boxes = o.boxes;
    }
    Host& RunHost() override { return host_; }
    // The captured text stays empty when the options gave a console stream, since the host then
    // writes straight to it.
    void Report(BenchResult* r) override {
        r->console = host_.captured;
        r->waitedMs = host_.waitedMs;
    }

private:
    SimHost host_;
};

// Straight in, with the pass-through's or ASPI's rules.
class DirectTransport : public SimHostTransport {
public:
    DirectTransport(const BenchOptions& o, emu::VirtualClock& clock, const std::vector<SimDrive>& attached,
                    TraceLog& trace)
        : SimHostTransport(o, clock, trace),
          layer_(attached, o.via == Via::kAspi ? SimFlavour::kAspi : SimFlavour::kPassThrough) {}
    DeviceLayer& Layer() override { return layer_; }

private:
    SimDeviceLayer layer_;
};

std::unique_ptr<BenchTransport> MakeDirect(const BenchOptions& o, emu::VirtualClock& clock,
                                           const std::vector<SimDrive>& attached, TraceLog& trace) {
    return std::make_unique<DirectTransport>(o, clock, attached, trace);
}

// The drives as their wires reach them, in order.
[[maybe_unused]] std::vector<emu::Device*> Wired(const std::vector<SimDrive>& attached) {
    // Keeps the order of the list, so index i here is still drive i of the options.
    std::vector<emu::Device*> wired;
    for (const SimDrive& a : attached) wired.push_back(a.wired);
    return wired;
}

// The register-level build: the drives sit at IDE positions of an emulated PC, under the real-mode rules.
class IdeTransport : public BenchTransport {
public:
    // positions[i] is the IDE position of drive i in the options' order; PowerReturned relies on
    // that.
    IdeTransport(std::unique_ptr<IdeBench> ide, std::vector<int> positions)
        : ide_(std::move(ide)), positions_(std::move(positions)) {}
    DeviceLayer& Layer() override { return ide_->layer; }
    Host& RunHost() override { return ide_->host; }
    Variant RunVariant() const override { return Variant::kRealMode; }
    // The caller counts drives by their place in the list, while the emulated PC knows them by
    // position: a single drive placed at 2 is i = 0 here but powers on as 2.
    void PowerReturned(size_t i) override { ide_->pc.PowerOn(positions_[i]); }
    // Has to be the last call on this object. It ends by destroying the emulated PC, after which
    // Layer, RunHost and PowerReturned would go through a null pointer, so everything the result
    // needs is read first.
    void Report(BenchResult* r) override {
        r->console = ide_->host.captured;
        // Real-mode pauses are timer ticks of 1.030 ms.
        r->waitedMs = ide_->host.waitedTicks * 1030 / 1000;
        // Adds up both channels, two positions each. The sum goes on top of what portAccesses
        // already holds, so the result should come in with it at zero.
        for (int c = 0; c < 2; ++c) {
            const emu::IdeCounters& k = ide_->pc.Channel(c).Counters();
            r->portAccesses += k.DataAccesses() + k.OtherAccesses();
        }
        ide_.reset();
    }

private:
    std::unique_ptr<IdeBench> ide_;
    std::vector<int> positions_;
};

// Works out where each drive sits before any machine is built, so a bad position returns null with
// nothing to undo. o.drives and attached run in parallel: entry i of both is the same drive.
std::unique_ptr<BenchTransport> MakeIde(const BenchOptions& o, emu::VirtualClock& clock,
                                        const std::vector<SimDrive>& attached, TraceLog& trace, std::string* error) {
    std::vector<IdeBenchDrive> placed;
    std::vector<int> positions;
    for (size_t i = 0; i < o.drives.size(); ++i) {
        // Any negative position means the place in the list. Two drives with positions -1 and 3
        // land at 0 and 3; a fifth drive without a position would get 4 and is refused below.
        int pos = o.drives[i].position >= 0 ? o.drives[i].position : static_cast<int>(i);
        if (pos > 3) {
            *error = "an IDE channel pair has four positions";
            return nullptr;
        }
        positions.push_back(pos);
        placed.push_back({pos, attached[i].wired});
    }
    std::unique_ptr<IdeBench> ide = MakeIdeBench(clock, placed, &trace);
    // Set before the host moves into the transport with its bench, so it is in place before the
    // program can write anything.
    ide->host.console = o.console;
    return std::make_unique<IdeTransport>(std::move(ide), std::move(positions));
}

#ifdef FWTOOL_SG_TRANSPORT
// The Linux build's layer: each SG_IO request goes to a drive through its wire.
class SgTransport : public SimHostTransport {
public:
    SgTransport(const BenchOptions& o, emu::VirtualClock& clock, const std::vector<SimDrive>& attached,
                TraceLog& trace)
        : SimHostTransport(o, clock, trace), os_(Wired(attached)), layer_(os_) {}
    DeviceLayer& Layer() override { return layer_; }

private:
    // Declared before layer_ because members are built in this order and layer_ is constructed
    // from os_. Destruction runs the other way, so the layer goes first.
    BenchSgOs os_;
    lnx::SgDeviceLayer layer_;
};
#endif

std::unique_ptr<BenchTransport> MakeSg(const BenchOptions& o, emu::VirtualClock& clock,
                                       const std::vector<SimDrive>& attached, TraceLog& trace, std::string* error) {
#ifdef FWTOOL_SG_TRANSPORT
    (void)error;
    return std::make_unique<SgTransport>(o, clock, attached, trace);
#else
    (void)o, (void)clock, (void)attached, (void)trace;
    *error = "the SG_IO transport is in the Linux build";
    return nullptr;
#endif
}

#ifdef FWTOOL_WIN_TRANSPORTS
// The Windows build: the real Windows layer on an emulated Windows machine, whose clock the host reads.
class WindowsTransport : public SimHostTransport {
public:
    // The base is built first and takes its clock from bench while that pointer is still owned
    // here; only then does bench_ take it over. Moving the unique_ptr leaves the WinBench object
    // where it is, so the host's clock reference stays good.
    WindowsTransport(const BenchOptions& o, emu::VirtualClock& clock, std::unique_ptr<WinBench> bench,
                     TraceLog& trace)
        : SimHostTransport(o, bench->Machine().SystemClock(), trace), bench_(std::move(bench)) {
        bench_->Machine().Install();
        win::SetWin32(&EmulatedWin32());
        // The program's pauses advance the machine's clock, so the real-time setting belongs
        // there. It is switched off on the bench's clock, leaving it on at most one of the two.
        bench_->Machine().SystemClock().realTime = o.realTime;
        clock.realTime = false;
    }
    DeviceLayer& Layer() override { return layer_; }

private:
    std::unique_ptr<WinBench> bench_;
    win::WinDeviceLayer layer_;
};
#endif

std::unique_ptr<BenchTransport> MakeWindows(const BenchOptions& o, emu::VirtualClock& clock,
                                            const std::vector<SimDrive>& attached, TraceLog& trace,
                                            std::string* error) {
#ifdef FWTOOL_WIN_TRANSPORTS
    (void)error;
    // Only kSpti and kWinAspi are sent here by MakeTransport, so anything other than kSpti means
    // ASPI. The bench gets the drives' wires, not the drives themselves.
    auto bench = std::make_unique<WinBench>(clock, o.via == Via::kSpti ? WinTransport::kPassThrough : WinTransport::kAspi,
                                            Wired(attached));
    return std::make_unique<WindowsTransport>(o, clock, std::move(bench), trace);
#else
    (void)o, (void)clock, (void)attached, (void)trace;
    *error = "the Windows transports are in the Windows build (fwtool-sim.exe)";
    return nullptr;
#endif
}

}  // namespace

// Picks the maker for the chosen way. MakeDirect takes no error because it has no failing path;
// the other makers set *error whenever they return null. The switch has no default, so a compiler
// can warn when a new Via value lacks a case, and the lines after it catch a value outside the
// enum.
std::unique_ptr<BenchTransport> MakeTransport(const BenchOptions& o, emu::VirtualClock& clock,
                                              const std::vector<SimDrive>& attached, TraceLog& trace,
                                              std::string* error) {
    switch (o.via) {
        case Via::kDirect:
        case Via::kAspi: return MakeDirect(o, clock, attached, trace);
        case Via::kIde: return MakeIde(o, clock, attached, trace, error);
        case Via::kSg: return MakeSg(o, clock, attached, trace, error);
        case Via::kSpti:
        case Via::kWinAspi: return MakeWindows(o, clock, attached, trace, error);
    }
    *error = "no such transport";
    return nullptr;
}

}  // namespace sim
