// SPDX-License-Identifier: MIT
#include "tool/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace tool {

namespace {

// Encodes a binary image as Intel HEX text and stores text under a name that must not exist yet.
// CreateNewFile fills and syncs a temporary file before PlaceNew gives it the final name, so that
// name does not show a half-written file. Failures travel up as errno values, with 0 for success.
constexpr size_t kRecordLen = 32;

void Record(std::string& out, uint8_t type, uint16_t addr, const uint8_t* data, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    auto byte = [&out](uint8_t b) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    uint8_t sum = static_cast<uint8_t>(n + (addr >> 8) + (addr & 0xFF) + type);
    out += ':';
    byte(static_cast<uint8_t>(n));
    byte(static_cast<uint8_t>(addr >> 8));
    byte(static_cast<uint8_t>(addr & 0xFF));
    byte(type);
    for (size_t i = 0; i < n; ++i) {
        byte(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    // The two's complement makes all bytes of a record add up to 0 modulo 256: the end record sums
    // to 01 and gets FF, ":00000001FF".
    byte(static_cast<uint8_t>(-sum));
    out += "\r\n";
}

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes becomes EIO, or the loop would not end.
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Puts from at to unless to exists: renameat2's RENAME_NOREPLACE, or a hard link where the file system
// has no such rename.
int PlaceNew(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only errors that mean "not supported" lead on to the link; EEXIST is returned at once.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // link also refuses an existing name, so nothing is overwritten this way either.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    unlink(from.c_str());
    return 0;
}

}  // namespace

std::string IntelHex(const uint8_t* image, size_t size) {
    std::string out;
    // 13 is the colon, 8 header digits, 2 checksum digits and CR LF.
    out.reserve(size / kRecordLen * (2 * kRecordLen + 13) + 64);
    for (size_t at = 0; at < size; at += kRecordLen) {
        // Data records hold 16 address bits, so each 64 KiB starts with the upper half: 0x12340 is
        // 0001 here and 2340 in its record.
        if (at % 0x10000 == 0) {
            const uint8_t upper[2] = {static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16)};
            Record(out, 0x04, 0, upper, 2);
        }
        size_t n = size - at < kRecordLen ? size - at : kRecordLen;
        Record(out, 0x00, static_cast<uint16_t>(at & 0xFFFF), image + at, n);
    }
    Record(out, 0x01, 0, nullptr, 0);
    return out;
}

int CreateNewFile(const std::string& path, const std::string& text) {
    const std::string folder = Folder(path);
    size_t slash = path.rfind('/');
    // Same folder as the target, because neither rename nor link crosses file systems.
    std::string tmp = folder + "/." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    tmp = name.data();
    // The mode any new file gets (mkostemp makes it 0600).
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once.
    umask(mask);
    int e = fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
    if (e == 0) e = WriteAll(fd, text);
    if (e == 0 && fsync(fd) != 0) e = errno;
    // Closed even after an error, but the first error is the one reported.
    if (close(fd) != 0 && e == 0) e = errno;
    if (e == 0) e = PlaceNew(tmp, path);
    if (e != 0) {
        unlink(tmp.c_str());
        return e;
    }
    // The new name itself reaches the disk with its folder.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already in place, so a failure here does not change the result.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

}  // namespace tool
