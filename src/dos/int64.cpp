// SPDX-License-Identifier: MIT
// 64-bit division helpers for real mode (the compiler calls them for 64-bit '/' and '%'; Debian's
// compiler-rt for i386 is 32-bit code and cannot run here). Shift and subtract, one bit at a time.
#include <cstdint>

namespace {

uint64_t DivMod(uint64_t n, uint64_t d, uint64_t* rem) {
    if (d == 0) {  // as the hardware would trap; keep a defined answer instead
        if (rem) *rem = n;
        return ~uint64_t{0};
    }
    uint64_t q = 0, r = 0;
    for (int i = 63; i >= 0; --i) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= uint64_t{1} << i;
        }
    }
    if (rem) *rem = r;
    return q;
}

uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

extern "C" {

uint64_t __udivdi3(uint64_t n, uint64_t d) { return DivMod(n, d, nullptr); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    DivMod(n, d, &r);
    return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
    const uint64_t q = DivMod(Magnitude(n), Magnitude(d), nullptr);
    return (n < 0) != (d < 0) ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
}

int64_t __moddi3(int64_t n, int64_t d) {
    uint64_t r;
    DivMod(Magnitude(n), Magnitude(d), &r);
    return n < 0 ? -static_cast<int64_t>(r) : static_cast<int64_t>(r);
}

}  // extern "C"
