#include "emu/rw_drive.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "emu/rw_image.h"

namespace emu {

namespace {

// Operation codes (SPC, MMC).
constexpr uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kInquiry = 0x12, kStartStopUnit = 0x1B,
                  kWriteBuffer = 0x3B, kReadBuffer = 0x3C, kReportKey = 0xA4;

// Vendor buffer ids of the maintenance functions.
constexpr uint8_t kIdNormalImage = 0xF0, kIdDriveInfo = 0xF1, kIdChallenge = 0xF2, kIdProtect = 0xF3,
                  kIdKernelImage = 0xFE, kIdSwitch = 0xFF;

constexpr uint32_t kKernelArea = 0x20000;  // the kernel part is always 128 KiB
constexpr uint32_t kMaxBlock = 0x8000;     // largest download block the firmware buffers
constexpr uint32_t kSwitchBlockLen = 256;  // mode-switch parameter block
constexpr uint32_t kChallengeLen = 1024;
constexpr uint32_t kEchoLen = 256;
constexpr uint32_t kInquiryLen = 96;
constexpr uint32_t kDriveInfoLen = 48;

// A text as it stands in a fixed-width field: cut or space-padded.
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

uint32_t Rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
uint32_t Rotr32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }
uint8_t Rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

// The three key derivations the keyed families' firmware checks on a mode switch.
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

// Family identification each firmware family expects at the head of the switch block.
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

RewritableDrive::RewritableDrive(VirtualClock& clock, RwDriveConfig config)
    : clock_(clock), cfg_(std::move(config)) {
    kernel_ = cfg_.startInKernel || !cfg_.normalValid;
    uaPending_ = cfg_.unitAttention;
    pendingUa_ = {0x06, 0x28, 0x00};  // NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED (SPC)
}

// ---- Device -----------------------------------------------------------------------------------------

Completion RewritableDrive::Execute(const Packet& p) {
    Completion c;
    if (!powered_) {
        c.status = Completion::kNoDevice;
        last_ = {};
        return c;
    }
    Settle();
    // A drive busy with an earlier command (the re-flash) takes no packet: the host waits for it as
    // long as this packet's time-out allows.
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

void RewritableDrive::SenseBytes(uint8_t out[18]) const { FixedSense(last_, out); }

RewritableDrive::Result RewritableDrive::Good(uint32_t moved) const {
    Result r{};
    r.done.status = Completion::kGood;
    r.done.transferred = moved;
    r.ms = cfg_.commandMs;
    return r;
}

RewritableDrive::Result RewritableDrive::Fail(uint8_t key, uint8_t asc, uint8_t ascq) const {
    Result r{};
    r.done.status = Completion::kCheckCondition;
    r.done.sense = {key, asc, ascq};
    r.ms = cfg_.commandMs;
    return r;
}

RewritableDrive::Result RewritableDrive::Dispatch(const Packet& p) {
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
        case kReportKey:
            need = kernel_ ? 0 : 12;
            break;
        default:
            break;
    }
    // INVALID COMMAND OPERATION CODE (SPC); the kernel knows no disc commands.
    if (need == 0) return Fail(0x05, 0x20, 0x00);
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
        case kReadBuffer:
            return ReadBuffer(p);
        default:
            return ReportKey(p);
    }
}

// Data in: what the drive has, cut to the allocation length and to the host's buffer.
uint32_t RewritableDrive::CopyIn(const Packet& p, const uint8_t* src, uint32_t avail, uint32_t alloc) const {
    if (p.dir != 1 || p.data == nullptr) return 0;
    const uint32_t n = std::min({avail, alloc, p.len});
    std::memcpy(p.data, src, n);
    return n;
}

// ---- Standard commands ------------------------------------------------------------------------------

// Standard INQUIRY data (SPC, MMC); the kernel reports its own revision and date.
RewritableDrive::Result RewritableDrive::Inquiry(const Packet& p) {
    const uint8_t* cdb = p.cdb;
    if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) return Fail(0x05, 0x24, 0x00);  // no vital product data
    uint8_t d[kInquiryLen] = {};
    d[0] = 0x05;  // CD/DVD device
    d[1] = 0x80;  // removable medium
    d[3] = 0x21;
    d[4] = kInquiryLen - 5;
    PutField(d + 8, cfg_.vendor, 8);
    PutField(d + 16, cfg_.product, 16);
    if (kernel_) {
        PutField(d + 32, cfg_.kernelRev, 4);
        d[36] = ' ';
        PutField(d + 37, cfg_.kernelDate, 10);
    } else {
        PutField(d + 32, cfg_.revision, 4);
        d[36] = static_cast<uint8_t>(cfg_.byte36);
        PutField(d + 37, cfg_.dateText, 10);
    }
    return Good(CopyIn(p, d, kInquiryLen, Be16(cdb + 3)));
}

