// SPDX-License-Identifier: MIT
// The block digest: the published vectors, and libcrypto's BLAKE2s-256 on random inputs fed in random pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/blake2s.h"
#include "base/frozen.h"

#ifdef FWTOOL_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

namespace {

std::string Hex(const uint8_t* d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

std::string Digest(const std::string& text) {
    uint8_t out[kBlake2sLen];
    Blake2sDigest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
    return Hex(out, sizeof out);
}

TEST(Blake2s, PublishedVectors) {
    // RFC 7693, appendix B, and the empty message of the BLAKE2 reference.
    EXPECT_EQ(Digest("abc"), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    EXPECT_EQ(Digest(""), "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
}

#ifdef FWTOOL_HAVE_LIBCRYPTO
std::string Libcrypto(const std::vector<uint8_t>& data) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &n, EVP_blake2s256(), nullptr), 1);
    return Hex(out, n);
}

TEST(Blake2s, AgreesWithLibcryptoOnRandomInputs) {
    std::mt19937 rng(20080725);
    // Lengths around the 64-byte block edges, and whole image blocks.
    std::vector<size_t> lengths = {1, 63, 64, 65, 127, 128, 129, 1000, 0x8000, 0x8001};
    for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 0x9000);
    for (size_t len : lengths) {
        std::vector<uint8_t> data(len);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string want = Libcrypto(data);
        uint8_t out[kBlake2sLen];
        Blake2sDigest(data.data(), len, out);
        EXPECT_EQ(Hex(out, sizeof out), want) << len;
        // The same bytes in pieces of random sizes.
        Blake2s s;
        Blake2sInit(&s);
        for (size_t at = 0; at < len;) {
            size_t n = std::min(len - at, static_cast<size_t>(rng() % 200));
            Blake2sUpdate(&s, data.data() + at, n);
            at += n;
        }
        Blake2sFinal(&s, out);
        EXPECT_EQ(Hex(out, sizeof out), want) << len << " in pieces";
    }
}
#endif

// Sealed blocks: any changed byte of any block shows, in the block itself and in a range that touches it.
TEST(Frozen, EveryChangedByteShows) {
    std::mt19937 rng(7);
    std::vector<uint8_t> image(0x21000);
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(FreezeImage(kFrozenHex, image.data(), static_cast<uint32_t>(image.size())));
    EXPECT_TRUE(FrozenRangeIntact(kFrozenHex, image.data(), 0, 0x21000));
    EXPECT_TRUE(FrozenBlockIntact(kFrozenHex, 0x20000, image.data() + 0x20000, 0x1000));
    for (uint32_t at : {0u, 0x7FFFu, 0x8000u, 0x1ABCDu, 0x20FFFu}) {
        image[at] ^= 0x80;
        EXPECT_FALSE(FrozenBlockIntact(kFrozenHex, at & ~0x7FFFu, image.data() + (at & ~0x7FFFu),
                                       at >= 0x20000 ? 0x1000 : 0x8000))
            << at;
        EXPECT_FALSE(FrozenRangeIntact(kFrozenHex, image.data(), at, 1)) << at;
        EXPECT_FALSE(FrozenRangeIntact(kFrozenHex, image.data(), 0, 0x21000)) << at;
        image[at] ^= 0x80;
    }
    // A block given with another length, or off its boundary, is not the sealed one.
    EXPECT_FALSE(FrozenBlockIntact(kFrozenHex, 0, image.data(), 0x7FFF));
    EXPECT_FALSE(FrozenBlockIntact(kFrozenHex, 0x10, image.data() + 0x10, 0x8000));
    // More blocks than the table holds are never sealed; nor is a slot that was thawed.
    std::vector<uint8_t> big(kFrozenMaxBlocks * kFrozenBlock + 1);
    EXPECT_FALSE(FreezeImage(kFrozenNormal, big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_FALSE(Frozen(kFrozenNormal));
    ASSERT_TRUE(FreezeImage(kFrozenKernel, image.data(), 0x20000));
    ThawImages();
    EXPECT_FALSE(FrozenRangeIntact(kFrozenKernel, image.data(), 0, 0x20000));
}

}  // namespace
