// SPDX-License-Identifier: MIT
#include "ide/cmdapi_ide.h"

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/definition.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/probe.h"
#include "ide/atapi.h"
#include "ide/timer.h"

namespace ide {

namespace {

void* ZeroedBuffer(size_t size) { return calloc(1, size); }

// An IDE position, probed with the scan's deadline in gTimeout; a target's line names its position.
class PositionCandidate final : public Candidate {
public:
    PositionCandidate(int pos, int* positions) : pos_(pos), positions_(positions) {}
    int Inquire(uint8_t* inq) override { return Inquiry(pos_, inq); }
    int ReadSignature(uint8_t* info) override { return RdSigDos(pos_, info); }
    void Record(int index, int entry) override {
        positions_[index] = pos_;
        // INQUIRY text has no terminating zero, so the precisions are what bound each field.
        const char* fmt = (gModelA[entry] & 0xF000) == 0x1000 ? "\nID = %d : %.8s %.16s %.4s %.8s"
                                                              : "\nID = %d : %.8s %.16s %.4s %.10s";
        PrintFormatted(fmt, pos_, reinterpret_cast<const char*>(gInq + 8),
                       reinterpret_cast<const char*>(gInq + 16), reinterpret_cast<const char*>(gInq + 32),
                       reinterpret_cast<const char*>(gInq + 37));
    }

private:
    int pos_;
    int* positions_;
};

}  // namespace

// Position 3, for example, gives base 170h and device bit 10h. The outputs stay untouched on
// false.
bool IdePosition(int position, uint16_t* base, uint8_t* deviceBit) {
    if (position < 0 || position > 3) return false;
    *base = position < 2 ? ide::kPrimaryBase : ide::kSecondaryBase;
    *deviceBit = static_cast<uint8_t>((position & 1) << 4);
    return true;
}

// Memory from a custom allocator is released with free(), so it must come from the malloc family.
IdeDeviceLayer::IdeDeviceLayer(ide::Ports& ports, Allocator alloc)
    : ports_(ports), alloc_(alloc ? alloc : ZeroedBuffer) {}

IdeDeviceLayer::~IdeDeviceLayer() {
    if (buffer_) EndCmdApi();
}

int IdeDeviceLayer::InitCmdApi() {
    ide::SetPorts(&ports_);
    gTimeout = kDefaultTimeout;
    gIf = 0;
    gIntel = 0;
    gIEEE = -1;
    count_ = 0;
    buffer_ = static_cast<uint8_t*>(alloc_(kBufferSize));
    if (buffer_ == nullptr) {
        PrintOut("\nBuffer Allocate Error !");
        return -1;
    }
    memset(buffer_, 0, kBufferSize);
    // Image, work area and mode-switch block share the one buffer; the updater reads each image block
    // from its file just before sending it.
    pBuff = pText = pParam = buffer_;
    gBuffSize = gTextSize = gParamSize = kBufferSize;
    // Hooked last, so the failure return above leaves no vector to restore.
    ide::SetTmrHndr();
    return 0;
}

void IdeDeviceLayer::EndCmdApi() {
    // RestoreTmrHndr writes through the active binding, which may have changed since InitCmdApi.
    ide::SetPorts(&ports_);
    ide::RestoreTmrHndr();
    if (buffer_) {
        // The globals are cleared only while they still point at this buffer.
        if (pBuff == buffer_) {
            pBuff = pText = pParam = nullptr;
            gBuffSize = gTextSize = gParamSize = 0;
        }
        free(buffer_);
        buffer_ = nullptr;
    }
}

int IdeDeviceLayer::EnumDevice() {
    count_ = 0;
    const int32_t kept = gTimeout;
    // Bounds the wait on an empty or silent position to about one second per command instead of
    // 36.
    gTimeout = kScanTimeout;
    for (int pos = 0; pos < 4; ++pos) {
        PositionCandidate candidate(pos, positions_);
        ProbeCandidate(candidate, gInq, &count_, static_cast<int>(sizeof positions_ / sizeof *positions_));
    }
    gTimeout = kept;
    return gDevn = count_;
}

int IdeDeviceLayer::ExecCmdApi(TagCmdIrp* irp) {
    uint16_t base;
    uint8_t bit;
    if (!IdePosition(irp->dev, &base, &bit)) return -1;
    if (irp->dir != kDirNone && irp->dir != kDirIn && irp->dir != kDirOut) return -1;
    irp->ioBase = base;
    irp->devSel = bit;
    ide::SetPorts(&ports_);
    const uint32_t len = irp->xferLen > 0 ? static_cast<uint32_t>(irp->xferLen) : 0;
    int st;
    switch (irp->dir) {
        case kDirNone:
            st = ide::AtapiNoXfr(irp->taskFile, irp->cdb, base);
            break;
        case kDirIn:
            st = ide::AtapiPioIn(irp->taskFile, irp->cdb, irp->buf, len, base);
            irp->moved = static_cast<int32_t>(ide::AtapiInBytes);
            break;
        default:
            st = ide::AtapiPioOut(irp->taskFile, irp->cdb, irp->buf, len, base);
            break;
    }
    return st;
}

int IdeDeviceLayer::TargetPosition(int index) {
    // With drives found at positions 1 and 2, index 0 gives 1; an index beyond the found targets
    // comes back unchanged.
    return index >= 0 && index < count_ ? positions_[index] : index;
}

}  // namespace ide
