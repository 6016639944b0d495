// SPDX-License-Identifier: MIT
// Emulated rewritable (DVD-RW) drive: normal firmware and kernel, mode switches with their family
// block and key, kernel and normal downloads, re-flash on the way back to normal mode, disc states,
// region playback control and the write-protect challenge.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emu/drive_base.h"

#ifndef FWTOOL_DRIVE_KEY
#error "FWTOOL_DRIVE_KEY (the drive family's write-guard key) comes from the build"
#endif

namespace emu {

// The drive as it leaves the factory (or as the bench sets it up). Defaults: the bench's KRW-340S.
struct RwDriveConfig {
    using Disc = DiscState;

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
    // Fault (FaultPlan): every download block answered GOOD but none taken, so the switch back boots
    // the old firmware.
    bool blocksNotTaken = false;
    // Fault: the re-flash takes the image's revision but the drive goes on reporting its old date.
    bool keepsOldDate = false;
    // Fault: for this long after a re-flash the drive still reports the revision and date that ran
    // before it.
    uint32_t staleIdentityMs = 0;
};

class RewritableDrive : public DriveBase {
public:
    RewritableDrive(VirtualClock& clock, RwDriveConfig config);

    // Block writes are the normal and kernel downloads; the switch back to normal mode ends an update.
    Kind KindOf(const Packet& p) const override;
    // True when p is a switch back to normal mode that the drive, as it stands, would answer by
    // writing new firmware.
    bool WouldStartReflash(const Packet& p);

    // Read-outs for tests and the bench summary (a re-flash whose time has passed counts as done).
    bool InKernelMode();
    std::string Revision();  // revision text of the normal firmware
    bool NormalValid();
    // The drive's persistent state: the construction values with the flash contents written since
    // (revision, dates, normal OEM mark, validity of the normal firmware).
    const RwDriveConfig& Config();
    // Normal firmware written by the last re-flash, byte for byte; empty while the factory firmware runs.
    const std::vector<uint8_t>& FlashedNormal();

private:
    enum class Exchange { Idle, Armed, Challenged, Echoed };
    // What a mode-switch packet makes the drive do.
    enum class SwitchPlan { Refuse, Stay, EnterKernel, BootResident, Reflash };

    static const Command kCommands[];

    // The kernel knows only the maintenance commands.
    bool InBootCode() const override { return kernel_; }
    // The kernel reports its own revision and date.
    void Identify(uint8_t* inquiry) const override;
    // The kernel never spins a disc up.
    Result MediumState() const override;
    // The re-flash is over: the staged firmware runs, with the revision and dates of its headers.
    void Commit() override;
    // Power fails: staged downloads and the protect exchange are lost, a re-flash in progress (or one
    // that the switch back during which it fails would start) is cut short: the normal firmware is
    // left unbootable.
    void CutShort(const Packet* during) override;
    // The normal firmware when it is valid, else the kernel.
    void Boot() override;

    Result ReadBuffer(const Packet& p);
    Result WriteBuffer(const Packet& p);
    Result ReportKey(const Packet& p);
    Result ModeSwitch(const Packet& p, bool toKernel);
    Result Download(const Packet& p, bool kernelArea);
    Result ProtectWrite(const Packet& p, uint8_t id, uint32_t len);

    bool BlockIsRight(const uint8_t* block, bool toKernel) const;
    SwitchPlan PlanSwitch(const Packet& p, bool toKernel, Sense* refusal) const;
    bool ImageFits(const std::vector<uint8_t>& stage, bool kernelImage) const;
    void ClearStages();
    void NewChallenge();

    RwDriveConfig cfg_;
    bool kernel_ = false;

    // Downloads staged in RAM, with a per-byte written mark and a count of distinct bytes written.
    std::vector<uint8_t> normalStage_, normalMark_, kernelStage_, kernelMark_;
    uint32_t normalCovered_ = 0, kernelCovered_ = 0;
    std::vector<uint8_t> flashed_;
    // What the drive reported before its last re-flash, and until when it still does.
    std::string staleRevision_, staleDate_;
    char staleByte36_ = ' ';
    uint64_t staleUntil_ = 0;

    Exchange exchange_ = Exchange::Idle;
    bool unlocked_ = false;
    uint32_t challengeCount_ = 0;
    std::vector<uint8_t> challenge_;
};

}  // namespace emu
