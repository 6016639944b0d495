// SPDX-License-Identifier: MIT
#include "sim/sg_transport.h"

#ifdef FWTOOL_SG_TRANSPORT
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

// Plays the kernel's part between the Linux layer and the emulated drives. BenchSgOs::Open ties a
// new descriptor to a drive index; SgIo looks that descriptor up, checks the header and passes the
// command to CarrySgRequest, which runs it on the drive as an emu::Packet. The completion travels
// back as status, host and driver bytes plus sense data, which SgIo copies into the caller's
// header.
SgAnswer CarrySgRequest(emu::Device& drive, const uint8_t* cdb, int cdbLen, int sgDirection, uint8_t* data,
                        uint32_t len, uint32_t timeoutMs) {
    emu::Packet p;
    p.cdb = cdb;
    p.cdbLen = cdbLen;
    p.dir = sgDirection == SG_DXFER_FROM_DEV ? 1 : sgDirection == SG_DXFER_TO_DEV ? 2 : 0;
    p.data = data;
    // A null buffer forces the length to 0, so the drive is not told of bytes that have no memory
    // behind them.
    p.len = data ? len : 0;
    p.timeoutMs = timeoutMs;
    emu::Completion c = drive.Execute(p);
    SgAnswer a;
    a.transferred = c.transferred;
    switch (c.status) {
        case emu::Completion::kGood: break;
        case emu::Completion::kCheckCondition:
            // The sr driver fetches the sense data with the status (autosense) and hands it up.
            a.status = 0x02;
            a.driverStatus = kDriverSense;
            drive.SenseBytes(a.sense);
            a.senseLen = 18;
            break;
        case emu::Completion::kTimeout:
            a.hostStatus = kDidTimeOut;
            a.driverStatus = kDriverTimeout;
            break;
        case emu::Completion::kNoDevice: a.hostStatus = kDidNoConnect; break;
    }
    return a;
}

BenchSgOs::BenchSgOs(std::vector<emu::Device*> drives) : drives_(std::move(drives)) {}

std::vector<lnx::SgNode> BenchSgOs::CandidateNodes() {
    std::vector<lnx::SgNode> nodes;
    for (size_t i = 0; i < drives_.size(); ++i) nodes.push_back({"/dev/sr" + std::to_string(i), false});
    return nodes;
}

int BenchSgOs::Open(const char* path, int) {
    for (size_t i = 0; i < drives_.size(); ++i) {
        if (path != "/dev/sr" + std::to_string(i)) continue;
        // Numbers only count up, so a closed descriptor is not handed out again and a late SgIo on
        // it gets -EBADF. Opening one node twice gives two descriptors for the same drive.
        int fd = nextFd_++;
        open_[fd] = i;
        return fd;
    }
    return -ENOENT;
}

int BenchSgOs::SgIo(int fd, sg_io_hdr_t* hdr) {
    auto it = open_.find(fd);
    if (it == open_.end()) return -EBADF;
    if (hdr->interface_id != 'S' || !hdr->cmdp || hdr->cmd_len == 0 || hdr->cmd_len > 16) return -EINVAL;
    int dir = hdr->dxfer_direction;
    if (dir != SG_DXFER_NONE && dir != SG_DXFER_TO_DEV && dir != SG_DXFER_FROM_DEV) return -EINVAL;
    if (hdr->dxfer_len > 0 && !hdr->dxferp) return -EFAULT;
    uint32_t len = dir == SG_DXFER_NONE ? 0 : hdr->dxfer_len;
    SgAnswer a = CarrySgRequest(*drives_[it->second], hdr->cmdp, hdr->cmd_len, dir,
                                static_cast<uint8_t*>(hdr->dxferp), len, hdr->timeout);
    hdr->status = a.status;
    // The old masked form drops bit 0: CHECK CONDITION 0x02 becomes 0x01.
    hdr->masked_status = static_cast<unsigned char>((a.status >> 1) & 0x7F);
    hdr->msg_status = 0;
    hdr->host_status = a.hostStatus;
    hdr->driver_status = a.driverStatus;
    // Sense is cut to the caller's buffer: with mx_sb_len 8, 8 of the 18 bytes are copied and
    // reported.
    size_t sense = hdr->sbp ? std::min<size_t>(static_cast<size_t>(a.senseLen), hdr->mx_sb_len) : 0;
    if (sense) memcpy(hdr->sbp, a.sense, sense);
    hdr->sb_len_wr = static_cast<unsigned char>(sense);
    // Bytes asked for but not moved: 96 asked and 36 moved leave 60. The min keeps the unsigned
    // subtraction from wrapping if the drive reports more than len.
    hdr->resid = static_cast<int>(len - std::min(len, a.transferred));
    hdr->info = (a.status || a.hostStatus || a.driverStatus) ? SG_INFO_CHECK : SG_INFO_OK;
    // A command the drive failed still returns 0, as the ioctl itself worked; the caller must look
    // at the status fields.
    return 0;
}

void BenchSgOs::Close(int fd) { open_.erase(fd); }

}  // namespace sim
#endif
