// SPDX-License-Identifier: MIT
// Device layer of the Linux build: the CD/DVD device nodes take the place of the drive letters, and each
// request is one SG_IO ioctl on a node opened for it alone.
//
// What it keeps of the pass-through's behaviour:
// - discovery reads INQUIRY (96 bytes) and the 48-byte drive information block from every candidate node
//   and lets ChkInq decide; a failed information read clears gRwInfo (64 zero bytes) and the drive is
//   still judged;
// - the node is opened read-write and non-blocking for each request and closed after it;
// - the drive gets the request's time-out as the Windows pass-through gives it (RequestSeconds), at least
//   one second;
// - a status other than GOOD, a host adapter or driver error, or a failed ioctl is a failed request, with
//   the sense bytes the kernel returned in gSns (and from LastSense).
// Nodes that exist but refuse the open for lack of rights are reported once, with message 87, at the end
// of discovery.
#pragma once
#include <scsi/sg.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command/cmdapi.h"

namespace lnx {

// A device node discovery may probe.
struct SgNode {
    std::string path;
    // A SCSI generic node whose peripheral type sysfs could not tell: it is probed only when its INQUIRY
    // data says CD/DVD device (byte 0 is 5).
    bool checkType = false;
};

// The few system calls below the layer. Production binds them to the real system (RealSgOs); tests bind
// them to emulated drives.
class SgOs {
public:
    virtual ~SgOs() = default;
    // Nodes to probe, in discovery order.
    virtual std::vector<SgNode> CandidateNodes() = 0;
    // open(2): a file descriptor, or -errno.
    virtual int Open(const char* path, int flags) = 0;
    // ioctl(2) with SG_IO: 0 when the kernel carried the request (whatever the drive answered), or -errno.
    // The kernel fills the output members of hdr.
    virtual int SgIo(int fd, sg_io_hdr_t* hdr) = 0;
    virtual void Close(int fd) = 0;
};

// The real system. Candidates come from ListCandidateNodes("/dev", "/sys/class/scsi_generic").
class RealSgOs : public SgOs {
public:
    std::vector<SgNode> CandidateNodes() override;
    int Open(const char* path, int flags) override;
    int SgIo(int fd, sg_io_hdr_t* hdr) override;
    void Close(int fd) override;
};

// The CD/DVD nodes under devDir: sr0, sr1, ... in numeric order, then the sg nodes of CD/DVD devices that
// have no sr node (sr driver not loaded), judged by sgClassDir/sgN/device/type and .../device/block/sr*.
// An sg node that sysfs knows nothing about is listed with checkType set.
std::vector<SgNode> ListCandidateNodes(const std::string& devDir, const std::string& sgClassDir);

class SgDeviceLayer : public DeviceLayer {
public:
    explicit SgDeviceLayer(SgOs& os) : os_(os) {}
    ~SgDeviceLayer() override;

    // Allocates pBuff (2 MiB), pText (8 MiB) and pParam (512 bytes), zero-filled; 0 ready, -1 no memory.
    int InitCmdApi() override;
    void EndCmdApi() override;
    // Probes the candidate nodes in order; returns the number of targets (also in gDevn).
    int EnumDevice() override;
    // 0 good; 2 the drive returned a status other than GOOD; -1 target out of range, a host adapter or
    // driver error, or a failed ioctl; -2 the node could not be opened.
    int ExecCmdApi(TagCmdIrp* irp) override;
    // Sense bytes the kernel returned with the last failed request (none after a good one).
    int LastSense(uint8_t* out, int max) override;

    // Node of each target, in target order.
    const std::vector<std::string>& Targets() const { return targets_; }

private:
    static constexpr int kSenseMax = 32;
    struct Outcome {
        int rc;
        uint8_t sense[kSenseMax];
        int senseLen;
        int32_t moved;  // data bytes in, from the kernel's residual count; 0 for other directions
    };
    Outcome Send(int fd, const uint8_t* cdb, int cdbLen, int dir, uint8_t* buf, int32_t len, int32_t timeout);
    void Release();

    SgOs& os_;
    uint8_t* buff_ = nullptr;  // pBuff, pText and pParam while the interface is open
    uint8_t* text_ = nullptr;
    uint8_t* param_ = nullptr;
    std::vector<std::string> targets_;
    uint8_t lastSense_[kSenseMax] = {};
    int lastSenseLen_ = 0;
    bool open_ = false;
};

// What the drive is given for a request time-out: RequestSeconds of it, at least one second (the kernel
// reads 0 as its own default).
uint32_t SgTimeoutMs(int32_t timeout);

// Result of an SG_IO request the kernel carried, as ExecCmdApi returns it: a host adapter or driver error
// (the drive's status byte means nothing then) -1; any status byte other than GOOD 2; else 0.
int SgStatusResult(const sg_io_hdr_t& hdr);

}  // namespace lnx
