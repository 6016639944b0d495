// SPDX-License-Identifier: MIT
// Emulated read-only (DVD-ROM) drive: its ROM with the identification block of its layout, update
// mode, HEX block transfer into a staging area, the re-flash started by the update command, ROM
// read-back, disc states, and power loss in the middle of a re-flash.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/drive_base.h"
#include "emu/rom_image.h"

namespace emu {

// The drive as it leaves the factory (or as the bench sets it up). Defaults: a KRM-610 at 1.05 of
// model-code row 0.
struct RomDriveConfig {
    using Disc = DiscState;

    std::string vendor = "KALMORE ";            // INQUIRY 8..15
    std::string product = "DVD-ROM KRM-610 ";   // INQUIRY 16..31
    std::string revision = "1.05";              // factory ROM 80h..83h; INQUIRY 32..35 reads the ROM
    char byte36 = ' ';                          // INQUIRY 36
    std::string dateText = "07/03/15";          // factory ROM 84h..8Dh; INQUIRY 37..46 reads the ROM
    int modelRow = 0;                           // which identification layout the ROM uses (0..11)
    bool tagAt16 = false;                       // rows 0 to 8: the vendor tag at block byte 16
    std::string romModel = "KALMORE KRM-610 ";  // model string of rows 0 to 8 and 10
    std::string romCpu = "KLM-CPU-S2      ";    // CPU string of rows 0 to 8 and 10
    std::string romCodeModel;  // rows 9 and 11: empty is the row's code (kModelCode9 / kModelCode11)
    std::string romCodeCpu;    // rows 9 and 11: empty is kCpuCode
    uint32_t romSize = 0x21000;
    // ROM 400h..44Fh (zero padded): this unit's own bytes, which no update replaces.
    std::string serial = "KRM610-SN-0000000001";
    uint32_t reflashMs = 8000;  // writing the staged image into the ROM
    // Not 0: the update command is answered at once and the ROM is written for this long instead, the
    // drive answering NOT READY 02h/04h/01h to all but INQUIRY and REQUEST SENSE meanwhile.
    uint32_t reflashNotReadyMs = 0;
    uint32_t commandMs = 1;     // any other command
    uint32_t blockMs = 30;      // per 32 KiB received
    Disc disc = Disc::None;
    bool unitAttention = false;  // one 06h/28h/00h pending for the first TEST UNIT READY
    // The update command also wants the patch key after the host tag. Unset: while the ROM holds
    // revision 1.06 and the product is the KRM-610.
    std::optional<bool> needsPatch;
    bool romValid = true;  // false: an earlier re-flash was cut short; the drive boots into update mode
    std::optional<uint32_t> flawAt;  // a ROM byte every re-flash writes with its lowest bit flipped
    // Fault: a ROM byte that does not read the same twice: every second READ BUFFER that covers it
    // returns it with its lowest bit flipped (the ROM itself keeps it).
    std::optional<uint32_t> weakAt;
    // Faults (FaultPlan): blocks answered GOOD but not taken, so the re-flash writes the old firmware
    // again; a re-flash that fails after the update command was accepted, leaving the ROM erased.
    bool blocksNotTaken = false;
    Sense updateFails{};
    // Fault: for this long after a re-flash the drive still reports the revision and date of the ROM
    // that ran before it.
    uint32_t staleIdentityMs = 0;
    // What the drive reports after a re-flash. Unset: what the new image holds at ROM 80h..83h, where this
    // emulated drive keeps its revision; a twin of a real drive takes the update definition's instead.
    std::optional<std::string> reflashedRevision;
};

class ReadOnlyDrive : public DriveBase {
public:
    ReadOnlyDrive(VirtualClock& clock, RomDriveConfig config);

    // Block writes are the HEX blocks; the update command ends an update.
    Kind KindOf(const Packet& p) const override;

    // Read-outs for tests and the bench (a re-flash whose time has passed counts as done).
    std::string Revision();  // what INQUIRY reports: ROM 80h..83h, "0000" while the ROM is invalid
    bool InUpdateMode();
    bool RomValid();
    bool Busy();        // a re-flash is still being written
    bool NeedsPatch();  // the next update command will ask for the patch key
    const std::vector<uint8_t>& RomBytes();
    // "WIN " or "WIN2" as the last update command found it after the image; empty for any other bytes.
    std::string HostTag() const { return hostTag_; }
    // The construction values; the ROM, not this, holds the current revision and date.
    const RomDriveConfig& Config() const { return cfg_; }

private:
    static const Command kCommands[];

    // INQUIRY reads revision and date from the ROM ("0000" and a blank date while it is invalid).
    void Identify(uint8_t* inquiry) const override;
    // The re-flash is over: the staged image is the ROM (with the configured flaw), update mode ends.
    void Commit() override;
    // Power fails: update mode and the staged blocks are lost; a re-flash in progress leaves the ROM
    // written up to where it got (in 4 KiB sectors) and erased beyond, and the drive boots into
    // update mode; during an update command that would start the re-flash, it leaves an erased ROM.
    // The serial area is never erased.
    void CutShort(const Packet* during) override;
    // Normal operation from a valid ROM, update mode from an invalid one.
    void Boot() override;

    Result ReadBuffer(const Packet& p);
    Result WriteBuffer(const Packet& p);
    Result EnterUpdateMode();
    Result Block(const Packet& p, uint32_t off, uint32_t len);
    Result StartUpdate();

    bool RefuseUpdate(Sense* refusal) const;
    bool IdentificationFits() const;
    bool PatchWanted() const;
    void OpenStaging();
    void WriteFlash(const std::vector<uint8_t>& image, uint32_t upTo);
    std::string RomRevision() const;

    RomDriveConfig cfg_;
    std::vector<uint8_t> rom_;
    // What INQUIRY reported before the last re-flash, and until when it still does.
    std::string staleRevision_, staleDate_;
    std::string reflashedRevision_;  // set by a re-flash when the configuration names one
    uint64_t staleUntil_ = 0;
    bool romValid_ = true;
    bool update_ = false;

    // Blocks received in update mode: romSize + 16 bytes, a per-byte written mark, and how many
    // distinct image bytes (below romSize) were written.
    std::vector<uint8_t> stage_, mark_;
    uint32_t covered_ = 0;
    // The image being written by a re-flash, from reflashStart_ until the drive is no longer busy.
    std::vector<uint8_t> flashing_;
    uint64_t reflashStart_ = 0;
    std::string hostTag_;
    uint64_t weakReads_ = 0;  // reads that covered weakAt
};

}  // namespace emu
