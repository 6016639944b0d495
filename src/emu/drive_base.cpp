// SPDX-License-Identifier: MIT
#include "emu/drive_base.h"

#include <algorithm>

namespace emu {

// What every drive here answers alike.
const DriveBase::Command DriveBase::kStandard[] = {
    {wire::kTestUnitReady, 6, 0, On<&DriveBase::TestUnitReady>},
    {wire::kRequestSense, 6, 0, On<&DriveBase::RequestSense>},
    {wire::kInquiry, 6, 0, On<&DriveBase::Inquiry>},
    {wire::kStartStopUnit, 6, 0, On<&DriveBase::StartStopUnit>},
};

DriveBase::DriveBase(VirtualClock& clock, std::span<const Command> commands, uint32_t commandMs,
                     DiscState disc, bool unitAttention)
    : clock_(clock), table_(commands), commandMs_(commandMs), disc_(disc), uaPending_(unitAttention) {
    pendingUa_ = {0x06, 0x28, 0x00};  // NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED (SPC)
}

// ---- The timing core ------------------------------------------------------------------------------

Completion DriveBase::Execute(const Packet& p) {
    Completion c;
    if (!powered_) {
        c.status = Completion::kNoDevice;
        last_ = {};
        return c;
    }
    Settle();
    // A drive busy with an earlier command takes no packet: the host waits for it as long as this
    // packet's time-out allows.
    if (clock_.NowMs() < busyUntil_) {
        const uint64_t wait = busyUntil_ - clock_.NowMs();
        if (p.timeoutMs != 0 && p.timeoutMs < wait) {
            clock_.Advance(p.timeoutMs);
            last_ = {};
            c.status = Completion::kTimeout;
            return c;
        }
        clock_.Advance(wait);
        Settle();
    }
    ++commands_;
    const uint64_t start = clock_.NowMs();
    Result r = Dispatch(p);
    last_ = r.done.status == Completion::kCheckCondition ? r.done.sense : Sense{};
    busyUntil_ = start + r.ms;
    if (r.notReadyMs != 0) notReadyUntil_ = busyUntil_ + r.notReadyMs;
    if (p.timeoutMs != 0 && r.ms > p.timeoutMs) {
        // The host gives up; the drive carries on and stays busy until the command's time is over.
        clock_.Advance(p.timeoutMs);
        late_ = r.done;
        lateKept_ = true;
        lateAt_ = busyUntil_;
        last_ = {};
        c.status = Completion::kTimeout;
        return c;
    }
    clock_.Advance(r.ms);
    Settle();
    return r.done;
}

// The generic checks of the table, in the order a drive makes them, then the handler.
DriveBase::Result DriveBase::Dispatch(const Packet& p) {
    // INVALID COMMAND OPERATION CODE (SPC): no CDB, an operation code the drive does not know, or one
    // its boot code does not know.
    if (p.cdb == nullptr || p.cdbLen < 1) return Fail(0x05, 0x20, 0x00);
    // Still at the work of an earlier command: only the identification and the sense are answered.
    if (clock_.NowMs() < notReadyUntil_ && p.cdb[0] != wire::kInquiry && p.cdb[0] != wire::kRequestSense)
        return Fail(0x02, 0x04, 0x01);
    const Command* row = Find(p.cdb[0]);
    if (row == nullptr || ((row->flags & kFirmwareOnly) != 0 && InBootCode())) return Fail(0x05, 0x20, 0x00);
    // INVALID FIELD IN CDB (SPC).
    if (p.cdbLen < row->minCdbLen) return Fail(0x05, 0x24, 0x00);
    if ((row->flags & kParameterList) != 0) {
        const uint32_t len = wire::Be24(p.cdb + 6);
        if (len != p.len || (len != 0 && (p.dir != 2 || p.data == nullptr))) return Fail(0x05, 0x24, 0x00);
    }
    return row->handler(*this, p);
}

const DriveBase::Command* DriveBase::Find(uint8_t opcode) const {
    for (const Command& c : table_) {
        if (c.opcode == opcode) return &c;
    }
    for (const Command& c : kStandard) {
        if (c.opcode == opcode) return &c;
    }
    return nullptr;
}

void DriveBase::SenseBytes(uint8_t out[18]) const { FixedSense(last_, out); }

bool DriveBase::LateCompletion(Completion* out) {
    Settle();
    if (!powered_ || !lateKept_ || clock_.NowMs() < lateAt_) return false;
    *out = late_;
    lateKept_ = false;
    return true;
}

void DriveBase::Settle() {
    if (workPending_ && !BusyNow()) {
        workPending_ = false;
        Commit();
    }
}

// ---- Power ----------------------------------------------------------------------------------------

void DriveBase::PowerLoss() { PowerFails(nullptr); }

void DriveBase::PowerLossDuring(const Packet& p) { PowerFails(&p); }

void DriveBase::PowerFails(const Packet* during) {
    if (!powered_) return;
    Settle();
    CutShort(during);
    workPending_ = false;
    uaPending_ = false;
    busyUntil_ = 0;
    notReadyUntil_ = 0;
    last_ = {};
    lateKept_ = false;
    powered_ = false;
}

void DriveBase::PowerOn() {
    if (powered_) PowerLoss();
    powered_ = true;
    Boot();
    uaPending_ = true;
    pendingUa_ = {0x06, 0x29, 0x00};  // POWER ON, RESET, OR BUS DEVICE RESET OCCURRED (SPC)
    last_ = {};
}

// ---- For the handlers -----------------------------------------------------------------------------

DriveBase::Result DriveBase::Good(uint32_t moved) const {
    Result r{};
    r.done.status = Completion::kGood;
    r.done.transferred = moved;
    r.ms = commandMs_;
    return r;
}

DriveBase::Result DriveBase::Fail(uint8_t key, uint8_t asc, uint8_t ascq) const {
    Result r{};
    r.done.status = Completion::kCheckCondition;
    r.done.sense = {key, asc, ascq};
    r.ms = commandMs_;
    return r;
}

uint32_t DriveBase::CopyIn(const Packet& p, const uint8_t* src, uint32_t avail, uint32_t alloc) const {
    if (p.dir != 1 || p.data == nullptr) return 0;
    const uint32_t n = std::min({avail, alloc, p.len});
    std::memcpy(p.data, src, n);
    return n;
}

DriveBase::Result DriveBase::Taken(uint32_t len, uint32_t blockMs) {
    constexpr uint32_t k32KiB = 0x8000;
    bytesWritten_ += len;
    Result r = Good(len);
    r.ms += (uint64_t{blockMs} * len + k32KiB - 1) / k32KiB;
    return r;
}

DriveBase::Result DriveBase::DiscReady() const {
    switch (disc_) {
        case DiscState::None:
            return Fail(0x02, 0x3A, 0x00);  // MEDIUM NOT PRESENT
        case DiscState::BecomingReady:
            return Fail(0x02, 0x04, 0x01);  // IN PROCESS OF BECOMING READY
        case DiscState::NeedsInit:
            return Fail(0x02, 0x04, 0x02);  // INITIALIZING COMMAND REQUIRED
        case DiscState::Loaded:
            break;
    }
    return Good();
}

// ---- Standard commands ----------------------------------------------------------------------------

// Standard INQUIRY data (SPC, MMC); the drive fills in who it is.
DriveBase::Result DriveBase::Inquiry(const Packet& p) {
    constexpr uint32_t kInquiryLen = 96;
    const uint8_t* cdb = p.cdb;
    if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) return Fail(0x05, 0x24, 0x00);  // no vital product data
    uint8_t d[kInquiryLen] = {};
    d[0] = 0x05;  // CD/DVD device
    d[1] = 0x80;  // removable medium
    d[3] = 0x21;
    d[4] = kInquiryLen - 5;
    Identify(d);
    return Good(CopyIn(p, d, kInquiryLen, wire::Be16(cdb + 3)));
}

// REQUEST SENSE (SPC): the fixed-format sense of the command before it.
DriveBase::Result DriveBase::RequestSense(const Packet& p) {
    if ((p.cdb[1] & 0x01) != 0) return Fail(0x05, 0x24, 0x00);  // descriptor format not offered
    uint8_t d[18];
    FixedSense(last_, d);
    return Good(CopyIn(p, d, sizeof d, p.cdb[4]));
}

// TEST UNIT READY (SPC, MMC): a pending unit attention first, then the state of the medium.
DriveBase::Result DriveBase::TestUnitReady(const Packet& p) {
    (void)p;
    if (uaPending_) {
        uaPending_ = false;
        return Fail(pendingUa_.key, pendingUa_.asc, pendingUa_.ascq);
    }
    return MediumState();
}

// START STOP UNIT (SBC, MMC): stopping the disc leaves it loaded and ready.
DriveBase::Result DriveBase::StartStopUnit(const Packet& p) {
    (void)p;
    return Good();
}

}  // namespace emu
