// SPDX-License-Identifier: MIT
#include "emu/faults.h"

namespace emu {

// Stands between a host and an inner drive and counts the packets from 1. When the count reaches a
// number in the plan, it cuts the power, shortens a data-in packet or answers in the drive's
// place. sense_ and injected_ keep an injected failure for the REQUEST SENSE or SenseBytes() call
// after it, and the next other command drops it. off_ stays set until Restore().
FaultyDevice::FaultyDevice(Device& inner, VirtualClock& clock, FaultPlan plan, PowerControl* drive)
    : inner_(inner), clock_(clock), plan_(plan), drive_(drive) {}

Completion FaultyDevice::Execute(const Packet& p) {
    ++count_;
    Completion c;
    if (!off_ && plan_.powerLossAt != 0 && count_ == plan_.powerLossAt) {
        if (drive_ != nullptr) drive_->PowerLossDuring(p);
        off_ = true;
    }
    if (off_) {
        injected_ = true;
        sense_ = {};
        c.status = Completion::kNoDevice;
        return c;
    }
    // Tested before the other failAt outcomes, so failShort wins over failTimeout and failSense. A
    // data-in packet of 96 bytes goes on as one of 48, with its CDB unchanged.
    if (plan_.failAt != 0 && count_ == plan_.failAt && plan_.failShort) {
        injected_ = false;
        Packet half = p;
        if (p.dir == 1 && p.data != nullptr) half.len = p.len / 2;
        return inner_.Execute(half);
    }
    if (plan_.failAt != 0 && count_ == plan_.failAt) {
        injected_ = true;
        if (plan_.failTimeout) {
            // A hung drive: the host waits its whole time-out and gets nothing.
            clock_.Advance(p.timeoutMs);
            sense_ = {};
            c.status = Completion::kTimeout;
        } else {
            sense_ = plan_.failSense;
            c.status = Completion::kCheckCondition;
            c.sense = plan_.failSense;
        }
        return c;
    }
    // A drive reports the sense data of the command it failed to the REQUEST SENSE that follows (SPC).
    if (injected_ && sense_.key != 0 && p.cdbLen >= 6 && p.cdb[0] == 0x03 && p.dir == 1) {
        uint8_t fixed[18];
        FixedSense(sense_, fixed);
        uint32_t n = p.len < 18 ? p.len : 18;
        if (p.cdb[4] < n) n = p.cdb[4];
        for (uint32_t i = 0; i < n; ++i) p.data[i] = fixed[i];
        // The injected sense is handed out once; a second REQUEST SENSE goes to the inner drive.
        injected_ = false;
        sense_ = {};
        c.transferred = n;
        return c;
    }
    injected_ = false;
    return inner_.Execute(p);
}

void FaultyDevice::SenseBytes(uint8_t out[18]) const {
    if (injected_) {
        FixedSense(sense_, out);
    } else {
        inner_.SenseBytes(out);
    }
}

void FaultyDevice::Restore() {
    if (drive_ != nullptr) drive_->PowerOn();
    off_ = false;
    injected_ = false;
    sense_ = {};
}

}  // namespace emu
