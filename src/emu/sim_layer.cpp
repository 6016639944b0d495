/*
 * Carries the program's requests to emulated drives and turns their outcomes into return codes.
 * InitCmdApi has to run first: it allocates the buffers behind the shared globals pBuff, pText and
 * pParam, and EnumDevice reports no targets until then. EnumDevice builds targets_, through which
 * ExecCmdApi maps a target number to a drive. After a check condition the sense bytes are kept
 * here for LastSense.
 */
#include "emu/sim_layer.h"

#include <cstring>

#include "command/ident.h"
#include "driver/definition.h"
#include "driver/fwtool.h"

namespace emu {

// The integer division drops fractions of a second: 2500 becomes 2000.
uint32_t PassThroughLimitMs(int32_t timeout) {
    return timeout == 0 ? 60000u : static_cast<uint32_t>(timeout / 1000) * 1000u;
}

SimDeviceLayer::SimDeviceLayer(std::vector<SimDrive> drives) : drives_(std::move(drives)) {}

int SimDeviceLayer::InitCmdApi() {
    buff_.assign(0x200000, 0);
    text_.assign(0x800000, 0);
    param_.assign(512, 0);
    pBuff = buff_.data();
    pText = text_.data();
    pParam = param_.data();
    gBuffSize = static_cast<uint32_t>(buff_.size());
    gTextSize = static_cast<uint32_t>(text_.size());
    gParamSize = static_cast<uint32_t>(param_.size());
    gTimeout = 1000;
    gIf = 0;
    gIntel = 0;
    gIEEE = -1;
    open_ = true;
    return 0;
}

void SimDeviceLayer::EndCmdApi() {
    pBuff = pText = pParam = nullptr;
    gBuffSize = gTextSize = gParamSize = 0;
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(buff_);
    std::vector<uint8_t>().swap(text_);
    std::vector<uint8_t>().swap(param_);
    open_ = false;
}

Completion SimDeviceLayer::Send(Device* d, const uint8_t* cdb, int cdbLen, int dir, uint8_t* buf,
                                uint32_t len, int32_t timeout) {
    Packet p;
    p.cdb = cdb;
    p.cdbLen = cdbLen;
    p.dir = dir;
    p.data = buf;
    p.len = len;
    p.timeoutMs = PassThroughLimitMs(timeout);
    return d->Execute(p);
}

// Discovery in drive order, as the pass-through discovery walks its drive letters.
int SimDeviceLayer::EnumDevice() {
    targets_.clear();
    if (!open_) return gDevn = 0;
    static const uint8_t kInq[6] = {0x12, 0, 0, 0, 0x60, 0};
    static const uint8_t kSig[10] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0};
    for (size_t i = 0; i < drives_.size() && targets_.size() < 256; ++i) {
        // Zeroed so that a short reply cannot leave the previous drive's bytes for ChkInq.
        memset(pBuff, 0, 96);
        Device* d = drives_[i].drive;
        if (Send(d, kInq, 6, 1, pBuff, 96, 2000).status != Completion::kGood) continue;
        // A drive that fails this read stays a candidate; clearing gRwInfo keeps the previous
        // drive's answer from passing as its own.
        if (Send(d, kSig, 10, 1, gRwInfo, 48, 2000).status != Completion::kGood)
            memset(gRwInfo, 0, sizeof gRwInfo);
        if (ChkInq(pBuff) != -1) {
            // Target numbers close up over skipped drives: if the second of three drops out,
            // targets_ is {0, 2} and target 1 means drive 2.
            gDevId = static_cast<int>(targets_.size());
            targets_.push_back(static_cast<int>(i));
        }
    }
    return gDevn = static_cast<int>(targets_.size());
}

int SimDeviceLayer::ExecCmdApi(TagCmdIrp* irp) {
    if (irp->dev < 0 || irp->dev >= static_cast<int>(targets_.size())) return -1;
    Device* d = drives_[static_cast<size_t>(targets_[static_cast<size_t>(irp->dev)])].wired;
    Completion c = Send(d, irp->cdb, irp->cdbLen, irp->dir, irp->buf,
                        static_cast<uint32_t>(irp->xferLen), irp->timeout);
    // Reset once a request has been sent, so LastSense yields nothing unless that request ended in
    // a check condition.
    lastSenseLen_ = 0;
    switch (c.status) {
        case Completion::kGood: return 0;
        case Completion::kCheckCondition:
            d->SenseBytes(lastSense_);
            lastSenseLen_ = 18;
            memcpy(gSns, lastSense_, 18);
            return 2;
        case Completion::kTimeout: return -1;  // the request never completed
        case Completion::kNoDevice: return -2;
    }
    return -1;
}

int SimDeviceLayer::LastSense(uint8_t* out, int max) {
    int n = lastSenseLen_ < max ? lastSenseLen_ : max;
    memcpy(out, lastSense_, static_cast<size_t>(n));
    return n;
}

}  // namespace emu
