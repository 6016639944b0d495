// SPDX-License-Identifier: MIT
// The system below the SG_IO layer, faked: device nodes with their open results, and an SG_IO ioctl that
// records each request as the kernel would see it and answers from a script or from an emulated drive.
#pragma once
#include <scsi/sg.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emu/device.h"
#include "sim/sg_transport.h"
#include "linux/sg_layer.h"

namespace sgtest {

// One SG_IO request as it reached the ioctl.
struct SgRequest {
    std::string node;
    int fd = -1;
    int interfaceId = 0;
    int dir = 0;
    int cmdLen = 0;
    int mxSbLen = 0;
    bool senseBuffer = false;
    uint32_t dxferLen = 0;
    const void* dxferp = nullptr;
    uint32_t timeout = 0;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> out;  // data-out bytes

    std::string CdbHex() const {
        std::string s;
        char b[3];
        for (uint8_t c : cdb) {
            snprintf(b, sizeof b, "%02x", c);
            s += b;
        }
        return s;
    }
};

// What the kernel hands back for one request.
struct SgReply {
    int ioctlResult = 0;  // -errno: the ioctl itself failed
    uint8_t status = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data;  // data-in, at most dxfer_len of it is given
    int resid = 0;              // what the drive left of the data-in transfer
};

// Answers a request; data is the caller's buffer (dxferp), of dxferLen bytes, or null.
using Responder = std::function<SgReply(const SgRequest&, uint8_t* data)>;

// Linux host byte and driver byte values (include/scsi/scsi.h of the kernel).
using sim::kDidNoConnect;
using sim::kDidTimeOut;
using sim::kDriverError;
using sim::kDriverTimeout;
using sim::kDriverSense;

// A check condition with fixed-format sense data.
inline SgReply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
    SgReply r;
    r.status = 0x02;
    r.driverStatus = kDriverSense;
    r.sense.assign(18, 0);
    r.sense[0] = 0x70;
    r.sense[2] = key;
    r.sense[7] = 10;
    r.sense[12] = asc;
    r.sense[13] = ascq;
    return r;
}

// Carries the request to an emulated drive, as the sr driver carries it to an ATAPI drive (the bench's
// SG_IO transport does the same).
inline Responder Emulated(emu::Device& drive) {
    return [&drive](const SgRequest& r, uint8_t* data) {
        sim::SgAnswer a = sim::CarrySgRequest(drive, r.cdb.data(), r.cmdLen, r.dir, data, r.dxferLen, r.timeout);
        SgReply reply;
        reply.status = a.status;
        reply.hostStatus = a.hostStatus;
        reply.driverStatus = a.driverStatus;
        reply.sense.assign(a.sense, a.sense + a.senseLen);
        if (r.dir == SG_DXFER_FROM_DEV) reply.resid = static_cast<int>(r.dxferLen - std::min(r.dxferLen, a.transferred));
        return reply;
    };
}

class FakeSgOs : public lnx::SgOs {
public:
    struct Node {
        std::string path;
        int openResult = 0;  // -errno to refuse the open
        bool checkType = false;
        Responder answer;
        int exclusiveOpenResult = 0;  // -errno to refuse an O_EXCL open only (a mounted disc, another holder)
    };
    std::vector<Node> nodes;
    std::vector<SgRequest> requests;
    std::vector<std::pair<std::string, int>> opens;  // path and flags of every open
    int closes = 0;
    int badCloses = 0;  // closes of a descriptor that was not open

    int OpenCount() const { return static_cast<int>(open_.size()); }
    // The node a descriptor is open on, "" when it is not open.
    std::string NodeOf(int fd) const {
        auto it = open_.find(fd);
        return it == open_.end() ? "" : it->second;
    }
    Node* Find(const std::string& path) {
        for (Node& n : nodes)
            if (n.path == path) return &n;
        return nullptr;
    }

    std::vector<lnx::SgNode> CandidateNodes() override {
        std::vector<lnx::SgNode> list;
        for (const Node& n : nodes) list.push_back({n.path, n.checkType});
        return list;
    }

