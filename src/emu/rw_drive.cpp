// SPDX-License-Identifier: MIT
#include "emu/rw_drive.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "emu/rw_image.h"

namespace emu {

namespace {

using wire::Be16;
using wire::Be24;
using wire::Field;
using wire::PutField;
using wire::kWriteBuffer;

constexpr uint8_t kReportKey = 0xA4;  // MMC

// Vendor buffer ids of the maintenance functions.
constexpr uint8_t kIdNormalImage = 0xF0, kIdDriveInfo = 0xF1, kIdChallenge = 0xF2, kIdProtect = 0xF3,
                  kIdKernelImage = 0xFE, kIdSwitch = 0xFF;

constexpr uint32_t kKernelArea = 0x20000;  // the kernel part is always 128 KiB
constexpr uint32_t kMaxBlock = 0x8000;     // largest download block the firmware buffers
constexpr uint32_t kSwitchBlockLen = 256;  // mode-switch parameter block
constexpr uint32_t kChallengeLen = 1024;
constexpr uint32_t kEchoLen = 256;
constexpr uint32_t kDriveInfoLen = 48;

uint32_t Rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
uint32_t Rotr32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }
uint8_t Rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

// The three key derivations the keyed families' firmware checks on a mode switch. This, the choice by
// kernel OEM edition below and the family table repeat, on purpose, what the program sends
// (src/command/modeswitch.cpp): the drive checks the switch with its own copy, so that a mistake on
// either side fails the tests instead of agreeing with itself.
uint32_t Derive1(uint32_t k) { return Rotl32(k, 7) ^ 0x5A3C96E1u; }
uint32_t Derive2(uint32_t k) { return k * 0x9E3779B1u + 0x13579BDFu; }
uint32_t Derive3(uint32_t k) { return ~(k ^ Rotr32(k, 13)); }

// The key a keyed drive expects, chosen by the kernel OEM edition it carries.
uint32_t ExpectedKey(const std::string& kernelOem, uint32_t modelKey, bool toKernel) {
    const std::string mark = Field(kernelOem, 8);
    if (mark == "ZENTAR  " || mark == "ZENTAR2 " || mark == "GENERAL ") return Derive1(modelKey);
    if (mark == "MOSSE   ") return toKernel ? Derive2(modelKey) : Derive3(modelKey);
    if (mark == "PARTS   ") return modelKey;
    return Derive3(modelKey);
}

// Family identification each firmware family expects at the head of the switch block (the drive's own
// copy of the program's table, see above).
struct FamilyIds {
    uint16_t code;
    const char* toKernel;
    const char* toNormal;
    bool keyed;
};
constexpr FamilyIds kFamilies[] = {
    {0x1003, "KALMORE KRW-Q501", "KALMORE KRW-Q501", false},
    {0x1004, "KALMORE DVD-R220", "KALMORE DVD-R220", false},
    {0x1005, "KALMORE  KRW-230", "KALMORE  KRW-230", false},
    {0x1041, "KALMORE  KRW-230", "KALMORE  KRW-N21", false},
    {0x100D, "KALMORE  KRW-N28", "KALMORE  KRW-N28", true},
    {0x1048, "KALMORE  KRW-N28", "KALMORE  KRW-N28", true},
};

bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// splitmix64: the challenge generator of the protect exchange.
uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The response byte the firmware expects for a challenge.
bool ResponseIsRight(const std::vector<uint8_t>& c, const uint8_t* response) {
    const uint32_t pos = ((uint32_t{c[0]} << 8) | c[1]) & 0x3FF;
    const uint8_t source = c[4 + c[3]];
    const uint8_t want = static_cast<uint8_t>((Rotl8(source, 3) ^ 0xA5) + 0x3C);
    return response[pos] == want;
}

void Mark(std::vector<uint8_t>& marks, uint32_t& covered, uint32_t off, uint32_t len) {
    for (uint32_t i = off; i < off + len; ++i) {
        if (!marks[i]) {
            marks[i] = 1;
            ++covered;
        }
    }
}

}  // namespace

