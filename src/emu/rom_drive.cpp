// SPDX-License-Identifier: MIT
#include "emu/rom_drive.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace emu {

namespace {

using wire::Be24;
using wire::Field;
using wire::PutField;

// Vendor buffer ids of the maintenance functions (all in buffer mode 1).
constexpr uint8_t kIdRom = 0x80, kIdUpdateMode = 0x30, kIdHexBlock = 0xFF, kIdExecUpdate = 0x42;

constexpr uint32_t kMaxBlock = 0x8000;                      // largest block the firmware buffers
constexpr uint32_t kSectorSize = 0x1000;                    // the flash is programmed a sector at a time
constexpr uint32_t kStageTail = 16;                         // host tag and what follows it, after the image
constexpr uint32_t kFinalBlock = kSectorSize + kStageTail;  // last sector of the image plus the tail

const char kPatchedProduct[] = "DVD-ROM KRM-610 ";
const char kPatchedRevision[] = "1.06";
// What the boot code reports while the ROM holds no firmware.
const char kBootRevision[] = "0000";
const char kBootDate[] = "00/00/00  ";

bool InSerial(uint32_t off) { return off >= kRomSerialAt && off < kRomSerialAt + kRomSerialLen; }

RomImageFields FactoryFields(const RomDriveConfig& c) {
    RomImageFields f;
    f.modelRow = c.modelRow;
    f.tagAt16 = c.tagAt16;
    f.model = c.romModel;
    f.cpu = c.romCpu;
    f.codeModel = c.romCodeModel;
    f.codeCpu = c.romCodeCpu;
    f.revision = c.revision;
    f.dateText = c.dateText;
    f.size = c.romSize;
    return f;
}

}  // namespace

// The packet commands of this firmware beside the standard ones, in normal operation and in update
// mode alike.
const DriveBase::Command ReadOnlyDrive::kCommands[] = {
    {wire::kWriteBuffer, 10, kParameterList, On<&ReadOnlyDrive::WriteBuffer>},
    {wire::kReadBuffer, 10, 0, On<&ReadOnlyDrive::ReadBuffer>},
};

ReadOnlyDrive::ReadOnlyDrive(VirtualClock& clock, RomDriveConfig config)
    : DriveBase(clock, kCommands, config.commandMs, config.disc, config.unitAttention),
      cfg_(std::move(config)) {
    rom_ = MakeRomImage(FactoryFields(cfg_));
    if (rom_.size() >= kRomSerialAt + kRomSerialLen) {
        std::string serial = cfg_.serial.substr(0, kRomSerialLen);
        serial.resize(kRomSerialLen, '\0');
        std::memcpy(rom_.data() + kRomSerialAt, serial.data(), kRomSerialLen);
    }
    if (!cfg_.romValid) {
        WriteFlash({}, 0);  // erased, and nothing written since
        update_ = true;
        OpenStaging();
    }
}

// ---- Standard commands ------------------------------------------------------------------------------

std::string ReadOnlyDrive::RomRevision() const {
    if (!romValid_ || rom_.size() < kRomRevAt + kRomRevLen) return kBootRevision;
    if (!reflashedRevision_.empty()) return reflashedRevision_;
    return std::string(reinterpret_cast<const char*>(rom_.data() + kRomRevAt), kRomRevLen);
}

// Revision and date are read from the firmware in the ROM.
void ReadOnlyDrive::Identify(uint8_t* d) const {
    PutField(d + 8, cfg_.vendor, 8);
    PutField(d + 16, cfg_.product, 16);
    if (clock_.NowMs() < staleUntil_) {
        PutField(d + 32, staleRevision_, 4);
        d[36] = static_cast<uint8_t>(cfg_.byte36);
        PutField(d + 37, staleDate_, kRomDateLen);
        return;
    }
    PutField(d + 32, RomRevision(), 4);
    d[36] = static_cast<uint8_t>(cfg_.byte36);
    if (romValid_ && rom_.size() >= kRomDateAt + kRomDateLen) {
        std::memcpy(d + 37, rom_.data() + kRomDateAt, kRomDateLen);
    } else {
        std::memcpy(d + 37, kBootDate, kRomDateLen);
    }
}

// ---- READ BUFFER: the ROM -----------------------------------------------------------------------------

ReadOnlyDrive::Result ReadOnlyDrive::ReadBuffer(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    const uint32_t off = Be24(cdb + 3);
    const uint32_t alloc = Be24(cdb + 6);
    if ((cdb[1] & 0x1F) != 1 || cdb[2] != kIdRom) return Fail(0x05, 0x24, 0x00);
    // One block at most, and never past the end of the ROM.
    if (alloc > kMaxBlock || off > rom_.size() || alloc > rom_.size() - off) return Fail(0x05, 0x24, 0x00);
    if (cfg_.weakAt && *cfg_.weakAt >= off && *cfg_.weakAt - off < alloc && weakReads_++ % 2 == 1) {
        std::vector<uint8_t> read(rom_.begin() + off, rom_.begin() + off + alloc);
        read[*cfg_.weakAt - off] ^= 0x01;
        return Good(CopyIn(p, read.data(), alloc, alloc));
    }
    return Good(CopyIn(p, rom_.data() + off, alloc, alloc));
}

