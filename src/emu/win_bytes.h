// SPDX-License-Identifier: MIT
// Little-endian fields in the structures a program hands to the emulated Windows pieces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace emu::winbytes {

// Pointer-sized fields are as wide as the pointers of the program (4 bytes in the 32-bit build).
inline constexpr size_t kPtr = sizeof(void*);
constexpr size_t AlignUp(size_t off, size_t a) { return (off + a - 1) / a * a; }

inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uintptr_t Ptr(const uint8_t* p) {
    uintptr_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace emu::winbytes
