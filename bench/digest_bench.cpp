// SPDX-License-Identifier: MIT
// The block digests' cost: an image sealed and then proven, block by block, as an update does, PASSES
// times over. --impl libcrypto does the same work with OpenSSL's BLAKE2s-256, the reference.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/frozen.h"

int main(int argc, char** argv) {
    std::string impl = "own";
    long passes = 64;
    uint32_t bytes = 0x200000;  // the default image
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--impl")) impl = argv[i + 1];
        else if (!strcmp(argv[i], "--passes")) passes = strtol(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--bytes")) bytes = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 0));
    }
    std::vector<uint8_t> image(bytes);
    std::mt19937 rng(1);
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    unsigned proven = 0;
    for (long p = 0; p < passes; ++p) {
        if (impl == "libcrypto") {
            // The same blocks, twice: once to seal, once to prove.
            for (int twice = 0; twice < 2; ++twice)
                for (uint32_t off = 0; off < bytes; off += kFrozenBlock) {
                    uint8_t d[EVP_MAX_MD_SIZE];
                    unsigned n = 0;
                    uint32_t len = bytes - off < kFrozenBlock ? bytes - off : kFrozenBlock;
                    EVP_Digest(image.data() + off, len, d, &n, EVP_blake2s256(), nullptr);
                    proven += d[0] & 1;
                }
            continue;
        }
        if (!FreezeImage(kFrozenNormal, image.data(), bytes)) return 1;
        proven += FrozenRangeIntact(kFrozenNormal, image.data(), 0, bytes) ? 1 : 0;
    }
    printf("digest-bench: %s, %ld passes of %u bytes sealed and proven (%u)\n", impl.c_str(), passes, bytes, proven);
    return 0;
}
