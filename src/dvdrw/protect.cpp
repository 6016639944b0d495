// SPDX-License-Identifier: MIT
#include "dvdrw/protect.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/definition.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/modeswitch.h"
#include "command/opcodes.h"
#include "command/vendor.h"

// The mask keeps the position within the 1024-byte block: bytes 12h 34h give 234h.
uint32_t ResponsePosition(const uint8_t* c) { return ((static_cast<uint32_t>(c[0]) << 8) | c[1]) & 0x3FF; }

// c[3] picks the source from bytes 4 to 259; a source of 81h rotates to 0Ch, then becomes A9h and
// finally E5h.
uint8_t ResponseValue(const uint8_t* c) {
    uint8_t s = c[4 + c[3]];
    uint8_t rotated = static_cast<uint8_t>(s << 3 | s >> 5);
    return static_cast<uint8_t>((rotated ^ 0xA5) + 0x3C);
}

namespace {

// Challenge, echo and response; the response block is built in the image buffer.
int Exchange() {
    WaitTime(100);
    uint8_t* response = pText;
    uint8_t* challenge = pBuff;
    srand(static_cast<unsigned>(time(nullptr)));
    for (int i = 0; i < kChallengeLen; ++i) response[i] = static_cast<uint8_t>(rand() & 0xFF);
    int st = ReadBuffer(gDevId, vmode::kInfo, vbuf::kChallenge, 0, kChallengeLen, challenge);
    if (st != 0) {
        ShowText(FixedText::kProtectStep, 0);
        return st;
    }
    st = WriteBuffer(gDevId, vmode::kVendor, vbuf::kChallenge, 0, 256, challenge);
    if (st != 0) {
        ShowText(FixedText::kProtectStep, 1);
        return st;
    }
    response[ResponsePosition(challenge)] = ResponseValue(challenge);
    st = WriteBuffer(gDevId, vmode::kVendor, vbuf::kChallenge, 0, kChallengeLen, response);
    if (st != 0) {
        ShowText(FixedText::kProtectStep, 2);
        return st;
    }
    WaitTime(5);
    return 0;
}

}  // namespace

int CancelProtect() {
    bool exchange = true;
    if (WriteBuffer(gDevId, vmode::kVendor, vbuf::kRelease, 0, 0, nullptr) != 0) {
        GetErrInfo();
        // INVALID FIELD IN CDB: the drive knows no protection.
        if (gErr == 0x052400 || gIntel != 0) exchange = false;
    }
    if (exchange) {
        if (int st = Exchange(); st != 0) return st;
    }
    if (int st = MoveToKrnlModeRW(gModel); st != 0) {
        WaitTime(100);
        return st;
    }
    WaitTime(100);
    if (Inquiry(gDevId, gInq) != 0) {
        ShowText(FixedText::kInquiryCommand);
        return -1;
    }
    if (memcmp(gInq + 32, "0000", 4) == 0 && memcmp(gInq + 8, "KALMORE DVD-RW  KRW-", 20) == 0) gKernel = 1;
    WaitTime(100);
    return 0;
}
