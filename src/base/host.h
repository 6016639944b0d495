// SPDX-License-Identifier: MIT
// Host seam: everything the shared program needs from the machine it runs on, apart from drives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// What a box returns: the button pressed, or kBoxNone when no box could be shown.
constexpr int kBoxNone = 0;
constexpr int kBoxOk = 1;
constexpr int kBoxCancel = 2;
constexpr int kBoxYes = 6;
constexpr int kBoxNo = 7;

class Host {
public:
    virtual ~Host() = default;
    // Writes console text exactly as given (the sink decides about text-mode line ends).
    virtual void Write(const char* text, size_t len) = 0;
    // Modal box with no owner window. style is the Win32 MB_* value; returns the button pressed
    // (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7), or 0 when no box could be shown.
    virtual int MessageBox(const char* text, const char* caption, unsigned style) = 0;
    // The console's OEM code page.
    virtual unsigned CodePage() = 0;
    // Blocks for the given time: milliseconds under the Win32 rules, timer ticks under the real-mode rules.
    virtual void WaitTime(int32_t units) = 0;
    // Elapsed-time readings, in the same units as WaitTime.
    virtual void StartTimer() = 0;
    virtual uint32_t ReadTimer() = 0;
    virtual void StopTimer() = 0;
    // The path names a regular file (not a FIFO, a device or a folder), told without opening it. A host
    // whose file system has nothing else to name says yes.
    virtual bool RegularFile(const char* path) {
        (void)path;
        return true;
    }
    // The path names nothing at all, told without opening it; a host that cannot tell says no. Tells a
    // missing file from one that is there but no regular file.
    virtual bool NoSuchFile(const char* path) {
        (void)path;
        return false;
    }
    // Opens path for binary reading when it names a regular file, and without waiting on it (the open
    // of a FIFO waits for a writer); null for anything else. Hosts that can open without waiting say so
    // from the open file itself; the default asks RegularFile first.
    virtual FILE* OpenRegularFile(const char* path) { return RegularFile(path) ? fopen(path, "rb") : nullptr; }
};

// The active host, chosen by the executable's main before anything is printed.
void SetHost(Host* host);
Host& TheHost();

// RegularFile of the active host; yes while none is set.
bool RegularFile(const char* path);
// NoSuchFile of the active host; no while none is set.
bool NoSuchFile(const char* path);
// OpenRegularFile of the active host; fopen while none is set.
FILE* OpenRegularFile(const char* path);

// Shorthand used throughout the program.
inline void WaitTime(int32_t units) { TheHost().WaitTime(units); }
