#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool/tool.h"

namespace tool {

ToolSgOs::ToolSgOs(lnx::SgOs& inner, Listener& listener, const ToolIo& io, std::vector<std::string> devices,
                   bool readOnly)
    : inner_(inner), listener_(listener), io_(io), devices_(std::move(devices)), readOnly_(readOnly) {}

ToolSgOs::~ToolSgOs() { Release(); }

bool ToolSgOs::ReadCommand(const uint8_t* cdb) {
    switch (cdb[0]) {
        case 0x00:  // TEST UNIT READY
        case 0x03:  // REQUEST SENSE
        case 0x12:  // INQUIRY
        case 0x3C:  // READ BUFFER
        case 0xA4:  // REPORT KEY
            return true;
        default: return false;
    }
}

std::vector<lnx::SgNode> ToolSgOs::CandidateNodes() {
    std::vector<lnx::SgNode> all = inner_.CandidateNodes();
    if (devices_.empty()) return all;
    std::vector<lnx::SgNode> chosen;
    for (const std::string& d : devices_) {
        bool dup = false;
        for (const lnx::SgNode& c : chosen) dup = dup || c.path == d;
        if (dup) continue;
        lnx::SgNode node{d, true};  // a node discovery would not list is probed only if it says CD/DVD device
        for (const lnx::SgNode& c : all)
            if (c.path == d) node = c;
        chosen.push_back(node);
    }
    return chosen;
}

int ToolSgOs::LockFd(int fd) {
    if (io_.lock) return io_.lock(fd);
    return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : -errno;
}

void ToolSgOs::UnlockFd(int fd) {
    if (io_.unlock)
        io_.unlock(fd);
    else
        flock(fd, LOCK_UN);
}

int ToolSgOs::Open(const char* path, int flags) {
    std::string node(path);
    if (node == heldNode_ && heldFd_ >= 0) return heldFd_;
    if (busy_.count(node)) return -EBUSY;
    int fd = inner_.Open(path, flags);
    if (fd < 0) {
        bool named = false;
        for (const std::string& d : devices_) named = named || d == node;
        if (!reported_[node] && (fd == -EACCES || fd == -EPERM || named)) {
            reported_[node] = true;
            listener_.SystemError(node, -fd, fd == -EACCES || fd == -EPERM ? "run as root" : nullptr);
        }
        return fd;
    }
    // A drive another fwtool holds is left alone: not even identified.
    int l = LockFd(fd);
    if (l == -EWOULDBLOCK || l == -EAGAIN) {
        inner_.Close(fd);
        busy_[node] = "another fwtool is updating it";
        listener_.Busy(node, busy_[node]);
        return -EBUSY;
    }
    if (l == 0) UnlockFd(fd);
    fdNode_[fd] = node;
    return fd;
}

bool ToolSgOs::Hold(const std::string& node) {
    Release();
    if (busy_.count(node)) return false;
    int fd = inner_.Open(node.c_str(), O_RDWR | O_NONBLOCK | O_EXCL);
    if (fd < 0) {
        busy_[node] = fd == -EBUSY ? std::string(strerror(EBUSY)) + ": a disc on it is mounted, or another program holds it"
                                   : std::string(strerror(-fd));
        listener_.Busy(node, busy_[node]);
        return false;
    }
    int l = LockFd(fd);
    if (l != 0) {
        inner_.Close(fd);
        busy_[node] = l == -EWOULDBLOCK || l == -EAGAIN ? "another fwtool is updating it" : std::string(strerror(-l));
        listener_.Busy(node, busy_[node]);
        return false;
    }
    heldNode_ = node;
    heldFd_ = fd;
    fdNode_[fd] = node;
    return true;
}

void ToolSgOs::Release() {
    if (heldFd_ < 0) return;
    UnlockFd(heldFd_);
    inner_.Close(heldFd_);
    fdNode_.erase(heldFd_);
    heldFd_ = -1;
    heldNode_.clear();
}

int ToolSgOs::SgIo(int fd, sg_io_hdr_t* hdr) {
    auto it = fdNode_.find(fd);
    std::string node = it == fdNode_.end() ? std::string() : it->second;
    const uint8_t* cdb = hdr->cmdp;
    int len = hdr->cmd_len;
    if (!cdb || len < 1) return inner_.SgIo(fd, hdr);
    if (readOnly_ && !ReadCommand(cdb)) {
        // Never reached by --list or --rehearse; a last guard that nothing but a read reaches the drive.
        listener_.SystemError(node, EPERM, "a read-only run sends no write command");
        return -EPERM;
    }
    listener_.BeforeCommand(node, cdb, len);
    if (io_.beforeRequest) io_.beforeRequest(cdb, len);
    int r = inner_.SgIo(fd, hdr);
    if (r == 0) {
        listener_.AfterCommand(node, cdb, len, *hdr);
    } else {
        // The kernel refused the request itself (a write command without CAP_SYS_RAWIO is EPERM): said once
        // per node and reason.
        std::string key = node + "/" + std::to_string(-r);
        if (!reported_[key]) {
            reported_[key] = true;
            listener_.SystemError(node, -r, r == -EPERM || r == -EACCES ? "run as root" : nullptr);
        }
    }
    return r;
}

void ToolSgOs::Close(int fd) {
    if (fd == heldFd_ && heldFd_ >= 0) return;  // the held node stays open until the drive is done
    fdNode_.erase(fd);
    inner_.Close(fd);
}

}  // namespace tool
