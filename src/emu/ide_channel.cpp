// SPDX-License-Identifier: MIT
#include "emu/ide_channel.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace emu {

namespace {

// Plays the register side of the packet devices on one IDE channel and turns the host's port
// cycles into Execute() calls on the attached drives. PACKET takes a unit through phases: ask for
// the 12-byte packet, collect it, move the data in blocks, show the status. Each pause between
// them is a deadline set by BusyThen() and takes effect only when a later access calls Refresh().
// A data-in command reaches the drive before its first block, a data-out command only after its
// last byte.
constexpr uint8_t kBsy = 0x80, kDrq = 0x08, kErr = 0x01;
// Interrupt Reason bits, shown in the Sector Count register: C/D alone asks for the packet,
// neither bit asks for data from the host, I/O alone offers data, and both together announce the
// status.
constexpr uint8_t kCoD = 0x01, kIo = 0x02;
constexpr uint8_t kAbrt = 0x04;
constexpr uint8_t kPacketCmd = 0xA0, kDeviceReset = 0x08;
constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

// What the interface must know of a packet command to run its data phase: the direction and where
// the CDB holds the transfer length (SPC, MMC). Anything else is taken as a command without data and
// left to the drive to judge.
struct Shape {
    uint8_t op;
    int dir;
    int at;     // first byte of the length field
    int bytes;  // its size, big-endian
};
constexpr Shape kShapes[] = {
    {0x00, 0, 0, 0},  // TEST UNIT READY
    {0x03, 1, 4, 1},  // REQUEST SENSE
    {0x12, 1, 3, 2},  // INQUIRY
    {0x1B, 0, 0, 0},  // START STOP UNIT
    {0x1E, 0, 0, 0},  // PREVENT ALLOW MEDIUM REMOVAL
    {0x3B, 2, 6, 3},  // WRITE BUFFER
    {0x3C, 1, 6, 3},  // READ BUFFER
    {0x46, 1, 7, 2},  // GET CONFIGURATION
    {0x4A, 1, 7, 2},  // GET EVENT STATUS NOTIFICATION
    {0x55, 2, 7, 2},  // MODE SELECT (10)
    {0x5A, 1, 7, 2},  // MODE SENSE (10)
    {0xA3, 2, 8, 2},  // SEND KEY
    {0xA4, 1, 8, 2},  // REPORT KEY
};

const Shape* ShapeOf(uint8_t op) {
    for (const Shape& s : kShapes)
        if (s.op == op) return &s;
    return nullptr;
}

// An INQUIRY CDB with 00h 60h in bytes 3 and 4 gives 96. A shape of 0 bytes gives 0 without
// reading the CDB.
uint32_t LengthOf(const Shape& s, const uint8_t* cdb) {
    uint32_t v = 0;
    for (int i = 0; i < s.bytes; ++i) v = (v << 8) | cdb[s.at + i];
    return v;
}

}  // namespace

uint64_t IdeCounters::OtherAccesses() const {
    uint64_t n = 0;
    // Starts at 1 to leave out the data register, whose count grows with the amount of data moved.
    for (int r = 1; r < kIdeRegs; ++r) n += reads[static_cast<size_t>(r)] + writes[static_cast<size_t>(r)];
    return n;
}

IdeChannel::IdeChannel(uint16_t base, PcTime& time) : base_(base), time_(time) {}

void IdeChannel::Attach(int unit, Device* drive, AtapiQuirks quirks, AtapiTiming timing) {
    Unit& u = units_[unit & 1];
    // Starts from a blank unit: a transfer in progress and the record in seen are both lost.
    u = Unit{};
    u.drive = drive;
    u.quirks = quirks;
    u.timing = timing;
    // The ATAPI signature a packet device leaves after power-on (ATA/ATAPI).
    u.sectorCount = 0x01;
    u.sectorNumber = 0x01;
    u.bcLow = 0x14;
    u.bcHigh = 0xEB;
}

void IdeChannel::PowerOn(int unit) {
    Unit& u = units_[unit & 1];
    if (u.drive == nullptr) return;
    // Attach() blanks the whole unit, so the record of what the host did is moved out first and
    // put back afterwards.
    IdeSeen seen = std::move(u.seen);
    Attach(unit, u.drive, u.quirks, u.timing);
    u.seen = std::move(seen);
}

