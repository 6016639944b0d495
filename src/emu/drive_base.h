// SPDX-License-Identifier: MIT
// What every emulated drive does the same way, whatever its firmware: power, the time each command
// takes against what the host is prepared to wait, the sense of the last command, the standard
// commands every drive here answers alike, and a table of the packet commands, whose generic checks
// run before any handler. A drive is its own table and its handlers.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "emu/clock.h"
#include "emu/device.h"
#include "emu/faults.h"

namespace emu {

// The disc in the tray, as TEST UNIT READY reports it (MMC).
enum class DiscState { None, Loaded, BecomingReady, NeedsInit };

// Byte fields of CDBs and of the data a drive returns.
namespace wire {

// Standard operation codes (SPC, MMC).
constexpr uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kInquiry = 0x12, kStartStopUnit = 0x1B,
                  kWriteBuffer = 0x3B, kReadBuffer = 0x3C;

inline uint32_t Be24(const uint8_t* b) { return (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2]; }
inline uint32_t Be16(const uint8_t* b) { return (uint32_t{b[0]} << 8) | b[1]; }

// A text as it stands in a fixed-width field: cut or space-padded.
inline std::string Field(const std::string& s, size_t width) {
    std::string f = s.substr(0, width);
    f.resize(width, ' ');
    return f;
}

inline void PutField(uint8_t* dst, const std::string& s, size_t width) {
    const std::string f = Field(s, width);
    std::memcpy(dst, f.data(), width);
}

}  // namespace wire

class DriveBase : public Device, public PowerControl {
public:
    // Device. A packet with timeoutMs 0 is waited for as long as the drive takes. While the drive is
    // busy with an earlier command (a re-flash) the host waits for it as long as this packet's
    // time-out allows; a command that takes longer than that time-out ends in kTimeout and the drive
    // carries on with it.
    Completion Execute(const Packet& p) final;
    void SenseBytes(uint8_t out[18]) const final;
    bool LateCompletion(Completion* out) final;

    // Power fails between commands: what the drive was doing in the background is cut short as its
    // CutShort() says; every command then gives kNoDevice.
    void PowerLoss() final;
    // Power fails while the drive carries out p (which it never completes): work that p would start
    // is counted as begun and cut short (the drive's CutShort(&p)).
    void PowerLossDuring(const Packet& p) final;
    // Power returns and the drive boots (its Boot()); one unit attention (06h/29h/00h) waits for TEST
    // UNIT READY. On a running drive this is a power cycle.
    void PowerOn() final;

    // What a command asks of the drive, for faults that hit every command of one kind: only the drive
    // knows which of its vendor commands carry a block of the image and which one ends an update.
    enum class Kind { kOther, kBlock, kFinishUpdate };
    virtual Kind KindOf(const Packet& p) const = 0;

    bool PoweredOn() const { return powered_; }
    uint32_t CommandCount() const { return commands_; }      // commands carried out (not busy or off)
    uint64_t BytesWritten() const { return bytesWritten_; }  // image bytes accepted

protected:
    // What a handler decided: the completion, and how long the drive takes over it.
    struct Result {
        Completion done;
        uint64_t ms;
        // The drive answers after ms and goes on with the command's work this much longer, answering NOT
        // READY, IN PROCESS OF BECOMING READY (02h/04h/01h) to all but INQUIRY and REQUEST SENSE meanwhile.
        uint64_t notReadyMs = 0;
    };
    using Handler = Result (*)(DriveBase& drive, const Packet& p);

    // Columns of the command table. The checks they name run in the base, before the handler.
    enum Flag : uint8_t {
        // Unknown to the boot code (the kernel, while it runs): INVALID COMMAND OPERATION CODE there.
        kFirmwareOnly = 1 << 0,
        // CDB bytes 6..8 give the parameter list length, which must be what the host offers, in the
        // host-to-drive direction; otherwise INVALID FIELD IN CDB.
        kParameterList = 1 << 1,
    };
    struct Command {
        uint8_t opcode;
        uint8_t minCdbLen;  // a shorter CDB: INVALID FIELD IN CDB
        uint8_t flags;
        Handler handler;
    };
    // The table entry for a member function handler: On<&Drive::Handler>.
    template <auto Method>
    static Result On(DriveBase& drive, const Packet& p) {
        return (static_cast<typename MemberOf<decltype(Method)>::Class&>(drive).*Method)(p);
    }

