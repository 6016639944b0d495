// SPDX-License-Identifier: MIT
#include "win/aspi.h"

#include <cstring>

#include "command/cmdapi.h"
#include "command/vendor.h"
#include "win/startup.h"

namespace win {

uint8_t* pSrb;
Handle hSrb;

namespace {

Handle gAspiModule;
AspiSupportInfoFn gSupportInfo;
AspiSendCommandFn gSendCommand;

// The update command left running for PollExecUpdate.
struct Deferred {
    bool active = false;
    Handle event = nullptr;
    bool doneAtSubmit = false;  // the library finished it inside SendASPI32Command
};
Deferred gDeferred;

// Blocks the library did not give back; kept apart until it lets go of them.
struct SetAside {
    Handle mem;
    uint8_t* srb;
    Handle event;
};
constexpr int kMaxSetAside = 8;
SetAside gSetAside[kMaxSetAside];
int gSetAsideCnt;

SrbExecScsiCmd* Srb() { return reinterpret_cast<SrbExecScsiCmd*>(pSrb); }

uint8_t DirFlags(int dir) { return dir == kDirIn ? kSrbDirIn : dir == kDirOut ? kSrbDirOut : 0; }

void CloseEvent(Handle* ev) {
    if (*ev) W32().CloseHandle(*ev);
    *ev = nullptr;
}

// A request the library still holds at this point is withdrawn; if it stays held, its block and event
// are set aside and pSrb moves to a fresh block. False when no block is left to work with.
bool Withdraw(Handle* event) {
    SrbExecScsiCmd* srb = Srb();
    if (srb->status == kSsPending) {
        SrbAbort abort{};
        abort.cmd = kScAbortSrb;
        abort.haId = srb->haId;
        abort.toAbort = srb;
        gSendCommand(&abort);
    }
    if (srb->status != kSsPending) {
        CloseEvent(event);
        return true;
    }
    if (gSetAsideCnt < kMaxSetAside) gSetAside[gSetAsideCnt++] = {hSrb, pSrb, *event};
    *event = nullptr;
    Handle mem = nullptr;
    uint8_t* fresh = AllocFixed(kSrbBlockBytes, &mem);
    hSrb = mem;
    pSrb = fresh;
    return fresh != nullptr;
}

// Makes sure the block is ours before a new request goes into it.
bool BlockFree() {
    if (!pSrb) return false;
    if (gDeferred.active) {
        gDeferred.active = false;
        if (!Withdraw(&gDeferred.event)) return false;
    }
    return true;
}

// Submits the block with an event and waits for completion at most limitMs. Returns 0 completed,
// -2 not completed in time (withdrawn), -1 no event or no block left. *event keeps the event when the
// caller defers the wait.
int SubmitWithEvent(Handle* event, bool defer, uint32_t limitMs, bool* doneAtSubmit) {
    *event = W32().CreateEventA(nullptr, 0, 0, nullptr);
    if (!*event) return -1;
    Srb()->postProc = *event;
    Dword st = gSendCommand(pSrb);
    // A request the library finished (or refused) at submission may never signal its event.
    *doneAtSubmit = st != kSsPending || Srb()->status != kSsPending;
    if (defer) return 0;
    if (*doneAtSubmit) return 0;
    Dword w = W32().WaitForSingleObject(*event, limitMs);
    if (w == kWaitObject0 || Srb()->status != kSsPending) return 0;
    Withdraw(event);
    return kExecNoDevice;
}

// Event-form request of the discovery: SRB_SenseLen 0, data in.
int Probe(int ha, int target, const uint8_t* cdb, int cdbLen, uint8_t* buf, uint32_t len, uint32_t least) {
    if (!BlockFree()) return -1;
    memset(pSrb, 0, sizeof(SrbExecScsiCmd));
    SrbExecScsiCmd* srb = Srb();
    srb->cmd = kScExecScsiCmd;
    srb->haId = static_cast<uint8_t>(ha);
    srb->target = static_cast<uint8_t>(target);
    srb->flags = kSrbEventNotify | kSrbDirIn;
    srb->bufPointer = buf;
    srb->bufLen = len;
    srb->cdbLen = static_cast<uint8_t>(cdbLen);
    memcpy(srb->cdbByte, cdb, static_cast<size_t>(cdbLen));
    Handle event = nullptr;
    bool atSubmit = false;
    int w = SubmitWithEvent(&event, false, kAspiProbeWaitMs, &atSubmit);
    if (w != 0) return -1;
    // A short answer (the request's length as the manager leaves it) is no answer.
    int st = Srb()->status == kSsComp && Srb()->bufLen >= least ? 0 : -1;
    CloseEvent(&event);
    return st;
}

// Error completion: the sense data, and the Intel driver's NOT READY that is no failure.
int Evaluate(TagCmdIrp* irp) {
    // The request's length, as the manager leaves it, is what the drive returned.
    if (irp->dir == kDirIn && Srb()->status == kSsComp)
        irp->moved = static_cast<int32_t>(Srb()->bufLen < static_cast<uint32_t>(irp->xferLen) ? Srb()->bufLen : irp->xferLen);
    if (Srb()->status == kSsComp) return 0;
    memcpy(gSns, Srb()->senseArea, 18);
    GetErrInfo();
    // Behind the Intel IDE driver a drive that is busy re-flashing answers NOT READY to everything.
    if (gIntel == 1 && irp->cdb[0] != 0x00 && ((gErr >> 16) & 0xFF) == 0x02) return 0;
    return -1;
}

bool Polled(const TagCmdIrp* irp, int ha) {
    if (irp->cdb[0] != 0x3B) return false;
    if (gIEEE != -1 && ha == gIEEE) return true;
    return (irp->rules & kRulePollStatus) != 0;
}

}  // namespace

int LoadAspi() {
    gAspiModule = W32().LoadLibraryA("WNASPI32.DLL");
    if (!gAspiModule) return 1;
    gSupportInfo = reinterpret_cast<AspiSupportInfoFn>(W32().GetProcAddress(gAspiModule, Ordinal(1)));
    gSendCommand = reinterpret_cast<AspiSendCommandFn>(W32().GetProcAddress(gAspiModule, Ordinal(2)));
    if (!gSupportInfo || !gSendCommand) {
        gSupportInfo = nullptr;
        gSendCommand = nullptr;
        return 1;
    }
    return 0;
}

Dword AspiSupportInfo() { return gSupportInfo ? gSupportInfo() : 0; }

int AspiHaInquiry(SrbHaInquiry* block, int ha, uint8_t identifier[16]) {
    block->cmd = kScHaInquiry;
    block->haId = static_cast<uint8_t>(ha);
    gSendCommand(block);
    memcpy(identifier, block->haIdentifier, 16);
    return block->status == kSsComp ? 0 : -1;
}

int InqAspi(int ha, int target, uint8_t* inq) {
    static const uint8_t kInq[6] = {0x12, 0, 0, 0, 0x60, 0};
    memset(inq, 0, 96);  // a short answer must not leave the last drive's bytes behind
    return Probe(ha, target, kInq, 6, inq, 96, kInquiryLeast);
}

int RdSigAspi(int ha, int target, uint8_t* info) {
    static const uint8_t kSig[10] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0};
    memset(info, 0, 48);
    return Probe(ha, target, kSig, 10, info, 48, 48);
}

