#include "emu/rom_drive.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace emu {

namespace {

// Operation codes (SPC, MMC).
constexpr uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kInquiry = 0x12, kStartStopUnit = 0x1B,
                  kWriteBuffer = 0x3B, kReadBuffer = 0x3C;

// Vendor buffer ids of the maintenance functions (all in buffer mode 1).
constexpr uint8_t kIdRom = 0x80, kIdUpdateMode = 0x30, kIdHexBlock = 0xFF, kIdExecUpdate = 0x42;

constexpr uint32_t kMaxBlock = 0x8000;                      // largest block the firmware buffers
constexpr uint32_t kSectorSize = 0x1000;                    // the flash is programmed a sector at a time
constexpr uint32_t kStageTail = 16;                         // host tag and what follows it, after the image
constexpr uint32_t kFinalBlock = kSectorSize + kStageTail;  // last sector of the image plus the tail
constexpr uint32_t kInquiryLen = 96;

const char kPatchedProduct[] = "DVD-ROM KRM-610 ";
const char kPatchedRevision[] = "1.06";
// What the boot code reports while the ROM holds no firmware.
const char kBootRevision[] = "0000";
const char kBootDate[] = "00/00/00  ";

std::string Field(const std::string& s, size_t width) {
    std::string f = s.substr(0, width);
    f.resize(width, ' ');
    return f;
}

void PutField(uint8_t* dst, const std::string& s, size_t width) {
    const std::string f = Field(s, width);
    std::memcpy(dst, f.data(), width);
}

uint32_t Be24(const uint8_t* b) { return (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2]; }
uint32_t Be16(const uint8_t* b) { return (uint32_t{b[0]} << 8) | b[1]; }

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

ReadOnlyDrive::ReadOnlyDrive(VirtualClock& clock, RomDriveConfig config)
    : clock_(clock), cfg_(std::move(config)) {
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
    uaPending_ = cfg_.unitAttention;
    pendingUa_ = {0x06, 0x28, 0x00};  // NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED (SPC)
}

// ---- Device -----------------------------------------------------------------------------------------

Completion ReadOnlyDrive::Execute(const Packet& p) {
    Completion c;
    if (!powered_) {
        c.status = Completion::kNoDevice;
        last_ = {};
        return c;
    }
    Settle();
    // While the ROM is being written the drive takes no packet: the host waits as long as this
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
    if (p.timeoutMs != 0 && r.ms > p.timeoutMs) {
        // The host gives up; the drive carries on and stays busy until the command's time is over.
        clock_.Advance(p.timeoutMs);
        last_ = {};
        c.status = Completion::kTimeout;
        return c;
    }
    clock_.Advance(r.ms);
    Settle();
    return r.done;
}

void ReadOnlyDrive::SenseBytes(uint8_t out[18]) const { FixedSense(last_, out); }

ReadOnlyDrive::Result ReadOnlyDrive::Good(uint32_t moved) const {
    Result r{};
    r.done.status = Completion::kGood;
    r.done.transferred = moved;
    r.ms = cfg_.commandMs;
    return r;
}

ReadOnlyDrive::Result ReadOnlyDrive::Fail(uint8_t key, uint8_t asc, uint8_t ascq) const {
    Result r{};
    r.done.status = Completion::kCheckCondition;
    r.done.sense = {key, asc, ascq};
    r.ms = cfg_.commandMs;
    return r;
}

ReadOnlyDrive::Result ReadOnlyDrive::Dispatch(const Packet& p) {
    if (p.cdb == nullptr || p.cdbLen < 1) return Fail(0x05, 0x20, 0x00);
    const uint8_t op = p.cdb[0];
    int need = 0;
    switch (op) {
        case kTestUnitReady:
        case kRequestSense:
        case kInquiry:
        case kStartStopUnit:
            need = 6;
            break;
        case kWriteBuffer:
        case kReadBuffer:
            need = 10;
            break;
        default:
            break;
    }
    if (need == 0) return Fail(0x05, 0x20, 0x00);  // INVALID COMMAND OPERATION CODE (SPC)
    if (p.cdbLen < need) return Fail(0x05, 0x24, 0x00);
    switch (op) {
        case kTestUnitReady:
            return TestUnitReady();
        case kRequestSense:
            return RequestSense(p);
        case kInquiry:
            return Inquiry(p);
        case kStartStopUnit:
            return Good();  // stopping the disc leaves it loaded and ready
        case kWriteBuffer:
            return WriteBuffer(p);
        default:
            return ReadBuffer(p);
    }
}

// Data in: what the drive has, cut to the allocation length and to the host's buffer.
uint32_t ReadOnlyDrive::CopyIn(const Packet& p, const uint8_t* src, uint32_t avail, uint32_t alloc) const {
    if (p.dir != 1 || p.data == nullptr) return 0;
    const uint32_t n = std::min({avail, alloc, p.len});
    std::memcpy(p.data, src, n);
    return n;
}

// ---- Standard commands ------------------------------------------------------------------------------

std::string ReadOnlyDrive::RomRevision() const {
    if (!romValid_ || rom_.size() < kRomRevAt + kRomRevLen) return kBootRevision;
    return std::string(reinterpret_cast<const char*>(rom_.data() + kRomRevAt), kRomRevLen);
}

// Standard INQUIRY data (SPC, MMC); revision and date are read from the firmware in the ROM.
ReadOnlyDrive::Result ReadOnlyDrive::Inquiry(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) return Fail(0x05, 0x24, 0x00);  // no vital product data
    uint8_t d[kInquiryLen] = {};
    d[0] = 0x05;  // CD/DVD device
    d[1] = 0x80;  // removable medium
    d[3] = 0x21;
    d[4] = kInquiryLen - 5;
    PutField(d + 8, cfg_.vendor, 8);
    PutField(d + 16, cfg_.product, 16);
    PutField(d + 32, RomRevision(), 4);
    d[36] = static_cast<uint8_t>(cfg_.byte36);
    if (romValid_ && rom_.size() >= kRomDateAt + kRomDateLen) {
        std::memcpy(d + 37, rom_.data() + kRomDateAt, kRomDateLen);
    } else {
        std::memcpy(d + 37, kBootDate, kRomDateLen);
    }
    return Good(CopyIn(p, d, kInquiryLen, Be16(cdb + 3)));
}