bool IdeChannel::Claims(uint16_t port) const { return Reg(port) >= 0; }

int IdeChannel::Reg(uint16_t port) const {
    // The control port lies apart from the eight command block ports: base 170h gives 376h, base
    // 1F0h gives 3F6h.
    if (port == base_ + 0x206) return kIdeControl;
    if (port >= base_ && port <= base_ + 7) return port - base_;
    return -1;
}

// A unit holds one waiting step only; a second call replaces the first together with its deadline.
void IdeChannel::BusyThen(Unit& u, uint32_t ns, Next next) {
    u.busy = true;
    u.busyUntil = time_.NowNs() + ns;
    u.next = next;
}

// Applies whatever the device was busy preparing once its time has come.
void IdeChannel::Refresh(Unit& u) {
    // A step whose time passed long ago is still applied only here, at the next access. A hung
    // unit's deadline is kForever, so it stays busy until a reset.
    if (!u.busy || time_.NowNs() < u.busyUntil) return;
    u.busy = false;
    const Next next = u.next;
    u.next = Next::kNone;
    switch (next) {
        case Next::kAskPacket:
            u.phase = Phase::kPacket;
            u.status = kDrq;
            u.sectorCount = kCoD;
            break;
        case Next::kNextBlock:
            StartBlock(u);
            break;
        case Next::kShowStatus:
            ShowStatus(u);
            break;
        case Next::kResetDone:
            u.phase = Phase::kIdle;
            u.status = 0x00;
            u.error = 0x01;  // diagnostic code: no error
            u.sectorCount = 0x01;
            u.sectorNumber = 0x01;
            u.bcLow = 0x14;
            u.bcHigh = 0xEB;
            break;
        case Next::kNone:
            break;
    }
}

// The command in progress is dropped; data a host was sending never reaches the drive.
void IdeChannel::Abandon(Unit& u) {
    // Between two blocks the unit is busy with kNextBlock, which counts as sending too. After the
    // last byte the drive has already had the data, so dropping the command then is not counted.
    if (u.dir == 2 && (u.phase == Phase::kDataOut || (u.busy && u.next == Next::kNextBlock)))
        ++u.seen.droppedOut;
    u.data.clear();
    u.dir = 0;
    u.phase = Phase::kIdle;
    u.busy = false;
    u.next = Next::kNone;
}

void IdeChannel::Command(Unit& u, uint8_t cmd) {
    if (Floats(u)) return;
    Refresh(u);
    if (cmd == kDeviceReset) {
        // Taken in any state, BSY and DRQ included (ATA/ATAPI).
        ++u.seen.resets;
        Abandon(u);
        u.senseFresh = false;
        BusyThen(u, u.timing.resetNs, Next::kResetDone);
        return;
    }
    if (u.busy || u.phase == Phase::kHung) return;  // a busy device takes no command
    u.seen.commands.push_back(cmd);
    // A host may give up on a packet or data phase by writing a new command; the old one must be
    // cleared away first.
    if (u.phase != Phase::kIdle) Abandon(u);
    if (cmd != kPacketCmd || u.quirks.refusePacket) {
        // A packet device aborts the ATA commands it does not offer, leaving its signature.
        u.status = kErr;
        u.error = kAbrt;
        u.bcLow = 0x14;
        u.bcHigh = 0xEB;
        return;
    }
    // The host's byte count limit is latched here because StartBlock() later overwrites the same
    // registers with the size of each block.
    u.limit = u.bcLow | (uint32_t{u.bcHigh} << 8);
    u.packetPos = 0;
    u.error = 0;
    BusyThen(u, u.timing.packetNs, Next::kAskPacket);
}

// kTimeout: the drive never finishes, BSY stays. kNoDevice: the drive has lost its power and nothing
// drives the bus until its power returns (PowerOn).
bool IdeChannel::Ran(Unit& u, const Completion& c) {
    switch (c.status) {
        case Completion::kTimeout:
            u.phase = Phase::kHung;
            u.busy = true;
            // No step follows and the deadline never comes, so Command() turns away everything but
            // DEVICE RESET. SRST ends this state as well.
            u.busyUntil = kForever;
            u.next = Next::kNone;
            return false;
        case Completion::kNoDevice:
            u.phase = Phase::kGone;
            u.busy = false;
            u.next = Next::kNone;
            u.data.clear();
            return false;
        default:
            u.good = c.status == Completion::kGood;
            // Only the command just before counts: after a GOOD one, PacketDone() answers REQUEST
            // SENSE with an empty sense.
            u.senseFresh = !u.good;
            return true;
    }
}