// ---- WRITE BUFFER: update mode, blocks, the re-flash -----------------------------------------------

ReadOnlyDrive::Result ReadOnlyDrive::WriteBuffer(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    const uint8_t id = cdb[2];
    const uint32_t off = Be24(cdb + 3);
    const uint32_t len = Be24(cdb + 6);  // what the host offers (the table's parameter-list check)
    if ((cdb[1] & 0x1F) != 1) return Fail(0x05, 0x24, 0x00);
    switch (id) {
        case kIdUpdateMode:
            if (off != 0 || len != 0) return Fail(0x05, 0x24, 0x00);
            return EnterUpdateMode();
        case kIdHexBlock:
            return Block(p, off, len);
        case kIdExecUpdate:
            if (off != 0 || len != 0) return Fail(0x05, 0x24, 0x00);
            return StartUpdate();
        default:
            return Fail(0x05, 0x24, 0x00);
    }
}

void ReadOnlyDrive::OpenStaging() {
    if (!stage_.empty()) return;
    stage_.assign(size_t{cfg_.romSize} + kStageTail, 0xFF);
    mark_.assign(stage_.size(), 0);
    covered_ = 0;
}

// Entering update mode again keeps what is staged: the host may announce itself once per step.
ReadOnlyDrive::Result ReadOnlyDrive::EnterUpdateMode() {
    update_ = true;
    OpenStaging();
    return Good();
}

// A block of the image at its own offset: 8000h bytes anywhere in the staging area, or the final
// 1010h bytes (the last sector and the tail) ending exactly at its end.
ReadOnlyDrive::Result ReadOnlyDrive::Block(const Packet& p, uint32_t off, uint32_t len) {
    if (!update_) return Fail(0x05, 0x2C, 0x00);  // COMMAND SEQUENCE ERROR: not in update mode
    const uint32_t area = static_cast<uint32_t>(stage_.size());
    const bool full = len == kMaxBlock && off <= area && len <= area - off;
    const bool last = len == kFinalBlock && area >= kFinalBlock && off == area - kFinalBlock;
    if (!full && !last) return Fail(0x05, 0x24, 0x00);
    if (cfg_.blocksNotTaken) {
        // The fault: GOOD, and nothing kept; the staging still holds what the ROM holds.
        for (uint32_t i = off; i < off + len; ++i) stage_[i] = i < rom_.size() ? rom_[i] : 0xFF;
    } else {
        std::memcpy(stage_.data() + off, p.data, len);
    }
    for (uint32_t i = off; i < off + len; ++i) {
        if (!mark_[i]) {
            mark_[i] = 1;
            if (i < cfg_.romSize) ++covered_;
        }
    }
    return Taken(len, cfg_.blockMs);
}

// The KRM-610 firmware 1.06 only takes an image that brings the patch block along.
bool ReadOnlyDrive::PatchWanted() const {
    return cfg_.needsPatch.value_or(RomRevision() == kPatchedRevision &&
                                    Field(cfg_.product, 16) == kPatchedProduct);
}

bool ReadOnlyDrive::IdentificationFits() const {
    const RomIdLayout id = RomLayoutFor(cfg_.modelRow, cfg_.tagAt16);
    const std::string own = RomIdText(FactoryFields(cfg_));
    if (size_t{id.modelAt} + own.size() > cfg_.romSize) return false;
    return std::memcmp(stage_.data() + id.modelAt, own.data(), own.size()) == 0;
}

// Refusals: COMMAND SEQUENCE ERROR (05h/2Ch/00h) outside update mode or before the whole image is
// staged; INVALID FIELD IN PARAMETER LIST (05h/26h/00h) for an image of another model or CPU, or a
// missing patch key on the drive that needs it.
bool ReadOnlyDrive::RefuseUpdate(Sense* refusal) const {
    auto refuse = [refusal](uint8_t asc) {
        *refusal = {0x05, asc, 0x00};
        return true;
    };
    if (!update_) return refuse(0x2C);
    if (covered_ < cfg_.romSize) return refuse(0x2C);
    if (!IdentificationFits()) return refuse(0x26);
    if (PatchWanted() && std::memcmp(stage_.data() + cfg_.romSize + 4, kPatchKey, kPatchKeyLen) != 0)
        return refuse(0x26);
    return false;
}

