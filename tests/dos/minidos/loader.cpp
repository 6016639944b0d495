// SPDX-License-Identifier: MIT
// The test machines' DOS: just enough of DOS to run FWTOOL.EXE. It runs every .EXE file of the boot
// disk's directory in turn (like a batch file of program names), and serves the INT 21h functions the program's runtime uses: console output (to
// the first serial port, byte for byte), read-only files from the boot disk, memory blocks, interrupt
// vectors, date and time, version, exit, staying resident (the next program is loaded above), and the
// input status: a Ctrl-C waiting in the BIOS keyboard buffer is taken out, echoed as "^C" and raised as
// INT 23h on the caller's stack, as DOS does. The exit code and anything the program asks that this DOS
// does not serve are reported on the second serial port, one line each, for the test harness.
//
// Disk: sector 0 boot sector, sectors 1..n this loader, sector n+1 the directory ("TDOSDIR" and
// entries of a 16-byte name, first sector and size), then the files, each from a sector start.
#include <cstddef>
#include <cstdint>

extern "C" {
struct CallRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t ds, es;
    uint16_t flags;
};
CallRegs gCall;
// Set by Dos21 when INT 23h is to be raised before the caller gets its registers back (entry.S).
uint8_t gRaise23;
void BigReal();
void Int21Entry();
void Int20Entry();
void Int23Entry();
[[noreturn]] void RunProgram(uint32_t csip, uint32_t sssp, uint32_t psp);
extern uint16_t loader_sectors_copy;
void LoaderMain(uint32_t drive);
void Dos21();
}

