// SPDX-License-Identifier: MIT
#include "command/quirks.h"

#include <gtest/gtest.h>

namespace {

struct QuirkCase {
    int model;
    uint16_t ver;
    uint32_t expected;
};

// Every family row, its neighbours and the version limit of the caution exemption.
TEST(Quirks, EachFamilyHasItsFlagsAndNoOther) {
    const QuirkCase kCases[] = {
        {0x0000, 0x0105, kQuirkComparesRom},
        {0x0007, 0x0105, kQuirkComparesRom},
        {0x0008, 0x0105, 0},
        {0x0009, 0x0105, kQuirkShortReflash},
        {0x000A, 0x0105, 0},
        {0x000B, 0x0105, kQuirkShortReflash},
        {0x1002, 0x0110, 0},
        {0x1003, 0x0110, kQuirkPollsStatus | kQuirkLateInquiry | kQuirkKernelUnchecked},
        {0x1004, 0x0110, 0},
        {0x1005, 0x0110, kQuirkReflashesAlone},
        {0x1006, 0x0022, kQuirkReflashesAlone | kQuirkCautionExempt},
        {0x1006, 0x0023, kQuirkReflashesAlone},
        {0x1006, 0x0110, kQuirkReflashesAlone},
        {0x103F, 0x0110, kQuirkReflashesAlone},
        {0x1040, 0x0110, kQuirkReflashesAlone | kQuirkAnyHwWithKernel},
        {0x1041, 0x0110, kQuirkReflashesAlone | kQuirkAnyHwWithKernel | kQuirkReadyIsNoDisc},
        {0x104F, 0x0110, kQuirkReflashesAlone | kQuirkAnyHwWithKernel},
        {0x1050, 0x0110, kQuirkReflashesAlone},
    };
    for (const QuirkCase& c : kCases)
        EXPECT_EQ(Quirks(c.model, c.ver), c.expected) << std::hex << "model " << c.model << " version " << c.ver;
}

}  // namespace
