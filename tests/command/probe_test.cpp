// SPDX-License-Identifier: MIT
// Discovery's probe of one candidate: the order of the two commands, the signature block judged on zeros
// when it is not shown, the definition's verdict and the record of a target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/definition.h"
#include "base/variant.h"
#include "command/ident.h"
#include "command/probe.h"
#include "run/fwtool.h"
#include "support/fakes.h"

namespace {

// A candidate that answers as told and notes what it was asked.
class FakeCandidate final : public Candidate {
public:
    std::string ident = "KALMORE DVD-RW  KRW-340S";
    int inquiry = 0;    // result of the INQUIRY
    bool admit = true;  // the layer's rule between the commands
    int signature = 0;  // result of the signature read
    std::string oem = "GENERAL ";  // normal OEM mark written into the block, also when the read fails
    std::string calls;
    std::vector<std::pair<int, int>> records;

    int Inquire(uint8_t* inq) override {
        calls += "inquiry ";
        memset(inq, 0, 96);
        inq[0] = 5;
        memcpy(inq + 8, ident.data(), 24);
        return inquiry;
    }
    bool Admit(const uint8_t* inq) override {
        calls += inq[0] == 5 ? "admit " : "admit(no data) ";
        return admit;
    }
    int ReadSignature(uint8_t* info) override {
        calls += "signature ";
        memset(info, 0xEE, 48);
        memcpy(info + 32, oem.data(), 8);
        return signature;
    }
    void Record(int index, int entry) override { records.push_back({index, entry}); }
};

struct ProbeCase {
    const char* name;
    Variant variant;
    const char* ident;
    int inquiry;
    bool admit;
    int signature;
    int count, max;
    // Expected:
    const char* calls;
    int entry;
    int recordedAs;  // -1: not recorded
    int devId;       // gDevId after (7 before)
    bool zeroBlock;  // gRwInfo all zeros after
};

class ProbeTest : public ::testing::Test {
protected:
    test::ScriptedDevice dev;
    test::TestHost host;
    uint8_t inq[96] = {};
    void SetUp() override {
        test::Install(&dev, &host);
        SetDefData();
        gDevId = 7;
    }
};

class Probe : public ProbeTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, SendsBothCommandsJudgesAndRecords) {
    const ProbeCase& c = GetParam();
    gVariant = c.variant;
    FakeCandidate cand;
    cand.ident = c.ident;
    cand.inquiry = c.inquiry;
    cand.admit = c.admit;
    cand.signature = c.signature;
    int count = c.count;
    EXPECT_EQ(ProbeCandidate(cand, inq, &count, c.max), c.entry);
    EXPECT_EQ(cand.calls, c.calls);
    EXPECT_EQ(memcmp(inq + 8, c.ident, 24), 0);  // the INQUIRY data stays for the layer
    if (c.recordedAs < 0) {
        EXPECT_TRUE(cand.records.empty());
        EXPECT_EQ(count, c.count);
    } else {
        ASSERT_EQ(cand.records.size(), 1u);
        EXPECT_EQ(cand.records[0], std::make_pair(c.recordedAs, c.entry));
        EXPECT_EQ(count, c.count + 1);
    }
    EXPECT_EQ(gDevId, c.devId);
    bool zero = true;
    for (uint8_t b : gRwInfo) zero = zero && b == 0;
    EXPECT_EQ(zero, c.zeroBlock);
}

constexpr const char* kOurs = "KALMORE DVD-RW  KRW-340S";
constexpr const char* kOther = "OTHERCO DVD-ROM XD-1234 ";

INSTANTIATE_TEST_SUITE_P(
    Candidates, Probe,
    ::testing::Values(
        ProbeCase{"TargetBecomesTheCurrentOne", Variant::kWin32, kOurs, 0, true, 0, 2, 4,
                  "inquiry admit signature ", 0, 2, 2, false},
        ProbeCase{"NoAnswerToTheInquiry", Variant::kWin32, kOurs, -1, true, 0, 2, 4, "inquiry ", -1, -1, 7,
                  true},
        ProbeCase{"RefusedBetweenTheCommands", Variant::kWin32, kOurs, 0, false, 0, 2, 4, "inquiry admit ", -1,
                  -1, 7, true},
        // The block the drive half wrote is not judged: zeros do not carry the entry's OEM mark.
        ProbeCase{"SignatureNotShownIsJudgedOnZeros", Variant::kWin32, kOurs, 0, true, 2, 2, 4,
                  "inquiry admit signature ", -1, -1, 7, true},
        ProbeCase{"AnotherDrive", Variant::kWin32, kOther, 0, true, 0, 2, 4, "inquiry admit signature ", -1,
                  -1, 7, false},
        ProbeCase{"FullTableStillJudgesButKeepsNothing", Variant::kWin32, kOurs, 0, true, 0, 4, 4,
                  "inquiry admit signature ", 0, -1, 7, false},
        ProbeCase{"RealModeLeavesTheCurrentTargetToTheRun", Variant::kRealMode, kOurs, 0, true, 0, 0, 4,
                  "inquiry admit signature ", 0, 0, 7, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The kernel-mode verdict of ChkInq (blank normal mark, kernel mark matching) comes through the probe.
TEST_F(ProbeTest, ADriveInKernelModeIsATarget) {
    FakeCandidate cand;
    cand.oem = "        ";
    gKernel = 0;
    int count = 0;
    // Kernel mark at 24: the fake leaves 0xEE there, so put the entry's mark in place after the read.
    struct KernelCandidate final : Candidate {
        FakeCandidate& inner;
        explicit KernelCandidate(FakeCandidate& c) : inner(c) {}
        int Inquire(uint8_t* q) override { return inner.Inquire(q); }
        int ReadSignature(uint8_t* info) override {
            int st = inner.ReadSignature(info);
            memcpy(info + 24, "GENERAL ", 8);
            return st;
        }
        void Record(int index, int entry) override { inner.Record(index, entry); }
    } kernel(cand);
    EXPECT_EQ(ProbeCandidate(kernel, inq, &count, 4), 0);
    EXPECT_EQ(gKernel, 1);
    EXPECT_EQ(count, 1);
}

}  // namespace