    // commands are the drive's own, looked up before the standard ones (TEST UNIT READY, REQUEST
    // SENSE, INQUIRY, START STOP UNIT). commandMs is the time of any command whose handler says
    // nothing else; unitAttention leaves one 06h/28h/00h pending for the first TEST UNIT READY.
    DriveBase(VirtualClock& clock, std::span<const Command> commands, uint32_t commandMs, DiscState disc,
              bool unitAttention);

    // ---- What each drive adds ----
    // True while boot code (not the firmware proper) runs: kFirmwareOnly commands are unknown.
    virtual bool InBootCode() const { return false; }
    // Bytes 8..46 of the standard INQUIRY data: vendor, product, revision, byte 36, date.
    virtual void Identify(uint8_t* inquiry) const = 0;
    // TEST UNIT READY after any unit attention; by default the disc state.
    virtual Result MediumState() const { return DiscReady(); }
    // The background work started with CommitWhenDone() has had its time.
    virtual void Commit() = 0;
    // Power fails (while the drive takes *during, when given): what the drive loses. Background work
    // may still be pending (WorkPending()).
    virtual void CutShort(const Packet* during) = 0;
    // Power returns: what the drive boots into.
    virtual void Boot() = 0;

    // ---- For the handlers ----
    Result Good(uint32_t moved = 0) const;
    Result Fail(uint8_t key, uint8_t asc, uint8_t ascq) const;
    // Data in: what the drive has, cut to the allocation length and to the host's buffer.
    uint32_t CopyIn(const Packet& p, const uint8_t* src, uint32_t avail, uint32_t alloc) const;
    // A block of len bytes taken: counted as written; it takes blockMs a 32 KiB, in proportion,
    // rounded up to the millisecond.
    Result Taken(uint32_t len, uint32_t blockMs);
    // The work of the command being carried out goes on in the background; Commit() is called once
    // its time is over.
    void CommitWhenDone() { workPending_ = true; }
    bool WorkPending() const { return workPending_; }
    // Commits background work whose time has passed.
    void Settle();
    bool BusyNow() const { return clock_.NowMs() < busyUntil_ || clock_.NowMs() < notReadyUntil_; }
    // The disc state as TEST UNIT READY reports it in normal operation.
    Result DiscReady() const;
    DiscState DiscInTray() const { return disc_; }

    VirtualClock& clock_;

private:
    // A command the host gave up on, and when the drive is done with it.
    Completion late_{};
    bool lateKept_ = false;
    uint64_t lateAt_ = 0;
    static const Command kStandard[];
    const Command* Find(uint8_t opcode) const;
    // The standard handlers (SPC, MMC).
    Result Inquiry(const Packet& p);
    Result RequestSense(const Packet& p);
    Result TestUnitReady(const Packet& p);
    Result StartStopUnit(const Packet& p);

    template <class M>
    struct MemberOf;
    template <class C, class R, class A>
    struct MemberOf<R (C::*)(A)> {
        using Class = C;
    };

    Result Dispatch(const Packet& p);
    void PowerFails(const Packet* during);

    std::span<const Command> table_;
    uint32_t commandMs_;
    DiscState disc_;
    bool powered_ = true;
    Sense last_{};
    Sense pendingUa_{};
    bool uaPending_ = false;
    uint64_t busyUntil_ = 0;
    uint64_t notReadyUntil_ = 0;
    bool workPending_ = false;
    uint32_t commands_ = 0;
    uint64_t bytesWritten_ = 0;
};

}  // namespace emu