void IdeChannel::PacketDone(Unit& u) {
    std::array<uint8_t, 12> seen;
    std::memcpy(seen.data(), u.packet, 12);
    u.seen.packets.push_back(seen);
    u.phase = Phase::kIdle;
    if (u.quirks.busyAfterPacket) {
        u.phase = Phase::kHung;
        u.busy = true;
        u.busyUntil = kForever;
        return;
    }
    const Shape* shape = ShapeOf(u.packet[0]);
    const int dir = shape ? shape->dir : 0;
    const uint32_t len = shape ? LengthOf(*shape, u.packet) : 0;
    u.dir = dir;
    u.done = 0;
    u.data.clear();
    if (u.packet[0] == 0x03) {
        // REQUEST SENSE: the sense of the command before, reported once.
        uint8_t sense[18];
        // Answered from SenseBytes() and not through Execute(), so the drive does not carry out a
        // command for it.
        if (u.senseFresh)
            u.drive->SenseBytes(sense);
        else
            FixedSense(Sense{}, sense);
        u.senseFresh = false;
        u.good = true;
        // Cut to the CDB's allocation length: 8 gives the first 8 of the 18 bytes, and 0 goes
        // straight to the status.
        u.data.assign(sense, sense + std::min<uint32_t>(len, sizeof sense));
        BusyThen(u, u.timing.commandNs, u.data.empty() ? Next::kShowStatus : Next::kNextBlock);
        return;
    }
    // The surplus quirk asks the host for more than the CDB says: length 32768 with surplus 2
    // makes expected 32770, while driveLen stays 32768 for the drive. With both at 0 there is
    // nothing to wait for, and the command runs at once below.
    if (dir == 2 && len + u.quirks.surplus != 0) {
        u.driveLen = len;
        u.expected = len + u.quirks.surplus;
        BusyThen(u, u.timing.commandNs, Next::kNextBlock);
        return;
    }
    Packet p;
    p.cdb = u.packet;
    p.cdbLen = 12;
    if (dir == 1) {
        // Sized by the CDB before the call, as p.data points into this buffer and a resize during
        // Execute() could move it.
        u.data.assign(len, 0);
        p.dir = 1;
        p.data = u.data.data();
        p.len = len;
    }
    const Completion c = u.drive->Execute(p);
    if (!Ran(u, c)) return;
    if (dir == 1) {
        // The host is offered what the drive moved, not what the CDB allowed: 255 asked and 96
        // transferred leaves 96. Surplus bytes of EEh are then added, and if the buffer is still
        // empty the data phase is skipped.
        u.data.resize(std::min<uint32_t>(c.transferred, len));
        u.data.insert(u.data.end(), u.quirks.surplus, 0xEE);
    }
    BusyThen(u, u.timing.commandNs, u.data.empty() ? Next::kShowStatus : Next::kNextBlock);
}

// Size of the next DRQ block: the host's limit, FFFFh taken as FFFEh and 0 as the largest even count;
// a block that is not the last is even (ATA/ATAPI).
uint32_t IdeChannel::BlockFor(const Unit& u, uint32_t remaining) const {
    // With 10 bytes left and a limit of 7, the block is 6 and the next one 4; with 5 left it is 5,
    // as a last block may be odd. A limit of 1 would round down to 0 and never finish, so up to 2
    // bytes go out instead.
    uint32_t lim = u.limit == 0 || u.limit > 0xFFFE ? 0xFFFE : u.limit;
    uint32_t n = std::min(remaining, lim);
    if (n < remaining && (n & 1)) --n;
    if (n == 0) n = std::min<uint32_t>(remaining, 2);
    return n;
}

