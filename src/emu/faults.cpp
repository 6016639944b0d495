#include "emu/faults.h"

namespace emu {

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
