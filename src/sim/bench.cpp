#include "sim/bench.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "base/definition.h"
#include "base/host.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "run/fwtool.h"
#include "sim/bench_host.h"
#include "sim/direct_layer.h"
#include "sim/ide_transport.h"
#include "sim/sg_transport.h"
#include "sim/trace.h"
#ifdef FWTOOL_WIN_TRANSPORTS
#include "sim/win_api.h"
#include "sim/win_transport.h"
#include "win/layer.h"
#endif

namespace sim {

namespace {

// Tells the bench's watcher of each command on its way to the drive.
class Watched : public emu::Device {
public:
    Watched(emu::Device& inner, const std::function<void(const emu::Packet&)>& watch) : inner_(inner), watch_(watch) {}
    emu::Completion Execute(const emu::Packet& p) override {
        watch_(p);
        return inner_.Execute(p);
    }
    void SenseBytes(uint8_t out[18]) const override { inner_.SenseBytes(out); }
    bool LateCompletion(emu::Completion* out) override { return inner_.LateCompletion(out); }

private:
    emu::Device& inner_;
    const std::function<void(const emu::Packet&)>& watch_;
};

const BenchEntry* gBenchEntry = nullptr;
const BenchRomEntry* gBenchRomEntry = nullptr;

void CopyField(char* dst, const std::string& src, size_t width) {
    memset(dst, 0, width);
    memcpy(dst, src.data(), std::min(width, src.size()));
}

// Replaces the built-in entry with the bench's own.
void InstallBenchEntry() {
    const BenchEntry& e = *gBenchEntry;
    CopyField(gFwFileA[0], e.file, sizeof gFwFileA[0] - 1);
    CopyField(gVenderA[0], e.vendor, 8);
    CopyField(gProductIdA[0], e.product, 16);
    memset(gOemStr[0], 0, sizeof gOemStr[0]);
    memcpy(gOemStr[0], e.oem.data(), std::min<size_t>(8, e.oem.size()));
    gUpgTypeA[0] = e.upgType;
    gFwSizeA[0] = static_cast<int>(e.size);
    gModelA[0] = e.model;
    gCautionA[0] = e.caution;
    gRelDateA[0] = e.relDate;
    gRwKeyA[0] = e.key;
}

void InstallRomEntry() { WriteRomEntry(*gBenchRomEntry); }

// A new, empty folder under the temporary directory (create_directory fails on one that exists).
bool FreshFolder(std::filesystem::path* out) {
    std::random_device rd;
    for (int tries = 0; tries < 100; ++tries) {
        char name[32];
        snprintf(name, sizeof name, "fwtool-sim-%08x", static_cast<unsigned>(rd()));
        std::filesystem::path p = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            *out = p;
            return true;
        }
    }
    return false;
}

bool WriteText(const std::filesystem::path& p, const std::string& text, std::string* error) {
    std::ofstream f(p, std::ios::binary);
    f << text;
    if (!f) *error = "cannot write " + p.string();
    return static_cast<bool>(f);
}

bool WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& data, std::string* error) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) *error = "cannot write " + p.string();
    return static_cast<bool>(f);
}

}  // namespace

void WriteRomEntry(const BenchRomEntry& e) {
    CopyField(gFwFileA[0], e.file, sizeof gFwFileA[0] - 1);
    CopyField(gVenderA[0], e.vendor, 8);
    CopyField(gProductIdA[0], e.product, 16);
    CopyField(gRevisionA[0], e.revision, 4);
    CopyField(gEnterKeyA[0], e.enterKey, sizeof gEnterKeyA[0]);
    CopyField(gRefCpuA[0], e.refCpu, 8);
    memset(gOemStr[0], 0, sizeof gOemStr[0]);
    gUpgTypeA[0] = 1;
    gFwSizeA[0] = static_cast<int>(e.size);
    gModelA[0] = e.model;
    gCautionA[0] = 0;
    gRelDateA[0] = 0;
    gRwKeyA[0] = 0;
}

std::string BenchRomCpu() { return std::string("KLM-CPU2", 8) + std::string(8, '\0'); }

emu::RomDriveConfig BenchDrive::DefaultRom() {
    emu::RomDriveConfig c;
    c.romCpu = BenchRomCpu();
    return c;
}

BenchDrive BenchDrive::ReadOnly() {
    BenchDrive d;
    d.readOnly = true;
    return d;
}

emu::RomImageFields BenchOptions::RomImageDefaults() {
    emu::RomImageFields f;
    f.cpu = BenchRomCpu();
    return f;
}

bool BenchOptions::ReadOnlyRun() const {
    for (const BenchDrive& d : drives)
        if (d.readOnly) return true;
    return false;
}

emu::RwImageFields BenchOptions::KernelImageDefaults() {
    emu::RwImageFields k;
    k.kind = 'K';
    k.ver = "0001 ";
    k.krnlRev = "0001";
    k.date = "08/07/25";
    k.size = 0x20000;
    return k;
}

