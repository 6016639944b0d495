// SPDX-License-Identifier: MIT
// Fault injection in front of an emulated drive: a failing or hanging command, or a power loss.
#pragma once
#include <cstdint>

#include "emu/clock.h"
#include "emu/device.h"

namespace emu {

// What a drive does when its power goes and comes back. Each emulated drive implements it; the fault
// injector only decides when.
class PowerControl {
public:
    virtual ~PowerControl() = default;
    // Power fails between commands: whatever the drive was doing in the background is cut short.
    virtual void PowerLoss() = 0;
    // Power fails while the drive carries out p, which it never completes: work that p would start is
    // counted as begun and cut short.
    virtual void PowerLossDuring(const Packet& p) = 0;
    // Power returns and the drive boots from what its flash holds; on a running drive a power cycle.
    virtual void PowerOn() = 0;
};

// Commands are counted from 1; 0 switches a fault off. Each fault fires once per FaultyDevice.
// A fault that hits every command of one kind (each block of the image, the command that ends an
// update) asks the drive what a command is: DriveBase::KindOf (emu/drive_base.h).
struct FaultPlan {
    int failAt = 0;            // this command is not carried out ...
    Sense failSense{};         // ... and ends in CHECK CONDITION with this sense,
    bool failTimeout = false;  // ... or the drive never answers: kTimeout after the packet's time-out
    bool failShort = false;    // ... or, a command with data in, it is carried out and answered GOOD with
                               // half the bytes asked for (any other command is carried out as it is)
    int powerLossAt = 0;       // power fails at this command; it and every later one give kNoDevice
    // Faults of the drive itself, carried out by the drive that has the step (see DriveFaultNames):
    bool blocksNotTaken = false;  // "blocks-not-taken": every firmware block answered GOOD, none taken
    Sense updateFails{};          // "update-fails": key set: the update command is accepted, its re-flash
                                  // fails and its completion reports this sense
    bool keepsOldDate = false;     // "old-date": a rewritable drive's re-flash takes the image's revision,
                                   // its INQUIRY goes on with the old date
    uint32_t staleIdentityMs = 0;  // "late-revision[:MS]": the drive reports its old revision for MS
                                   // (default 5000) after its re-flash
};

// The --fault names of the drive faults, for the bench's options and the sweeps.
inline constexpr const char* kFaultBlocksNotTaken = "blocks-not-taken";
inline constexpr const char* kFaultUpdateFails = "update-fails";
inline constexpr const char* kFaultOldDate = "old-date";
inline constexpr const char* kFaultLateRevision = "late-revision";

class FaultyDevice : public Device {
public:
    // drive (optional) is the drive behind inner that loses its power; without it the power loss
    // only cuts the wire.
    FaultyDevice(Device& inner, VirtualClock& clock, FaultPlan plan, PowerControl* drive = nullptr);

    Completion Execute(const Packet& p) override;
    // Sense of an injected failure, otherwise what the wrapped drive reports.
    void SenseBytes(uint8_t out[18]) const override;

    // Power returns (the drive boots as PowerOn() says) for a second run; the count goes on, so the
    // faults of the plan do not fire again.
    void Restore();
    int Count() const { return count_; }  // commands seen so far
    bool PowerLost() const { return off_; }

private:
    Device& inner_;
    VirtualClock& clock_;
    FaultPlan plan_;
    PowerControl* drive_;
    int count_ = 0;
    bool off_ = false;
    bool injected_ = false;  // the last command's outcome came from here, not from the drive
    Sense sense_{};
};

}  // namespace emu
