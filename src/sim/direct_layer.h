// SPDX-License-Identifier: MIT
// emu::Device layer of fwtool-sim: requests go straight to emulated drives (the direct transport), with the
// pass-through rules for time-outs, status and sense data.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "command/cmdapi.h"
#include "emu/device.h"

namespace sim {

// One attached drive: discovery probes reach it directly; the program's requests go through `wired`,
// which may carry injected faults (so command numbers count the program's requests only).
struct SimDrive {
    emu::Device* drive;
    emu::Device* wired;
};

// Which host interface's rules the direct transport follows.
enum class SimFlavour {
    kPassThrough,  // gIf 0: time-outs in whole seconds (60 s for none), status 2 with the sense data
    kAspi,         // gIf 1: no limit for time-out 0, -1 with the sense data, ExecUpdate completes later
};

class SimDeviceLayer : public DeviceLayer {
public:
    explicit SimDeviceLayer(std::vector<SimDrive> drives, SimFlavour flavour = SimFlavour::kPassThrough);

    int InitCmdApi() override;
    void EndCmdApi() override;
    int EnumDevice() override;
    int ExecCmdApi(TagCmdIrp* irp) override;
    int LastSense(uint8_t* out, int max) override;
    int PollPending() override;

    // Index into the drive list of each target, in target order.
    const std::vector<int>& Targets() const { return targets_; }
    bool Open() const { return open_; }

private:
    static emu::Completion Send(emu::Device* d, const uint8_t* cdb, int cdbLen, int dir, uint8_t* buf, uint32_t len,
                           int32_t timeout);

    int Finish(emu::Device* d, const emu::Completion& c);

    std::vector<SimDrive> drives_;
    SimFlavour flavour_;
    emu::Device* pending_ = nullptr;  // drive of an outstanding asynchronous update command
    std::vector<int> targets_;
    // Zero-filled as the system gives them (calloc: pages are not touched until used).
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> buff_, text_, param_;
    uint8_t lastSense_[18] = {};
    int lastSenseLen_ = 0;
    bool open_ = false;
};

// Limit the pass-through gives a request: whole seconds of its time-out, 60 s when it has none.
uint32_t PassThroughLimitMs(int32_t timeout);

}  // namespace sim
