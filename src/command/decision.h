// SPDX-License-Identifier: MIT
// What the checks before the first write decided for a drive, for either family.
#pragma once
#include <cstdint>

enum class Decision : uint8_t {
    kGo,        // everything before the first write passed
    kCurrent,   // the drive already runs the image
    kDeclined,  // the operator said no
    kRefused,   // a check refused the drive
};
