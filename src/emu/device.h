// SPDX-License-Identifier: MIT
// The drive side of the wire: what every emulated drive offers to a transport.
#pragma once
#include <cstdint>

namespace emu {

struct Sense {
    uint8_t key = 0, asc = 0, ascq = 0;
};

// Outcome of one packet command as a drive would report it.
struct Completion {
    enum Status { kGood, kCheckCondition, kTimeout, kNoDevice } status = kGood;
    Sense sense;              // valid for kCheckCondition
    uint32_t transferred = 0;  // data bytes actually moved
};

// One packet command. The drive never touches more than len bytes of data.
struct Packet {
    const uint8_t* cdb = nullptr;
    int cdbLen = 0;
    int dir = 0;  // 0 none, 1 drive to host, 2 host to drive
    uint8_t* data = nullptr;
    uint32_t len = 0;
    uint32_t timeoutMs = 0;  // what the host is prepared to wait; the drive takes its own time
};

class Device {
public:
    virtual ~Device() = default;
    // Carries out one command, advancing the virtual clock by the time it takes
    // (at most timeoutMs when the host gives up).
    virtual Completion Execute(const Packet& p) = 0;
    // Fixed-format sense data of the last command (18 bytes), as REQUEST SENSE would return it.
    virtual void SenseBytes(uint8_t out[18]) const = 0;
    // How the last command the host stopped waiting for (kTimeout) ended, once the drive is done with it;
    // false while it still runs or when there is none. An asynchronous transport completes it with this.
    virtual bool LateCompletion(Completion* out) {
        (void)out;
        return false;
    }
};

// Builds 18 bytes of fixed-format sense data (SPC: response code 70h, additional length 10).
inline void FixedSense(const Sense& s, uint8_t out[18]) {
    for (int i = 0; i < 18; ++i) out[i] = 0;
    out[0] = 0x70;
    out[2] = s.key;
    out[7] = 10;
    out[12] = s.asc;
    out[13] = s.ascq;
}

}  // namespace emu