// The packet commands of this firmware beside the standard ones; the kernel knows no disc commands.
const DriveBase::Command RewritableDrive::kCommands[] = {
    {wire::kWriteBuffer, 10, kParameterList, On<&RewritableDrive::WriteBuffer>},
    {wire::kReadBuffer, 10, 0, On<&RewritableDrive::ReadBuffer>},
    {kReportKey, 12, kFirmwareOnly, On<&RewritableDrive::ReportKey>},
};

RewritableDrive::RewritableDrive(VirtualClock& clock, RwDriveConfig config)
    : DriveBase(clock, kCommands, config.commandMs, config.disc, config.unitAttention),
      cfg_(std::move(config)) {
    kernel_ = cfg_.startInKernel || !cfg_.normalValid;
}

// ---- Standard commands ------------------------------------------------------------------------------

// The kernel reports its own revision and date.
void RewritableDrive::Identify(uint8_t* d) const {
    PutField(d + 8, cfg_.vendor, 8);
    PutField(d + 16, cfg_.product, 16);
    if (kernel_) {
        PutField(d + 32, cfg_.kernelRev, 4);
        d[36] = ' ';
        PutField(d + 37, cfg_.kernelDate, 10);
    } else if (clock_.NowMs() < staleUntil_) {
        PutField(d + 32, staleRevision_, 4);
        d[36] = static_cast<uint8_t>(staleByte36_);
        PutField(d + 37, staleDate_, 10);
    } else {
        PutField(d + 32, cfg_.revision, 4);
        d[36] = static_cast<uint8_t>(cfg_.byte36);
        PutField(d + 37, cfg_.dateText, 10);
    }
}

// The kernel never spins a disc up: one in the tray needs an initializing command.
RewritableDrive::Result RewritableDrive::MediumState() const {
    if (!kernel_) return DiscReady();
    return DiscInTray() == DiscState::None ? Fail(0x02, 0x3A, 0x00) : Fail(0x02, 0x04, 0x02);
}

// REPORT KEY, key format 08h: the RPC state (MMC). Region 2 set, four vendor and five user resets left.
RewritableDrive::Result RewritableDrive::ReportKey(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    if (cdb[7] != 0 || (cdb[10] & 0x3F) != 0x08) return Fail(0x05, 0x24, 0x00);
    uint8_t d[8] = {0x00, 0x06, 0x00, 0x00, 0x65, 0xFD, cfg_.regionScheme, 0x00};
    return Good(CopyIn(p, d, sizeof d, Be16(cdb + 8)));
}

// ---- READ BUFFER / WRITE BUFFER ---------------------------------------------------------------------

RewritableDrive::Result RewritableDrive::ReadBuffer(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    const uint8_t mode = cdb[1] & 0x1F;
    const uint8_t id = cdb[2];
    const uint32_t off = Be24(cdb + 3);
    const uint32_t alloc = Be24(cdb + 6);
    if (mode != 2 || off != 0) return Fail(0x05, 0x24, 0x00);
    if (id == kIdDriveInfo) {
        uint8_t d[kDriveInfoLen] = {};
        PutField(d, cfg_.product, 16);
        PutField(d + 16, cfg_.hwId, 8);
        PutField(d + 24, cfg_.kernelOem, 8);
        PutField(d + 32, kernel_ ? std::string() : cfg_.normalOem, 8);  // blank: no normal firmware runs
        return Good(CopyIn(p, d, kDriveInfoLen, alloc));
    }
    if (id == kIdChallenge) {
        if (kernel_ || !cfg_.writeProtected) return Fail(0x05, 0x24, 0x00);
        if (exchange_ == Exchange::Idle) return Fail(0x05, 0x2C, 0x00);
        NewChallenge();
        exchange_ = Exchange::Challenged;
        return Good(CopyIn(p, challenge_.data(), kChallengeLen, alloc));
    }
    return Fail(0x05, 0x24, 0x00);
}

