// The rewritable image checks on arbitrary file contents of arbitrary length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/definition.h"
#include "command/cmdapi.h"
#include "dvdrw/image.h"
#include "run/fwtool.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::QuietHost host;
    static std::vector<uint8_t> buffer(0x40000);
    SetHost(&host);
    if (size < 1 || size - 1 > buffer.size()) return 0;
    SetDefData();
    SelDefEntry(0);
    pText = buffer.data();
    gTextSize = static_cast<uint32_t>(buffer.size());
    std::memcpy(pText, data + 1, size - 1);
    CheckLoadedImage(data[0] & 1, static_cast<uint32_t>(size - 1));
    ImageDate(pText);
    ImageVersion(pText);
    pText = nullptr;
    return 0;
}
