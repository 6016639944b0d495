// SPDX-License-Identifier: MIT
// ide-bench: port accesses of the register-level layer for one 32 KiB WRITE BUFFER (a normal-firmware
// block) and one 48-byte READ BUFFER (the drive information block), counted by the emulated channel.
// The data phase must take one 16-bit access per two bytes; anything else exits 1.
#include "sim/ide_transport.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "emu/rw_drive.h"
#include "run/fwtool.h"

namespace {

// Indexed by the channel's register number, so the order must match its reads and writes counters.
// Entry 0, the data port, is never printed from here because Report gives it a line of its own.
const char* const kRegNames[emu::kIdeRegs] = {"data",        "error/features", "int.reason/count",
                                              "sector",      "bcount low",     "bcount high",
                                              "device/head", "status/command", "alt.status"};

// Judges one command from the channel's counters as they stand, so the caller must clear them just
// before issuing it; ns is the emulated time the caller measured around the call.
bool Report(const char* what, uint32_t bytes, int rc, const emu::IdeChannel& ch, uint64_t ns) {
    const emu::IdeCounters& c = ch.Counters();
    const uint64_t dataWords = c.dataInWords + c.dataOutWords;
    printf("%s, %u bytes: result %d, %.3f ms of emulated time\n", what, bytes, rc,
           static_cast<double>(ns) / 1e6);
    printf("  data port       %8llu accesses: %llu packet words, %llu data-phase words, %llu stray\n",
           static_cast<unsigned long long>(c.DataAccesses()), static_cast<unsigned long long>(c.packetWords),
           static_cast<unsigned long long>(dataWords), static_cast<unsigned long long>(c.strayDataWords));
    printf("  other registers %8llu accesses:", static_cast<unsigned long long>(c.OtherAccesses()));
    for (int r = 1; r < emu::kIdeRegs; ++r) {
        const uint64_t rd = c.reads[static_cast<size_t>(r)], wr = c.writes[static_cast<size_t>(r)];
        if (rd + wr)
            printf(" %s %llu/%llu", kRegNames[r], static_cast<unsigned long long>(rd),
                   static_cast<unsigned long long>(wr));
    }
    printf("  (reads/writes)\n");
    // Each 16-bit access carries two bytes: 0x8000 bytes need 16384 words, 48 bytes need 24.
    // Packet words are left out of the sum, and a single stray word fails the command even when
    // the sum is right.
    const bool ok = rc == 0 && dataWords == bytes / 2 && c.strayDataWords == 0;
    if (!ok) printf("  FAILED: expected %u data-phase words and a good status\n", bytes / 2);
    return ok;
}

}  // namespace

int main() {
    emu::VirtualClock clock;
    emu::RwDriveConfig cfg;
    cfg.startInKernel = true;  // so the drive takes a normal-firmware block
    emu::RewritableDrive drive(clock, cfg);
    auto bench = sim::MakeIdeBench(clock, {{0, &drive}});
    // The reset comes before the variant, layer and host are set, and all three are in place when
    // InitCmdApi runs.
    ResetAllState();
    gVariant = Variant::kRealMode;
    SetDeviceLayer(&bench->layer);
    SetHost(&bench->host);
    if (InitCmdApi() != 0) return 1;

    emu::IdeChannel& ch = bench->pc.Channel(0);
    std::vector<uint8_t> block(0x8000);
    // Byte values run 3, 10, 17 and so on, wrapping at 256; as 7 is odd, each 256-byte stretch
    // holds every value once.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t info[48] = {};

    printf("ide-bench: primary master, emulated KRW-340S; one port cycle = %u ns\n", bench->pc.accessNs);
    // Cleared after InitCmdApi, so that accesses made during set-up are not charged to the write.
    ch.ClearCounters();
    uint64_t t0 = bench->pc.Time().NowNs();
    int rc = WriteBuffer(0, 7, 0xF0, 0, 0x8000, block.data());
    bool ok = Report("WRITE BUFFER mode 7 id F0h", 0x8000, rc, ch, bench->pc.Time().NowNs() - t0);

    ch.ClearCounters();
    t0 = bench->pc.Time().NowNs();
    rc = ReadBuffer(0, 2, 0xF1, 0, 48, info);
    // Report stands left of &&, so the read's figures are printed even when the write has failed.
    ok = Report("READ BUFFER mode 2 id F1h", 48, rc, ch, bench->pc.Time().NowNs() - t0) && ok;
    // info starts zeroed, so a read that delivers nothing fails here too; only the first 16 of its
    // 48 bytes are compared.
    if (memcmp(info, "DVD-RW  KRW-340S", 16) != 0) {
        printf("  FAILED: the information block did not arrive\n");
        ok = false;
    }

    // The command layer is shut down while the device layer is still attached; the layer belongs
    // to bench, which is destroyed when main returns.
    EndCmdApi();
    SetDeviceLayer(nullptr);
    return ok ? 0 : 1;
}
