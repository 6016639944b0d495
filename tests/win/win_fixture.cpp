// SPDX-License-Identifier: MIT
#include "win_fixture.h"

#include <algorithm>
#include <cstring>

#include "base/definition.h"
#include "win/layer.h"

namespace wintest {

ProbeDrive::Reply ProbeDrive::Answer(const emu::Packet& p) {
    if (p.cdb[0] == failOp) return Check(failSense, ms);
    uint8_t reply[96];
    uint32_t n = 0;
    switch (p.cdb[0]) {
        case 0x12: {  // INQUIRY (SPC): allocation length in byte 4
            memset(reply, ' ', sizeof reply);
            reply[0] = peripheral_;
            reply[1] = 0x80;  // removable medium
            reply[2] = 0x02;
            reply[3] = 0x02;
            // Additional length: the 96-byte reply less the five bytes up to and including this
            // one.
            reply[4] = 91;
            memcpy(reply + 8, ident_.data(), std::min<size_t>(24, ident_.size()));
            memcpy(reply + 32, "1.10", 4);
            n = std::min<uint32_t>(96, p.cdb[4]);
            break;
        }
        case 0x3C:  // READ BUFFER mode 2 buffer F1h: the drive information block
            if (p.cdb[1] != 0x02 || p.cdb[2] != 0xF1) return Check({0x05, 0x24, 0x00}, ms);
            memset(reply, ' ', 48);
            // Skips the 8-byte vendor field. The size check keeps the unsigned subtraction from
            // wrapping for a short identification.
            memcpy(reply, ident_.data() + 8, std::min<size_t>(16, ident_.size() > 8 ? ident_.size() - 8 : 0));
            memcpy(reply + 24, oem, 8);
            memcpy(reply + 32, oem, 8);
            n = std::min<uint32_t>(48, static_cast<uint32_t>(p.cdb[7] << 8 | p.cdb[8]));
            break;
        default:
            break;  // no data
    }
    // Data only to a data-in request.
    if (n != 0 && (p.dir != 1 || p.data == nullptr)) return Check({0x05, 0x24, 0x00}, ms);
    Reply r;
    r.data.assign(reply, reply + n);
    r.ms = ms;
    return r;
}

void WinFixture::SetUp() {
    // The resets come first, so they cannot undo the settings made below.
    ResetAllState();
    win::ResetWinState();
    gVariant = Variant::kWin32;
    SetDefData();  // the built-in entry: discovery accepts KRW-340S drives
    sys.Install();
    win::SetWin32(&sim::EmulatedWin32());
    SetHost(&host);
    SetDeviceLayer(&layer);
}

void WinFixture::TearDown() {
    // Ends the command interface while the device layer is still set.
    Close();
    SetDeviceLayer(nullptr);
}

int WinFixture::Init() {
    // Set before the call, so EndCmdApi follows even when InitCmdApi reports failure.
    opened = true;
    return InitCmdApi();
}

void WinFixture::Close() {
    if (!opened) return;
    // Cleared so that TearDown does not end the interface again after a test's own Close.
    opened = false;
    EndCmdApi();
}

ProbeDrive& WinFixture::Drive(uint8_t peripheral, std::string ident) {
    // Held by pointer, so references handed out earlier stay valid when the vector grows.
    drives_.push_back(std::make_unique<ProbeDrive>(clock, peripheral, std::move(ident)));
    return *drives_.back();
}

int WinFixture::Exec(int dev, std::vector<uint8_t> cdb, int dir, uint8_t* buf, int32_t len, int32_t timeout,
                     uint8_t rules) {
    TagCmdIrp irp;
    memset(&irp, 0, sizeof irp);
    irp.dev = dev;
    gDevId = dev;
    irp.dir = dir;
    irp.cdbLen = static_cast<int>(cdb.size());
    irp.timeout = timeout;
    irp.xferLen = len;
    irp.buf = buf;
    irp.rules = rules;
    memcpy(irp.cdb, cdb.data(), std::min<size_t>(16, cdb.size()));
    return ExecCmdApi(&irp);
}

}  // namespace wintest
