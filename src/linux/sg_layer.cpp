// SPDX-License-Identifier: MIT
#include "linux/sg_layer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/messages.h"
#include "command/probe.h"

namespace lnx {

static_assert(sizeof(gSns) >= 32, "the sense buffer handed to the kernel must fit gSns");

namespace {

constexpr int kOpenFlags = O_RDWR | O_NONBLOCK;
constexpr size_t kMaxTargets = 256;
constexpr uint32_t kBuffBytes = 0x200000;
constexpr uint32_t kTextBytes = 0x800000;
constexpr uint32_t kParamBytes = 0x200;

// Discovery probes: the same wire content as the INQUIRY and drive information builders, 2 s each.
constexpr uint8_t kInquiry[6] = {0x12, 0, 0, 0, 0x60, 0};
constexpr uint8_t kInfoBlock[10] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0};
constexpr int32_t kProbeTimeout = 2000;
constexpr uint8_t kCdDvdDevice = 5;

// "sr12" -> 12 for prefix "sr"; -1 when the name is not the prefix followed by digits only.
long NodeNumber(const std::string& name, const char* prefix) {
    size_t n = strlen(prefix);
    if (name.size() <= n || name.compare(0, n, prefix) != 0 || name.size() > n + 6) return -1;
    long v = 0;
    for (size_t i = n; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        v = v * 10 + (name[i] - '0');
    }
    return v;
}

std::vector<std::pair<long, std::string>> NumberedNodes(const std::filesystem::path& dir, const char* prefix) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        long n = NodeNumber(name, prefix);
        if (n >= 0) found.emplace_back(n, name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

enum class SgKind { kUnknown, kNotCdDvd, kCdDvdWithSr, kCdDvdOnly };

// What sysfs says of a SCSI generic node: its peripheral type and whether the sr driver gave the same
// device a node of its own (which discovery probes instead).
SgKind JudgeSgNode(const std::filesystem::path& devDir, const std::filesystem::path& sgClassDir,
                   const std::string& name) {
    std::filesystem::path device = sgClassDir / name / "device";
    std::ifstream typeFile(device / "type");
    int type = -1;
    if (!(typeFile >> type)) return SgKind::kUnknown;
    if (type != kCdDvdDevice) return SgKind::kNotCdDvd;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(device / "block", ec), end; !ec && it != end; it.increment(ec)) {
        std::string block = it->path().filename().string();
        if (NodeNumber(block, "sr") >= 0 && std::filesystem::exists(devDir / block, ec)) return SgKind::kCdDvdWithSr;
    }
    return SgKind::kCdDvdOnly;
}

}  // namespace

std::vector<SgNode> ListCandidateNodes(const std::string& devDir, const std::string& sgClassDir) {
    std::vector<SgNode> nodes;
    std::filesystem::path dev(devDir);
    for (const auto& [n, name] : NumberedNodes(dev, "sr")) nodes.push_back({(dev / name).string(), false});
    for (const auto& [n, name] : NumberedNodes(dev, "sg")) {
        switch (JudgeSgNode(dev, sgClassDir, name)) {
            case SgKind::kCdDvdOnly: nodes.push_back({(dev / name).string(), false}); break;
            case SgKind::kUnknown: nodes.push_back({(dev / name).string(), true}); break;
            case SgKind::kNotCdDvd:
            case SgKind::kCdDvdWithSr: break;
        }
    }
    return nodes;
}

std::vector<SgNode> RealSgOs::CandidateNodes() { return ListCandidateNodes("/dev", "/sys/class/scsi_generic"); }

int RealSgOs::Open(const char* path, int flags) {
    int fd = ::open(path, flags);
    return fd >= 0 ? fd : -errno;
}

int RealSgOs::SgIo(int fd, sg_io_hdr_t* hdr) {
    // Not repeated on EINTR: the drive may already be carrying the command out.
    return ::ioctl(fd, SG_IO, hdr) == 0 ? 0 : -errno;
}

void RealSgOs::Close(int fd) { ::close(fd); }

uint32_t SgTimeoutMs(int32_t timeout) {
    uint32_t seconds = RequestSeconds(timeout < 0 ? 0 : timeout);
    return (seconds != 0 ? seconds : 1) * 1000;
}

int SgStatusResult(const sg_io_hdr_t& hdr) {
    // The low three bits of driver_status are the driver's error; DRIVER_SENSE (8) only says sense came back.
    if (hdr.host_status != 0 || (hdr.driver_status & 0x07) != 0) return -1;
    return hdr.status != 0 ? 2 : 0;
}

SgDeviceLayer::~SgDeviceLayer() { Release(); }

void SgDeviceLayer::Release() {
    // The globals are cleared only while they still name this layer's buffers.
    if (buff_ && pBuff == buff_) {
        pBuff = pText = pParam = nullptr;
        gBuffSize = gTextSize = gParamSize = 0;
    }
    free(buff_);
    free(text_);
    free(param_);
    buff_ = text_ = param_ = nullptr;
    open_ = false;
}

int SgDeviceLayer::InitCmdApi() {
    Release();
    gTimeout = 1000;
    gIf = 0;
    gIntel = 0;
    gIEEE = -1;
    targets_.clear();
    lastSenseLen_ = 0;
    buff_ = static_cast<uint8_t*>(calloc(kBuffBytes, 1));
    if (buff_) text_ = static_cast<uint8_t*>(calloc(kTextBytes, 1));
    if (text_) param_ = static_cast<uint8_t*>(calloc(kParamBytes, 1));
    if (!buff_ || !text_ || !param_) {
        Release();
        return -1;
    }
    pBuff = buff_;
    pText = text_;
    pParam = param_;
    gBuffSize = kBuffBytes;
    gTextSize = kTextBytes;
    gParamSize = kParamBytes;
    open_ = true;
    return 0;
}