int ExecAspi(TagCmdIrp* irp, int ha, int target) {
    if (!gSendCommand || !BlockFree()) return -1;
    memset(pSrb, 0, sizeof(SrbExecScsiCmd));
    SrbExecScsiCmd* srb = Srb();
    int cdbLen = irp->cdbLen < 0 ? 0 : irp->cdbLen > 16 ? 16 : irp->cdbLen;
    srb->cmd = kScExecScsiCmd;
    srb->haId = static_cast<uint8_t>(ha);
    srb->target = static_cast<uint8_t>(target);
    srb->lun = 0;
    srb->bufPointer = irp->buf;
    srb->bufLen = irp->xferLen > 0 ? static_cast<uint32_t>(irp->xferLen) : 0;
    srb->senseLen = 18;
    srb->cdbLen = static_cast<uint8_t>(cdbLen);
    memcpy(srb->cdbByte, irp->cdb, static_cast<size_t>(cdbLen));

    if (Polled(irp, ha)) {
        // Downloads over the IEEE 1394 adapter (and mode 5 on the 1003h family) are not signalled
        // reliably; the status byte is watched instead.
        srb->flags = DirFlags(irp->dir);
        gSendCommand(pSrb);
        uint32_t limit = irp->timeout != 0 ? static_cast<uint32_t>(irp->timeout) : kAspiLongestWaitMs;
        uint32_t elapsed = 0;
        do {
            W32().Sleep(kAspiPollMs);
            elapsed += kAspiPollMs;
            if (limit < elapsed) {
                Handle none = nullptr;
                Withdraw(&none);
                return -1;
            }
        } while (Srb()->status == kSsPending);
        return Evaluate(irp);
    }

    srb->flags = static_cast<uint8_t>(kSrbEventNotify | DirFlags(irp->dir));
    bool unlimited = irp->timeout == 0 || (irp->rules & kRuleNoWaitLimit) != 0;
    uint32_t limit = unlimited ? kAspiLongestWaitMs : static_cast<uint32_t>(irp->timeout);
    Handle event = nullptr;
    bool atSubmit = false;
    bool later = (irp->rules & kRuleCompletesLater) != 0;
    int w = SubmitWithEvent(&event, later, limit, &atSubmit);
    if (w != 0) return w;
    if (later) {
        gDeferred = {true, event, atSubmit};
        return 0;
    }
    int st = Evaluate(irp);
    CloseEvent(&event);
    return st;
}

int AspiPollPending() {
    if (!gDeferred.active) return kPendingNone;
    if (!gDeferred.doneAtSubmit && W32().WaitForSingleObject(gDeferred.event, 0) != kWaitObject0 &&
        Srb()->status == kSsPending)
        return kPendingRunning;
    gDeferred.active = false;
    CloseEvent(&gDeferred.event);
    return Srb()->status == kSsComp ? kPendingDone : kPendingDoneBad;
}

void EndAspiRequests() {
    if (gDeferred.active && pSrb) {
        gDeferred.active = false;
        Withdraw(&gDeferred.event);
    }
    int kept = 0;
    for (int i = 0; i < gSetAsideCnt; ++i) {
        SetAside& s = gSetAside[i];
        if (reinterpret_cast<SrbExecScsiCmd*>(s.srb)->status == kSsPending) {
            gSetAside[kept++] = s;  // still the library's: left alone until the process ends
            continue;
        }
        CloseEvent(&s.event);
        FreeFixed(&s.mem);
    }
    gSetAsideCnt = kept;
}

void ResetAspiState() {
    pSrb = nullptr;
    hSrb = nullptr;
    gAspiModule = nullptr;
    gSupportInfo = nullptr;
    gSendCommand = nullptr;
    gDeferred = Deferred{};
    gSetAsideCnt = 0;
}

}  // namespace win
