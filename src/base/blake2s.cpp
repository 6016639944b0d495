// SPDX-License-Identifier: MIT
#include "base/blake2s.h"

#include <cstring>

namespace {

// Computes an unkeyed 32-byte BLAKE2s digest, either step by step or in one call through
// Blake2sDigest. The state starts from Blake2sInit, takes any number of Blake2sUpdate calls and
// ends with one Blake2sFinal. Full 64-byte blocks go through Count and then Compress, in that
// order, because Compress mixes the byte counter into the block.
constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Each row is a permutation of 0 to 15, so a round uses every message word exactly once.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// n must lie in 1 to 31, since a shift by 32 is undefined.
inline uint32_t Rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

inline uint32_t Load32(const uint8_t* p) {
    // Bytes are widened before shifting, so p[3] cannot run into a sign bit, and p needs no
    // alignment.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void G(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y) {
    v[a] += v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = Rotr(v[b] ^ v[c], 12);
    v[a] += v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = Rotr(v[b] ^ v[c], 7);
}

// One round with its message schedule known at compile time, so the words stay in registers.
template <int R>
inline void Round(uint32_t* v, const uint32_t* m) {
    constexpr const uint8_t* sg = kSigma[R];
    G(v, 0, 4, 8, 12, m[sg[0]], m[sg[1]]);
    G(v, 1, 5, 9, 13, m[sg[2]], m[sg[3]]);
    G(v, 2, 6, 10, 14, m[sg[4]], m[sg[5]]);
    G(v, 3, 7, 11, 15, m[sg[6]], m[sg[7]]);
    // The first four calls mix columns of the 4x4 state, these four its diagonals, so a change
    // spreads across columns.
    G(v, 0, 5, 10, 15, m[sg[8]], m[sg[9]]);
    G(v, 1, 6, 11, 12, m[sg[10]], m[sg[11]]);
    G(v, 2, 7, 8, 13, m[sg[12]], m[sg[13]]);
    G(v, 3, 4, 9, 14, m[sg[14]], m[sg[15]]);
}

void Compress(Blake2s* s, const uint8_t* block, bool last) {
    uint32_t m[16], v[16];
    for (int i = 0; i < 16; ++i) m[i] = Load32(block + 4 * i);
    for (int i = 0; i < 8; ++i) {
        v[i] = s->h[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= s->t[0];
    v[13] ^= s->t[1];
    // Sets the final block apart from an equal block in mid-message.
    if (last) v[14] = ~v[14];
    Round<0>(v, m);
    Round<1>(v, m);
    Round<2>(v, m);
    Round<3>(v, m);
    Round<4>(v, m);
    Round<5>(v, m);
    Round<6>(v, m);
    Round<7>(v, m);
    Round<8>(v, m);
    Round<9>(v, m);
    for (int i = 0; i < 8; ++i) s->h[i] ^= v[i] ^ v[i + 8];
}

void Count(Blake2s* s, uint32_t n) {
    s->t[0] += n;
    // The low word wrapped if the sum is below n: 0xFFFFFFC0 + 64 gives 0, so 1 is carried into
    // t[1].
    if (s->t[0] < n) ++s->t[1];
}

}  // namespace

void Blake2sInit(Blake2s* s) {
    for (int i = 0; i < 8; ++i) s->h[i] = kIv[i];
    s->h[0] ^= 0x01010000u | kBlake2sLen;  // no key, fan-out and depth 1
    s->t[0] = s->t[1] = 0;
    s->fill = 0;
}

void Blake2sUpdate(Blake2s* s, const uint8_t* data, size_t len) {
    // The last block is compressed with its own flag, so a full buffer waits until more data comes.
    while (len > 0) {
        if (s->fill == 64) {
            Count(s, 64);
            Compress(s, s->buf, false);
            s->fill = 0;
        }
        if (s->fill == 0) {
            // Whole blocks skip the buffer, but the last 1 to 64 bytes stay behind: 130 bytes
            // compress two blocks and buffer 2, while 128 bytes compress one and buffer 64.
            while (len > 64) {
                Count(s, 64);
                Compress(s, data, false);
                data += 64;
                len -= 64;
            }
        }
        size_t n = 64 - s->fill;
        if (n > len) n = len;
        memcpy(s->buf + s->fill, data, n);
        s->fill += static_cast<uint32_t>(n);
        data += n;
        len -= n;
    }
}

// Counts only the real bytes, not the zero padding. Empty input still compresses one zero block.
// The state is used up afterwards and needs Blake2sInit before another message.
void Blake2sFinal(Blake2s* s, uint8_t out[kBlake2sLen]) {
    Count(s, s->fill);
    memset(s->buf + s->fill, 0, 64 - s->fill);
    Compress(s, s->buf, true);
    for (size_t i = 0; i < kBlake2sLen; ++i) out[i] = static_cast<uint8_t>(s->h[i / 4] >> (8 * (i % 4)));
}

void Blake2sDigest(const uint8_t* data, size_t len, uint8_t out[kBlake2sLen]) {
    Blake2s s;
    Blake2sInit(&s);
    Blake2sUpdate(&s, data, len);
    Blake2sFinal(&s, out);
}