// REQUEST SENSE (SPC): the fixed-format sense of the command before it.
ReadOnlyDrive::Result ReadOnlyDrive::RequestSense(const Packet& p) {
    if ((p.cdb[1] & 0x01) != 0) return Fail(0x05, 0x24, 0x00);  // descriptor format not offered
    uint8_t d[18];
    FixedSense(last_, d);
    return Good(CopyIn(p, d, sizeof d, p.cdb[4]));
}

// TEST UNIT READY (SPC, MMC): a pending unit attention first, then the disc state.
ReadOnlyDrive::Result ReadOnlyDrive::TestUnitReady() {
    if (uaPending_) {
        uaPending_ = false;
        return Fail(pendingUa_.key, pendingUa_.asc, pendingUa_.ascq);
    }
    using Disc = RomDriveConfig::Disc;
    switch (cfg_.disc) {
        case Disc::None:
            return Fail(0x02, 0x3A, 0x00);  // MEDIUM NOT PRESENT
        case Disc::BecomingReady:
            return Fail(0x02, 0x04, 0x01);  // IN PROCESS OF BECOMING READY
        case Disc::NeedsInit:
            return Fail(0x02, 0x04, 0x02);  // INITIALIZING COMMAND REQUIRED
        case Disc::Loaded:
            break;
    }
    return Good();
}

// ---- READ BUFFER: the ROM -----------------------------------------------------------------------------

ReadOnlyDrive::Result ReadOnlyDrive::ReadBuffer(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    const uint32_t off = Be24(cdb + 3);
    const uint32_t alloc = Be24(cdb + 6);
    if ((cdb[1] & 0x1F) != 1 || cdb[2] != kIdRom) return Fail(0x05, 0x24, 0x00);
    // One block at most, and never past the end of the ROM.
    if (alloc > kMaxBlock || off > rom_.size() || alloc > rom_.size() - off) return Fail(0x05, 0x24, 0x00);
    return Good(CopyIn(p, rom_.data() + off, alloc, alloc));
}

