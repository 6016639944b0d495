// SPDX-License-Identifier: MIT
// DOSCHECK.EXE: what the test machines look at before and after FWTOOL.EXE, printed on the console:
// the INT 08h vector, the interval timer's rate (the largest count channel 0 shows over a few BIOS ticks:
// near 65536 at the standard 18.2 Hz, at most 1229 with FWTOOL.EXE's hook still running), channel 0's
// status as the 8254's read-back gives it (mode in bits 3-1) and the master interrupt controller's IRQ 0
// mask bit, for each IDE position the INQUIRY answer (vendor, product, revision) or "no answer", and
// whether a flat access past 64 KiB still works after the segment limits were taken away (as a BIOS
// service that ran in protected mode takes them): on a machine that checks real-mode limits the
// general-protection handler cures it. It uses the DOS runtime and the register-level layer of FWTOOL.EXE
// and changes nothing it does not give back.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "dos/dos.h"
#include "dos/machine.h"
#include "dos/ports.h"
#include "ide/timer.h"
#include "run/fwtool.h"

namespace {

void Say(const char* text) { dos::WriteOut(text, strlen(text)); }

uint16_t Count() {
    uint16_t v;
    asm volatile("cli; movb $0, %%al; outb %%al, $0x43; inb $0x40, %%al; movb %%al, %%ah; inb $0x40, %%al;"
                 "xchgb %%al, %%ah; sti"
                 : "=a"(v)
                 :
                 : "memory");
    return v;
}

// Channel 0's status byte (read-back command, status only) in the high byte, the master controller's
// mask in the low byte.
uint16_t ReadBack() {
    uint16_t v;
    asm volatile(
        "cli; movb $0xe2, %%al; outb %%al, $0x43; inb $0x40, %%al; movb %%al, %%ah; inb $0x21, %%al; sti"
        : "=a"(v)
        :
        : "memory");
    return v;
}

// 64 KiB data descriptors, loaded into DS, ES, FS and GS in protected mode and kept back in real mode.
struct Gdtr {
    uint16_t limit;
    uint32_t base;
} __attribute__((packed));
alignas(8) const uint64_t kSmallGdt[2] = {0, 0x000092000000ffffull};

void TakeLimits() {
    static Gdtr gdtr;
    gdtr.limit = sizeof kSmallGdt - 1;
    gdtr.base = dos::Linear(kSmallGdt);
    asm volatile(
        "pushfl; cli; pushw %%ds; pushw %%es; pushw %%fs; pushw %%gs;"
        "lgdtl %0; movl %%cr0, %%eax; orb $1, %%al; movl %%eax, %%cr0; jmp 1f; 1:"
        "movw $8, %%bx; movw %%bx, %%ds; movw %%bx, %%es; movw %%bx, %%fs; movw %%bx, %%gs;"
        "andb $0xfe, %%al; movl %%eax, %%cr0; jmp 2f; 2:"
        "popw %%gs; popw %%fs; popw %%es; popw %%ds; popfl"
        :
        : "m"(gdtr)
        : "eax", "ebx", "memory");
}

uint8_t Cmos(uint8_t reg) {
    uint8_t v;
    asm volatile("cli; outb %%al, $0x70; inb $0x71, %%al; sti" : "=a"(v) : "a"(reg) : "memory");
    return v;
}

// Seconds of the day on the real-time clock, a clock that FWTOOL.EXE does not touch.
uint32_t RtcSeconds() {
    const bool binary = (Cmos(0x0B) & 0x04) != 0;
    auto value = [binary](uint8_t v) { return binary ? uint32_t{v} : uint32_t{v} / 16 * 10 + (v & 0x0Fu); };
    return value(Cmos(0x04) & 0x7F) * 3600 + value(Cmos(0x02)) * 60 + value(Cmos(0x00));
}

}  // namespace

