// SPDX-License-Identifier: MIT
// The rewritable image checks on arbitrary file contents of arbitrary length. The buffer is the entry's
// image size (2 MiB), and a flag takes the input as the start of a file of exactly that size (zeros
// after it), so the checks behind the size check are reached too.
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
    SetHost(&host);
    SetDefData();
    SelDefEntry(0);
    const uint32_t entrySize = static_cast<uint32_t>(gFwSizeA[0]);
    // Exactly the image's size: ASan sees any read past the end of the file's bytes.
    static std::vector<uint8_t> buffer(entrySize);
    static size_t used = 0;
    if (size < 1 || size - 1 > buffer.size()) return 0;
    memset(buffer.data(), 0, used);
    used = size - 1;
    pText = buffer.data();
    gTextSize = static_cast<uint32_t>(buffer.size());
    std::memcpy(pText, data + 1, size - 1);
    const int kind = data[0] & 1;
    const uint32_t len = (data[0] & 2) ? (kind == 1 ? entrySize : kKernelPartSize) : static_cast<uint32_t>(size - 1);
    CheckLoadedImage(kind, len);
    ImageDate(pText);
    ImageVersion(pText);
    pText = nullptr;
    return 0;
}
