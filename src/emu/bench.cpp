#include "emu/bench.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "command/cmdapi.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/host.h"
#include "driver/variant.h"
#include "emu/sim_host.h"
#include "emu/sim_layer.h"
#include "emu/trace.h"

namespace emu {

namespace {

const BenchEntry* gBenchEntry = nullptr;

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

bool WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& data, std::string* error) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) *error = "cannot write " + p.string();
    return static_cast<bool>(f);
}

}  // namespace

RwImageFields BenchOptions::KernelImageDefaults() {
    RwImageFields k;
    k.kind = 'K';
    k.ver = "0001 ";
    k.krnlRev = "0001";
    k.date = "08/07/20";
    k.size = 0x20000;
    return k;
}

bool RunBench(const BenchOptions& o, BenchResult* r) {
    namespace fs = std::filesystem;
    *r = BenchResult{};
    fs::path dir = o.imagesDir;
    bool tempDir = dir.empty();
    if (tempDir) {
        std::string tmpl = (fs::temp_directory_path() / "fwtool-sim-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            r->error = "cannot create a folder for the images";
            return false;
        }
        dir = tmpl;
    }
    std::string file = o.customEntry ? o.entry.file : "A0814001.122";
    int upgType = o.customEntry ? o.entry.upgType : 1;
    if (o.makeImages) {
        fs::create_directories(dir);
        if (!WriteFile(dir / file, MakeRwImage(o.image), &r->error)) return false;
        if (upgType == 0 && file.size() > 7) {
            std::string kname = file;
            kname[7] = '0';
            if (!WriteFile(dir / kname, MakeRwImage(o.kernelImage), &r->error)) return false;
        }
    }

    VirtualClock clock;
    clock.realTime = o.realTime;
    std::vector<std::unique_ptr<RewritableDrive>> drives;
    std::vector<std::unique_ptr<FaultyDevice>> wires;
    std::vector<SimDrive> attached;
    for (const BenchDrive& d : o.drives) {
        drives.push_back(std::make_unique<RewritableDrive>(clock, d.config));
        wires.push_back(std::make_unique<FaultyDevice>(*drives.back(), clock, d.faults, drives.back().get()));
        attached.push_back({drives.back().get(), wires.back().get()});
    }

    FILE* traceSink = nullptr;
    if (!o.traceFile.empty() && !(traceSink = fopen(o.traceFile.c_str(), "w"))) {
        r->error = "cannot write the trace " + o.traceFile;
        return false;
    }
    TraceLog trace(traceSink);
    trace.keepLines = true;
    SimDeviceLayer layer(attached);
    TracingLayer traced(layer, trace);
    SimHost host(clock, trace);
    host.defaultAnswer = o.defaultAnswer;
    host.answerById = o.answers;
    host.codePage = o.codePage;
    host.console = o.console;
    host.boxes = o.boxes;

    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    gBenchEntry = &o.entry;
    for (int run = 0; run < o.runs; ++run) {
        ResetAllState();
        gVariant = Variant::kWin32;
        SetDefinitionHook(o.customEntry ? InstallBenchEntry : nullptr);
        SetDeviceLayer(&traced);
        SetHost(&host);
        char arg0[] = "fwtool";
        char* argv[] = {arg0, nullptr};
        r->exitCodes.push_back(FwMain(1, argv));
        if (o.console) fflush(o.console);
        for (auto& w : wires)
            if (w->PowerLost()) w->Restore();
    }
    SetDefinitionHook(nullptr);
    gBenchEntry = nullptr;
    fs::current_path(cwd);
    if (tempDir) fs::remove_all(dir);
    if (traceSink) fclose(traceSink);

    r->console = host.captured;
    r->trace = trace.lines;
    r->virtualMs = clock.NowMs();
    r->waitedMs = host.waitedMs;
    r->commands = trace.Commands();
    for (auto& d : drives) {
        BenchDriveState s;
        s.powered = d->PoweredOn();
        s.kernel = d->InKernelMode();
        s.revision = d->Revision();
        s.normalValid = d->NormalValid();
        s.bytesWritten = d->BytesWritten();
        s.commands = d->CommandCount();
        r->drives.push_back(s);
    }
    return true;
}

void PrintSummary(const BenchResult& r, FILE* out) {
    fprintf(out, "\n--- fwtool-sim summary ---\n");
    for (size_t i = 0; i < r.exitCodes.size(); ++i) fprintf(out, "run %zu: exit code %d\n", i + 1, r.exitCodes[i]);
    fprintf(out, "virtual time: %.3f s (program pauses %.3f s)\n", static_cast<double>(r.virtualMs) / 1000.0,
            static_cast<double>(r.waitedMs) / 1000.0);
    fprintf(out, "commands: %u\n", r.commands);
    for (size_t i = 0; i < r.drives.size(); ++i) {
        const BenchDriveState& d = r.drives[i];
        fprintf(out, "drive %zu: %s, normal firmware %s%s, %llu bytes written\n", i + 1,
                d.kernel ? "kernel mode" : "normal mode", d.revision.c_str(), d.normalValid ? "" : " (not bootable)",
                static_cast<unsigned long long>(d.bytesWritten));
    }
}

}  // namespace emu
