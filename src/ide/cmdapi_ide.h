// SPDX-License-Identifier: MIT
// Command interface of the register-level build: the four IDE positions (master and slave on the
// primary and the secondary channel), reached through the ATA/ATAPI runners and timed by the tick timer.
//
// Targets are IDE positions 0..3 throughout the run (the requests' dev): 0 primary master, 1 primary
// slave, 2 secondary master, 3 secondary slave. Discovery never renumbers them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "command/cmdapi.h"
#include "ide/ports.h"

namespace ide {

class IdeDeviceLayer : public DeviceLayer {
public:
    // Allocates the shared buffer; returns null when there is no memory.
    using Allocator = void* (*)(size_t size);

    static constexpr uint32_t kBufferSize = 0x40000;   // one 256 KiB buffer under pBuff, pText and pParam
    static constexpr int32_t kDefaultTimeout = 35000;  // ticks, 36.05 s
    static constexpr int32_t kScanTimeout = 1000;      // ticks, while discovery probes the positions

    // ports: the binding every access goes through (made the active one by InitCmdApi).
    explicit IdeDeviceLayer(ide::Ports& ports, Allocator alloc = nullptr);
    ~IdeDeviceLayer() override;

    // gTimeout 35000, the shared buffer (zero-filled), the timer hook. Without the buffer it prints
    // "\nBuffer Allocate Error !", touches no port and returns -1: the run cannot start.
    int InitCmdApi() override;
    // Removes the timer hook and gives the buffer back.
    void EndCmdApi() override;
    // Probes positions 0..3 with INQUIRY and the signature read, keeps those the definition applies to
    // and prints one ID line for each; gTimeout is as it was afterwards.
    int EnumDevice() override;
    // dev is the IDE position; direction 0, 1 or 2 picks the runner. -1 for anything else, without a
    // port access. The drive's byte counts decide how much moves, never more than xferLen.
    int ExecCmdApi(TagCmdIrp* irp) override;
    // The drive keeps the reason of a failed command until asked: when the last request failed, REQUEST
    // SENSE to its position, into out (at most max bytes). Returns the bytes read, 0 when the drive gave
    // none, -1 when the last request did not fail (gSns is then left as it is).
    // Target index -> IDE position.
    int TargetPosition(int index) override;

    int Targets() const { return count_; }

private:
    ide::Ports& ports_;
    Allocator alloc_;
    uint8_t* buffer_ = nullptr;
    int positions_[256] = {};
    int count_ = 0;
};

// Channel base and device bit of an IDE position; false outside 0..3.
bool IdePosition(int position, uint16_t* base, uint8_t* deviceBit);

}  // namespace ide
