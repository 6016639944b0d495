// SPDX-License-Identifier: MIT
// Emulated IDE channel at the register level: a task file decoded at base..base+7 and base+206h, a
// master and a slave position, each empty (nothing drives the bus: every read gives FFh) or an ATAPI
// interface that carries an emulated drive (emu::Device) through the PACKET protocol of ATA/ATAPI:
// BSY, DRQ, the Interrupt Reason bits IO and CoD, the host's byte-count limit, odd counts, ERR with
// the sense key in the Error register, DEVICE RESET. Written from the drive's side of the cable; every
// port access is counted by register.
//
// A command runs as on the wire: PACKET (A0h) -> BSY -> DRQ with CoD = 1 for the 12-byte packet ->
// BSY while the drive works -> data blocks of at most the byte-count limit (DRQ, IO = 1 in, IO = 0 out;
// the Byte Count registers give each block's size) -> status phase (IO = 1, CoD = 1; ERR and the sense
// key in Error when the drive reports CHECK CONDITION). A data-out command reaches the drive once all
// its data has arrived; a data-in command runs when its packet has arrived. REQUEST SENSE is answered
// by the interface from the drive's sense data of the command before (and then cleared, as SPC has it).
//
// Limits of the model: the drive's own time passes inside Device::Execute, at the moment the packet
// (data out: the last data word) arrives, so a host that would have given up before a slow drive was
// done still finds it done at its next look. A drive that never answers (kTimeout) keeps BSY until
// DEVICE RESET; one that lost its power (kNoDevice) floats the bus until PowerOn. An absent slave
// floats too (ATA lets the master answer for it; this channel does not).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "emu/device.h"
#include "emu/pc_timer.h"

namespace emu {

// How an ATAPI interface breaks the rules (all off: one that keeps them).
struct AtapiQuirks {
    bool ignoreByteCountLimit = false;  // data in: offers all the data in one block, whatever the limit
    bool keepByteCount = false;         // status phase leaves the Byte Count registers as they were
    bool refusePacket = false;          // aborts PACKET at once (Status 01h, Error ABRT)
    bool busyAfterPacket = false;       // takes the packet and never clears BSY again
    uint32_t surplus = 0;               // offers (in) or asks for (out) this many bytes beyond the command's
    uint8_t padByte = 0x5A;             // high byte of the word that carries an odd final byte (in)
};

// Time the interface takes on its own, apart from the drive's work (which passes inside Execute).
struct AtapiTiming {
    uint32_t packetNs = 2000;    // BSY between PACKET and the request for the packet
    uint32_t commandNs = 20000;  // BSY between the packet (or the last data) and the next phase
    uint32_t blockNs = 5000;     // BSY between data blocks and before the status phase
    uint32_t resetNs = 200000;   // DEVICE RESET
};

// Registers by offset, for the counters (the last one is Alternate Status / Device Control).
enum IdeReg : int {
    kIdeData,
    kIdeErrorFeatures,
    kIdeSectorCount,
    kIdeSectorNumber,
    kIdeByteCountLow,
    kIdeByteCountHigh,
    kIdeDevice,
    kIdeStatusCommand,
    kIdeControl,
    kIdeRegs
};

struct IdeCounters {
    std::array<uint64_t, kIdeRegs> reads{}, writes{};
    // Data-port words by phase.
    uint64_t packetWords = 0, dataInWords = 0, dataOutWords = 0, strayDataWords = 0;
    uint64_t DataAccesses() const { return reads[kIdeData] + writes[kIdeData]; }
    uint64_t OtherAccesses() const;
};

// What the interface saw, for tests.
struct IdeSeen {
    std::vector<uint8_t> commands;                 // command register values taken, in order
    std::vector<std::array<uint8_t, 12>> packets;  // packets received
    std::vector<uint32_t> blocks;                  // size of every data block offered (in) or asked for (out)
    std::vector<uint32_t> hostRuns;         // words of every block transfer the host made on the data port
    std::vector<uint8_t> oddWordHighBytes;  // data out: high byte of each word that carried one byte
    uint32_t resets = 0;                    // DEVICE RESET commands
    uint32_t droppedOut = 0;                // data-out commands abandoned before the drive saw them
};

class IdeChannel {
public:
    // base 1F0h or 170h; the control block is at base + 206h.
    IdeChannel(uint16_t base, PcTime& time);

    // unit 0 master, 1 slave; a null drive empties the position.
    void Attach(int unit, Device* drive, AtapiQuirks quirks = {}, AtapiTiming timing = {});
    bool Present(int unit) const { return units_[unit & 1].drive != nullptr; }
    // The drive's power has returned (after a loss): its interface comes up as after power-on, counts kept.
    void PowerOn(int unit);

    bool Claims(uint16_t port) const;
    uint8_t In8(uint16_t port);
    void Out8(uint16_t port, uint8_t value);
    uint16_t In16(uint16_t port);
    void Out16(uint16_t port, uint16_t value);
    void InWords(uint16_t port, uint8_t* dst, size_t count);
    void OutWords(uint16_t port, const uint8_t* src, size_t count);

    const IdeCounters& Counters() const { return counters_; }
    void ClearCounters() { counters_ = IdeCounters{}; }
    const IdeSeen& Seen(int unit) const { return units_[unit & 1].seen; }

private:
    enum class Phase { kIdle, kPacket, kDataIn, kDataOut, kHung, kGone };
    enum class Next { kNone, kAskPacket, kNextBlock, kShowStatus, kResetDone };

    struct Unit {
        Device* drive = nullptr;
        AtapiQuirks quirks;
        AtapiTiming timing;
        Phase phase = Phase::kIdle;
        Next next = Next::kNone;
        uint64_t busyUntil = 0;
        bool busy = false;
        // The device's registers (host writes go to both devices; each sets its own on the way back).
        uint8_t status = 0, error = 0, features = 0, sectorCount = 0, sectorNumber = 0, bcLow = 0, bcHigh = 0;
        uint32_t limit = 0;
        int dir = 0;  // of the command in progress: 1 in, 2 out
        uint8_t packet[12] = {};
        int packetPos = 0;
        std::vector<uint8_t> data;  // in: what the drive gave; out: what has arrived
        uint32_t expected = 0;      // out: bytes the interface asks for
        uint32_t driveLen = 0;      // out: of which the command holds
        uint32_t done = 0;          // in: bytes of data in blocks already taken
        uint32_t blockLen = 0, blockPos = 0;
        bool good = true;
        bool senseFresh = false;
        IdeSeen seen;
    };

    int Reg(uint16_t port) const;
    Unit& Selected() { return units_[(device_ >> 4) & 1]; }
    bool Floats(const Unit& u) const { return u.drive == nullptr || u.phase == Phase::kGone; }
    void Refresh(Unit& u);
    void BusyThen(Unit& u, uint32_t ns, Next next);
    void Command(Unit& u, uint8_t cmd);
    void PacketDone(Unit& u);
    void StartBlock(Unit& u);
    void ShowStatus(Unit& u);
    bool Ran(Unit& u, const Completion& c);
    void Abandon(Unit& u);
    void ReadDataWord(Unit& u, uint8_t* lo, uint8_t* hi);
    void WriteDataWord(Unit& u, uint8_t lo, uint8_t hi);
    uint32_t BlockFor(const Unit& u, uint32_t remaining) const;

    uint16_t base_;
    PcTime& time_;
    Unit units_[2];
    uint8_t device_ = 0;  // Device/Head as last written
    IdeCounters counters_;
};

}  // namespace emu
