// Emulated rewritable (DVD-RW) drive: normal firmware and kernel, mode switches with their family
// block and key, kernel and normal downloads, re-flash on the way back to normal mode, disc states,
// region playback control and the write-protect challenge.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/device.h"
#include "emu/faults.h"

#ifndef FWTOOL_DRIVE_KEY
#error "FWTOOL_DRIVE_KEY (the drive family's write-guard key) comes from the build"
#endif

namespace emu {

// The drive as it leaves the factory (or as the bench sets it up). Defaults: the bench's KRW-340S.
struct RwDriveConfig {
    enum class Disc { None, Loaded, BecomingReady, NeedsInit };

    std::string vendor = "KALMORE ";           // INQUIRY 8..15
    std::string product = "DVD-RW  KRW-340S";  // INQUIRY 16..31, information block 0..15
    std::string revision = "1.10";             // normal firmware revision, INQUIRY 32..35
    char byte36 = ' ';                         // fifth revision character, INQUIRY 36
    std::string dateText = "07/12/01";         // normal firmware date, INQUIRY 37..46
    uint16_t family = 0x100D;                  // model code of the firmware family
    uint32_t modelKey = FWTOOL_DRIVE_KEY;      // the family's write-guard key
    std::string hwId = "K340S-A1";
    std::string kernelOem = "GENERAL ";
    std::string normalOem = "GENERAL ";
    std::string kernelRev = "0000";       // INQUIRY 32..35 in kernel mode
    std::string kernelDate = "07/10/15";  // INQUIRY 37.. in kernel mode
    bool startInKernel = false;
    bool normalValid = true;  // false: no bootable normal firmware, boots the kernel
    Disc disc = Disc::None;
    bool unitAttention = false;     // one 06h/28h/00h pending for the first TEST UNIT READY
    uint8_t regionScheme = 1;       // RPC scheme, REPORT KEY format 08h byte 6
    bool writeProtected = false;    // kernel switch only after the challenge exchange
    uint32_t flashSize = 0x200000;  // size of the normal firmware area
    uint32_t reflashMs = 45000;     // writing new firmware on the switch back
    uint32_t kernelSwitchMs = 500;  // handing over between normal firmware and kernel
    uint32_t blockMs = 30;          // per 32 KiB downloaded
    uint32_t commandMs = 1;         // any other command
    uint32_t challengeSeed = 0x5EED1234;
};

class RewritableDrive : public Device, public PowerControl {
public:
    RewritableDrive(VirtualClock& clock, RwDriveConfig config);

    // Device. A packet with timeoutMs 0 is waited for as long as the drive takes.
    Completion Execute(const Packet& p) override;
    void SenseBytes(uint8_t out[18]) const override;

    // Power fails: staged downloads and the protect exchange are lost, a re-flash in progress is cut
    // short (the normal firmware is left unbootable); every command then gives kNoDevice.
    void PowerLoss() override;
    // Power fails while the drive carries out p (which it never completes): a re-flash that p would
    // start is counted as begun and cut short.
    void PowerLossDuring(const Packet& p) override;
    // Power returns: boots the normal firmware when it is valid, else the kernel; one unit attention
    // (06h/29h/00h) waits for TEST UNIT READY. On a running drive this is a power cycle.
    void PowerOn() override;
    // True when p is a switch back to normal mode that the drive, as it stands, would answer by
    // writing new firmware.
    bool WouldStartReflash(const Packet& p);

    // Read-outs for tests and the bench summary (a re-flash whose time has passed counts as done).
    bool InKernelMode();
    std::string Revision();  // revision text of the normal firmware
    bool NormalValid();
    bool PoweredOn() const { return powered_; }
    uint32_t CommandCount() const { return commands_; }      // commands carried out (not busy or off)
    uint64_t BytesWritten() const { return bytesWritten_; }  // download bytes accepted
    // The drive's persistent state: the construction values with the flash contents written since
    // (revision, dates, normal OEM mark, validity of the normal firmware).
    const RwDriveConfig& Config();
    // Normal firmware written by the last re-flash, byte for byte; empty while the factory firmware runs.
    const std::vector<uint8_t>& FlashedNormal();

private:
    struct Result {
        Completion done;
        uint64_t ms;
    };
    enum class Exchange { Idle, Armed, Challenged, Echoed };
    // What a mode-switch packet makes the drive do.
    enum class SwitchPlan { Refuse, Stay, EnterKernel, BootResident, Reflash };

    Result Dispatch(const Packet& p);
    Result Good(uint32_t moved = 0) const;
    Result Fail(uint8_t key, uint8_t asc, uint8_t ascq) const;

    Result Inquiry(const Packet& p);
    Result RequestSense(const Packet& p);
    Result TestUnitReady();
    Result ReadBuffer(const Packet& p);
    Result WriteBuffer(const Packet& p);
    Result ReportKey(const Packet& p);
    Result ModeSwitch(const Packet& p, bool toKernel);
    Result Download(const Packet& p, bool kernelArea);
    Result ProtectWrite(const Packet& p, uint8_t id, uint32_t len);

    bool BlockIsRight(const uint8_t* block, bool toKernel) const;
    SwitchPlan PlanSwitch(const Packet& p, bool toKernel, Sense* refusal) const;
    bool ImageFits(const std::vector<uint8_t>& stage, bool kernelImage) const;
    void Commit();
    void Settle();
    uint32_t CopyIn(const Packet& p, const uint8_t* src, uint32_t avail, uint32_t alloc) const;
    void NewChallenge();

    VirtualClock& clock_;
    RwDriveConfig cfg_;
    bool powered_ = true;
    bool kernel_ = false;
    Sense last_{};
    Sense pendingUa_{};
    bool uaPending_ = false;
    uint64_t busyUntil_ = 0;
    bool reflashPending_ = false;

    // Downloads staged in RAM, with a per-byte written mark and a count of distinct bytes written.
    std::vector<uint8_t> normalStage_, normalMark_, kernelStage_, kernelMark_;
    uint32_t normalCovered_ = 0, kernelCovered_ = 0;
    std::vector<uint8_t> flashed_;

    Exchange exchange_ = Exchange::Idle;
    bool unlocked_ = false;
    uint32_t challengeCount_ = 0;
    std::vector<uint8_t> challenge_;

    uint32_t commands_ = 0;
    uint64_t bytesWritten_ = 0;
};

}  // namespace emu
