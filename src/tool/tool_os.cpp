// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/tool.h"

namespace tool {

namespace {

// Writes the bytes as two-digit lower-case hex with single blanks between them: 12h, 00h gives "12
// 00", and n = 0 gives an empty string. The buffer of 4 just fits a blank, two digits and the
// terminating null.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

// SAM status codes.
const char* StatusName(unsigned st) {
    switch (st) {
        case 0x00: return "good";
        case 0x02: return "check condition";
        case 0x04: return "condition met";
        case 0x08: return "busy";
        case 0x18: return "reservation conflict";
        case 0x28: return "task set full";
        case 0x30: return "ACA active";
        case 0x40: return "task aborted";
        default: return "unknown status";
    }
}

}  // namespace

// Shows the request as it stands before it is sent, for example "fwtool: /dev/sr0: command: 12 00
// 00 00 60 00 (data in, 96 bytes, time-out 5000 ms)". The byte count is left out when the request
// moves no data.
std::string VerboseCommandLine(const std::string& node, const sg_io_hdr_t& hdr) {
    const char* dir = hdr.dxfer_direction == SG_DXFER_FROM_DEV ? "data in"
                      : hdr.dxfer_direction == SG_DXFER_TO_DEV ? "data out"
                                                               : "no data";
    std::string s = "fwtool: " + node + ": command: " + Hex(hdr.cmdp, hdr.cmd_len) + " (" + dir;
    if (hdr.dxfer_direction == SG_DXFER_FROM_DEV || hdr.dxfer_direction == SG_DXFER_TO_DEV)
        s += ", " + std::to_string(hdr.dxfer_len) + " bytes";
    return s + ", time-out " + std::to_string(hdr.timeout) + " ms)\n";
}

std::string VerboseResultLine(const std::string& node, const sg_io_hdr_t& hdr, int r) {
    std::string s = "fwtool: " + node + ": ";
    // A failed ioctl brings no result worth reading from hdr, so only the system's reason is
    // shown; r is a negative errno, hence the sign change.
    if (r != 0) return s + "SG_IO failed: " + strerror(-r) + "\n";
    char b[96];
    snprintf(b, sizeof b, "status: %s (%02xh)", StatusName(hdr.status), hdr.status);
    s += b;
    if (hdr.host_status) snprintf(b, sizeof b, "; host status %04xh", hdr.host_status), s += b;
    if (hdr.driver_status) snprintf(b, sizeof b, "; driver status %04xh", hdr.driver_status), s += b;
    if (hdr.resid) s += "; " + std::to_string(hdr.resid) + " bytes not transferred";
    const uint8_t* sb = hdr.sbp;
    // sb_len_wr is how many sense bytes were really written, so the checks below never read past
    // what came back.
    unsigned n = hdr.sbp ? hdr.sb_len_wr : 0;
    // The top bit of byte 0 is no part of the response code and is masked off: F0h counts as 70h.
    // Codes 70h and 71h are fixed format, with the key in byte 2 and the codes in bytes 12 and 13,
    // hence at least 14 bytes; 72h and 73h are descriptor format, with them in bytes 1, 2 and 3.
    if (n >= 14 && ((sb[0] & 0x7F) == 0x70 || (sb[0] & 0x7F) == 0x71)) {
        snprintf(b, sizeof b, "; sense key %xh, asc %02xh, ascq %02xh", sb[2] & 0x0F, sb[12], sb[13]);
        s += b;
    } else if (n >= 4 && ((sb[0] & 0x7F) == 0x72 || (sb[0] & 0x7F) == 0x73)) {
        snprintf(b, sizeof b, "; sense key %xh, asc %02xh, ascq %02xh", sb[1] & 0x0F, sb[2], sb[3]);
        s += b;
    }
    // The raw bytes are shown even when they are too short or of a format not decoded above.
    if (n > 0) s += "; sense: " + Hex(sb, n);
    return s + "\n";
}

ToolSgOs::ToolSgOs(lnx::SgOs& inner, Listener& listener, const ToolIo& io, std::vector<std::string> devices,
                   bool readOnly)
    : inner_(inner), listener_(listener), io_(io), devices_(std::move(devices)), readOnly_(readOnly) {}

// Release still calls the inner layer, which is kept by reference and so must outlive this object.
ToolSgOs::~ToolSgOs() { Release(); }

// Judges by the opcode alone; an opcode not listed counts as a write, so a read-only run refuses
// it.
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
    // The result follows the order of the --device options, with repeated paths dropped: a, b, a
    // gives a, b. A path that discovery also lists takes discovery's own entry.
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
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for it.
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
    // The held node is served on its own descriptor. flock locks belong to the open file, so a
    // second open here would collide with our own lock and mark the drive as busy.
    if (node == heldNode_ && heldFd_ >= 0) return heldFd_;
    if (busy_.count(node)) return -EBUSY;
    int fd = inner_.Open(path, flags);
    if (fd < 0) {
        bool named = false;
        for (const std::string& d : devices_) named = named || d == node;
        // Failed opens are normal while discovery probes nodes, so only a lack of rights or a node
        // named with --device is reported, and once per node.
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
    // The lock was only a probe for another holder; the lasting one is taken by Hold.
    if (l == 0) UnlockFd(fd);
    fdNode_[fd] = node;
    return fd;
}

bool ToolSgOs::Hold(const std::string& node) {
    Release();
    if (busy_.count(node)) return false;
    // On a block device O_EXCL without O_CREAT fails with EBUSY while it is mounted or held
    // exclusively; O_NONBLOCK lets a drive without a disc be opened.
    int fd = inner_.Open(node.c_str(), O_RDWR | O_NONBLOCK | O_EXCL);
    if (fd < 0) {
        busy_[node] = fd == -EBUSY ? std::string(strerror(EBUSY)) + ": a disc on it is mounted, or another program holds it"
                                   : std::string(strerror(-fd));
        listener_.Busy(node, busy_[node]);
        return false;
    }
    int l = LockFd(fd);
    // Stricter than Open: here any lock failure gives the drive up, since an update must not start
    // without the lock.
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

// Does nothing when no node is held, so it may be called at any time and more than once.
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
    // Without a command byte there is no opcode for ReadCommand or the listener to look at.
    if (!cdb || len < 1) return inner_.SgIo(fd, hdr);
    if (readOnly_ && !ReadCommand(cdb)) {
        // Never reached by --list or --rehearse; a last guard that nothing but a read reaches the drive.
        listener_.SystemError(node, EPERM, "a read-only run sends no write command");
        return -EPERM;
    }
    // The listener comes first: it may act on a pending signal or enter the critical part before
    // the drive sees the command.
    listener_.BeforeCommand(node, cdb, len);
    if (io_.beforeRequest) io_.beforeRequest(cdb, len);
    if (io_.verbose) Say(VerboseCommandLine(node, *hdr));
    int r = inner_.SgIo(fd, hdr);
    if (io_.verbose) Say(VerboseResultLine(node, *hdr, r));
    // Zero means only that the ioctl went through; the drive may still have answered with an error
    // status, which the listener reads from hdr.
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

void ToolSgOs::Say(const std::string& line) {
    fputs(line.c_str(), io_.err);
    // Flushed so that the command line is visible while its request is still running.
    fflush(io_.err);
}

void ToolSgOs::Close(int fd) {
    // Callers that got the held descriptor from Open close it as usual; closing it here would drop
    // the lock in mid-update. Release does the real close.
    if (fd == heldFd_ && heldFd_ >= 0) return;  // the held node stays open until the drive is done
    fdNode_.erase(fd);
    inner_.Close(fd);
}

}  // namespace tool
