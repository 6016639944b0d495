// SPDX-License-Identifier: MIT
// The write-protect release: against a protected emulated drive and against scripted failures.
#include <gtest/gtest.h>

#include <cstring>

#include "base/definition.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/modeswitch.h"
#include "command/vendor.h"
#include "dvdrw/protect.h"
#include "emu/rw_drive.h"
#include "run/fwtool.h"
#include "sim/direct_layer.h"
#include "support/fakes.h"
#include "support/one_target.h"

namespace {

using test::Check;
using test::Good;

// Checks CancelProtect, which brings a drive into its kernel and, where the drive is protected,
// answers its challenge first. The commands run in a fixed order: the query, the challenge read, a
// 256-byte echo, a 1024-byte response and then the kernel switch. One fixture runs this against an
// emulated drive that judges the answer itself; the other scripts the replies to see which
// commands go out and where a failure stops them.
class ProtectOnDrive : public ::testing::Test {
protected:
    emu::VirtualClock clock;
    test::TestHost host;
    std::unique_ptr<emu::RewritableDrive> drive;
    std::unique_ptr<sim::SimDeviceLayer> layer;

    // May be called repeatedly in one test, each time with a new drive and layer. The state reset
    // comes before the host and layer are installed, and the drive must be enumerated before it is
    // selected and asked for its information.
    void Attach(emu::RwDriveConfig cfg) {
        drive = std::make_unique<emu::RewritableDrive>(clock, cfg);
        layer = std::make_unique<sim::SimDeviceLayer>(std::vector<sim::SimDrive>{{drive.get(), drive.get()}});
        ResetAllState();
        SetHost(&host);
        SetDeviceLayer(layer.get());
        SetDefData();
        InitCmdApi();
        ASSERT_EQ(EnumDevice(), 1);
        gDevId = 0;
        SelDefEntry(0);
        ASSERT_EQ(GetDrvInfRw(), 0);
    }
    void TearDown() override {
        // Without a call to Attach there is no layer, and no command interface was opened.
        if (layer) EndCmdApi();
    }
};

TEST_F(ProtectOnDrive, ProtectedDriveLetsTheUpdaterIn) {
    emu::RwDriveConfig cfg;
    cfg.writeProtected = true;
    Attach(cfg);
    // Without the exchange the protected drive refuses its kernel.
    EXPECT_NE(MoveToKrnlModeRW(gModel), 0);
    EXPECT_FALSE(drive->InKernelMode());
    for (uint32_t seed : {1u, 2u, 3u, 0xDEADBEEFu}) {
        cfg.challengeSeed = seed;
        // A new drive for each seed, because the previous one is already in kernel mode and would
        // prove nothing.
        Attach(cfg);
        gKernel = 0;
        EXPECT_EQ(CancelProtect(), 0) << seed;
        EXPECT_TRUE(drive->InKernelMode()) << seed;
        EXPECT_EQ(gKernel, 1) << seed;
        EXPECT_EQ(host.out.find("Error occurred"), std::string::npos);
    }
}

TEST_F(ProtectOnDrive, UnprotectedDriveGoesStraightToTheKernelSwitch) {
    Attach({});
    EXPECT_EQ(CancelProtect(), 0);
    EXPECT_TRUE(drive->InKernelMode());
    // Sense key 5, code 24h and qualifier 00h in one value: the refused query, which is how a
    // drive without protection answers.
    EXPECT_EQ(gErr, 0x052400u);
}

TEST_F(ProtectOnDrive, ResponseRuleOnAKnownChallenge) {
    uint8_t c[kChallengeLen] = {};
    c[0] = 0x12;
    c[1] = 0x34;
    c[3] = 10;
    // The byte used lies at 4 + c[3]: 10 leads to index 14 here, and 255 to index 259 below.
    c[14] = 0x5B;
    // 1234h masked with 3FFh leaves 234h, so the position stays inside the 1024-byte response.
    EXPECT_EQ(ResponsePosition(c), 0x234u);
    // rotl8(5Bh, 3) = DAh; DAh ^ A5h = 7Fh; 7Fh + 3Ch = BBh.
    EXPECT_EQ(ResponseValue(c), 0xBB);
    c[3] = 255;
    c[259] = 0xFF;
    // FFh is unchanged by any rotation, so this is 5Ah + 3Ch = 96h.
    EXPECT_EQ(ResponseValue(c), static_cast<uint8_t>((0xFF ^ 0xA5) + 0x3C));
}

class ProtectScripted : public test::OneTarget {
protected:
    void SetUp() override {
        OneTarget::SetUp();
        memcpy(gRwInfo + 24, "GENERAL ", 8);
    }
    // Counts logged commands whose hex text starts with the prefix; rfind from position 0 can
    // match only at the start.
    size_t Count(const char* cdbPrefix) const {
        size_t n = 0;
        for (const auto& r : dev.log)
            if (r.CdbHex().rfind(cdbPrefix, 0) == 0) ++n;
        return n;
    }
};

TEST_F(ProtectScripted, InvalidFieldMeansNoProtection) {
    std::vector<uint8_t> kernelInq(96, ' ');
    // The last four characters land on the INQUIRY revision field; 0000 there is what sets
    // gKernel.
    memcpy(kernelInq.data() + 8, "KALMORE DVD-RW  KRW-340S0000", 28);
    dev.responder = [&](const test::Recorded& r) {
        if (r.cdb[0] == 0x3B && r.cdb[2] == 0xF3) return Check(5, 0x24, 0);
        return r.cdb[0] == 0x12 ? Good(kernelInq) : Good();
    };
    EXPECT_EQ(CancelProtect(), 0);
    EXPECT_EQ(Count("3c02f2"), 0u);
    EXPECT_EQ(Count("3b01f2"), 0u);
    EXPECT_EQ(Count("3b04ff"), 1u);
    EXPECT_EQ(gKernel, 1);
}

TEST_F(ProtectScripted, OtherQueryFailureStillTriesTheExchange) {
    dev.responder = [&](const test::Recorded& r) {
        if (r.cdb[0] == 0x3B && r.cdb[2] == 0xF3) return Check(2, 4, 0);
        return Good(std::vector<uint8_t>(1024, 0x11));
    };
    EXPECT_EQ(CancelProtect(), 0);
    EXPECT_EQ(Count("3c02f2"), 1u);
    EXPECT_EQ(Count("3b01f2000000000100"), 1u);  // the 256-byte echo
    EXPECT_EQ(Count("3b01f2000000000400"), 1u);  // the response
    EXPECT_EQ(gKernel, 0);  // the revision after the switch is not 0000
}

TEST_F(ProtectScripted, FailedStepsStopBeforeTheSwitch) {
    struct {
        const char* failing;  // cdb prefix that fails
        const char* text;
    } cases[] = {{"3c02f2", "\nError occurred at step 0."},
                 {"3b01f2000000000100", "\nError occurred at step 1."},
                 {"3b01f2000000000400", "\nError occurred at step 2."}};
    for (const auto& c : cases) {
        dev.log.clear();
        host.out.clear();
        std::string failing = c.failing;
        dev.responder = [failing](const test::Recorded& r) {
            // Echo and response both begin with 3b01f2 and differ in their length, 100h against
            // 400h, so the prefix has to reach that far to fail just one of them.
            if (r.CdbHex().rfind(failing, 0) == 0) return Check(5, 0x26, 0);
            return Good(std::vector<uint8_t>(1024, 0x22));
        };
        EXPECT_EQ(CancelProtect(), 2) << c.failing;
        EXPECT_EQ(host.out, c.text);
        EXPECT_EQ(Count("3b04ff"), 0u) << c.failing;
    }
}

TEST_F(ProtectScripted, EchoCarriesTheChallengeAndResponseTheRule) {
    std::vector<uint8_t> challenge(1024);
    // Neighbouring bytes differ, so a shifted echo would show. The first two are 03h and 0Ah,
    // which puts the response value at 30Ah.
    for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 7 + 3);
    dev.responder = [&](const test::Recorded&) { return Good(challenge); };
    EXPECT_EQ(CancelProtect(), 0);
    const test::Recorded* echo = nullptr;
    const test::Recorded* response = nullptr;
    for (const auto& r : dev.log) {
        if (r.CdbHex() == "3b01f200000000010000") echo = &r;
        if (r.CdbHex() == "3b01f200000000040000") response = &r;
    }
    ASSERT_TRUE(echo && response);
    EXPECT_TRUE(std::equal(echo->out.begin(), echo->out.end(), challenge.begin()));
    uint32_t pos = ((challenge[0] << 8) | challenge[1]) & 0x3FF;
    EXPECT_EQ(response->out[pos], ResponseValue(challenge.data()));
}

}  // namespace
