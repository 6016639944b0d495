// SPDX-License-Identifier: MIT
// bench-floor: the least a rewritable update can cost on this host. It generates the normal firmware
// image and hands it, 32 KiB block by block (WRITE BUFFER mode 7, buffer id F0h), to emulated drives
// that are already in kernel mode: no identification, no checks, no mode switches, no file, no console.
// What every update must still do is done here too: each block is sealed with a BLAKE2s-256 digest once
// and proven against it just before it is sent, with the program's own BLAKE2s (whose cost against
// libcrypto's has a row of its own). The bench sets fwtool-sim's cost against this program's.
//
// usage: bench-floor [--drives N] [--size BYTES] [--image FILE]   (defaults: 1 drive, 0x200000 bytes, as
// fwtool-sim; with --image the image is read from FILE, as an update reads it, instead of generated)
// Exits 1 when a drive refuses a block or has not taken the whole image.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/device.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "base/blake2s.h"

namespace {

constexpr uint32_t kBlock = 0x8000;  // the updater's transfer unit

[[noreturn]] void Usage(const char* why) {
    fprintf(stderr, "bench-floor: %s\nusage: bench-floor [--drives N] [--size BYTES] [--image FILE]\n", why);
    exit(2);
}

struct Digest {
    uint8_t b[kBlake2sLen];
};

Digest BlockDigest(const uint8_t* data, size_t len) {
    Digest d{};
    Blake2sDigest(data, len, d.b);
    return d;
}

void PutBe24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

unsigned long Num(const char* v) {
    char* end = nullptr;
    unsigned long n = strtoul(v, &end, 0);
    if (!*v || *end) Usage("bad number");
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long drives = 1;
    std::string file;
    uint32_t size = 0x200000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) Usage("an option needs a value");
        if (a == "--drives")
            drives = Num(argv[++i]);
        else if (a == "--image")
            file = argv[++i];
        else if (a == "--size")
            size = static_cast<uint32_t>(Num(argv[++i]));
        else
            Usage("unknown option");
    }
    if (drives < 1 || size < emu::kRwHeaderEnd || size > 0xFFFFFF) Usage("drives or size out of range");

    emu::RwImageFields fields;
    fields.size = size;
    std::vector<uint8_t> image;
    if (file.empty()) {
        image = emu::MakeRwImage(fields);
    } else {
        image.resize(size);
        FILE* f = fopen(file.c_str(), "rb");
        if (!f || fread(image.data(), 1, size, f) != size) {
            fprintf(stderr, "bench-floor: %s: cannot read %u bytes\n", file.c_str(), size);
            return 1;
        }
        fclose(f);
    }
    std::vector<Digest> seals;  // the image sealed block by block, once
    for (uint32_t off = 0; off < size; off += kBlock) seals.push_back(BlockDigest(image.data() + off, std::min(kBlock, size - off)));

    // All drives exist for the whole run, as on fwtool-sim's bench.
    emu::VirtualClock clock;
    std::vector<std::unique_ptr<emu::RewritableDrive>> list;
    for (unsigned long d = 0; d < drives; ++d) {
        emu::RwDriveConfig cfg;
        cfg.startInKernel = true;  // takes normal-firmware blocks at once
        cfg.flashSize = size;
        list.push_back(std::make_unique<emu::RewritableDrive>(clock, cfg));
    }
    for (unsigned long d = 0; d < drives; ++d) {
        emu::RewritableDrive& drive = *list[d];
        for (uint32_t off = 0; off < size; off += kBlock) {
            const uint32_t len = size - off < kBlock ? size - off : kBlock;
            // Proven just before it is sent.
            if (memcmp(BlockDigest(image.data() + off, len).b, seals[off / kBlock].b, sizeof(Digest)) != 0) {
                fprintf(stderr, "bench-floor: the block at %06Xh changed\n", off);
                return 1;
            }
            // WRITE BUFFER (SPC): mode 7 (download microcode with offsets), buffer id, then the 24-bit
            // buffer offset and parameter list length.
            uint8_t cdb[10] = {0x3B, 0x07, 0xF0};
            PutBe24(cdb + 3, off);
            PutBe24(cdb + 6, len);
            emu::Packet p;
            p.cdb = cdb;
            p.cdbLen = 10;
            p.dir = 2;
            p.data = image.data() + off;
            p.len = len;
            const emu::Completion c = drive.Execute(p);
            if (c.status != emu::Completion::kGood || c.transferred != len) {
                fprintf(stderr, "bench-floor: drive %lu refused the block at %06Xh (sense %02X/%02X/%02X)\n",
                        d + 1, off, c.sense.key, c.sense.asc, c.sense.ascq);
                return 1;
            }
        }
        if (drive.BytesWritten() != size) {
            fprintf(stderr, "bench-floor: drive %lu took %llu bytes of %u\n", d + 1,
                    static_cast<unsigned long long>(drive.BytesWritten()), size);
            return 1;
        }
    }
    printf("bench-floor: %lu drive(s), %u bytes each in %u blocks, %.3f s of drive time%s\n", drives, size,
           (size + kBlock - 1) / kBlock, static_cast<double>(clock.NowMs()) / 1000.0,
           ", every block sealed and proven");
    return 0;
}
