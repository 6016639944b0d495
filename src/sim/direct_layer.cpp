// SPDX-License-Identifier: MIT
#include "sim/direct_layer.h"

#include <algorithm>
#include <cstring>

#include "command/probe.h"

namespace sim {

uint32_t PassThroughLimitMs(int32_t timeout) {
    return timeout == 0 ? 60000u : static_cast<uint32_t>(timeout / 1000) * 1000u;
}

SimDeviceLayer::SimDeviceLayer(std::vector<SimDrive> drives, SimFlavour flavour)
    : drives_(std::move(drives)), flavour_(flavour) {}

int SimDeviceLayer::InitCmdApi() {
    constexpr uint32_t kBuff = 0x200000, kText = 0x800000, kParam = 512;
    buff_.reset(static_cast<uint8_t*>(std::calloc(kBuff, 1)));
    text_.reset(static_cast<uint8_t*>(std::calloc(kText, 1)));
    param_.reset(static_cast<uint8_t*>(std::calloc(kParam, 1)));
    if (!buff_ || !text_ || !param_) return -1;
    pBuff = buff_.get();
    pText = text_.get();
    pParam = param_.get();
    gBuffSize = kBuff;
    gTextSize = kText;
    gParamSize = kParam;
    gTimeout = 1000;
    gIf = flavour_ == SimFlavour::kAspi ? 1 : 0;
    gIntel = 0;
    gIEEE = -1;
    open_ = true;
    return 0;
}

void SimDeviceLayer::EndCmdApi() {
    pBuff = pText = pParam = nullptr;
    gBuffSize = gTextSize = gParamSize = 0;
    buff_.reset();
    text_.reset();
    param_.reset();
    open_ = false;
}

emu::Completion SimDeviceLayer::Send(emu::Device* d, const uint8_t* cdb, int cdbLen, int dir, uint8_t* buf,
                                uint32_t len, int32_t timeout) {
    emu::Packet p;
    p.cdb = cdb;
    p.cdbLen = cdbLen;
    p.dir = dir;
    p.data = buf;
    p.len = len;
    p.timeoutMs = static_cast<uint32_t>(timeout);
    return d->Execute(p);
}

// Discovery in drive order, as the pass-through discovery walks its drive letters.
int SimDeviceLayer::EnumDevice() {
    targets_.clear();
    if (!open_) return gDevn = 0;
    // A drive of the list, probed straight (not through its wire, so faults count the program's requests).
    class DriveCandidate final : public Candidate {
    public:
        DriveCandidate(emu::Device* d, int index, std::vector<int>& targets)
            : d_(d), index_(index), targets_(targets) {}
        int Inquire(uint8_t* inq) override {
            static const uint8_t kInq[6] = {0x12, 0, 0, 0, 0x60, 0};
            memset(inq, 0, 96);
            return Send(d_, kInq, 6, 1, inq, 96, 2000).status == emu::Completion::kGood ? 0 : -1;
        }
        int ReadSignature(uint8_t* info) override {
            static const uint8_t kSig[10] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0};
            return Send(d_, kSig, 10, 1, info, 48, 2000).status == emu::Completion::kGood ? 0 : -1;
        }
        void Record(int, int) override { targets_.push_back(index_); }

    private:
        emu::Device* d_;
        int index_;
        std::vector<int>& targets_;
    };
    int count = 0;
    for (size_t i = 0; i < drives_.size() && targets_.size() < 256; ++i) {
        DriveCandidate candidate(drives_[i].drive, static_cast<int>(i), targets_);
        ProbeCandidate(candidate, pBuff, &count, 256);
    }
    return gDevn = static_cast<int>(targets_.size());
}

int SimDeviceLayer::Finish(emu::Device* d, const emu::Completion& c) {
    lastSenseLen_ = 0;
    switch (c.status) {
        case emu::Completion::kGood: return kExecGood;
        case emu::Completion::kCheckCondition:
            d->SenseBytes(lastSense_);
            lastSenseLen_ = 18;
            memcpy(gSns, lastSense_, 18);
            return flavour_ == SimFlavour::kAspi ? kExecFailed : kExecBadStatus;
        case emu::Completion::kTimeout: return kExecFailed;  // the request never completed
        case emu::Completion::kNoDevice: return kExecNoDevice;
    }
    return -1;
}

int SimDeviceLayer::ExecCmdApi(TagCmdIrp* irp) {
    if (irp->dev < 0 || irp->dev >= static_cast<int>(targets_.size())) return -1;
    const SimDrive& target = drives_[static_cast<size_t>(targets_[static_cast<size_t>(irp->dev)])];
    emu::Device* d = target.wired;
    bool aspi = flavour_ == SimFlavour::kAspi;
    // ASPI waits without limit for a request without a time-out; the pass-through allows whole seconds.
    int32_t limit = aspi ? irp->timeout : static_cast<int32_t>(PassThroughLimitMs(irp->timeout));
    bool later = (irp->rules & kRuleCompletesLater) != 0;
    if (aspi && later && irp->cdbLen == 10 && irp->cdb[0] == 0x3B && irp->cdb[2] == 0x42) {
        // The update command returns as soon as it has started; the drive keeps re-flashing, and the
        // caller polls for the completion.
        emu::Completion c = Send(d, irp->cdb, irp->cdbLen, irp->dir, irp->buf, 0, 1);
        if (c.status == emu::Completion::kTimeout) {
            pending_ = target.drive;  // polled behind the wire: polls are no commands of the program
            return 0;
        }
        pending_ = nullptr;
        return Finish(d, c);
    }
    emu::Completion c = Send(d, irp->cdb, irp->cdbLen, irp->dir, irp->buf, static_cast<uint32_t>(irp->xferLen), limit);
    // Both the pass-through and ASPI tell how many bytes a read returned.
    if (irp->dir == kDirIn && c.status == emu::Completion::kGood)
        irp->moved = static_cast<int32_t>(std::min<uint32_t>(c.transferred, static_cast<uint32_t>(irp->xferLen)));
    return Finish(d, c);
}

// Polls the drive without waiting: a drive still re-flashing lets a TEST UNIT READY time out at once.
// Once it is done, the update command completes as the drive ended it.
int SimDeviceLayer::PollPending() {
    if (!pending_) return kPendingNone;
    static const uint8_t kTur[6] = {0, 0, 0, 0, 0, 0};
    emu::Completion c = Send(pending_, kTur, 6, 0, nullptr, 0, 1);
    if (c.status == emu::Completion::kTimeout) return kPendingRunning;
    emu::Device* d = pending_;
    pending_ = nullptr;
    if (c.status == emu::Completion::kNoDevice) return kPendingDoneBad;
    emu::Completion late;
    if (!d->LateCompletion(&late) || late.status == emu::Completion::kGood) return kPendingDone;
    lastSenseLen_ = 0;
    if (late.status == emu::Completion::kCheckCondition) {
        // An error completion brings the command's sense data, as ASPI's sense area does.
        emu::FixedSense(late.sense, lastSense_);
        lastSenseLen_ = 18;
        memcpy(gSns, lastSense_, 18);
    }
    return kPendingDoneBad;
}

int SimDeviceLayer::LastSense(uint8_t* out, int max) {
    int n = lastSenseLen_ < max ? lastSenseLen_ : max;
    memcpy(out, lastSense_, static_cast<size_t>(n));
    return n;
}

}  // namespace sim