// ---- WRITE BUFFER: update mode, blocks, the re-flash -----------------------------------------------

ReadOnlyDrive::Result ReadOnlyDrive::WriteBuffer(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    const uint8_t id = cdb[2];
    const uint32_t off = Be24(cdb + 3);
    const uint32_t len = Be24(cdb + 6);
    // The parameter list must be exactly what the host offers, in the host-to-drive direction.
    if (len != p.len || (len != 0 && (p.dir != 2 || p.data == nullptr))) return Fail(0x05, 0x24, 0x00);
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
    std::memcpy(stage_.data() + off, p.data, len);
    for (uint32_t i = off; i < off + len; ++i) {
        if (!mark_[i]) {
            mark_[i] = 1;
            if (i < cfg_.romSize) ++covered_;
        }
    }
    bytesWritten_ += len;
    Result r = Good(len);
    r.ms += (uint64_t{cfg_.blockMs} * len + kMaxBlock - 1) / kMaxBlock;
    return r;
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
    reflashPending_ = true;
    reflashStart_ = clock_.NowMs();
    Result r = Good();
    r.ms = cfg_.reflashMs;  // Settle() commits the new ROM when the time is over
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
    WriteFlash(flashing_, static_cast<uint32_t>(rom_.size()));
    if (cfg_.flawAt && *cfg_.flawAt < rom_.size() && !InSerial(*cfg_.flawAt)) rom_[*cfg_.flawAt] ^= 0x01;
    flashing_.clear();
    reflashPending_ = false;
    update_ = false;
}

void ReadOnlyDrive::Settle() {
    if (reflashPending_ && clock_.NowMs() >= busyUntil_) Commit();
}

bool ReadOnlyDrive::IsUpdateCommand(const Packet& p) const {
    return p.cdb != nullptr && p.cdbLen >= 10 && p.cdb[0] == kWriteBuffer && (p.cdb[1] & 0x1F) == 1 &&
           p.cdb[2] == kIdExecUpdate && Be24(p.cdb + 3) == 0 && Be24(p.cdb + 6) == 0 && p.len == 0;
}

// ---- Power ------------------------------------------------------------------------------------------

void ReadOnlyDrive::PowerLoss() {
    if (!powered_) return;
    Settle();
    if (reflashPending_) {
        // Sectors are written in order: what had its time is new, the rest is still erased.
        const uint64_t done = clock_.NowMs() - reflashStart_;
        const uint64_t bytes = uint64_t{cfg_.romSize} * done / std::max<uint32_t>(cfg_.reflashMs, 1);
        WriteFlash(flashing_, static_cast<uint32_t>(bytes / kSectorSize * kSectorSize));
    }
    flashing_.clear();
    reflashPending_ = false;
    stage_.clear();
    mark_.clear();
    covered_ = 0;
    update_ = false;
    uaPending_ = false;
    busyUntil_ = 0;
    last_ = {};
    powered_ = false;
}

void ReadOnlyDrive::PowerLossDuring(const Packet& p) {
    if (powered_ && IsUpdateCommand(p)) {
        Settle();
        Sense ignored;
        // The first thing the re-flash does is erase the ROM.
        if (clock_.NowMs() >= busyUntil_ && !RefuseUpdate(&ignored)) WriteFlash({}, 0);
    }
    PowerLoss();
}

void ReadOnlyDrive::PowerOn() {
    if (powered_) PowerLoss();
    powered_ = true;
    update_ = !romValid_;  // the boot code waits for a new image
    if (update_) OpenStaging();
    uaPending_ = true;
    pendingUa_ = {0x06, 0x29, 0x00};  // POWER ON, RESET, OR BUS DEVICE RESET OCCURRED (SPC)
    last_ = {};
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
    return powered_ && clock_.NowMs() < busyUntil_;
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
