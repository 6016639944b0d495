// SPDX-License-Identifier: MIT
// ide-port-server: the project's emulated IDE channels and drives behind a small port protocol, so that
// an x86 emulator running FWTOOL.EXE (v86 in Node) can have its IDE port cycles answered by them.
//
// usage: ide-port-server REQUEST_FIFO REPLY_FIFO [fwtool-sim drive options ...]
// The drives are those fwtool-sim builds from the same options (--drive, --rom-drive, pos=N ...), at the
// IDE positions of --via ide. Requests, little endian, 13 bytes each:
//   op (1): 'r' 8-bit read, 'R' 16-bit read, 'w' 8-bit write, 'W' 16-bit write, 'q' end
//   port (2), value (2, writes), machine time in nanoseconds (8)
// Each read is answered with 2 bytes; writes are not answered (the emulator sends them in batches).
// At 'q' the drives' states are printed on standard output, one line each, as fwtool-sim's summary has them,
// with the channels' access counts; a bad request ends the server with exit code 2.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/faults.h"
#include "emu/ide_channel.h"
#include "emu/pc_timer.h"
#include "emu/rom_drive.h"
#include "emu/rw_drive.h"
#include "sim/bench.h"

namespace {

bool ReadAll(FILE* f, uint8_t* p, size_t n) { return fread(p, 1, n, f) == n; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: ide-port-server REQUEST_FIFO REPLY_FIFO [drive options]\n");
        return 2;
    }
    std::vector<std::string> args(argv + 3, argv + argc);
    sim::BenchOptions o;
    std::string error;
    if (!sim::ParseBenchArgs(args, &o, &error)) {
        fprintf(stderr, "ide-port-server: %s\n", error.c_str());
        return 2;
    }
    emu::VirtualClock clock;
    emu::PcTime time(clock);
    emu::IdeChannel primary(0x1F0, time), secondary(0x170, time);
    std::vector<std::unique_ptr<emu::RewritableDrive>> rw;
    std::vector<std::unique_ptr<emu::ReadOnlyDrive>> ro;
    std::vector<std::unique_ptr<emu::FaultyDevice>> wires;
    for (size_t i = 0; i < o.drives.size(); ++i) {
        const sim::BenchDrive& d = o.drives[i];
        emu::Device* dev;
        emu::PowerControl* power;
        if (d.readOnly) {
            ro.push_back(std::make_unique<emu::ReadOnlyDrive>(clock, d.rom));
            dev = ro.back().get();
            power = ro.back().get();
        } else {
            rw.push_back(std::make_unique<emu::RewritableDrive>(clock, d.config));
            dev = rw.back().get();
            power = rw.back().get();
        }
        wires.push_back(std::make_unique<emu::FaultyDevice>(*dev, clock, d.faults, power));
        const int pos = d.position >= 0 ? d.position : static_cast<int>(i);
        if (pos > 3) {
            fprintf(stderr, "ide-port-server: an IDE channel pair has four positions\n");
            return 2;
        }
        (pos < 2 ? primary : secondary).Attach(pos & 1, wires.back().get());
    }

    FILE* in = fopen(argv[1], "rb");
    FILE* out = in ? fopen(argv[2], "wb") : nullptr;
    if (!in || !out) {
        fprintf(stderr, "ide-port-server: cannot open the pipes\n");
        return 2;
    }
    uint64_t requests = 0, stray = 0;
    for (;;) {
        uint8_t m[13];
        if (!ReadAll(in, m, sizeof m)) {
            fprintf(stderr, "ide-port-server: the emulator went away\n");
            return 2;
        }
        ++requests;
        const uint16_t port = static_cast<uint16_t>(m[1] | m[2] << 8);
        const uint16_t value = static_cast<uint16_t>(m[3] | m[4] << 8);
        uint64_t ns = 0;
        for (int i = 0; i < 8; ++i) ns |= uint64_t{m[5 + i]} << (8 * i);
        // The machine's time, unless a drive's own work has already carried the clock past it.
        if (ns > time.NowNs()) time.Spend(ns - time.NowNs());
        emu::IdeChannel* c = primary.Claims(port) ? &primary : secondary.Claims(port) ? &secondary : nullptr;
        if (m[0] == 'q') break;
        uint16_t reply = 0xFFFF;
        switch (m[0]) {
            case 'r':
                reply = c ? c->In8(port) : 0xFF;
                break;
            case 'R':
                reply = c ? c->In16(port) : 0xFFFF;
                break;
            case 'w':
                if (c) c->Out8(port, static_cast<uint8_t>(value));
                break;
            case 'W':
                if (c) c->Out16(port, value);
                break;
            default:
                fprintf(stderr, "ide-port-server: bad request %02x\n", m[0]);
                return 2;
        }
        if (!c) ++stray;
        if (m[0] == 'r' || m[0] == 'R') {
            const uint8_t r[2] = {static_cast<uint8_t>(reply), static_cast<uint8_t>(reply >> 8)};
            fwrite(r, 1, 2, out);
            fflush(out);
        }
    }
    size_t irw = 0, iro = 0;
    for (const sim::BenchDrive& d : o.drives) {
        if (d.readOnly) {
            emu::ReadOnlyDrive& x = *ro[iro++];
            printf("drive read-only: %s, firmware %s%s, %llu bytes written, %u commands\n",
                   x.InUpdateMode() ? "update mode" : "normal operation", x.Revision().c_str(),
                   x.RomValid() ? "" : " (ROM invalid)", static_cast<unsigned long long>(x.BytesWritten()),
                   x.CommandCount());
        } else {
            emu::RewritableDrive& x = *rw[irw++];
            printf("drive rewritable: %s, normal firmware %s%s, %llu bytes written, %u commands\n",
                   x.InKernelMode() ? "kernel mode" : "normal mode", x.Revision().c_str(),
                   x.NormalValid() ? "" : " (not bootable)", static_cast<unsigned long long>(x.BytesWritten()),
                   x.CommandCount());
        }
    }
    for (const emu::IdeChannel* c : {&primary, &secondary}) {
        const emu::IdeCounters& k = c->Counters();
        printf("channel %03x: %llu data-port accesses, %llu other register accesses, %llu packet words\n", c == &primary ? 0x1F0 : 0x170,
               static_cast<unsigned long long>(k.DataAccesses()), static_cast<unsigned long long>(k.OtherAccesses()),
               static_cast<unsigned long long>(k.packetWords));
    }
    printf("requests: %llu (%llu to ports no channel decodes), virtual time %.3f s\n",
           static_cast<unsigned long long>(requests), static_cast<unsigned long long>(stray),
           static_cast<double>(clock.NowMs()) / 1000.0);
    return 0;
}
