// SPDX-License-Identifier: MIT
#include "command/commands.h"

#include <cstring>

#include "base/definition.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/opcodes.h"
#include "command/quirks.h"

namespace {

// Fills the block common to every builder, including the real-mode task-file image
// (features, sector count, sector number, byte-count limit low and high, device, ATAPI PACKET).
void Prepare(TagCmdIrp* irp, int dev, int cdbLen, int dir, int32_t len, uint8_t* buf, int32_t timeout,
             uint16_t byteCountLimit) {
    memset(irp, 0, sizeof *irp);
    irp->dev = dev;
    irp->cdbLen = cdbLen;
    irp->dir = dir;
    irp->xferLen = len;
    irp->buf = len ? buf : nullptr;
    irp->timeout = timeout;
    irp->moved = -1;
    if (gOemId == 0x300) irp->rules |= kRuleNoWaitLimit;
    if (gXferBusy == 1) irp->rules |= kRuleCompletesLater;
    irp->taskFile[3] = static_cast<uint8_t>(byteCountLimit & 0xFF);
    irp->taskFile[4] = static_cast<uint8_t>(byteCountLimit >> 8);
    irp->taskFile[5] = static_cast<uint8_t>(0xA0 | ((dev & 1) << 4));
    irp->taskFile[6] = 0xA0;
}

// Big-endian, as CDB fields are: 0x012345 is stored as 01 23 45, and bits above 23 are dropped.
void Put24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

void Put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// INQUIRY of 96 bytes; the two entries differ only in the time-out they pass.
// A read answered GOOD with fewer bytes than it needs is a failed command: what is missing is no data.
int Short(int st, const TagCmdIrp& irp, int32_t least) {
    if (st == 0 && irp.moved >= 0 && irp.moved < least) return kShortRead;
    return st;
}

int InquiryWithin(int dev, uint8_t* buffer96, int32_t timeout) {
    TagCmdIrp irp;
    Prepare(&irp, dev, 6, kDirIn, 96, buffer96, timeout, 0x0060);
    irp.cdb[0] = op::kInquiry;
    irp.cdb[4] = 0x60;
    return Short(ExecCmdApi(&irp), irp, kInquiryLeast);
}

}  // namespace

int TestUnitReady(int dev) {
    TagCmdIrp irp;
    Prepare(&irp, dev, 6, kDirNone, 0, nullptr, gTimeout, 0);
    irp.cdb[0] = op::kTestUnitReady;
    return ExecCmdApi(&irp);
}

int RequestSense(int dev, uint8_t* buffer18) {
    // Under the Win32 rules the executors keep the sense data of every failed request in gSns already.
    if (!RealMode()) return 0;
    TagCmdIrp irp;
    Prepare(&irp, dev, 6, kDirIn, 18, buffer18, gTimeout, 0x0012);
    irp.cdb[0] = op::kRequestSense;
    irp.cdb[4] = 0x12;
    return ExecCmdApi(&irp);
}

// Does not depend on gTimeout, so it can be sent whatever value an earlier command left there.
int Inquiry(int dev, uint8_t* buffer96) {
    return InquiryWithin(dev, buffer96, RealMode() ? 0 : (gIEEE == -1 ? 5000 : 1000));
}

int InqCmd(int dev, uint8_t* buffer96) { return InquiryWithin(dev, buffer96, gTimeout); }

int RdSigDos(int dev, uint8_t* buffer48) {
    TagCmdIrp irp;
    Prepare(&irp, dev, 10, kDirIn, 48, buffer48, 0, 0x0030);
    irp.cdb[0] = op::kReadBuffer;
    irp.cdb[1] = vmode::kInfo;
    irp.cdb[2] = vbuf::kDriveInfo;
    irp.cdb[8] = 0x30;
    return Short(ExecCmdApi(&irp), irp, 48);
}

int StartStopUnit(int dev, int immed, int powerCondition, int loEj, int start) {
    TagCmdIrp irp;
    Prepare(&irp, dev, 6, kDirNone, 0, nullptr, gTimeout, 0);
    irp.cdb[0] = op::kStartStopUnit;
    irp.cdb[1] = static_cast<uint8_t>(immed);
    irp.cdb[4] = static_cast<uint8_t>(powerCondition * 16 + loEj * 2 + start);
    return ExecCmdApi(&irp);
}

int ReadBuffer(int dev, uint8_t mode, uint8_t bufferId, int32_t offset, int length, uint8_t* buffer) {
    TagCmdIrp irp;
    Prepare(&irp, dev, 10, kDirIn, length & 0xFFFF, buffer, gTimeout, 0xFFFF);
    irp.cdb[0] = op::kReadBuffer;
    irp.cdb[1] = mode;
    irp.cdb[2] = bufferId;
    Put24(irp.cdb + 3, offset);
    Put16(irp.cdb + 7, length);
    return Short(ExecCmdApi(&irp), irp, length & 0xFFFF);
}

int ReportKey(int dev, uint8_t keyClass, uint8_t keyFormat, uint8_t agid, int length, uint8_t* buffer) {
    TagCmdIrp irp;
    Prepare(&irp, dev, 12, kDirIn, length & 0xFFFF, buffer, gTimeout, 0xFFFF);
    irp.cdb[0] = op::kReportKey;
    irp.cdb[7] = keyClass;
    Put16(irp.cdb + 8, length);
    irp.cdb[10] = static_cast<uint8_t>((agid << 6) | (keyFormat & 0x3F));
    return ExecCmdApi(&irp);
}

int WriteBuffer(int dev, uint8_t mode, uint8_t bufferId, int32_t offset, int length, uint8_t* buffer) {
    // A mode-5 switch to the IEEE 1394 target on the pass-through leaves the time-out to the executor.
    int32_t timeout = (!RealMode() && gIf == 0 && gIEEE == gDevId && mode == vmode::kToNormal) ? 0 : gTimeout;
    length &= 0xFFFF;
    TagCmdIrp irp;
    Prepare(&irp, dev, 10, length ? kDirOut : kDirNone, length, buffer, timeout,
            static_cast<uint16_t>(length));
    if (mode == vmode::kToNormal && HasQuirk(kQuirkPollsStatus)) irp.rules |= kRulePollStatus;
    irp.cdb[0] = op::kWriteBuffer;
    irp.cdb[1] = mode;
    irp.cdb[2] = bufferId;
    Put24(irp.cdb + 3, offset);
    Put16(irp.cdb + 7, length);
    return ExecCmdApi(&irp);
}