    int Open(const char* path, int flags) override {
        opens.emplace_back(path, flags);
        Node* n = Find(path);
        if (!n) return -ENOENT;
        if (n->openResult < 0) return n->openResult;
        if ((flags & O_EXCL) && n->exclusiveOpenResult < 0) return n->exclusiveOpenResult;
        int fd = nextFd_++;
        open_[fd] = path;
        return fd;
    }

    int SgIo(int fd, sg_io_hdr_t* hdr) override {
        SgRequest r;
        auto it = open_.find(fd);
        r.node = it == open_.end() ? "" : it->second;
        r.fd = fd;
        r.interfaceId = hdr->interface_id;
        r.dir = hdr->dxfer_direction;
        r.cmdLen = hdr->cmd_len;
        r.mxSbLen = hdr->mx_sb_len;
        r.senseBuffer = hdr->sbp != nullptr;
        r.dxferLen = hdr->dxfer_len;
        r.dxferp = hdr->dxferp;
        r.timeout = hdr->timeout;
        if (hdr->cmdp) r.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
        uint8_t* data = static_cast<uint8_t*>(hdr->dxferp);
        if (r.dir == SG_DXFER_TO_DEV && data) r.out.assign(data, data + hdr->dxfer_len);
        requests.push_back(r);
        if (it == open_.end()) return -EBADF;
        Node* n = Find(r.node);
        SgReply reply = n && n->answer ? n->answer(r, data) : SgReply{};
        if (reply.ioctlResult < 0) return reply.ioctlResult;
        if (r.dir == SG_DXFER_FROM_DEV && data && reply.data.size())
            memcpy(data, reply.data.data(), std::min<size_t>(reply.data.size(), hdr->dxfer_len));
        hdr->status = reply.status;
        hdr->masked_status = static_cast<unsigned char>((reply.status >> 1) & 0x7F);
        hdr->host_status = reply.hostStatus;
        hdr->driver_status = reply.driverStatus;
        size_t n_sense = std::min<size_t>(reply.sense.size(), hdr->mx_sb_len);
        if (hdr->sbp && n_sense) memcpy(hdr->sbp, reply.sense.data(), n_sense);
        hdr->sb_len_wr = static_cast<unsigned char>(hdr->sbp ? n_sense : 0);
        hdr->resid = reply.resid;
        return 0;
    }

    void Close(int fd) override {
        ++closes;
        if (open_.erase(fd) == 0) ++badCloses;
    }

private:
    std::map<int, std::string> open_;
    int nextFd_ = 10;
};

// INQUIRY data of a drive: peripheral type, vendor, product and revision.
inline std::vector<uint8_t> InquiryData(const std::string& vendor, const std::string& product,
                                        const std::string& rev = "1.10", uint8_t type = 5) {
    std::vector<uint8_t> d(96, ' ');
    d[0] = type;
    d[1] = 0x80;
    d[2] = 0x02;
    d[3] = 0x02;
    d[4] = 91;
    d[5] = d[6] = d[7] = 0;
    memcpy(&d[8], vendor.data(), std::min<size_t>(8, vendor.size()));
    memcpy(&d[16], product.data(), std::min<size_t>(16, product.size()));
    memcpy(&d[32], rev.data(), std::min<size_t>(4, rev.size()));
    return d;
}

// Drive information block: product, hardware identification, kernel and normal OEM editions.
inline std::vector<uint8_t> InfoBlock(const std::string& normalOem = "GENERAL ", const std::string& kernelOem = "GENERAL ") {
    std::vector<uint8_t> d(48, ' ');
    memcpy(&d[0], "DVD-RW  KRW-340S", 16);
    memcpy(&d[16], "K340S-A1", 8);
    memcpy(&d[24], kernelOem.data(), 8);
    memcpy(&d[32], normalOem.data(), 8);
    return d;
}

// A drive that answers discovery with the given identification and every other command with GOOD.
inline Responder Identified(std::vector<uint8_t> inquiry, std::vector<uint8_t> info) {
    return [inquiry, info](const SgRequest& r, uint8_t*) {
        SgReply reply;
        if (!r.cdb.empty() && r.cdb[0] == 0x12) reply.data = inquiry;
        if (r.cdb.size() >= 3 && r.cdb[0] == 0x3C && r.cdb[1] == 0x02 && r.cdb[2] == 0xF1) reply.data = info;
        return reply;
    };
}

}  // namespace sgtest
