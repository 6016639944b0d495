// SPDX-License-Identifier: MIT
#include "base/files.h"

#include "base/host.h"

bool FileSize64(FILE* f, uint64_t* size) {
#if defined(_WIN32)
    // The C library's long is 32 bits here: ftell would give the size modulo 4 GiB.
    if (_fseeki64(f, 0, SEEK_END) != 0) return false;
    __int64 n = _ftelli64(f);
    if (n < 0 || _fseeki64(f, 0, SEEK_SET) != 0) return false;
    *size = static_cast<uint64_t>(n);
#else
    if (fseek(f, 0, SEEK_END) != 0) return false;
    long n = ftell(f);
    if (fseek(f, 0, SEEK_SET) != 0) return false;
    if constexpr (sizeof(long) >= 8) {
        if (n < 0) return false;
        *size = static_cast<uint64_t>(n);
    } else {
        // A 32-bit long (the DOS runtime): DOS keeps file positions as 32-bit unsigned numbers.
        if (n == -1L) return false;
        *size = static_cast<uint32_t>(n);
    }
#endif
    return true;
}

FILE* OpenImageFile(const char* path, uint64_t* size) {
    FILE* f = OpenRegularFile(path);
    if (!f) return nullptr;
    if (!FileSize64(f, size)) {
        fclose(f);
        return nullptr;
    }
    return f;
}
