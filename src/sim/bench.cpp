// SPDX-License-Identifier: MIT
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
#include "sim/bench_transport.h"
#include "sim/direct_layer.h"
#include "sim/trace.h"
#ifdef FWTOOL_WIN_TRANSPORTS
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

// The definition hook is a plain function without arguments, so the entries reach it through these
// pointers. They point into the caller's BenchOptions and are set only around the runs.
const BenchEntry* gBenchEntry = nullptr;
const BenchRomEntry* gBenchRomEntry = nullptr;

// Pads with zeros and cuts at width: "ABC" in a field of 8 leaves five zero bytes, while a source
// of 8 or more fills it with no terminator.
void CopyField(char* dst, const std::string& src, size_t width) {
    memset(dst, 0, width);
    memcpy(dst, src.data(), std::min(width, src.size()));
}

// Replaces the built-in entry with the bench's own.
void InstallBenchEntry() {
    // Only slot 0 of the tables is rewritten. gRevisionA, gEnterKeyA and gRefCpuA keep their
    // contents here; WriteRomEntry is the one that fills them.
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
        // Creating the folder is also the test that the name is free, so two processes can't both
        // get the same one. Any error counts as a taken name, and after 100 tries the caller is
        // told it failed.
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

// Sixteen bytes: eight characters, then eight zeros. The zeros are appended as a counted string
// because a plain literal would end at the first one. The default drive and the default image both
// take this value, so they agree unless a test changes one.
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

// One read-only drive is enough to make the whole run count as read-only, even beside rewritable
// ones; no drives gives false.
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
    std::unique_ptr<BenchTransport> transport = MakeTransport(o, clock, attached, trace, &r->error);
    if (!transport) return false;
    TracingLayer traced(transport->Layer(), trace);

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
        BeginRun({transport->RunVariant(), &traced, &transport->RunHost(), resetLayer});
        SetDefinitionHook(o.customEntry ? InstallBenchEntry : romRun ? InstallRomEntry : nullptr);
        char arg0[] = "fwtool";
        char* argv[] = {arg0, nullptr};
        r->exitCodes.push_back(FwMain(1, argv));
        if (o.console) fflush(o.console);
        for (size_t i = 0; i < wires.size(); ++i) {
            if (!wires[i]->PowerLost()) continue;
            wires[i]->Restore();
            transport->PowerReturned(i);
        }
    }
    SetDefinitionHook(nullptr);
    gBenchEntry = nullptr;
    gBenchRomEntry = nullptr;
    fs::current_path(cwd);
    if (tempDir) fs::remove_all(dir);
    if (traceSink) fclose(traceSink);

    r->trace = trace.lines;
    r->virtualMs = clock.NowMs();
    transport->Report(r);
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