void SgDeviceLayer::EndCmdApi() {
    Release();
    targets_.clear();
}

SgDeviceLayer::Outcome SgDeviceLayer::Send(int fd, const uint8_t* cdb, int cdbLen, int dir, uint8_t* buf,
                                           int32_t len, int32_t timeout) {
    Outcome o{};
    uint8_t command[16] = {};
    memcpy(command, cdb, static_cast<size_t>(cdbLen));
    sg_io_hdr_t hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.interface_id = 'S';
    hdr.dxfer_direction = dir == kDirIn ? SG_DXFER_FROM_DEV : dir == kDirOut ? SG_DXFER_TO_DEV : SG_DXFER_NONE;
    hdr.cmd_len = static_cast<unsigned char>(cdbLen);
    hdr.mx_sb_len = kSenseMax;
    if (dir != kDirNone && len > 0 && buf) {
        hdr.dxfer_len = static_cast<unsigned int>(len);
        hdr.dxferp = buf;
    }
    hdr.cmdp = command;
    hdr.sbp = o.sense;
    hdr.timeout = SgTimeoutMs(timeout);
    if (os_.SgIo(fd, &hdr) != 0) {
        o.rc = -1;  // the kernel did not carry the request: nothing came back from the drive
        return o;
    }
    o.rc = SgStatusResult(hdr);
    o.senseLen = std::min<int>(hdr.sb_len_wr, kSenseMax);
    // resid is what the drive left of the transfer; a value outside it says nothing was counted.
    if (hdr.dxfer_direction == SG_DXFER_FROM_DEV && hdr.resid >= 0 && static_cast<unsigned>(hdr.resid) <= hdr.dxfer_len)
        o.moved = static_cast<int32_t>(hdr.dxfer_len - static_cast<unsigned>(hdr.resid));
    return o;
}

int SgDeviceLayer::EnumDevice() {
    targets_.clear();
    lastSenseLen_ = 0;
    if (!open_) return gDevn = 0;
    // A node that opened, probed on its descriptor.
    class NodeCandidate final : public Candidate {
    public:
        NodeCandidate(SgDeviceLayer& layer, const SgNode& node, int fd)
            : layer_(layer), node_(node), fd_(fd) {}
        int Inquire(uint8_t* inq) override {
            memset(inq, 0, 96);
            Outcome o = layer_.Send(fd_, kInquiry, 6, kDirIn, inq, 96, kProbeTimeout);
            return o.rc == 0 && o.moved < kInquiryLeast ? -1 : o.rc;
        }
        // A generic node of unknown kind may be a disk: no vendor command unless it is a CD/DVD device.
        bool Admit(const uint8_t* inq) override { return !node_.checkType || inq[0] == kCdDvdDevice; }
        int ReadSignature(uint8_t* info) override {
            memset(info, 0, 48);
            Outcome o = layer_.Send(fd_, kInfoBlock, 10, kDirIn, info, 48, kProbeTimeout);
            return o.rc == 0 && o.moved < 48 ? -1 : o.rc;
        }
        void Record(int, int) override { layer_.targets_.push_back(node_.path); }

    private:
        SgDeviceLayer& layer_;
        const SgNode& node_;
        int fd_;
    };
    bool denied = false;
    int count = 0;
    for (const SgNode& node : os_.CandidateNodes()) {
        if (targets_.size() >= kMaxTargets) break;
        int fd = os_.Open(node.path.c_str(), kOpenFlags);
        if (fd < 0) {
            // A node that is there but kept from us: the operator must hear why no drive shows up.
            if (fd == -EACCES || fd == -EPERM) denied = true;
            continue;
        }
        NodeCandidate candidate(*this, node, fd);
        ProbeCandidate(candidate, pBuff, &count, static_cast<int>(kMaxTargets));
        os_.Close(fd);
    }
    if (denied) ShowMsgId(87, 0);
    return gDevn = static_cast<int>(targets_.size());
}

int SgDeviceLayer::ExecCmdApi(TagCmdIrp* irp) {
    if (!open_ || irp->dev < 0 || irp->dev >= static_cast<int>(targets_.size())) return -1;
    if (irp->cdbLen < 1 || irp->cdbLen > 16 || irp->xferLen < 0) return -1;
    lastSenseLen_ = 0;
    int fd = os_.Open(targets_[static_cast<size_t>(irp->dev)].c_str(), kOpenFlags);
    if (fd < 0) {
        memset(gSns, 0, kSenseMax);
        return kExecNoDevice;
    }
    Outcome o = Send(fd, irp->cdb, irp->cdbLen, irp->dir, irp->buf, irp->xferLen, irp->timeout);
    os_.Close(fd);
    if (irp->dir == kDirIn) irp->moved = o.moved;
    if (o.rc != 0) {
        // A failure without sense data must not leave an older failure's sense to be read as this one's.
        memset(gSns, 0, kSenseMax);
        memcpy(gSns, o.sense, static_cast<size_t>(o.senseLen));
        memcpy(lastSense_, o.sense, static_cast<size_t>(o.senseLen));
        lastSenseLen_ = o.senseLen;
    }
    return o.rc;
}

int SgDeviceLayer::LastSense(uint8_t* out, int max) {
    int n = std::min(lastSenseLen_, max);
    if (n > 0) memcpy(out, lastSense_, static_cast<size_t>(n));
    return n < 0 ? 0 : n;
}

}  // namespace lnx