namespace {

constexpr uint16_t kCom1 = 0x3F8, kCom2 = 0x2F8;
constexpr uint16_t kPspSeg = 0x1000;
uint16_t gPsp = kPspSeg;  // where the next program goes: above every program that stayed resident

inline void Out8(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
inline uint8_t In8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

// 115200 baud, 8 data bits, no parity, one stop bit, no interrupts.
void InitSerial(uint16_t base) {
    Out8(static_cast<uint16_t>(base + 1), 0x00);
    // Bit 7 of the line control register turns the first two ports into the baud divisor; divisor
    // 1 gives 115200. Writing 03h to it afterwards switches them back to data and interrupt
    // enable, so this order must stay.
    Out8(static_cast<uint16_t>(base + 3), 0x80);
    Out8(static_cast<uint16_t>(base + 0), 0x01);
    Out8(static_cast<uint16_t>(base + 1), 0x00);
    Out8(static_cast<uint16_t>(base + 3), 0x03);
    Out8(static_cast<uint16_t>(base + 2), 0x00);
    Out8(static_cast<uint16_t>(base + 4), 0x03);
}

// Waits (boundedly) until the transmitter can take the byte.
void SerialOut(uint16_t base, uint8_t c) {
    // Bit 5 of the line status register means that the transmitter is empty. After 100000 polls
    // the byte is written regardless, so a port that never becomes ready cannot hang the loader.
    for (int i = 0; i < 100000 && !(In8(static_cast<uint16_t>(base + 5)) & 0x20); ++i) {
    }
    Out8(base, c);
}
// Uses a linear address directly as a pointer, which needs data segments based at zero with limits
// beyond 64 KiB. That is why BigReal follows the BIOS disk calls.
inline uint8_t* Lin(uint32_t linear) { return reinterpret_cast<uint8_t*>(linear); }
inline uint8_t* SegOff(uint16_t seg, uint16_t off) { return Lin((uint32_t{seg} << 4) + off); }

void Copy(uint8_t* d, const uint8_t* s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}
void Fill(uint8_t* d, uint8_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = v;
}

void Report(const char* s) {
    while (*s) SerialOut(kCom2, static_cast<uint8_t>(*s++));
}
// Fills the digits from the right and drops higher ones. The buffer has room for eight digits and
// the terminator, so digits must not exceed 8.
void ReportHex(uint32_t v, int digits) {
    char b[9];
    for (int i = digits - 1; i >= 0; --i) {
        b[i] = "0123456789ABCDEF"[v & 15];
        v >>= 4;
    }
    b[digits] = 0;
    Report(b);
}
// Ten digits hold the largest value, 4294967295. The do-while makes zero print as one 0.
void ReportDec(uint32_t v) {
    char b[11];
    int k = 10;
    b[k] = 0;
    do {
        b[--k] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    Report(b + k);
}

// The loop matters because a non-maskable interrupt can wake the processor from hlt even with
// interrupts off.
[[noreturn]] void Halt() {
    for (;;) asm volatile("cli; hlt");
}

// ---- the boot disk ----
uint8_t gDrive;
// The drive's geometry, filled in by LoaderMain. ReadSector divides by both, so they must be set
// before the first read.
uint8_t gSpt, gHeads;
// Aligned to its own size, the buffer cannot straddle a 64 KiB boundary, which a BIOS transfer by
// DMA must not cross.
uint8_t gSector[512] __attribute__((aligned(512)));
// The sector now held in gSector; the start value is no real sector number, so the first read goes
// to the disk.
uint32_t gCached = 0xFFFFFFFF;

// Turns a sector number into cylinder, head and sector and reads it into gSector, with up to three
// attempts. With 18 sectors per track and 2 heads, sector 100 is track 5, sector 11, thus cylinder
// 2, head 1. Sectors count from 1, the others from 0.
bool ReadSector(uint32_t lba) {
    if (lba == gCached) return true;
    const uint32_t track = lba / gSpt, sector = lba % gSpt + 1;
    const uint32_t cyl = track / gHeads, head = track % gHeads;
    // CH takes the low eight bits of the cylinder, and bits 8 and 9 go into bits 6 and 7 of CL
    // beside the sector: cylinder 300, sector 1 gives 2C41h.
    const uint16_t cx = static_cast<uint16_t>((cyl & 0xFF) << 8 | ((cyl >> 2) & 0xC0) | sector);
    const uint16_t dx = static_cast<uint16_t>(head << 8 | gDrive);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Function 02h, one sector. It is loaded again for each attempt because the BIOS returns
        // its status in AX.
        uint16_t ax = 0x0201;
        uint8_t failed;
        // The pops leave the flags alone, so setc still sees the carry of INT 13h. The buffer
        // address goes in BX as an offset, so ES must be zero and gSector must lie below 64 KiB.
        asm volatile("pushl %%ebp; pushw %%es; int $0x13; popw %%es; popl %%ebp; setc %0"
                     : "=q"(failed), "+a"(ax)
                     : "b"(reinterpret_cast<uint32_t>(gSector)), "c"(cx), "d"(dx)
                     : "memory", "cc", "esi", "edi");
        BigReal();  // the BIOS may have run in protected mode and left 64 KiB limits
        if (!failed) {
            gCached = lba;
            return true;
        }
        // Function 00h resets the drive before the next attempt.
        uint16_t reset = 0;
        asm volatile("pushw %%es; int $0x13; popw %%es" : "+a"(reset) : "d"(uint16_t{gDrive}) : "memory", "cc");
        BigReal();
    }
    Report("DISK ERROR lba=");
    ReportDec(lba);
    Report(" spt=");
    ReportDec(gSpt);
    Report(" heads=");
    ReportDec(gHeads);
    Report("\n");
    return false;
}

// An entry takes 24 bytes, so twenty take 480 and fit, with the eight-byte mark, into the single
// directory sector. A name of the full 16 characters has no terminator.
struct DirEntry {
    char name[16];
    uint32_t lba;
    uint32_t size;
};
constexpr int kEntries = 20;
DirEntry gDir[kEntries];
int gRunning = 0;  // directory entry of the program that runs
[[noreturn]] void RunNext(int first);

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Returns the directory index, or -1. Case is ignored, and the text after the last separator
// counts: "A:\FW\KRM610.HEX" looks for KRM610.HEX.
int FindFile(const uint8_t* name) {
    // Drive letters and folders are passed over: the disk has one folder.
    const uint8_t* base = name;
    for (const uint8_t* p = name; *p; ++p)
        if (*p == '\\' || *p == ':' || *p == '/') base = p + 1;
    for (int i = 0; i < kEntries; ++i) {
        // Without this, an empty name would match an unused entry.
        if (!gDir[i].name[0]) continue;
        int k = 0;
        while (k < 16 && gDir[i].name[k] && base[k] && Upper(base[k]) == Upper(static_cast<uint8_t>(gDir[i].name[k])))
            ++k;
        // Both names must end together, so "FWTOOL.EX" does not find FWTOOL.EXE. Reaching 16
        // counts as the end of an unterminated directory name.
        if ((k == 16 || !gDir[i].name[k]) && !base[k]) return i;
    }
    return -1;
}

// Reads n bytes of a file from offset into linear memory; returns the bytes read.
uint32_t ReadFile(const DirEntry& e, uint32_t offset, uint8_t* dst, uint32_t n) {
    // A position at or past the end reads nothing; the test also keeps the subtraction below from
    // wrapping.
    if (offset >= e.size) return 0;
    if (n > e.size - offset) n = e.size - offset;
    uint32_t done = 0;
    while (done < n) {
        const uint32_t at = offset + done;
        // A disk error ends the read early, and the caller learns it from the short count.
        if (!ReadSector(e.lba + at / 512)) break;
        // The rest of the current sector: at file offset 700 the read starts 188 bytes into the
        // second sector, so at most 324 bytes come from it.
        uint32_t k = 512 - at % 512;
        if (k > n - done) k = n - done;
        Copy(dst + done, gSector + at % 512, k);
        done += k;
    }
    return done;
}

// ---- open files ----
struct Handle {
    // -1 marks a free slot; the slots are reset before each program starts.
    int entry = -1;
    uint32_t pos = 0;
};
// Handles 0 to 4 are the standard devices of DOS, so files get 5 to 12.
constexpr int kFirstHandle = 5, kHandles = 8;
Handle gHandles[kHandles];

// ---- memory: DOS blocks by paragraph, first fit ----
struct Block {
    // Start and length in units of 16 bytes. The table stays sorted by address without gaps, which
    // Merge relies on when it simply adds the lengths of neighbours.
    uint16_t seg, paras;
    bool used;
};
constexpr int kBlocks = 64;
Block gBlocks[kBlocks];
int gBlockCount = 0;

void Merge() {
    for (int i = 0; i + 1 < gBlockCount;) {
        if (!gBlocks[i].used && !gBlocks[i + 1].used) {
            gBlocks[i].paras = static_cast<uint16_t>(gBlocks[i].paras + gBlocks[i + 1].paras);
            for (int k = i + 1; k + 1 < gBlockCount; ++k) gBlocks[k] = gBlocks[k + 1];
            --gBlockCount;
        } else {
            // Advances only when nothing was joined, so that a run of several free blocks shrinks
            // into one.
            ++i;
        }
    }
}

// Returns the segment of the first free block that is large enough, or -1. The int keeps segments
// from 8000h up apart from the failure value. The largest size is complete only on failure, once
// the whole table has been searched.
int Alloc(uint16_t paras, uint16_t* largest) {
    *largest = 0;
    for (int i = 0; i < gBlockCount; ++i) {
        Block& b = gBlocks[i];
        if (b.used) continue;
        if (b.paras >= paras) {
            // With the table full the block is handed out whole instead of being split.
            if (b.paras > paras && gBlockCount < kBlocks) {
                for (int k = gBlockCount; k > i + 1; --k) gBlocks[k] = gBlocks[k - 1];
                ++gBlockCount;
                // The tail is computed before the block is shortened, as it needs the old length:
                // 100h paragraphs out of 4000h at 5000h leave 3F00h at 5100h.
                gBlocks[i + 1] = Block{static_cast<uint16_t>(b.seg + paras), static_cast<uint16_t>(b.paras - paras), false};
                b.paras = paras;
            }
            b.used = true;
            return b.seg;
        }
        if (b.paras > *largest) *largest = b.paras;
    }
    return -1;
}

// Accepts just the start segment of a block in use; an address inside a block or a second release
// returns false.
bool FreeBlock(uint16_t seg) {
    for (int i = 0; i < gBlockCount; ++i)
        if (gBlocks[i].seg == seg && gBlocks[i].used) {
            gBlocks[i].used = false;
            Merge();
            return true;
        }
    return false;
}

void Console(uint8_t c) { SerialOut(kCom1, c); }

// The BIOS keyboard: the key waiting (scan code high, character low), 0 when none; Take removes it.
uint16_t KeyWaiting() {
    uint16_t ax = 0x0100;
    uint8_t none;
    asm volatile("pushl %%ebp; int $0x16; popl %%ebp; setz %0" : "=q"(none), "+a"(ax) : : "memory", "cc");
    BigReal();
    return none ? 0 : ax;
}
void TakeKey() {
    uint16_t ax = 0x0000;
    asm volatile("pushl %%ebp; int $0x16; popl %%ebp" : "+a"(ax) : : "memory", "cc");
    BigReal();
}

void Fail(uint16_t code) {
    gCall.eax = (gCall.eax & 0xFFFF0000u) | code;
    gCall.flags |= 1;
}
void Ok() { gCall.flags &= static_cast<uint16_t>(~1u); }

}  // namespace

extern "C" void Dos21() {
    CallRegs& r = gCall;
    const uint8_t ah = static_cast<uint8_t>(r.eax >> 8), al = static_cast<uint8_t>(r.eax);
    const uint16_t bx = static_cast<uint16_t>(r.ebx), cx = static_cast<uint16_t>(r.ecx),
                   dx = static_cast<uint16_t>(r.edx);
    Ok();
    switch (ah) {
        case 0x02:
            Console(static_cast<uint8_t>(dx));
            return;
        case 0x09: {
            for (const uint8_t* p = SegOff(r.ds, dx); *p != '$'; ++p) Console(*p);
            return;
        }
        case 0x0B: {  // input status; a Ctrl-C is DOS's to act on
            const uint16_t key = KeyWaiting();
            if (key != 0 && (key & 0xFF) == 0x03) {
                TakeKey();
                for (const char* p = "^C\r\n"; *p; ++p) Console(static_cast<uint8_t>(*p));
                gRaise23 = 1;
                r.eax &= 0xFFFFFF00u;
                return;
            }
            r.eax = (r.eax & 0xFFFFFF00u) | (key != 0 ? 0xFF : 0x00);
            return;
        }
        case 0x25: {
            uint16_t* ivt = reinterpret_cast<uint16_t*>(Lin(uint32_t{al} * 4));
            asm volatile("cli");
            ivt[0] = dx;
            ivt[1] = r.ds;
            asm volatile("sti");
            return;
        }
        case 0x35: {
            const uint16_t* ivt = reinterpret_cast<const uint16_t*>(Lin(uint32_t{al} * 4));
            r.ebx = (r.ebx & 0xFFFF0000u) | ivt[0];
            r.es = ivt[1];
            return;
        }
        case 0x2A:  // a fixed date: Friday 18 December 2026
            r.ecx = (r.ecx & 0xFFFF0000u) | 2026;
            r.edx = (r.edx & 0xFFFF0000u) | (12 << 8) | 18;
            r.eax = (r.eax & 0xFFFFFF00u) | 5;
            return;
        case 0x2C: {  // time of day from the BIOS tick count
            const uint32_t ticks = *reinterpret_cast<const uint32_t*>(Lin(0x46C));
            const uint32_t cs = ticks * 5493u / 1000u;  // hundredths of a second
            const uint32_t s = cs / 100;
            r.ecx = (r.ecx & 0xFFFF0000u) | ((s / 3600 % 24) << 8) | (s / 60 % 60);
            r.edx = (r.edx & 0xFFFF0000u) | ((s % 60) << 8) | (cs % 100);
            return;
        }
        case 0x30:
            r.eax = (r.eax & 0xFFFF0000u) | 0x0005;  // 5.0
            return;
        case 0x3D: {
            if ((al & 7) != 0) return Fail(5);  // read access only
            const int e = FindFile(SegOff(r.ds, dx));
            if (e < 0) return Fail(2);
            for (int h = 0; h < kHandles; ++h)
                if (gHandles[h].entry < 0) {
                    gHandles[h] = Handle{e, 0};
                    r.eax = (r.eax & 0xFFFF0000u) | static_cast<uint32_t>(kFirstHandle + h);
                    return;
                }
            return Fail(4);
        }
        case 0x3E: {
            const int h = bx - kFirstHandle;
            if (h < 0 || h >= kHandles || gHandles[h].entry < 0) return Fail(6);
            gHandles[h].entry = -1;
            return;
        }
        case 0x3F: {
            const int h = bx - kFirstHandle;
            if (h < 0 || h >= kHandles || gHandles[h].entry < 0) return Fail(6);
            Handle& f = gHandles[h];
            const uint32_t n = ReadFile(gDir[f.entry], f.pos, SegOff(r.ds, dx), cx);
            f.pos += n;
            r.eax = (r.eax & 0xFFFF0000u) | n;
            return;
        }
        case 0x40: {
            if (bx != 1 && bx != 2) return Fail(6);
            const uint8_t* p = SegOff(r.ds, dx);
            for (uint16_t i = 0; i < cx; ++i) Console(p[i]);
            r.eax = (r.eax & 0xFFFF0000u) | cx;
            return;
        }
        case 0x42: {
            const int h = bx - kFirstHandle;
            if (h < 0 || h >= kHandles || gHandles[h].entry < 0) return Fail(6);
            Handle& f = gHandles[h];
            const int32_t off = static_cast<int32_t>(uint32_t{cx} << 16 | dx);
            int64_t base = al == 0 ? 0 : al == 1 ? f.pos : gDir[f.entry].size;
            if (al > 2) return Fail(1);
            const int64_t at = base + off;
            if (at < 0) return Fail(0x19);
            f.pos = static_cast<uint32_t>(at);
            r.eax = (r.eax & 0xFFFF0000u) | (f.pos & 0xFFFF);
            r.edx = (r.edx & 0xFFFF0000u) | (f.pos >> 16);
            return;
        }
        case 0x48: {
            uint16_t largest;
            const int seg = Alloc(bx, &largest);
            if (seg < 0) {
                r.ebx = (r.ebx & 0xFFFF0000u) | largest;
                return Fail(8);
            }
            r.eax = (r.eax & 0xFFFF0000u) | static_cast<uint16_t>(seg);
            return;
        }
        case 0x49:
            if (!FreeBlock(r.es)) return Fail(9);
            return;
        case 0x4C:
            Report("EXIT ");
            ReportDec(al);
            Report("\n");
            RunNext(gRunning + 1);
        case 0x31:  // stay resident: DX paragraphs from the program's PSP
            Report("KEEP ");
            ReportDec(al);
            Report("\n");
            gPsp = static_cast<uint16_t>(gPsp + (dx > 0x10 ? dx : 0x10));
            RunNext(gRunning + 1);
        default:
            Report("UNSUPPORTED AH=");
            ReportHex(ah, 2);
            Report("\n");
            return Fail(1);
    }
}

extern "C" void LoaderMain(uint32_t drive) {
    InitSerial(kCom1);
    InitSerial(kCom2);
    gDrive = static_cast<uint8_t>(drive);
    {
        uint16_t ax = 0x0800, cx = 0, dx = static_cast<uint16_t>(drive);
        asm volatile("pushl %%ebp; pushw %%es; int $0x13; popw %%es; popl %%ebp"
                     : "+a"(ax), "+c"(cx), "+d"(dx)
                     :
                     : "memory", "cc", "ebx", "esi", "edi");
        BigReal();
        gSpt = static_cast<uint8_t>(cx & 0x3F);
        gHeads = static_cast<uint8_t>((dx >> 8) + 1);
    }
    for (Handle& h : gHandles) h.entry = -1;
    // The boot sector left its count of loader sectors at 7DF0h.
    const uint16_t loaderSectors = *reinterpret_cast<const uint16_t*>(Lin(0x7DF0));
    if (!ReadSector(1u + loaderSectors)) Halt();
    if (gSector[0] != 'T' || gSector[1] != 'D' || gSector[2] != 'O' || gSector[3] != 'S') {
        Report("NO DIRECTORY\n");
        Halt();
    }
    Copy(reinterpret_cast<uint8_t*>(gDir), gSector + 8, sizeof gDir);

    uint16_t* ivt = reinterpret_cast<uint16_t*>(Lin(0));
    asm volatile("cli");
    ivt[0x21 * 2] = static_cast<uint16_t>(reinterpret_cast<uint32_t>(&Int21Entry));
    ivt[0x21 * 2 + 1] = 0;
    ivt[0x20 * 2] = static_cast<uint16_t>(reinterpret_cast<uint32_t>(&Int20Entry));
    ivt[0x20 * 2 + 1] = 0;
    ivt[0x23 * 2] = static_cast<uint16_t>(reinterpret_cast<uint32_t>(&Int23Entry));
    ivt[0x23 * 2 + 1] = 0;
    asm volatile("sti");

    RunNext(0);
}

namespace {

// Needs at least one character before the extension, and the extension in capitals.
bool IsExe(const DirEntry& d) {
    int n = 0;
    while (n < 16 && d.name[n]) ++n;
    return n > 4 && d.name[n - 4] == '.' && d.name[n - 3] == 'E' && d.name[n - 2] == 'X' && d.name[n - 1] == 'E';
}

// Loads and starts the first program at or after directory entry first; reports DONE when there is none.
void RunNext(int first) {
    int e = first;
    while (e < kEntries && !(gDir[e].name[0] && IsExe(gDir[e]))) ++e;
    if (e >= kEntries) {
        Report("DONE\n");
        Halt();
    }
    gRunning = e;
    for (Handle& h : gHandles) h.entry = -1;
    uint8_t hdr[64];
    if (ReadFile(gDir[e], 0, hdr, 64) != 64 || hdr[0] != 'M' || hdr[1] != 'Z') {
        Report("NOT AN MZ FILE\n");
        Halt();
    }
    auto w = [&](int i) { return static_cast<uint32_t>(hdr[2 * i] | hdr[2 * i + 1] << 8); };
    const uint32_t size = w(2) * 512 - (w(1) ? 512 - w(1) : 0);
    const uint32_t head = w(4) * 16;
    const uint32_t image = size - head;
    const uint16_t loadSeg = static_cast<uint16_t>(gPsp + 0x10);
    const uint32_t topSeg = uint32_t{*reinterpret_cast<const uint16_t*>(Lin(0x413))} * 64;  // KiB -> paragraphs
    const uint32_t imageParas = (image + 15) / 16;
    if (loadSeg + imageParas + w(5) > topSeg) {
        Report("PROGRAM TOO BIG\n");
        Halt();
    }
    if (ReadFile(gDir[e], head, SegOff(loadSeg, 0), image) != image) Halt();
    for (uint32_t i = 0; i < w(3); ++i) {
        uint8_t rel[4];
        ReadFile(gDir[e], w(12) + 4 * i, rel, 4);
        uint16_t* at = reinterpret_cast<uint16_t*>(SegOff(static_cast<uint16_t>(loadSeg + (rel[2] | rel[3] << 8)),
                                                          static_cast<uint16_t>(rel[0] | rel[1] << 8)));
        *at = static_cast<uint16_t>(*at + loadSeg);
    }
    uint32_t want = w(6) > w(5) ? w(6) : w(5);
    uint32_t end = loadSeg + imageParas + want;
    if (end > topSeg) end = loadSeg + imageParas + w(5);
    gBlocks[0] = Block{static_cast<uint16_t>(end), static_cast<uint16_t>(topSeg - end), false};
    gBlockCount = 1;
    uint8_t* psp = SegOff(gPsp, 0);
    Fill(psp, 0, 256);
    psp[0] = 0xCD;
    psp[1] = 0x20;
    psp[2] = static_cast<uint8_t>(end);
    psp[3] = static_cast<uint8_t>(end >> 8);
    psp[0x81] = 0x0D;
    Report("RUN ");
    Report(gDir[e].name);
    Report("\n");
    RunProgram((loadSeg + w(11)) << 16 | w(10), (loadSeg + w(7)) << 16 | w(8), gPsp);
}

}  // namespace
