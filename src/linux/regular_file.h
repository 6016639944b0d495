// SPDX-License-Identifier: MIT
// Opening a firmware file on a POSIX system without waiting on it: the open itself never blocks (a FIFO
// without a writer would), and the open file says whether it is a regular one.
#pragma once
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lnx {

// Opens path for reading when it is a regular file; null otherwise (errno tells why; EINVAL for a file
// that is not a regular one).
inline FILE* OpenRegularNoWait(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

}  // namespace lnx
#endif
