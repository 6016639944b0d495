// SPDX-License-Identifier: MIT
// BLAKE2s-256 (RFC 7693), unkeyed: the digest that seals each block of an image. Made for 32-bit
// machines, so the same code serves every build, the DOS program included.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kBlake2sLen = 32;

struct Blake2s {
    uint32_t h[8];
    uint32_t t[2];  // bytes hashed so far, 64 bits
    uint8_t buf[64];
    uint32_t fill;  // bytes waiting in buf
};

void Blake2sInit(Blake2s* s);
void Blake2sUpdate(Blake2s* s, const uint8_t* data, size_t len);
void Blake2sFinal(Blake2s* s, uint8_t out[kBlake2sLen]);
// The digest of len bytes at data.
void Blake2sDigest(const uint8_t* data, size_t len, uint8_t out[kBlake2sLen]);
