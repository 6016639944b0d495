// SPDX-License-Identifier: MIT
#include "command/modeswitch.h"

#include <cstring>

#include "base/definition.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/opcodes.h"
#include "command/vendor.h"

namespace {

// n must be from 1 to 31, because a shift by 32 is undefined; the callers pass 7 and 13.
uint32_t Rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }
uint32_t Rotr(uint32_t v, int n) { return v >> n | v << (32 - n); }

// The names are copied as exactly 16 bytes without a terminator, so a new entry needs at least
// that many characters.
struct Family {
    int model;
    const char* toKernel;
    const char* toNormal;
    bool keyed;
};

const Family kFamilies[] = {
    {0x1003, "KALMORE KRW-Q501", "KALMORE KRW-Q501", false},
    {0x1004, "KALMORE DVD-R220", "KALMORE DVD-R220", false},
    {0x1005, "KALMORE  KRW-230", "KALMORE  KRW-230", false},
    {0x1041, "KALMORE  KRW-230", "KALMORE  KRW-N21", false},
    {0x100D, "KALMORE  KRW-N28", "KALMORE  KRW-N28", true},
    {0x1048, "KALMORE  KRW-N28", "KALMORE  KRW-N28", true},
};

// The mark comes from gRwInfo, so the drive information block has to be read first. One mark uses
// a different derivation for each direction, one sends gRwKey unchanged, and an unlisted mark
// falls back to KeyDerivation3.
uint32_t SwitchKey(bool toKernel) {
    const uint8_t* mark = gRwInfo + 24;
    if (memcmp(mark, "ZENTAR  ", 8) == 0 || memcmp(mark, "ZENTAR2 ", 8) == 0 ||
        memcmp(mark, "GENERAL ", 8) == 0)
        return KeyDerivation1(gRwKey);
    if (memcmp(mark, "MOSSE   ", 8) == 0) return toKernel ? KeyDerivation2(gRwKey) : KeyDerivation3(gRwKey);
    if (memcmp(mark, "PARTS   ", 8) == 0) return gRwKey;
    return KeyDerivation3(gRwKey);
}

// The model ranges are tested first, so the adapter rules reach only models outside them. With gIf
// 0 and gIEEE equal to gDevId, WriteBuffer passes 0 in place of the value chosen here.
int32_t NormalSwitchTimeout(int model) {
    if (model == 0x1005 || model == 0x1041) return 30000;
    if ((model >= 0x1006 && model <= 0x100E) || (model >= 0x1042 && model <= 0x1048)) return 180000;
    if (model >= 0x4001 && model <= 0x4003) return 60000;
    if (TargetOnIeeeAdapter()) return 10000;
    if (gIf == 0 && model == 0x1003 && gIEEE == gDevId) return 20000;
    if (gIf == 1 && model == 0x1003) return 10000;
    return 5000;
}

}  // namespace

uint32_t KeyDerivation1(uint32_t key) { return Rotl(key, 7) ^ 0x5A3C96E1u; }
uint32_t KeyDerivation2(uint32_t key) { return key * 0x9E3779B1u + 0x13579BDFu; }
// For key 1 the rotation gives 0x00080000, the XOR 0x00080001 and the complement 0xFFF7FFFE.
uint32_t KeyDerivation3(uint32_t key) { return ~(key ^ Rotr(key, 13)); }

void FillSwitchBlock(uint8_t* block, int model, bool toKernel) {
    // Bytes not written below are sent as zero, and a model without a table entry leaves the whole
    // block zero.
    memset(block, 0, 256);
    for (const Family& f : kFamilies) {
        if (f.model != model) continue;
        memcpy(block, toKernel ? f.toKernel : f.toNormal, 16);
        if (f.keyed) {
            uint32_t key = SwitchKey(toKernel);
            // Low byte first: key 0x11223344 is stored as 44 33 22 11 in bytes 16 to 19.
            for (int i = 0; i < 4; ++i) block[16 + i] = static_cast<uint8_t>(key >> (8 * i));
        }
        return;
    }
}

int MoveToKrnlModeRW(int model) {
    FillSwitchBlock(pParam, model, true);
    gTimeout = 10000;
    int st = WriteBuffer(gDevId, vmode::kToKernel, vbuf::kSwitchBlock, 0, 256, pParam);
    if (RealMode()) {
        if (st != 0) {
            ShowRmText(RmText::kKernelSwitch);
            return st;
        }
        WaitTime(3000);
        return 0;
    }
    if (st != 0) {
        ShowMsgId(14, 0);
        return st;
    }
    gTimeout = 1000;
    if (!(gIntel != 0 && gIf == 1)) WaitTime(2000);
    return 0;
}

int MoveToNrmlModeRW(int model) {
    FillSwitchBlock(pParam, model, false);
    if (RealMode()) {
        gTimeout = 80000;
        int st = WriteBuffer(gDevId, vmode::kToNormal, vbuf::kSwitchBlock, 0, 256, pParam);
        if (st != 0) ShowRmText(RmText::kNormalSwitch);
        gTimeout = 10000;
        WaitTime(3000);
        return st;
    }
    gTimeout = NormalSwitchTimeout(model);
    int st = WriteBuffer(gDevId, vmode::kToNormal, vbuf::kSwitchBlock, 0, 256, pParam);
    gTimeout = 5000;
    if (st != 0) {
        bool tolerated = false;
        if (gOemId == 0x300 && gIf == 0) {
            tolerated = true;
        } else if (gIEEE != -1) {
            GetErrInfo();
            uint32_t key = (gErr >> 16) & 0xFF;
            tolerated = key == 2 || key == 6;
        }
        if (!tolerated) {
            ShowMsgId(15, 0);
            return st;
        }
    }
    if (gOemId == 0x300) {
        WaitTime(5000);
        uint8_t sense[18];
        TestUnitReady(gDevId);
        RequestSense(gDevId, sense);
    } else {
        WaitTime(3000);
    }
    return 0;
}
