// Device layer of fwtool-sim: requests go straight to emulated drives (the direct transport), with the
// pass-through rules for time-outs, status and sense data.
#pragma once
#include <cstdint>
#include <vector>

#include "command/cmdapi.h"
#include "emu/device.h"

namespace emu {

// One attached drive: discovery probes reach it directly; the program's requests go through `wired`,
// which may carry injected faults (so command numbers count the program's requests only).
struct SimDrive {
    Device* drive;
    Device* wired;
};

class SimDeviceLayer : public DeviceLayer {
public:
    explicit SimDeviceLayer(std::vector<SimDrive> drives);

    int InitCmdApi() override;
    void EndCmdApi() override;
    int EnumDevice() override;
    int ExecCmdApi(TagCmdIrp* irp) override;
    int LastSense(uint8_t* out, int max) override;

    // Index into the drive list of each target, in target order.
    const std::vector<int>& Targets() const { return targets_; }
    bool Open() const { return open_; }

private:
    static Completion Send(Device* d, const uint8_t* cdb, int cdbLen, int dir, uint8_t* buf, uint32_t len,
                           int32_t timeout);

    std::vector<SimDrive> drives_;
    std::vector<int> targets_;
    std::vector<uint8_t> buff_, text_, param_;
    uint8_t lastSense_[18] = {};
    int lastSenseLen_ = 0;
    bool open_ = false;
};

// Limit the pass-through gives a request: whole seconds of its time-out, 60 s when it has none.
uint32_t PassThroughLimitMs(int32_t timeout);

}  // namespace emu
