// SPDX-License-Identifier: MIT
#include "base/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host.h"

// Formats text into one shared, growing buffer and passes text, message boxes and file queries to
// the active host. Each formatting call replaces the previous text, so a caller must use gOutStr
// before the next one. SetHost has to come before printing or showing a box, whereas the file
// queries have an answer without a host.
char* gOutStr = nullptr;

namespace {
size_t gOutCap = 0;
Host* gHost = nullptr;

bool Reserve(size_t need) {
    if (need <= gOutCap) return true;
    // Doubles from 256, so a need of 300 gives 512. On failure realloc leaves the old block valid,
    // so buffer and capacity stay as they were.
    size_t cap = gOutCap ? gOutCap : 256;
    while (cap < need) cap *= 2;
    char* p = static_cast<char*>(realloc(gOutStr, cap));
    if (!p) return false;
    gOutStr = p;
    gOutCap = cap;
    return true;
}
}  // namespace

void SetHost(Host* host) { gHost = host; }
// Dereferences the host without a check, so one must be set first.
Host& TheHost() { return *gHost; }
bool RegularFile(const char* path) { return !gHost || gHost->RegularFile(path); }
bool NoSuchFile(const char* path) { return gHost && gHost->NoSuchFile(path); }
FILE* OpenRegularFile(const char* path) { return gHost ? gHost->OpenRegularFile(path) : fopen(path, "rb"); }

// Measures first, then writes. The first pass consumes its argument list, hence the copy.
// Arguments must not point into gOutStr, which may move or be overwritten. If measuring or growing
// fails, the former text stays.
void FormatOutV(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0 || !Reserve(static_cast<size_t>(n) + 1)) return;
    vsnprintf(gOutStr, static_cast<size_t>(n) + 1, fmt, ap);
}

void FormatOut(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    FormatOutV(fmt, ap);
    va_end(ap);
}

void PrintFormatted(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    FormatOutV(fmt, ap);
    va_end(ap);
    PrintOut(gOutStr ? gOutStr : "");
}

void PrintOut(const char* text) { TheHost().Write(text, strlen(text)); }

int ShowMsgBox(const char* text, int flags) {
    unsigned style;
    switch (flags) {
        case 1: style = 0x21; break;   // MB_OKCANCEL | MB_ICONQUESTION
        case 2: style = 0x24; break;   // MB_YESNO | MB_ICONQUESTION
        case 16: style = 0x10; break;  // MB_OK | MB_ICONHAND
        case 17: style = 0x40; break;  // MB_OK | MB_ICONASTERISK
        case 18: style = 0x30; break;  // MB_OK | MB_ICONEXCLAMATION
        // Unknown flags show no box and return the same 0 as a box that could not be shown.
        default: return 0;
    }
    return TheHost().MessageBox(text, "FWTOOL", style);
}

void FileExcMsg(int cause) {
    static const char* const kCause[] = {
        "Generic error occurred",      "File not found",
        "Bad file path is specified",  "Too many open files",
        "File access denied",          "Invalid file handle is specified",
        "Removed current directory",   "Directory full",
        "Bad seek(file pointer)",      "Hardware I/O error",
        "File sharing violation",      "File lock violation",
        "Disk full",                   "Reach to end of file",
    };
    if (cause < 1 || cause > 14) return;
    // The cause prints in hexadecimal: 10 appears as "a" with the text at index 9, "Hardware I/O
    // error".
    FormatOut("\r\nFile Exception Error %x : %s", static_cast<unsigned>(cause), kCause[cause - 1]);
}

// Empties the text but keeps the memory for reuse.
void ResetConsoleState() {
    if (Reserve(1)) gOutStr[0] = '\0';
}