RewritableDrive::Result RewritableDrive::WriteBuffer(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    const uint8_t mode = cdb[1] & 0x1F;
    const uint8_t id = cdb[2];
    const uint32_t len = Be24(cdb + 6);  // what the host offers (the table's parameter-list check)
    switch (mode) {
        case 1:
            if (id == kIdProtect || id == kIdChallenge) return ProtectWrite(p, id, len);
            return Fail(0x05, 0x24, 0x00);
        case 4:
            return ModeSwitch(p, true);
        case 5:
            return ModeSwitch(p, false);
        case 7:
            if (id == kIdNormalImage) return Download(p, false);
            if (id == kIdKernelImage) return Download(p, true);
            return Fail(0x05, 0x24, 0x00);
        default:
            return Fail(0x05, 0x24, 0x00);
    }
}

// ---- Mode switches ----------------------------------------------------------------------------------

bool RewritableDrive::BlockIsRight(const uint8_t* block, bool toKernel) const {
    const FamilyIds* fam = nullptr;
    for (const FamilyIds& f : kFamilies) {
        if (f.code == cfg_.family) fam = &f;
    }
    if (fam == nullptr) return AllZero(block, kSwitchBlockLen);  // unknown family: an empty block
    if (std::memcmp(block, toKernel ? fam->toKernel : fam->toNormal, 16) != 0) return false;
    if (!AllZero(block + 20, kSwitchBlockLen - 20)) return false;
    const uint32_t key = uint32_t{block[16]} | (uint32_t{block[17]} << 8) | (uint32_t{block[18]} << 16) |
                         (uint32_t{block[19]} << 24);
    return fam->keyed ? key == ExpectedKey(cfg_.kernelOem, cfg_.modelKey, toKernel) : key == 0;
}

bool RewritableDrive::ImageFits(const std::vector<uint8_t>& stage, bool kernelImage) const {
    RwImageHeader h;
    if (!ParseRwImageHeader(stage.data(), stage.size(), &h)) return false;
    if (h.ident != Field(cfg_.vendor, 8) + Field(cfg_.product, 16)) return false;
    if (h.hwId != Field(cfg_.hwId, 8)) return false;
    if (h.krnlOem != "GENERAL " && h.krnlOem != Field(cfg_.kernelOem, 8)) return false;
    return kernelImage ? h.kind == 'K' : (h.kind == 'N' || h.kind == 'P');
}

// Refusals: INVALID FIELD IN PARAMETER LIST (05h/26h/00h) for a wrong block or an image not made for
// this drive, COMMAND SEQUENCE ERROR (05h/2Ch/00h) for a switch back from normal mode, an incomplete
// download or nothing bootable, DATA PROTECT / WRITE PROTECTED (07h/27h/00h) for a locked drive.
RewritableDrive::SwitchPlan RewritableDrive::PlanSwitch(const Packet& p, bool toKernel,
                                                        Sense* refusal) const {
    auto refuse = [refusal](uint8_t key, uint8_t asc) {
        *refusal = {key, asc, 0x00};
        return SwitchPlan::Refuse;
    };
    const uint8_t* cdb = p.cdb;
    if (cdb[2] != kIdSwitch || Be24(cdb + 3) != 0 || Be24(cdb + 6) != kSwitchBlockLen ||
        p.len != kSwitchBlockLen || p.dir != 2 || p.data == nullptr)
        return refuse(0x05, 0x24);
    if (!toKernel && !kernel_) return refuse(0x05, 0x2C);
    if (!BlockIsRight(p.data, toKernel)) return refuse(0x05, 0x26);
    if (toKernel) {
        if (kernel_) return SwitchPlan::Stay;
        if (cfg_.writeProtected && !unlocked_) return refuse(0x07, 0x27);
        return SwitchPlan::EnterKernel;
    }
    const bool normalStaged = normalCovered_ != 0, kernelStaged = kernelCovered_ != 0;
    if (normalStaged) {
        if (normalCovered_ < cfg_.flashSize) return refuse(0x05, 0x2C);
        if (!ImageFits(normalStage_, false)) return refuse(0x05, 0x26);
    }
    if (kernelStaged) {
        if (kernelCovered_ < kKernelArea) return refuse(0x05, 0x2C);
        if (!ImageFits(kernelStage_, true)) return refuse(0x05, 0x26);
    }
    if (!normalStaged && !cfg_.normalValid) return refuse(0x05, 0x2C);
    return normalStaged || kernelStaged ? SwitchPlan::Reflash : SwitchPlan::BootResident;
}