bool RunBench(const BenchOptions& o, BenchResult* r) {
    namespace fs = std::filesystem;
    *r = BenchResult{};
#ifndef FWTOOL_SG_TRANSPORT
    if (o.via == Via::kSg) {
        r->error = "the SG_IO transport is in the Linux build";
        return false;
    }
#endif
    fs::path dir = o.imagesDir;
    bool tempDir = dir.empty();
    if (tempDir && !FreshFolder(&dir)) {
        r->error = "cannot create a folder for the images";
        return false;
    }
    bool romRun = o.ReadOnlyRun() && !o.customEntry;
    std::string file = o.customEntry ? o.entry.file : "A0814001.122";
    int upgType = o.customEntry ? o.entry.upgType : 1;
    if (o.makeImages && romRun) {
        fs::create_directories(dir);
        if (!WriteText(dir / o.romEntry.file, emu::WriteHex(emu::MakeRomImage(o.romImage), o.hex), &r->error)) return false;
        if (o.makePatch && !WriteText(dir / emu::kPatchFileName, emu::MakePatchHex(o.hex), &r->error)) return false;
    } else if (o.makeImages) {
        fs::create_directories(dir);
        if (!WriteFile(dir / file, emu::MakeRwImage(o.image), &r->error)) return false;
        if (upgType == 0 && file.size() > 7) {
            std::string kname = file;
            kname[7] = '0';
            if (!WriteFile(dir / kname, emu::MakeRwImage(o.kernelImage), &r->error)) return false;
        }
    }

    emu::VirtualClock clock;
    clock.realTime = o.realTime;
    std::vector<std::unique_ptr<emu::RewritableDrive>> drives;
    std::vector<std::unique_ptr<emu::ReadOnlyDrive>> romDrives;
    std::vector<std::unique_ptr<Watched>> watched;
    std::vector<std::unique_ptr<emu::FaultyDevice>> wires;
    std::vector<SimDrive> attached;
    for (const BenchDrive& d : o.drives) {
        emu::Device* dev;
        emu::PowerControl* power;
        if (d.readOnly) {
            emu::RomDriveConfig rom = d.rom;
            rom.blocksNotTaken = d.faults.blocksNotTaken;
            rom.updateFails = d.faults.updateFails;
            rom.staleIdentityMs = d.faults.staleIdentityMs;
            romDrives.push_back(std::make_unique<emu::ReadOnlyDrive>(clock, rom));
            dev = romDrives.back().get();
            power = romDrives.back().get();
        } else {
            emu::RwDriveConfig rw = d.config;
            rw.blocksNotTaken = d.faults.blocksNotTaken;
            rw.keepsOldDate = d.faults.keepsOldDate;
            rw.staleIdentityMs = d.faults.staleIdentityMs;
            drives.push_back(std::make_unique<emu::RewritableDrive>(clock, rw));
            dev = drives.back().get();
            power = drives.back().get();
        }
        emu::Device* inner = dev;
        if (o.onCommand) {
            watched.push_back(std::make_unique<Watched>(*dev, o.onCommand));
            inner = watched.back().get();
        }
        wires.push_back(std::make_unique<emu::FaultyDevice>(*inner, clock, d.faults, power));
        attached.push_back({dev, wires.back().get()});
    }

    FILE* traceSink = nullptr;
    if (!o.traceFile.empty() && !(traceSink = fopen(o.traceFile.c_str(), "w"))) {
        r->error = "cannot write the trace " + o.traceFile;
        return false;
    }
    TraceLog trace(traceSink);
    trace.keepLines = true;
    SimDeviceLayer layer(attached, o.via == Via::kAspi ? SimFlavour::kAspi : SimFlavour::kPassThrough);
    // The Windows build: the real Windows layer on an emulated Windows machine, whose clock the host reads.
    bool windows = o.via == Via::kSpti || o.via == Via::kWinAspi;
#ifdef FWTOOL_WIN_TRANSPORTS
    std::unique_ptr<WinBench> winBench;
    win::WinDeviceLayer winLayer;
    if (windows) {
        std::vector<emu::Device*> wired;
        for (const SimDrive& a : attached) wired.push_back(a.wired);
        winBench = std::make_unique<WinBench>(
            clock, o.via == Via::kSpti ? WinTransport::kPassThrough : WinTransport::kAspi, wired);
        winBench->Machine().Install();
        win::SetWin32(&EmulatedWin32());
        winBench->Machine().SystemClock().realTime = o.realTime;
        clock.realTime = false;
    }
    emu::VirtualClock& hostClock = winBench ? winBench->Machine().SystemClock() : clock;
#else
    if (windows) {
        r->error = "the Windows transports are in the Windows build (fwtool-sim.exe)";
        return false;
    }
    emu::VirtualClock& hostClock = clock;
#endif
    SimHost host(hostClock, trace);
    host.defaultAnswer = o.defaultAnswer;
    host.answerById = o.answers;
    host.onQuestion = o.onQuestion;
    host.codePage = o.codePage;
    host.console = o.console;
    host.boxes = o.boxes;
    // The register-level build: the drives sit at IDE positions of an emulated PC.
    std::unique_ptr<IdeBench> ide;
    std::vector<int> positions;
    if (o.via == Via::kIde) {
        std::vector<IdeBenchDrive> placed;
        for (size_t i = 0; i < o.drives.size(); ++i) {
            int pos = o.drives[i].position >= 0 ? o.drives[i].position : static_cast<int>(i);
            if (pos > 3) {
                r->error = "an IDE channel pair has four positions";
                return false;
            }
            positions.push_back(pos);
            placed.push_back({pos, attached[i].wired});
        }
        ide = MakeIdeBench(clock, placed, &trace);
        ide->host.console = o.console;
    }
    DeviceLayer* chosen = ide ? static_cast<DeviceLayer*>(&ide->layer) : &layer;
#ifdef FWTOOL_WIN_TRANSPORTS
    if (winBench) chosen = &winLayer;
#endif
#ifdef FWTOOL_SG_TRANSPORT
    // The Linux build's layer: each SG_IO request goes to a drive through its wire.
    std::unique_ptr<BenchSgOs> sgOs;
    std::unique_ptr<lnx::SgDeviceLayer> sgLayer;
    if (o.via == Via::kSg) {
        std::vector<emu::Device*> wired;
        for (const SimDrive& a : attached) wired.push_back(a.wired);
        sgOs = std::make_unique<BenchSgOs>(wired);
        sgLayer = std::make_unique<lnx::SgDeviceLayer>(*sgOs);
        chosen = sgLayer.get();
    }
#endif
    DeviceLayer& active = *chosen;
    Host& activeHost = ide ? static_cast<Host&>(ide->host) : host;
    TracingLayer traced(active, trace);

    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    gBenchEntry = &o.entry;
    gBenchRomEntry = &o.romEntry;
    for (int run = 0; run < o.runs; ++run) {
#ifdef FWTOOL_WIN_TRANSPORTS
        void (*resetLayer)() = win::ResetWinState;
#else
        void (*resetLayer)() = nullptr;
#endif
        BeginRun({ide ? Variant::kRealMode : Variant::kWin32, &traced, &activeHost, resetLayer});
        SetDefinitionHook(o.customEntry ? InstallBenchEntry : romRun ? InstallRomEntry : nullptr);
        char arg0[] = "fwtool";
        char* argv[] = {arg0, nullptr};
        r->exitCodes.push_back(FwMain(1, argv));
        if (o.console) fflush(o.console);
        for (size_t i = 0; i < wires.size(); ++i) {
            if (!wires[i]->PowerLost()) continue;
            wires[i]->Restore();
            if (ide) ide->pc.PowerOn(positions[i]);
        }
    }
    SetDefinitionHook(nullptr);
    gBenchEntry = nullptr;
    gBenchRomEntry = nullptr;
    fs::current_path(cwd);
    if (tempDir) fs::remove_all(dir);
    if (traceSink) fclose(traceSink);

    r->console = ide ? ide->host.captured : host.captured;
    r->trace = trace.lines;
    r->virtualMs = clock.NowMs();
    // Real-mode pauses are timer ticks of 1.030 ms.
    r->waitedMs = ide ? ide->host.waitedTicks * 1030 / 1000 : host.waitedMs;
    if (ide)
        for (int c = 0; c < 2; ++c) {
            const emu::IdeCounters& k = ide->pc.Channel(c).Counters();
            r->portAccesses += k.DataAccesses() + k.OtherAccesses();
        }
    ide.reset();
    r->commands = trace.Commands();
    size_t rw = 0, ro = 0;
    for (const BenchDrive& bd : o.drives) {
        BenchDriveState s;
        s.readOnly = bd.readOnly;
        s.wireCommands = static_cast<uint32_t>(wires[r->drives.size()]->Count());
        if (bd.readOnly) {
            emu::ReadOnlyDrive* d = romDrives[ro++].get();
            s.powered = d->PoweredOn();
            s.kernel = d->InUpdateMode();
            s.revision = d->Revision();
            s.normalValid = d->RomValid();
            s.bytesWritten = d->BytesWritten();
            s.commands = d->CommandCount();
            s.rom = d->RomBytes();
            r->drives.push_back(s);
            continue;
        }
        emu::RewritableDrive* d = drives[rw++].get();
        s.powered = d->PoweredOn();
        s.kernel = d->InKernelMode();
        s.revision = d->Revision();
        s.date = d->Config().dateText;
        s.normalValid = d->NormalValid();
        s.bytesWritten = d->BytesWritten();
        s.commands = d->CommandCount();
        r->drives.push_back(s);
    }
    return true;
}

}  // namespace sim
