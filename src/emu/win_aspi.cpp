// SPDX-License-Identifier: MIT
// The emulated ASPI for Win32 library (WNASPI32.DLL): GetASPI32SupportInfo and SendASPI32Command with
// host-adapter inquiry, execute SCSI command (event or polled completion) and abort requests, read and
// written at the offsets of the published request blocks.
#include <algorithm>
#include <cstring>

#include "emu/win_bytes.h"
#include "emu/win_system.h"
#include "emu/win_system_impl.h"

namespace emu {

using namespace winbytes;

namespace {

constexpr uint8_t kScHaInquiry = 0x00, kScExecScsiCmd = 0x02, kScAbortSrb = 0x03;
constexpr uint8_t kSsPending = 0x00, kSsComp = 0x01, kSsAborted = 0x02, kSsAbortFail = 0x03, kSsErr = 0x04,
                  kSsInvalidHa = 0x81, kSsNoDevice = 0x82, kSsInvalidSrb = 0xE0;
constexpr uint8_t kHaStatSelectionTimeout = 0x11;
constexpr uint8_t kFlagPosting = 0x01, kFlagDirIn = 0x08, kFlagDirOut = 0x10, kFlagEventNotify = 0x40;

// SRB header: command, status, adapter, flags, 4 reserved bytes.
constexpr size_t kCmd = 0, kStatus = 1, kHaId = 2, kFlags = 3;

// SRB_HAInquiry (60 bytes).
struct HaInquiryLayout {
    static constexpr size_t kHaCount = 8, kHaScsiId = 9, kManagerId = 10, kIdentifier = 26, kUnique = 42;
};

// SRB_ExecSCSICmd: 80 bytes with 32-bit pointers, the sense area behind the 16 CDB bytes.
struct ExecLayout {
    static constexpr size_t kTarget = 8, kLun = 9, kBufLen = 12, kBufPointer = 16;
    static constexpr size_t kSenseLen = kBufPointer + kPtr, kCdbLen = kSenseLen + 1, kHaStat = kSenseLen + 2,
                            kTargStat = kSenseLen + 3;
    // The pointer size moves everything from here on. With 4-byte pointers the status bytes end at
    // 24, which is already aligned; with 8-byte pointers they end at 28 and this field starts at
    // 32, putting the CDB at 64 and the sense area at 80.
    static constexpr size_t kPostProc = AlignUp(kSenseLen + 4, kPtr);
    static constexpr size_t kCdb = kPostProc + 2 * kPtr + 16;
    static constexpr size_t kSenseArea = kCdb + 16;
};
// Checked for 32-bit builds only, where programs rely on these fixed offsets.
static_assert(kPtr != 4 ||
              (ExecLayout::kPostProc == 24 && ExecLayout::kCdb == 48 && ExecLayout::kSenseArea == 64));

// SRB_Abort: the request to withdraw behind the header.
constexpr size_t kToAbort = 8;

}  // namespace

void WinSystem::Complete(Pending& p) {
    using L = ExecLayout;
    p.srb[L::kHaStat] = p.haStat;
    p.srb[L::kTargStat] = p.targStat;
    if (p.senseLen) memcpy(p.srb + L::kSenseArea, p.sense, p.senseLen);
    if (p.dataIn && p.status == kSsComp) PutU32(p.srb + L::kBufLen, p.moved);
    p.srb[kStatus] = p.status;  // last: the status tells the program the block is its own again
    Signal(p.event);
}

uint32_t WinSystem::AspiSupportInfo() {
    if (aspi.supportInfo) return *aspi.supportInfo;
    // The count has one byte in the result, hence the cap at 255. Two adapters give 0x0102, none
    // gives 0xE800.
    size_t n = std::min<size_t>(aspi.adapters.size(), 255);
    return n ? (0x01u << 8 | static_cast<uint32_t>(n)) : 0xE8u << 8;
}

// The return value repeats the status byte stored in the block; a null block has nowhere to store
// one, so only the return value tells.
uint32_t WinSystem::AspiSend(void* srb) {
    Deliver();
    auto* b = static_cast<uint8_t*>(srb);
    if (!b) return kSsInvalidSrb;
    switch (b[kCmd]) {
        case kScHaInquiry:
            return AspiHaInquiry(b);
        case kScExecScsiCmd:
            return AspiExec(b);
        case kScAbortSrb:
            return AspiAbort(b);
        default:
            b[kStatus] = kSsInvalidSrb;
            return kSsInvalidSrb;
    }
}

uint32_t WinSystem::AspiHaInquiry(uint8_t* b) {
    using L = HaInquiryLayout;
    size_t ha = b[kHaId];
    if (ha >= aspi.adapters.size()) {
        b[kStatus] = kSsInvalidHa;
        return kSsInvalidHa;
    }
    const WinAdapter& a = aspi.adapters[ha];
    b[L::kHaCount] = static_cast<uint8_t>(std::min<size_t>(aspi.adapters.size(), 255));
    b[L::kHaScsiId] = 7;
    memcpy(b + L::kManagerId, "ASPI for WIN32  ", 16);
    // Zeroed first, so a 5-character identifier is followed by 11 zero bytes; one longer than 16
    // is cut.
    memset(b + L::kIdentifier, 0, 16);
    memcpy(b + L::kIdentifier, a.identifier.data(), std::min<size_t>(16, a.identifier.size()));
    memset(b + L::kUnique, 0, 16);
    b[L::kUnique + 0] = 1;                // buffer alignment: words
    PutU32(b + L::kUnique + 4, 0x10000);  // maximum transfer length
    b[kStatus] = kSsComp;
    return kSsComp;
}

uint32_t WinSystem::AspiExec(uint8_t* b) {
    using L = ExecLayout;
    size_t ha = b[kHaId];
    uint8_t flags = b[kFlags];
    int target = b[L::kTarget];
    int lun = b[L::kLun];
    uint8_t cdbLen = b[L::kCdbLen];
    uint32_t len = U32(b + L::kBufLen);
    auto* data = reinterpret_cast<uint8_t*>(Ptr(b + L::kBufPointer));
    uintptr_t event = (flags & kFlagEventNotify) ? Ptr(b + L::kPostProc) : 0;
    aspiRequests.push_back({static_cast<int>(ha), target, lun, flags,
                            std::vector<uint8_t>(b + L::kCdb, b + L::kCdb + std::min<uint8_t>(cdbLen, 16)),
                            len, b[L::kSenseLen], 0});
    auto refuse = [&](uint8_t st) {
        b[kStatus] = st;
        aspiRequests.back().submitStatus = st;
        return static_cast<uint32_t>(st);
    };
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)->srb == b) {
            ++reusedWhilePending;  // the block is still ours; what happens now is anybody's guess
            pending_.erase(it);
            break;
        }
    }
    if (ha >= aspi.adapters.size()) return refuse(kSsInvalidHa);
    if (cdbLen == 0 || cdbLen > 16 || (flags & kFlagPosting)) return refuse(kSsInvalidSrb);
    if (event && !Find(event, Object::kEvent)) return refuse(kSsInvalidSrb);
    if (len != 0 && !data) return refuse(kSsInvalidSrb);
    const WinAdapter& a = aspi.adapters[ha];
    auto dev = a.targets.find(target);
    // Nobody at that address: refused at once, and no event is ever signalled for it.
    if (lun != 0 || dev == a.targets.end() || !dev->second) return refuse(kSsNoDevice);

    uint8_t cdb[16];
    memcpy(cdb, b + L::kCdb, cdbLen);
    Packet p;
    p.cdb = cdb;
    p.cdbLen = cdbLen;
    uint8_t dirBits = flags & (kFlagDirIn | kFlagDirOut);
    p.dir = dirBits == kFlagDirIn ? 1 : dirBits == kFlagDirOut ? 2 : 0;
    p.data = data;
    p.len = len;
    p.timeoutMs = 0;  // ASPI has no time-out of its own: the request runs until the drive answers
    SyncDrive();
    Completion c = dev->second->Execute(p);

    auto req = std::make_unique<Pending>();
    req->srb = b;
    req->event = event;
    req->completeAt = drive_.NowMs();
    req->dataIn = p.dir == 1 && data != nullptr;
    req->moved = std::min(c.transferred, len);
    switch (c.status) {
        case Completion::kGood:
            req->status = kSsComp;
            break;
        case Completion::kCheckCondition: {
            req->status = kSsErr;
            req->targStat = 0x02;
            uint8_t sense[18];
            dev->second->SenseBytes(sense);
            req->senseLen = std::min<uint8_t>(b[L::kSenseLen], 18);
            memcpy(req->sense, sense, sizeof sense);
            break;
        }
        case Completion::kTimeout:
            req->never = true;
            break;
        case Completion::kNoDevice:
            req->status = kSsErr;
            req->haStat = kHaStatSelectionTimeout;
            break;
    }
    if (a.finishAtSubmit) {
        if (req->never) {
            req->status = kSsErr;
            req->haStat = 0x09;  // the adapter's own command time-out
            req->never = false;
        }
        if (req->completeAt > sys_.NowMs()) Pass(req->completeAt - sys_.NowMs());
        req->event = 0;  // this library signals nothing
        Complete(*req);
        aspiRequests.back().submitStatus = req->status;
        return req->status;
    }
    b[kStatus] = kSsPending;
    pending_.push_back(std::move(req));
    return kSsPending;
}

// Finds the request by the address of its block. Two blocks get a status: the withdrawn one reads
// aborted, while the abort block itself reports whether the withdrawal worked.
uint32_t WinSystem::AspiAbort(uint8_t* b) {
    auto* victim = reinterpret_cast<uint8_t*>(Ptr(b + kToAbort));
    size_t ha = b[kHaId];
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)->srb != victim) continue;
        // The adapter is the one named in the abort block, not looked up from the withdrawn
        // request.
        if (ha < aspi.adapters.size() && aspi.adapters[ha].honoursAbort) {
            // Taken out of the list before completion, so the same request cannot be completed a
            // second time.
            Pending p = std::move(**it);
            pending_.erase(it);
            p.status = kSsAborted;
            p.senseLen = 0;
            Complete(p);
            b[kStatus] = kSsComp;
            return kSsComp;
        }
        // An adapter that ignores aborts leaves the request pending, and the abort fails just as
        // for an unknown block.
        break;
    }
    b[kStatus] = kSsAbortFail;
    return kSsAbortFail;
}

}  // namespace emu