RewritableDrive::Result RewritableDrive::ModeSwitch(const Packet& p, bool toKernel) {
    Sense refusal;
    Result r = Good(kSwitchBlockLen);
    switch (PlanSwitch(p, toKernel, &refusal)) {
        case SwitchPlan::Refuse: {
            r = Fail(refusal.key, refusal.asc, refusal.ascq);
            // Refusals decided from the CDB alone come before the data phase; the others after it.
            const bool cdbOnly = refusal.asc == 0x24 || (!toKernel && !kernel_);
            if (!cdbOnly) r.done.transferred = kSwitchBlockLen;
            return r;
        }
        case SwitchPlan::Stay:
            break;
        case SwitchPlan::EnterKernel:
            kernel_ = true;
            exchange_ = Exchange::Idle;
            r.ms = cfg_.kernelSwitchMs;
            break;
        case SwitchPlan::BootResident:
            kernel_ = false;
            r.ms = cfg_.kernelSwitchMs;
            break;
        case SwitchPlan::Reflash:
            // The new firmware runs once the flash is written; Commit() when the time is over.
            CommitWhenDone();
            r.ms = cfg_.reflashMs;
            break;
    }
    return r;
}

void RewritableDrive::Commit() {
    RwImageHeader h;
    if (normalCovered_ != 0 && ParseRwImageHeader(normalStage_.data(), normalStage_.size(), &h)) {
        staleRevision_ = cfg_.revision;
        staleByte36_ = cfg_.byte36;
        staleDate_ = cfg_.dateText;
        staleUntil_ = cfg_.staleIdentityMs != 0 ? clock_.NowMs() + cfg_.staleIdentityMs : 0;
        cfg_.revision = h.ver.substr(0, 4);
        cfg_.byte36 = h.ver[4];
        if (!cfg_.keepsOldDate) cfg_.dateText = h.date;
        cfg_.normalOem = h.nrmlOem;
        cfg_.normalValid = true;
        flashed_ = normalStage_;
    }
    if (kernelCovered_ != 0 && ParseRwImageHeader(kernelStage_.data(), kernelStage_.size(), &h)) {
        cfg_.kernelRev = h.krnlRev;
        cfg_.kernelDate = h.date;
    }
    ClearStages();
    kernel_ = false;
}

void RewritableDrive::ClearStages() {
    normalStage_.clear();
    normalMark_.clear();
    kernelStage_.clear();
    kernelMark_.clear();
    normalCovered_ = kernelCovered_ = 0;
}

// ---- Downloads --------------------------------------------------------------------------------------

RewritableDrive::Result RewritableDrive::Download(const Packet& p, bool kernelArea) {
    if (!kernel_) return Fail(0x05, 0x2C, 0x00);  // the normal firmware cannot rewrite itself
    const uint32_t off = Be24(p.cdb + 3);
    const uint32_t len = p.len;
    const uint32_t area = kernelArea ? kKernelArea : cfg_.flashSize;
    if (len > kMaxBlock || off > area || len > area - off) return Fail(0x05, 0x24, 0x00);
    if (cfg_.blocksNotTaken) return Taken(len, cfg_.blockMs);
    std::vector<uint8_t>& stage = kernelArea ? kernelStage_ : normalStage_;
    std::vector<uint8_t>& marks = kernelArea ? kernelMark_ : normalMark_;
    if (stage.empty()) {
        stage.assign(area, 0xFF);  // erased flash
        marks.assign(area, 0);
    }
    if (len != 0) {
        std::memcpy(stage.data() + off, p.data, len);
        Mark(marks, kernelArea ? kernelCovered_ : normalCovered_, off, len);
        // The first normal block erases the boot record: from now on only a finished re-flash makes
        // the normal firmware bootable again.
        if (!kernelArea) cfg_.normalValid = false;
    }
    return Taken(len, cfg_.blockMs);
}

