// SPDX-License-Identifier: MIT
// The real Windows layer on an emulated Windows machine: what every test of src/win starts from.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/cmdirp.h"
#include "emu/clock.h"
#include "emu/device.h"
#include "emu/win_system.h"
#include "run/fwtool.h"
#include "sim/win_api.h"
#include "support/scripted_drive.h"
#include "win/host.h"
#include "win/layer.h"
#include "win/win32.h"

namespace wintest {

// Test names of a table whose rows carry a name.
template <class Row>
std::string CaseName(const ::testing::TestParamInfo<Row>& p) {
    return p.param.name;
}

// Counts how often a text occurs.
inline int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size()))
        ++n;
    return n;
}

// A drive for the transports' own tests: INQUIRY answers with the given peripheral byte and
// identification, the signature read with a 48-byte block, and every command takes `ms` on the clock.
// The command with operation code `failOp` ends in CHECK CONDITION with `failSense`; with `hang` set
// nothing is ever answered. Data is only given to a data-in request, at most its length.
class ProbeDrive : public test::ScriptedDrive {
public:
    explicit ProbeDrive(emu::VirtualClock& clock, uint8_t peripheral = 0x05,
                        std::string ident = "KALMORE DVD-RW  KRW-340S")
        : ScriptedDrive(clock), peripheral_(peripheral), ident_(std::move(ident)) {
        takesDataOut = false;
    }

    uint32_t ms = 1;
    uint8_t failOp = 0xFF;  // operation code that fails (0xFF: none)
    emu::Sense failSense{0x02, 0x3A, 0x00};
    uint8_t oem[8] = {'G', 'E', 'N', 'E', 'R', 'A', 'L', ' '};

private:
    Reply Answer(const emu::Packet& p) override;

    uint8_t peripheral_;
    std::string ident_;
};

class WinFixture : public ::testing::Test {
protected:
    emu::VirtualClock clock;  // the drives'
    emu::WinSystem sys{clock};
    win::WinHost host;
    win::WinDeviceLayer layer;
    bool opened = false;

    void SetUp() override;
    void TearDown() override;

    // InitCmdApi; EndCmdApi follows in TearDown (or when Close is called).
    int Init();
    int Enum() { return EnumDevice(); }
    void Close();
    const std::string& Console() const { return sys.console; }

    // A ProbeDrive owned by the fixture.
    ProbeDrive& Drive(uint8_t peripheral = 0x05, std::string ident = "KALMORE DVD-RW  KRW-340S");

    // Runs one request through ExecCmdApi, stating the given kRule* flags of the drive.
    int Exec(int dev, std::vector<uint8_t> cdb, int dir, uint8_t* buf, int32_t len, int32_t timeout,
             uint8_t rules = 0);

private:
    std::vector<std::unique_ptr<ProbeDrive>> drives_;
};

}  // namespace wintest