ReadOnlyDrive::Result ReadOnlyDrive::StartUpdate() {
    if (update_ && covered_ >= cfg_.romSize) {
        // The host tag tells which build of the host program sent the image; the real-mode one
        // sends none, so any other bytes are taken as no tag.
        const std::string tag(reinterpret_cast<const char*>(stage_.data() + cfg_.romSize), 4);
        hostTag_ = tag == "WIN " || tag == "WIN2" ? tag : std::string();
    }
    Sense refusal;
    if (RefuseUpdate(&refusal)) return Fail(refusal.key, refusal.asc, refusal.ascq);
    flashing_ = std::move(stage_);
    flashing_.resize(cfg_.romSize);
    stage_.clear();
    mark_.clear();
    covered_ = 0;
    CommitWhenDone();  // the new ROM, when the time is over
    reflashStart_ = clock_.NowMs();
    // The fault: the re-flash erases the ROM, fails to program it and ends the command in an error.
    const Sense& fails = cfg_.updateFails;
    Result r = fails.key != 0 ? Fail(fails.key, fails.asc, fails.ascq) : Good();
    if (cfg_.reflashNotReadyMs != 0)
        r.notReadyMs = cfg_.reflashNotReadyMs;
    else
        r.ms = cfg_.reflashMs;
    return r;
}

// The ROM after an erase and image[0, upTo) written; the serial area stays as it is.
void ReadOnlyDrive::WriteFlash(const std::vector<uint8_t>& image, uint32_t upTo) {
    for (uint32_t i = 0; i < rom_.size(); ++i) {
        if (InSerial(i)) continue;
        rom_[i] = i < upTo && i < image.size() ? image[i] : 0xFF;
    }
    romValid_ = upTo >= rom_.size();
}

void ReadOnlyDrive::Commit() {
    if (cfg_.updateFails.key != 0) {
        WriteFlash(flashing_, 0);
    } else {
        if (cfg_.staleIdentityMs != 0) {
            staleRevision_ = RomRevision();
            staleDate_ = romValid_ && rom_.size() >= kRomDateAt + kRomDateLen
                             ? std::string(reinterpret_cast<const char*>(rom_.data() + kRomDateAt), kRomDateLen)
                             : std::string(kBootDate);
            staleUntil_ = clock_.NowMs() + cfg_.staleIdentityMs;
        }
        WriteFlash(flashing_, static_cast<uint32_t>(rom_.size()));
        if (cfg_.reflashedRevision) reflashedRevision_ = Field(*cfg_.reflashedRevision, kRomRevLen);
        if (cfg_.flawAt && *cfg_.flawAt < rom_.size() && !InSerial(*cfg_.flawAt)) rom_[*cfg_.flawAt] ^= 0x01;
    }
    flashing_.clear();
    update_ = !romValid_;  // without firmware the boot code waits for a new image
    if (update_) OpenStaging();
}

DriveBase::Kind ReadOnlyDrive::KindOf(const Packet& p) const {
    if (p.cdb == nullptr || p.cdbLen < 10 || p.cdb[0] != wire::kWriteBuffer || (p.cdb[1] & 0x1F) != 1)
        return Kind::kOther;
    if (p.cdb[2] == kIdHexBlock) return Kind::kBlock;
    const bool update = p.cdb[2] == kIdExecUpdate && Be24(p.cdb + 3) == 0 && Be24(p.cdb + 6) == 0 && p.len == 0;
    return update ? Kind::kFinishUpdate : Kind::kOther;
}

// ---- Power ------------------------------------------------------------------------------------------

void ReadOnlyDrive::CutShort(const Packet* during) {
    Sense ignored;
    // The first thing the re-flash does is erase the ROM.
    if (during != nullptr && KindOf(*during) == Kind::kFinishUpdate && !BusyNow() && !RefuseUpdate(&ignored))
        WriteFlash({}, 0);
    if (WorkPending()) {
        // Sectors are written in order: what had its time is new, the rest is still erased.
        const uint64_t done = clock_.NowMs() - reflashStart_;
        const uint32_t took = cfg_.reflashNotReadyMs != 0 ? cfg_.reflashNotReadyMs : cfg_.reflashMs;
        const uint64_t bytes = uint64_t{cfg_.romSize} * done / std::max<uint32_t>(took, 1);
        WriteFlash(flashing_, static_cast<uint32_t>(bytes / kSectorSize * kSectorSize));
    }
    flashing_.clear();
    stage_.clear();
    mark_.clear();
    covered_ = 0;
    update_ = false;
}

void ReadOnlyDrive::Boot() {
    update_ = !romValid_;  // the boot code waits for a new image
    if (update_) OpenStaging();
}

// ---- Read-outs --------------------------------------------------------------------------------------

std::string ReadOnlyDrive::Revision() {
    Settle();
    return RomRevision();
}

bool ReadOnlyDrive::InUpdateMode() {
    Settle();
    return update_;
}

bool ReadOnlyDrive::RomValid() {
    Settle();
    return romValid_;
}

bool ReadOnlyDrive::Busy() {
    Settle();
    return PoweredOn() && BusyNow();
}

bool ReadOnlyDrive::NeedsPatch() {
    Settle();
    return PatchWanted();
}

const std::vector<uint8_t>& ReadOnlyDrive::RomBytes() {
    Settle();
    return rom_;
}

}  // namespace emu