// ---- Write-protect exchange -------------------------------------------------------------------------

void RewritableDrive::NewChallenge() {
    uint64_t state = (uint64_t{cfg_.challengeSeed} << 32) | ++challengeCount_;
    challenge_.resize(kChallengeLen);
    for (uint32_t i = 0; i < kChallengeLen; i += 8) {
        const uint64_t v = SplitMix(state);
        for (int b = 0; b < 8; ++b) challenge_[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

// Arm (F3h), echo and response (F2h). Any failed step ends the exchange; the host starts again with
// the arming command.
RewritableDrive::Result RewritableDrive::ProtectWrite(const Packet& p, uint8_t id, uint32_t len) {
    if (kernel_ || !cfg_.writeProtected) return Fail(0x05, 0x24, 0x00);  // this firmware has no lock
    if (Be24(p.cdb + 3) != 0) return Fail(0x05, 0x24, 0x00);
    if (id == kIdProtect) {
        if (len != 0) return Fail(0x05, 0x24, 0x00);
        exchange_ = Exchange::Armed;
        return Good();
    }
    // A parameter list the firmware read and rejected: INVALID FIELD IN PARAMETER LIST (SPC).
    auto refused = [this](uint32_t moved) {
        Result r = Fail(0x05, 0x26, 0x00);
        r.done.transferred = moved;
        return r;
    };
    const Exchange was = exchange_;
    exchange_ = Exchange::Idle;
    if (len == kEchoLen) {
        if (was != Exchange::Challenged) return Fail(0x05, 0x2C, 0x00);
        if (std::memcmp(p.data, challenge_.data(), kEchoLen) != 0) return refused(len);
        exchange_ = Exchange::Echoed;
        return Good(len);
    }
    if (len == kChallengeLen) {
        if (was != Exchange::Echoed) return Fail(0x05, 0x2C, 0x00);
        if (!ResponseIsRight(challenge_, p.data)) return refused(len);
        unlocked_ = true;  // until the next power cycle
        return Good(len);
    }
    return Fail(0x05, 0x24, 0x00);
}

// ---- Power ------------------------------------------------------------------------------------------

void RewritableDrive::CutShort(const Packet* during) {
    // A re-flash erases the boot record before it writes: cut short, nothing bootable is left.
    if (WorkPending() || (during != nullptr && WouldStartReflash(*during))) cfg_.normalValid = false;
    ClearStages();
    exchange_ = Exchange::Idle;
    unlocked_ = false;
}

void RewritableDrive::Boot() { kernel_ = !cfg_.normalValid; }

DriveBase::Kind RewritableDrive::KindOf(const Packet& p) const {
    if (p.cdb == nullptr || p.cdbLen < 10 || p.cdb[0] != kWriteBuffer) return Kind::kOther;
    const uint8_t mode = p.cdb[1] & 0x1F;
    if (mode == 7 && (p.cdb[2] == kIdNormalImage || p.cdb[2] == kIdKernelImage)) return Kind::kBlock;
    return mode == 5 ? Kind::kFinishUpdate : Kind::kOther;
}

bool RewritableDrive::WouldStartReflash(const Packet& p) {
    if (!PoweredOn() || KindOf(p) != Kind::kFinishUpdate) return false;
    Settle();
    Sense ignored;
    return PlanSwitch(p, false, &ignored) == SwitchPlan::Reflash;
}

// ---- Read-outs --------------------------------------------------------------------------------------

bool RewritableDrive::InKernelMode() {
    Settle();
    return kernel_;
}

std::string RewritableDrive::Revision() {
    Settle();
    return cfg_.revision;
}

bool RewritableDrive::NormalValid() {
    Settle();
    return cfg_.normalValid;
}

const RwDriveConfig& RewritableDrive::Config() {
    Settle();
    return cfg_;
}

const std::vector<uint8_t>& RewritableDrive::FlashedNormal() {
    Settle();
    return flashed_;
}

}  // namespace emu