void IdeChannel::StartBlock(Unit& u) {
    if (u.dir == 1) {
        // Data in counts finished blocks in done, since the buffer is full from the start. Data
        // out needs no such count, because the buffer itself grows with each byte received.
        const uint32_t remaining = static_cast<uint32_t>(u.data.size()) - u.done;
        u.blockLen =
            u.quirks.ignoreByteCountLimit ? std::min<uint32_t>(remaining, 0xFFFE) : BlockFor(u, remaining);
        u.phase = Phase::kDataIn;
        u.sectorCount = kIo;
    } else {
        const uint32_t remaining = u.expected - static_cast<uint32_t>(u.data.size());
        u.blockLen = BlockFor(u, remaining);
        u.phase = Phase::kDataOut;
        u.sectorCount = 0;
    }
    u.blockPos = 0;
    u.seen.blocks.push_back(u.blockLen);
    // The host learns from these registers how many bytes to move before it waits again.
    u.bcLow = static_cast<uint8_t>(u.blockLen & 0xFF);
    u.bcHigh = static_cast<uint8_t>(u.blockLen >> 8);
    u.status = kDrq;
}

void IdeChannel::ShowStatus(Unit& u) {
    u.phase = Phase::kIdle;
    u.dir = 0;
    u.data.clear();
    u.sectorCount = kIo | kCoD;
    if (!u.quirks.keepByteCount) u.bcLow = u.bcHigh = 0;
    if (u.good) {
        u.status = 0x00;
        u.error = 0x00;
    } else {
        uint8_t sense[18];
        u.drive->SenseBytes(sense);
        u.status = kErr;
        // The sense key moves to the upper half of the Error register: key 5 shows as 50h.
        u.error = static_cast<uint8_t>((sense[2] & 0x0F) << 4);
    }
}

void IdeChannel::ReadDataWord(Unit& u, uint8_t* lo, uint8_t* hi) {
    Refresh(u);
    // A read outside an open block is counted, gives zeros and moves no position, so it cannot
    // shift the data that follows.
    if (u.busy || u.phase != Phase::kDataIn) {
        ++counters_.strayDataWords;
        *lo = *hi = 0;
        return;
    }
    ++counters_.dataInWords;
    const uint8_t* block = u.data.data() + u.done;
    *lo = block[u.blockPos++];
    *hi = u.blockPos < u.blockLen ? block[u.blockPos++] : u.quirks.padByte;
    if (u.blockPos < u.blockLen) return;
    u.done += u.blockLen;
    u.phase = Phase::kIdle;
    // The next block or the status appears only after blockNs; until then the host reads BSY.
    BusyThen(u, u.timing.blockNs, u.done < u.data.size() ? Next::kNextBlock : Next::kShowStatus);
}

void IdeChannel::WriteDataWord(Unit& u, uint8_t lo, uint8_t hi) {
    Refresh(u);
    if (!u.busy && u.phase == Phase::kPacket) {
        ++counters_.packetWords;
        u.packet[u.packetPos++] = lo;
        u.packet[u.packetPos++] = hi;
        // Six words make a packet. It stays in u.packet, where a data-out command needs it again
        // once its data is in.
        if (u.packetPos >= 12) PacketDone(u);
        return;
    }
    if (u.busy || u.phase != Phase::kDataOut) {
        ++counters_.strayDataWords;
        return;
    }
    ++counters_.dataOutWords;
    u.data.push_back(lo);
    ++u.blockPos;
    if (u.blockPos < u.blockLen) {
        u.data.push_back(hi);
        ++u.blockPos;
    } else {
        // The last word of an odd block carries one byte too many. It is recorded but kept out of
        // the data, or every later byte would be off by one.
        u.seen.oddWordHighBytes.push_back(hi);
    }
    if (u.blockPos < u.blockLen) return;
    u.phase = Phase::kIdle;
    if (u.data.size() < u.expected) {
        BusyThen(u, u.timing.blockNs, Next::kNextBlock);
        return;
    }
    Packet p;
    p.cdb = u.packet;
    p.cdbLen = 12;
    p.dir = 2;
    p.data = u.data.data();
    // The length from the CDB, not the size of the buffer: surplus bytes were taken from the host
    // but are not announced to the drive.
    p.len = u.driveLen;
    const Completion c = u.drive->Execute(p);
    if (!Ran(u, c)) return;
    BusyThen(u, u.timing.commandNs, Next::kShowStatus);
}

