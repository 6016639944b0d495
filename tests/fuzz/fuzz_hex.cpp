// SPDX-License-Identifier: MIT
// The HEX parser on arbitrary text, for the Win32 and the real-mode line rules. Guard bytes follow the
// image in the parse target: a byte stored at or beyond the image size is a finding.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/definition.h"
#include "base/variant.h"
#include "dvdrom/hex.h"
#include "run/fwtool.h"
#include "fuzz_support.h"

namespace {
constexpr uint32_t kGuard = 256;
constexpr uint8_t kGuardByte = 0xA5;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::QuietHost host;
    static std::vector<uint8_t> target(0x40000 + kGuard);
    SetHost(&host);
    if (size < 3) return 0;
    // The first bytes choose the rules and the image size; the rest is the file.
    gVariant = (data[0] & 1) ? Variant::kRealMode : Variant::kWin32;
    gFwSize = static_cast<int>(((data[1] << 8) | data[2]) << 2) % 0x40001;
    const uint32_t imageSize = static_cast<uint32_t>(gFwSize);
    const uint32_t capacity = imageSize + kGuard;
    for (uint32_t i = imageSize; i < capacity; ++i) target[i] = kGuardByte;
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 3), size - 3, "r");
    if (!f) return 0;
    HexStats st{};
    ParseHexStream(f, target.data(), capacity, &st, nullptr);
    fclose(f);
    for (uint32_t i = imageSize; i < capacity; ++i)
        if (target[i] != kGuardByte) __builtin_trap();
    return 0;
}
