// SPDX-License-Identifier: MIT
#include "tool/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tool {

namespace {

// Matches by device number, character device 1:3 on Linux, so the path's spelling does not matter.
bool NullDevice(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

bool Terminal(const char* path) {
    // O_NONBLOCK keeps the open from waiting on a terminal line; O_NOCTTY keeps it from becoming
    // the controlling terminal.
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool tty = isatty(fd) == 1;
    close(fd);
    return tty;
}

// A file the trace may be written to; fd (or -1) tells a terminal.
bool Writable(const struct stat& st, const char* path, int fd) {
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || NullDevice(st)) return true;
    if (!S_ISCHR(st.st_mode)) return false;
    // Before the real open there is no descriptor, so Terminal() opens the path briefly to ask.
    return fd >= 0 ? isatty(fd) == 1 : Terminal(path);
}

const char kDevice[] = "a device node; the trace is written to a file";

}  // namespace

TraceFile::~TraceFile() {
    if (fd_ >= 0) close(fd_);
}

bool TraceFile::Open(const std::string& path, std::string* why) {
    struct stat st;
    // A failed stat, as for a new file, is no refusal: open() below creates the file or gives the
    // reason.
    if (stat(path.c_str(), &st) == 0 && !Writable(st, path.c_str(), -1)) {
        *why = kDevice;
        return false;
    }
    // No O_TRUNC here: emptying waits until fstat has confirmed a regular file.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    // What was opened is what is judged (the name may have changed since it was looked at).
    if (fstat(fd, &st) != 0 || !Writable(st, path.c_str(), fd)) {
        *why = kDevice;
        close(fd);
        return false;
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        *why = strerror(errno);
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void TraceFile::Line(const char* text, size_t len) {
    // The first failure is final: later lines are dropped and errno_ keeps its reason.
    if (fd_ < 0 || errno_ != 0) return;
    std::string line(text, len);
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO marks the failure.
            errno_ = n < 0 ? errno : EIO;
            return;
        }
        // After a partial write, say 60 of 100 bytes, the loop sends the other 40.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace tool
