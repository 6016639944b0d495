// SPDX-License-Identifier: MIT
// The choice of the definition entry on arbitrary INQUIRY data and drive information blocks.
#include <cstdint>
#include <cstring>

#include "base/definition.h"
#include "base/variant.h"
#include "command/ident.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + 96 + 48) return 0;
    static bool once = (SetDefData(), true);
    (void)once;
    gVariant = (data[0] & 1) ? Variant::kRealMode : Variant::kWin32;
    gModelA[0] = (data[0] & 2) ? 0x4001 : 0x100D;
    uint8_t inq[96];
    std::memcpy(inq, data + 1, 96);
    std::memcpy(gRwInfo, data + 97, 48);
    int i = ChkInq(inq);
    if (i >= gRefNum) __builtin_trap();
    return 0;
}
