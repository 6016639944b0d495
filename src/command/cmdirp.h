// SPDX-License-Identifier: MIT
// Command request block: the one object that carries a packet command to a drive.
#pragma once
#include <cstdint>

// Data direction of a request.
enum : int { kDirNone = 0, kDirIn = 1, kDirOut = 2 };

// What the drive being updated asks of a transport, stated by the builder (TagCmdIrp::rules). Only the
// ASPI transports act on them.
enum : uint8_t {
    kRuleNoWaitLimit = 1 << 0,     // the drive (OEM 300h) is waited for as long as any drive takes
    kRulePollStatus = 1 << 1,      // a mode-5 switch of the 1003h family: watch the status, not the event
    kRuleCompletesLater = 1 << 2,  // the update command returns once started; PollPending sees its end
};

struct TagCmdIrp {
    int dev;          // in: target index (Win32 rules) or IDE position 0..3 (real-mode rules)
    int dir;          // in: kDirNone, kDirIn or kDirOut
    int cdbLen;       // in: meaningful CDB bytes, 6, 10 or 12
    int32_t timeout;  // in: milliseconds; 0 asks the executor for its own rule
    int32_t xferLen;  // in: bytes to move, 0 when dir is kDirNone
    uint8_t* buf;     // in/out: caller's buffer of at least xferLen bytes, owned by the caller
    uint8_t cdb[16];  // in: command descriptor block, bytes past cdbLen are 0
    uint8_t rules;    // in: kRule* flags of the drive being updated, 0 for none
    int32_t moved;    // out: data bytes the drive returned (kDirIn) as the transport counts them; -1 untold
    // Used by the register-level transport only.
    uint16_t ioBase;      // filled by the executor: channel I/O base
    uint8_t devSel;       // filled by the executor: device bit
    uint8_t taskFile[7];  // filled by the builder: features, count, sector, bcl lo, bcl hi, device, command
};

// Time-out a device layer gives the drive for a request of timeoutMs milliseconds: whole seconds of it,
// 60 s when the request has none.
// Fewest bytes of standard INQUIRY data that real drives return and the program reads.
constexpr int32_t kInquiryLeast = 36;
// Status of a read answered GOOD with fewer bytes than it needs.
constexpr int kShortRead = -3;

inline uint32_t RequestSeconds(int32_t timeoutMs) {
    return timeoutMs != 0 ? static_cast<uint32_t>(timeoutMs / 1000) : 60u;
}
