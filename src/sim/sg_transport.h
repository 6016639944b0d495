// SPDX-License-Identifier: MIT
// The Linux build's SG_IO transport on the bench (fwtool-sim --via sg): the real SgDeviceLayer over a
// system whose CD/DVD nodes /dev/sr0, /dev/sr1 ... are the bench's emulated drives, and whose SG_IO ioctl
// carries each request to its drive as the sr driver carries it to an ATAPI drive.
//
//   sim::BenchSgOs os({&wire0, &wire1});   // drive i is /dev/sr<i>
//   SgDeviceLayer layer(os);                // the layer fwtool uses on Linux
//
// Only in builds with the Linux layer (FWTOOL_SG_TRANSPORT).
#pragma once
#ifdef FWTOOL_SG_TRANSPORT
#include <scsi/sg.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emu/device.h"
#include "linux/sg_layer.h"

namespace sim {

// Host byte and driver byte values the kernel reports (include/scsi/scsi.h of the kernel).
inline constexpr uint16_t kDidNoConnect = 0x01;  // nothing answers at the target
inline constexpr uint16_t kDidTimeOut = 0x03;    // the command did not complete in its time-out
inline constexpr uint16_t kDriverError = 0x04;
inline constexpr uint16_t kDriverTimeout = 0x06;
inline constexpr uint16_t kDriverSense = 0x08;   // sense data came back with the status

// What the kernel hands back for one request carried to an emulated drive.
struct SgAnswer {
    uint8_t status = 0;         // SCSI status byte: 0 GOOD, 2 CHECK CONDITION
    uint16_t hostStatus = 0;    // a DID_ value: the drive's status means nothing when it is not 0
    uint16_t driverStatus = 0;  // DRIVER_SENSE with a check condition, DRIVER_TIMEOUT with a time-out
    uint8_t sense[18] = {};     // fixed-format sense data of a check condition
    int senseLen = 0;
    uint32_t transferred = 0;   // data bytes the drive moved
};

// Carries one request to drive: cdb and data as the ioctl got them, sgDirection an SG_DXFER_ value, the
// time-out in milliseconds as the kernel gives it to the drive. data (len bytes, or null) is the caller's.
SgAnswer CarrySgRequest(emu::Device& drive, const uint8_t* cdb, int cdbLen, int sgDirection, uint8_t* data,
                        uint32_t len, uint32_t timeoutMs);

// emu::Device nodes /dev/sr0 ... /dev/sr<n-1> for the given drives (owned by the caller, which keeps them alive
// while the layer runs). Every node opens; the drives decide what each request gets.
class BenchSgOs : public lnx::SgOs {
public:
    explicit BenchSgOs(std::vector<emu::Device*> drives);

    std::vector<lnx::SgNode> CandidateNodes() override;
    // A descriptor for one of the nodes, or -ENOENT.
    int Open(const char* path, int flags) override;
    // As the ioctl does: -EBADF for a descriptor that is not open, -EINVAL for a header the kernel refuses
    // (interface id other than 'S', a command of 0 or more than 16 bytes, an unknown direction), -EFAULT
    // for data without a buffer; otherwise 0 with the drive's answer in the output members.
    int SgIo(int fd, sg_io_hdr_t* hdr) override;
    void Close(int fd) override;

private:
    std::vector<emu::Device*> drives_;
    std::map<int, size_t> open_;  // descriptor -> drive
    int nextFd_ = 3;
};

}  // namespace sim
#endif