// REQUEST SENSE (SPC): the fixed-format sense of the command before it.
RewritableDrive::Result RewritableDrive::RequestSense(const Packet& p) {
    if ((p.cdb[1] & 0x01) != 0) return Fail(0x05, 0x24, 0x00);  // descriptor format not offered
    uint8_t d[18];
    FixedSense(last_, d);
    return Good(CopyIn(p, d, sizeof d, p.cdb[4]));
}

// TEST UNIT READY (SPC, MMC): a pending unit attention first, then the disc state.
RewritableDrive::Result RewritableDrive::TestUnitReady() {
    if (uaPending_) {
        uaPending_ = false;
        return Fail(pendingUa_.key, pendingUa_.asc, pendingUa_.ascq);
    }
    using Disc = RwDriveConfig::Disc;
    if (kernel_) {
        // The kernel never spins a disc up: one in the tray needs an initializing command.
        return cfg_.disc == Disc::None ? Fail(0x02, 0x3A, 0x00) : Fail(0x02, 0x04, 0x02);
    }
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
    const uint32_t len = Be24(cdb + 6);
    // The parameter list must be exactly what the host offers, in the host-to-drive direction.
    if (len != p.len || (len != 0 && (p.dir != 2 || p.data == nullptr))) return Fail(0x05, 0x24, 0x00);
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
            // The new firmware runs once the flash is written; Settle() commits it when the time is over.
            reflashPending_ = true;
            r.ms = cfg_.reflashMs;
            break;
    }
    return r;
}

void RewritableDrive::Commit() {
    RwImageHeader h;
    if (normalCovered_ != 0 && ParseRwImageHeader(normalStage_.data(), normalStage_.size(), &h)) {
        cfg_.revision = h.ver.substr(0, 4);
        cfg_.byte36 = h.ver[4];
        cfg_.dateText = h.date;
        cfg_.normalOem = h.nrmlOem;
        cfg_.normalValid = true;
        flashed_ = normalStage_;
    }
    if (kernelCovered_ != 0 && ParseRwImageHeader(kernelStage_.data(), kernelStage_.size(), &h)) {
        cfg_.kernelRev = h.krnlRev;
        cfg_.kernelDate = h.date;
    }
    normalStage_.clear();
    normalMark_.clear();
    kernelStage_.clear();
    kernelMark_.clear();
    normalCovered_ = kernelCovered_ = 0;
    reflashPending_ = false;
    kernel_ = false;
}

void RewritableDrive::Settle() {
    if (reflashPending_ && clock_.NowMs() >= busyUntil_) Commit();
}

// ---- Downloads --------------------------------------------------------------------------------------

RewritableDrive::Result RewritableDrive::Download(const Packet& p, bool kernelArea) {
    if (!kernel_) return Fail(0x05, 0x2C, 0x00);  // the normal firmware cannot rewrite itself
    const uint32_t off = Be24(p.cdb + 3);
    const uint32_t len = p.len;
    const uint32_t area = kernelArea ? kKernelArea : cfg_.flashSize;
    if (len > kMaxBlock || off > area || len > area - off) return Fail(0x05, 0x24, 0x00);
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
    bytesWritten_ += len;
    Result r = Good(len);
    r.ms += (uint64_t{cfg_.blockMs} * len + kMaxBlock - 1) / kMaxBlock;
    return r;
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

void RewritableDrive::PowerLoss() {
    if (!powered_) return;
    Settle();
    // A re-flash erases the boot record before it writes: cut short, nothing bootable is left.
    if (reflashPending_) cfg_.normalValid = false;
    reflashPending_ = false;
    normalStage_.clear();
    normalMark_.clear();
    kernelStage_.clear();
    kernelMark_.clear();
    normalCovered_ = kernelCovered_ = 0;
    exchange_ = Exchange::Idle;
    unlocked_ = false;
    uaPending_ = false;
    busyUntil_ = 0;
    last_ = {};
    powered_ = false;
}

void RewritableDrive::PowerLossDuring(const Packet& p) {
    if (WouldStartReflash(p)) cfg_.normalValid = false;
    PowerLoss();
}

void RewritableDrive::PowerOn() {
    if (powered_) PowerLoss();
    powered_ = true;
    kernel_ = !cfg_.normalValid;
    uaPending_ = true;
    pendingUa_ = {0x06, 0x29, 0x00};  // POWER ON, RESET, OR BUS DEVICE RESET OCCURRED (SPC)
    last_ = {};
}

bool RewritableDrive::WouldStartReflash(const Packet& p) {
    if (!powered_ || p.cdb == nullptr || p.cdbLen < 10) return false;
    Settle();
    if (p.cdb[0] != kWriteBuffer || (p.cdb[1] & 0x1F) != 5) return false;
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
