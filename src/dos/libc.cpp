// SPDX-License-Identifier: MIT
// The C library subset the shared modules use, over INT 21h: memory and strings, formatted text,
// read-only files with a buffer, DOS memory blocks, date and time, pseudo-random numbers.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos/dos.h"

extern "C" {
int errno;
uint16_t gPspSeg = 0, gCodeSeg = 0, gDataSeg = 0;
}

namespace dos {

DosRegs Regs(uint16_t ax) {
    DosRegs r{};
    r.eax = ax;
    r.ds = r.es = gDataSeg;
    return r;
}

void* Flat(uint16_t seg, uint16_t off) {
    const uint32_t linear = (uint32_t{seg} << 4) + off;
    return reinterpret_cast<void*>(linear - (uint32_t{gDataSeg} << 4));
}

uint32_t Linear(const void* p) { return reinterpret_cast<uint32_t>(p) + (uint32_t{gDataSeg} << 4); }

void WriteOut(const char* text, size_t len) {
    while (len > 0) {
        const size_t n = len > 0x4000 ? 0x4000 : len;
        DosRegs r = Regs(0x4000);
        r.ebx = 1;
        r.ecx = n;
        r.edx = reinterpret_cast<uint32_t>(text);
        DosInt21(&r);
        if (r.flags & kCarry) return;
        text += n;
        len -= n;
    }
}

}  // namespace dos

// ---- memory and strings ----
// Compiled with -fno-builtin: the compiler must not turn these loops back into calls of themselves.
// Block moves use 32-bit addressing (ESI/EDI/ECX) so they reach all of the flat space.
extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
    void* d = dst;
    asm volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (d <= s || d >= s + n) return memcpy(dst, src, n);
    while (n--) d[n] = s[n];
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    void* d = dst;
    asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int strncmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) break;
    }
    return 0;
}

int strcmp(const char* a, const char* b) { return strncmp(a, b, SIZE_MAX); }

char* strchr(const char* s, int c) {
    for (;; ++s) {
        if (*s == static_cast<char>(c)) return const_cast<char*>(s);
        if (!*s) return nullptr;
    }
}

int abs(int v) { return v < 0 ? -v : v; }

// ---- DOS memory: every block is a DOS allocation (INT 21h 48h) with a 16-byte head holding its size ----

void* malloc(size_t n) {
    if (n > 0xFFFF0u - 16) return nullptr;
    const uint32_t paras = (static_cast<uint32_t>(n) + 16 + 15) / 16;
    DosRegs r = dos::Regs(0x4800);
    r.ebx = paras;
    DosInt21(&r);
    if (r.flags & kCarry) return nullptr;
    uint32_t* head = static_cast<uint32_t*>(dos::Flat(static_cast<uint16_t>(r.eax), 0));
    head[0] = static_cast<uint32_t>(n);
    return head + 4;
}

void free(void* p) {
    if (!p) return;
    DosRegs r = dos::Regs(0x4900);
    r.es = static_cast<uint16_t>((dos::Linear(p) - 16) >> 4);
    DosInt21(&r);
}

void* calloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    void* p = malloc(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void* realloc(void* p, size_t n) {
    if (!p) return malloc(n);
    const size_t old = static_cast<uint32_t*>(p)[-4];
    void* q = malloc(n);
    if (!q) return nullptr;
    memcpy(q, p, old < n ? old : n);
    free(p);
    return q;
}

// ---- pseudo-random numbers (the usual linear congruential generator) ----
static uint32_t gSeed = 1;
int rand(void) {
    gSeed = gSeed * 1103515245u + 12345u;
    return static_cast<int>((gSeed >> 16) & 0x7FFF);
}
void srand(unsigned seed) { gSeed = seed; }

// ---- time: DOS date (2Ah) and time (2Ch), local time counted as seconds since 1970 ----
time_t time(time_t* t) {
    DosRegs d = dos::Regs(0x2A00);
    DosInt21(&d);
    DosRegs c = dos::Regs(0x2C00);
    DosInt21(&c);
    const int year = static_cast<int>(d.ecx & 0xFFFF), month = static_cast<int>((d.edx >> 8) & 0xFF),
              day = static_cast<int>(d.edx & 0xFF);
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long days = 0;
    for (int y = 1970; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    if (month >= 1 && month <= 12) days += kBefore[month - 1];
    if (month > 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ++days;
    days += day - 1;
    const long secs = days * 86400L + static_cast<long>((c.ecx >> 8) & 0xFF) * 3600L +
                      static_cast<long>(c.ecx & 0xFF) * 60L + static_cast<long>((c.edx >> 8) & 0xFF);
    if (t) *t = secs;
    return secs;
}

}  // extern "C"

// ---- files: read-only, over DOS handles, with one buffer per file ----

struct FILE {
    int handle;
    bool text;
    bool error;
    bool eof;
    bool used;
    uint32_t pos;  // file position of buf[0]
    uint32_t len;  // valid bytes in buf
    uint32_t at;   // next byte in buf
    char buf[512];
};

namespace {

constexpr int kFiles = 4;
FILE gFiles[kFiles];
FILE gStdout{1, false, false, false, true, 0, 0, 0, {}};

int ErrnoOf(uint16_t dosError) {
    switch (dosError) {
        case 2: return ENOENT;
        case 3: return ENOTDIR;
        case 4: return EMFILE;
        case 5: return EACCES;
        default: return EIO;
    }
}

bool Refill(FILE* f) {
    f->pos += f->len;
    f->len = f->at = 0;
    DosRegs r = dos::Regs(0x3F00);
    r.ebx = static_cast<uint32_t>(f->handle);
    r.ecx = sizeof f->buf;
    r.edx = reinterpret_cast<uint32_t>(f->buf);
    DosInt21(&r);
    if (r.flags & kCarry) {
        f->error = true;
        errno = EIO;
        return false;
    }
    f->len = r.eax & 0xFFFF;
    if (f->len == 0) f->eof = true;
    return f->len != 0;
}

// DOS takes 8.3 names of at most 127 characters; anything longer cannot name a file.
constexpr size_t kNameMax = 127;

}  // namespace

extern "C" {

FILE* stdout = &gStdout;
FILE* stderr = &gStdout;

FILE* fopen(const char* name, const char* mode) {
    if (!mode || mode[0] != 'r' || strchr(mode, '+')) {
        errno = EACCES;  // the program only reads files
        return nullptr;
    }
    const size_t n = strlen(name);
    if (n > kNameMax) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    FILE* f = nullptr;
    for (FILE& c : gFiles)
        if (!c.used) {
            f = &c;
            break;
        }
    if (!f) {
        errno = ENFILE;
        return nullptr;
    }
    DosRegs r = dos::Regs(0x3D00);  // open, read access
    r.edx = reinterpret_cast<uint32_t>(name);
    DosInt21(&r);
    if (r.flags & kCarry) {
        errno = ErrnoOf(static_cast<uint16_t>(r.eax));
        return nullptr;
    }
    *f = FILE{};
    f->used = true;
    f->handle = static_cast<int>(r.eax & 0xFFFF);
    f->text = strchr(mode, 'b') == nullptr;
    return f;
}

int fclose(FILE* f) {
    if (!f || !f->used || f == &gStdout) return EOF;
    DosRegs r = dos::Regs(0x3E00);
    r.ebx = static_cast<uint32_t>(f->handle);
    DosInt21(&r);
    f->used = false;
    return (r.flags & kCarry) ? EOF : 0;
}

size_t fread(void* dst, size_t size, size_t count, FILE* f) {
    if (!f || !f->used || size == 0 || count == 0) return 0;
    const size_t want = size * count;
    uint8_t* d = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < want) {
        if (f->at == f->len && !Refill(f)) break;
        size_t n = f->len - f->at;
        if (n > want - got) n = want - got;
        memcpy(d + got, f->buf + f->at, n);
        f->at += static_cast<uint32_t>(n);
        got += n;
    }
    return got / size;
}

// Text mode drops the carriage return of each CR LF pair, as DOS C libraries do.
char* fgets(char* dst, int n, FILE* f) {
    if (!f || !f->used || n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
        if (f->at == f->len && !Refill(f)) break;
        char c = f->buf[f->at++];
        if (f->text && c == '\r') {
            if (f->at == f->len && !Refill(f)) {
                dst[i++] = c;
                break;
            }
            if (f->buf[f->at] == '\n') continue;
        }
        dst[i++] = c;
        if (c == '\n') break;
    }
    if (i == 0) return nullptr;
    dst[i] = '\0';
    return dst;
}

int fseek(FILE* f, long offset, int whence) {
    if (!f || !f->used || f == &gStdout) return -1;
    DosRegs r = dos::Regs(static_cast<uint16_t>(0x4200 | (whence & 3)));
    if (whence == SEEK_CUR) offset -= static_cast<long>(f->len - f->at);  // DOS is ahead by the buffer
    r.ebx = static_cast<uint32_t>(f->handle);
    r.ecx = (static_cast<uint32_t>(offset) >> 16) & 0xFFFF;
    r.edx = static_cast<uint32_t>(offset) & 0xFFFF;
    DosInt21(&r);
    if (r.flags & kCarry) {
        errno = EIO;
        return -1;
    }
    f->pos = (r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF);
    f->len = f->at = 0;
    f->eof = false;
    return 0;
}

long ftell(FILE* f) {
    if (!f || !f->used) return -1;
    return static_cast<long>(f->pos + f->at);
}

int ferror(FILE* f) { return f && f->error ? 1 : 0; }
int feof(FILE* f) { return f && f->eof ? 1 : 0; }

// Standard output is a text stream: each line feed goes out as CR LF (so the catalogue's CR LF becomes
// CR CR LF, as under the DOS C libraries).
size_t fwrite(const void* src, size_t size, size_t count, FILE* f) {
    if (f != &gStdout) return 0;
    const char* s = static_cast<const char*>(src);
    const size_t n = size * count;
    char out[256];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (k + 2 > sizeof out) {
            dos::WriteOut(out, k);
            k = 0;
        }
        if (s[i] == '\n') out[k++] = '\r';
        out[k++] = s[i];
    }
    dos::WriteOut(out, k);
    return count;
}

int fputs(const char* s, FILE* f) { return fwrite(s, 1, strlen(s), f) ? 0 : EOF; }

int fflush(FILE*) { return 0; }  // standard output is written through at once

}  // extern "C"