uint8_t IdeChannel::In8(uint16_t port) {
    const int reg = Reg(port);
    if (reg < 0) return 0xFF;
    ++counters_.reads[static_cast<size_t>(reg)];
    Unit& u = Selected();
    if (Floats(u)) return 0xFF;
    if (reg == kIdeData) {
        // An 8-bit read still uses up a whole word of the block; its high byte is lost to the
        // host.
        uint8_t lo, hi;
        ReadDataWord(u, &lo, &hi);
        return lo;
    }
    Refresh(u);
    switch (reg) {
        case kIdeErrorFeatures:
            return u.error;
        case kIdeSectorCount:
            return u.sectorCount;  // Interrupt Reason
        case kIdeSectorNumber:
            return u.sectorNumber;
        case kIdeByteCountLow:
            return u.bcLow;
        case kIdeByteCountHigh:
            return u.bcHigh;
        case kIdeDevice:
            return device_;
        default:
            // While the unit is busy, BSY stands alone and hides the stored status, so DRQ and ERR
            // are never seen with it.
            return u.busy ? kBsy : u.status;  // Status, Alternate Status
    }
}

void IdeChannel::Out8(uint16_t port, uint8_t value) {
    const int reg = Reg(port);
    if (reg < 0) return;
    ++counters_.writes[static_cast<size_t>(reg)];
    switch (reg) {
        case kIdeData: {
            Unit& u = Selected();
            if (!Floats(u)) WriteDataWord(u, value, 0);
            return;
        }
        case kIdeDevice:
            device_ = value;
            return;
        case kIdeStatusCommand:
            Command(Selected(), value);
            return;
        case kIdeControl:
            // SRST resets both devices of the channel.
            if (value & 0x04) {
                for (Unit& u : units_) {
                    // A unit without power keeps its state, and only PowerOn() brings it back. For
                    // the others, each write with SRST set starts the reset time again.
                    if (Floats(u)) continue;
                    Abandon(u);
                    BusyThen(u, u.timing.resetNs, Next::kResetDone);
                }
            }
            return;
        default:
            break;
    }
    // Command block registers: both devices take what the host writes.
    for (Unit& u : units_) {
        switch (reg) {
            case kIdeErrorFeatures:
                u.features = value;
                break;
            case kIdeSectorCount:
                u.sectorCount = value;
                break;
            case kIdeSectorNumber:
                u.sectorNumber = value;
                break;
            case kIdeByteCountLow:
                u.bcLow = value;
                break;
            case kIdeByteCountHigh:
                u.bcHigh = value;
                break;
            default:
                break;
        }
    }
}

uint16_t IdeChannel::In16(uint16_t port) {
    // Only the data register is 16 bits wide. Any other reads as its byte with FFh above it, so a
    // status of 08h gives FF08h.
    if (Reg(port) != kIdeData) return static_cast<uint16_t>(0xFF00 | In8(port));
    ++counters_.reads[kIdeData];
    Unit& u = Selected();
    if (Floats(u)) return 0xFFFF;
    uint8_t lo, hi;
    ReadDataWord(u, &lo, &hi);
    return static_cast<uint16_t>(lo | (hi << 8));
}

void IdeChannel::Out16(uint16_t port, uint16_t value) {
    if (Reg(port) != kIdeData) {
        Out8(port, static_cast<uint8_t>(value));
        return;
    }
    ++counters_.writes[kIdeData];
    Unit& u = Selected();
    if (!Floats(u)) WriteDataWord(u, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8));
}

void IdeChannel::InWords(uint16_t port, uint8_t* dst, size_t count) {
    // One entry per call, in words, however many blocks the run covers; seen.blocks holds the
    // sizes the device offered, for comparison.
    if (Reg(port) == kIdeData) Selected().seen.hostRuns.push_back(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const uint16_t w = In16(port);
        dst[2 * i] = static_cast<uint8_t>(w & 0xFF);
        dst[2 * i + 1] = static_cast<uint8_t>(w >> 8);
    }
}

void IdeChannel::OutWords(uint16_t port, const uint8_t* src, size_t count) {
    if (Reg(port) == kIdeData) Selected().seen.hostRuns.push_back(static_cast<uint32_t>(count));
    // The byte at the lower address goes in the low half: 12h 34h is written as 3412h, and
    // WriteDataWord() stores the low half first, which keeps the order.
    for (size_t i = 0; i < count; ++i) Out16(port, static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
}

}  // namespace emu