extern "C" int DosMain() {
    char line[160];
    volatile uint32_t* ticks = static_cast<volatile uint32_t*>(dos::Flat(0x40, 0x6C));
    DosRegs r = dos::Regs(0x3508);
    DosInt21(&r);
    snprintf(line, sizeof line, "INT 08h = %04x:%04x\r\n", r.es, r.ebx & 0xFFFF);
    Say(line);
    // The BIOS time of day at the moment the real-time clock's second changes (within about 1.1 s).
    {
        const uint32_t t0 = *ticks;
        const uint8_t s0 = Cmos(0x00);
        while (Cmos(0x00) == s0 && *ticks - t0 < 40) {
        }
        const uint32_t at = *ticks;
        snprintf(line, sizeof line, "clock: BIOS ticks %lu at RTC second %lu\r\n", static_cast<unsigned long>(at),
                 static_cast<unsigned long>(RtcSeconds()));
        Say(line);
    }
    // The keys waiting in the BIOS keyboard buffer (scan code and character), oldest first.
    {
        const volatile uint16_t* bda = static_cast<const volatile uint16_t*>(dos::Flat(0x40, 0));
        const uint16_t start = bda[0x80 / 2], end = bda[0x82 / 2];
        int n = snprintf(line, sizeof line, "keys:");
        for (uint16_t p = bda[0x1A / 2], i = 0; p != bda[0x1C / 2] && i < 16 && start < end; ++i) {
            n += snprintf(line + n, sizeof line - n, " %04x", bda[p / 2]);
            p = static_cast<uint16_t>(p + 2 >= end ? start : p + 2);
        }
        snprintf(line + n, sizeof line - n, "\r\n");
        Say(line);
    }
    // Three BIOS ticks (about 165 ms at the standard rate) of counter samples.
    const uint32_t start = *ticks;
    uint32_t samples = 0;
    uint16_t most = 0;
    while (*ticks - start < 3 && samples < 2000000) {
        const uint16_t c = Count();
        if (c > most) most = c;
        ++samples;
    }
    snprintf(line, sizeof line, "timer: %s rate (largest count %u in %u samples)\r\n",
             most > 30000 ? "standard" : "fast", most, samples);
    Say(line);
    const uint16_t rb = ReadBack();
    // Bit 7 (the output) and bit 6 (null count) change as the counter runs.
    snprintf(line, sizeof line, "timer: channel 0 mode %u, control bits %02x (read-back %02x), IRQ 0 %s\r\n",
             (rb >> 9) & 7, (rb >> 8) & 0x3F, rb >> 8, rb & 1 ? "masked" : "open");
    Say(line);

    // A flat access past 64 KiB after the limits were taken away.
    dos::TakeVectors();
    volatile uint8_t* far = static_cast<volatile uint8_t*>(malloc(0x20000));
    if (far) {
        const uint32_t before = *dos::InCode(&gGpCured);
        TakeLimits();
        far[0x1FFFF] = 0x5A;
        const bool kept = far[0x1FFFF] == 0x5A;
        snprintf(line, sizeof line, "limits: flat access at %05lx %s, %u limit faults cured\r\n",
                 static_cast<unsigned long>(dos::Linear(const_cast<uint8_t*>(far + 0x1FFFF))), kept ? "ok" : "wrong",
                 static_cast<unsigned>(*dos::InCode(&gGpCured) - before));
        Say(line);
        free(const_cast<uint8_t*>(far));
    }

    ResetAllState();
    ide::ResetTimerState();
    gVariant = Variant::kRealMode;
    dos::DosPorts ports;
    dos::DosDeviceLayer layer(ports);
    SetDeviceLayer(&layer);
    if (layer.InitCmdApi() != 0) dos::Exit(2);
    gTimeout = 1000;
    uint8_t inq[96];
    for (int pos = 0; pos < 4; ++pos) {
        memset(inq, 0, sizeof inq);
        if (Inquiry(pos, inq) == 0)
            snprintf(line, sizeof line, "IDE %d: %.8s %.16s %.4s\r\n", pos, reinterpret_cast<const char*>(inq + 8),
                     reinterpret_cast<const char*>(inq + 16), reinterpret_cast<const char*>(inq + 32));
        else
            snprintf(line, sizeof line, "IDE %d: no answer\r\n", pos);
        Say(line);
    }
    layer.EndCmdApi();
    SetDeviceLayer(nullptr);
    dos::Exit(0);
}
