// SPDX-License-Identifier: MIT
// The revision display's version and date parsing on arbitrary INQUIRY data and drive information.
#include <cstdint>
#include <cstring>

#include "base/definition.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "run/fwtool.h"
#include "fuzz_support.h"

// Runs ShowInq on a device that answers with the input's bytes, after the first byte's low three
// bits have chosen the upgrade type, the model and ShowInq's argument.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::QuietHost host;
    static fuzz::EchoDevice dev;
    if (size < 1) return 0;
    SetHost(&host);
    SetDeviceLayer(&dev);
    SetDefData();
    SelDefEntry(0);
    gUpgType = data[0] & 1;
    gModel = (data[0] & 2) ? 0x1003 : 0x100D;
    dev.data = data + 1;
    dev.size = size - 1;
    std::memset(gRwInfo, 0, sizeof gRwInfo);
    // Drive information starts behind 96 answer bytes: size 100 copies 3 bytes, size 200 the full
    // 48.
    if (size > 97) std::memcpy(gRwInfo, data + 97, size - 97 < 48 ? size - 97 : 48);
    ShowInq((data[0] >> 2) & 1);
    return 0;
}
