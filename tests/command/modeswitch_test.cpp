// SPDX-License-Identifier: MIT
// The switches of a rewritable drive between its normal firmware and its kernel: the write-guard keys,
// the family's parameter block, the time-outs and waits, and which failures are tolerated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/runstate.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/modeswitch.h"
#include "support/fakes.h"
#include "support/one_target.h"

namespace {

using test::Check;
using test::Good;

// The write-guard key derivations, pinned to fixed values (the drive firmware checks the same numbers).
TEST(KeyDerivation, FixedValues) {
    // The three derivations share one input here, so these results can be recognised again, byte
    // by byte, in the table of FamilyBlocksAndKeys.
    EXPECT_EQ(KeyDerivation1(0x4B4D0D22u), 0xFCBA07C4u);
    EXPECT_EQ(KeyDerivation2(0x4B4D0D22u), 0x5D20C261u);
    EXPECT_EQ(KeyDerivation3(0x4B4D0D22u), 0xDDA0A8B5u);
    // A zero key does not stay zero; each derivation yields its own constant.
    EXPECT_EQ(KeyDerivation1(0), 0x5A3C96E1u);
    EXPECT_EQ(KeyDerivation2(0), 0x13579BDFu);
    EXPECT_EQ(KeyDerivation3(0), 0xFFFFFFFFu);
}

class SwitchTest : public test::OneTarget {
protected:
    void SetUp() override {
        // The base set-up runs first, so that it cannot undo the key, the mark and the responder
        // set after it.
        OneTarget::SetUp();
        gRwKey = 0x4B4D0D22u;
        memcpy(gRwInfo + 24, "GENERAL ", 8);
        // Answers every command with success, so a test need not script how many commands a switch
        // sends. Tests of failures replace it.
        dev.responder = [](const test::Recorded&) { return Good(); };
    }
    // Checks the last command's parameter block and returns its meaningful part as text: sixteen
    // characters, a colon and the four key bytes at 16 to 19. Bytes 20 to 255 must be zero. At
    // least one command must have been logged.
    std::string Block() const {
        const std::vector<uint8_t>& out = dev.log.back().out;
        EXPECT_EQ(out.size(), 256u);
        for (size_t i = 20; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << i;
        std::string s(out.begin(), out.begin() + 16);
        char key[16];
        snprintf(key, sizeof key, ":%02x%02x%02x%02x", out[16], out[17], out[18], out[19]);
        return s + key;
    }
};

TEST_F(SwitchTest, FamilyBlocksAndKeys) {
    struct {
        int model;
        const char* mark;
        // Keys are written in the order sent, low byte first: 0xFCBA07C4 from KeyDerivation1
        // appears as c407bafc. The mark picks the derivation: GENERAL and ZENTAR2 take the first,
        // VOLK the third, and PARTS sends gRwKey itself, 220d4d4b.
        const char* toKernel;
        // The way back can differ from the way in: MOSSE uses KeyDerivation2 towards the kernel
        // and KeyDerivation3 towards normal, and model 1041h changes the product text from KRW-230
        // to KRW-N21.
        const char* toNormal;
    } cases[] = {
        {0x1003, "GENERAL ", "KALMORE KRW-Q501:00000000", "KALMORE KRW-Q501:00000000"},
        {0x1004, "GENERAL ", "KALMORE DVD-R220:00000000", "KALMORE DVD-R220:00000000"},
        {0x1005, "GENERAL ", "KALMORE  KRW-230:00000000", "KALMORE  KRW-230:00000000"},
        {0x1041, "GENERAL ", "KALMORE  KRW-230:00000000", "KALMORE  KRW-N21:00000000"},
        {0x100D, "GENERAL ", "KALMORE  KRW-N28:c407bafc", "KALMORE  KRW-N28:c407bafc"},
        {0x100D, "ZENTAR2 ", "KALMORE  KRW-N28:c407bafc", "KALMORE  KRW-N28:c407bafc"},
        {0x1048, "MOSSE   ", "KALMORE  KRW-N28:61c2205d", "KALMORE  KRW-N28:b5a8a0dd"},
        {0x100D, "PARTS   ", "KALMORE  KRW-N28:220d4d4b", "KALMORE  KRW-N28:220d4d4b"},
        {0x100D, "VOLK    ", "KALMORE  KRW-N28:b5a8a0dd", "KALMORE  KRW-N28:b5a8a0dd"},
        {0x1006, "GENERAL ", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        memcpy(gRwInfo + 24, c.mark, 8);
        EXPECT_EQ(MoveToKrnlModeRW(c.model), 0);
        // WRITE BUFFER (3Bh) with mode 04h and buffer FFh; bytes 6 to 8 hold the length, 000100h,
        // which is the 256 bytes that Block expects. The switch back differs only in mode 05h.
        EXPECT_EQ(dev.log.back().CdbHex(), "3b04ff00000000010000");
        if (c.model != 0x1006) {
            EXPECT_EQ(Block(), c.toKernel) << std::hex << c.model << c.mark;
        } else {
            // Model 1006h has no family block: 256 bytes are still sent, but all of them zero.
            for (uint8_t b : dev.log.back().out) EXPECT_EQ(b, 0);
        }
        EXPECT_EQ(MoveToNrmlModeRW(c.model), 0);
        EXPECT_EQ(dev.log.back().CdbHex(), "3b05ff00000000010000");
        if (c.toNormal) {
            EXPECT_EQ(Block(), c.toNormal) << std::hex << c.model << c.mark;
        }
    }
}

TEST_F(SwitchTest, KernelSwitchTimeOutsAndWaits) {
    EXPECT_EQ(MoveToKrnlModeRW(0x100D), 0);
    EXPECT_EQ(dev.log.back().timeout, 10000);
    // The switch command itself carries 10000; after a success the global time-out drops to 1000
    // for what follows.
    EXPECT_EQ(gTimeout, 1000);
    EXPECT_EQ(host.waits, std::vector<int32_t>{2000});
    gIf = 1;
    gIntel = 1;
    host.waits.clear();
    EXPECT_EQ(MoveToKrnlModeRW(0x100D), 0);
    // With gIf and gIntel both 1, the successful switch skips the wait of 2000 seen above.
    EXPECT_TRUE(host.waits.empty());
    dev.responder = [](const test::Recorded&) { return Check(5, 0x26, 0); };
    host.out.clear();
    EXPECT_EQ(MoveToKrnlModeRW(0x100D), 2);
    // The two successes before left 1000 here, so 10000 shows that a failed switch keeps its own
    // long time-out.
    EXPECT_EQ(gTimeout, 10000);
    EXPECT_EQ(host.out, "\nFailed to move to the kernel mode.");
}

TEST_F(SwitchTest, NormalSwitchTimeOuts) {
    struct {
        // An ieee of -1 means no IEEE 1394 target. In the 1003h rows with devId 0, ieee 0 gives
        // time-out 0 while ieee 1 gives 5000.
        int model, gif, ieee, devId;
        int32_t timeout;
    } cases[] = {{0x1005, 0, -1, 0, 30000},  {0x1041, 0, -1, 0, 30000},  {0x1006, 0, -1, 0, 180000},
                 {0x100D, 0, -1, 0, 180000}, {0x100E, 0, -1, 0, 180000}, {0x1042, 0, -1, 0, 180000},
                 {0x1048, 0, -1, 0, 180000}, {0x4002, 0, -1, 0, 60000},  {0x1003, 0, 0, 0, 0},
                 {0x1003, 0, 1, 0, 5000},    {0x1003, 1, -1, 0, 10000},  {0x1004, 0, -1, 0, 5000},
                 {0x100F, 0, -1, 0, 5000}};
    for (const auto& c : cases) {
        gIf = c.gif;
        gIEEE = c.ieee;
        gDevId = c.devId;
        EXPECT_EQ(MoveToNrmlModeRW(c.model), 0);
        // 1003h on the IEEE 1394 target: the builder leaves the time-out to the pass-through.
        EXPECT_EQ(dev.log.back().timeout, c.timeout) << std::hex << c.model;
        // Whatever time-out the command had, from 0 to 180000, the global one ends at 5000.
        EXPECT_EQ(gTimeout, 5000);
    }
}

TEST_F(SwitchTest, NormalSwitchFailures) {
    struct {
        const char* name;
        uint32_t oemId;
        int ieee;
        // The sense key of the refusal. On IEEE 1394, keys 6 and 2 are tolerated and key 4 is not;
        // with OEM id 0x300, key 4 is.
        uint8_t key;
        int result;
        const char* message;
        std::vector<int32_t> waits;
    } cases[] = {
        {"NotTolerated", 0x100, -1, 2, 2, "\nFailed to move to the normal mode.", {}},
        {"ScsiBridgeOnPassThrough", 0x300, -1, 4, 0, "", {5000}},
        {"Ieee1394UnitAttention", 0x100, 0, 6, 0, "", {3000}},
        {"Ieee1394NotReady", 0x100, 0, 2, 0, "", {3000}},
        {"Ieee1394HardwareError", 0x100, 0, 4, 2, "\nFailed to move to the normal mode.", {}},
    };
    for (const auto& c : cases) {
        gOemId = c.oemId;
        gIEEE = c.ieee;
        gDevId = 1;
        uint8_t key = c.key;
        dev.log.clear();
        // Only WRITE BUFFER fails, so a command sent after a tolerated failure succeeds. The key
        // is copied to a local first, and the lambda keeps its own copy.
        dev.responder = [key](const test::Recorded& r) { return r.cdb[0] == 0x3B ? Check(key, 0, 0) : Good(); };
        host.out.clear();
        host.waits.clear();
        EXPECT_EQ(MoveToNrmlModeRW(0x100D), c.result) << c.name;
        EXPECT_EQ(host.out, c.message) << c.name;
        EXPECT_EQ(host.waits, c.waits) << c.name;
        EXPECT_EQ(gTimeout, 5000) << c.name;
    }
    // After a tolerated failure of a SCSI-bridged drive, TEST UNIT READY follows (its result ignored).
    gOemId = 0x300;
    gIEEE = -1;
    // The responder of the last table row is still in place and refuses WRITE BUFFER with key 4,
    // which is tolerated for this OEM id.
    dev.log.clear();
    MoveToNrmlModeRW(0x100D);
    // An ASSERT, because the next line indexes the second entry.
    ASSERT_EQ(dev.log.size(), 2u);
    EXPECT_EQ(dev.log[1].CdbHex(), "000000000000");
}

}  // namespace
