// SPDX-License-Identifier: MIT
#include "dos/machine.h"

#include <cstdint>
#include <cstring>

#include "dos/dos.h"

extern "C" {
volatile uint8_t gBreakPending = 0;
void (*gTimerTarget)() = nullptr;
}

namespace dos {

namespace {

void (*gRestore)() = nullptr;
bool gTaken = false;
bool gHeld = false;
bool gExiting = false;

uint32_t GetVector(uint8_t n) {
    DosRegs r = Regs(static_cast<uint16_t>(0x3500 | n));
    DosInt21(&r);
    return uint32_t{r.es} << 16 | (r.ebx & 0xFFFF);
}

void SetVector(uint8_t n, uint32_t farPointer) {
    DosRegs r = Regs(static_cast<uint16_t>(0x2500 | n));
    r.ds = static_cast<uint16_t>(farPointer >> 16);
    r.edx = farPointer & 0xFFFF;
    DosInt21(&r);
}

// Packs a far pointer with the segment in the high word and the offset in the low word: segment
// 1234h and offset 0100h give 12340100h.
uint32_t Entry(void (*f)()) { return uint32_t{gCodeSeg} << 16 | (reinterpret_cast<uint32_t>(f) & 0xFFFF); }

}  // namespace

void OnExit(void (*restore)()) { gRestore = restore; }

void TakeVectors() {
    *InCode(&gOld0D) = GetVector(0x0D);
    *InCode(&gOld1B) = GetVector(0x1B);
    *InCode(&gOld23) = GetVector(0x23);
    *InCode(&gOld24) = GetVector(0x24);
    SetVector(0x0D, Entry(GpEntry));
    SetVector(0x1B, Entry(BreakEntry));
    SetVector(0x23, Entry(DosBreakEntry));
    SetVector(0x24, Entry(CriticalEntry));
    gTaken = true;
}

void HoldBreak() { gHeld = true; }

namespace {

uint16_t gAskedAt = 0;  // the BIOS tick count when DOS was last asked

// The key waiting in the BIOS keyboard buffer (character in the low byte), 0 when there is none.
uint16_t BiosKeyWaiting() {
    uint16_t ax = 0x0100;
    asm volatile("int $0x16; jnz 1f; xorw %%ax, %%ax; 1:" : "+a"(ax) : : "ebx", "ecx", "edx", "cc", "memory");
    BigRealEnter();
    return ax;
}

// A Ctrl-C behind other keys in the BIOS keyboard buffer (DOS looks only at the key at its head) is
// taken out; the keys before and after it stay where they were, in their order, for DOS. True when one
// was found. The buffer's bounds are the BIOS's own (0040:0080 and 0040:0082; the PC's 001Eh-003Eh when
// a BIOS leaves them unset).
bool TakeCtrlCBehind() {
    volatile uint16_t* bda = static_cast<volatile uint16_t*>(Flat(0x40, 0));
    uint32_t flags;
    asm volatile("pushfl; popl %0; cli" : "=r"(flags) : : "memory");
    uint16_t start = bda[0x80 / 2], end = bda[0x82 / 2];
    if (start == 0 || end <= start || ((end - start) & 1) != 0 || end - start > 0x200) start = 0x1E, end = 0x3E;
    auto next = [&](uint16_t p) { return static_cast<uint16_t>(p + 2 >= end ? start : p + 2); };
    const uint16_t head = bda[0x1A / 2], tail = bda[0x1C / 2];
    bool found = false;
    if (head >= start && head < end && tail >= start && tail < end) {
        for (uint16_t p = head; p != tail; p = next(p)) {
            if ((bda[p / 2] & 0xFF) != 0x03) continue;
            uint16_t q = p;
            for (; next(q) != tail; q = next(q)) bda[q / 2] = bda[next(q) / 2];
            bda[0x1C / 2] = q;
            found = true;
            break;
        }
    }
    asm volatile("pushl %0; popfl" : : "r"(flags) : "memory", "cc");
    return found;
}

// Input status (INT 21h 0Bh): a DOS that finds a Ctrl-C there echoes "^C" and raises INT 23h. One that
// leaves it waiting (BREAK OFF in DOSBox-X) acts on it when it is read: function 08h takes it, and only
// when it is the key that waits (the call does not block: DOS has just said a character is there). A
// Ctrl-C behind another key ends the program as one at the head does; the echo is then the program's.
void AskDos() {
    DosRegs r = Regs(0x0B00);
    DosInt21(&r);
    if ((r.eax & 0xFF) == 0 || gBreakPending) return;
    if ((BiosKeyWaiting() & 0xFF) != 0x03) {
        if (TakeCtrlCBehind()) gBreakPending = 1;
        return;
    }
    DosRegs take = Regs(0x0800);
    DosInt21(&take);
}

void EndIfBreak() {
    if (!gBreakPending) return;
    // DOS echoes a Ctrl-C it saw itself; Ctrl-Break and a Ctrl-C found behind other keys reach only
    // this program.
    if (gBreakPending == 1) {
        static const char kBreak[] = "^C\r\n";
        WriteOut(kBreak, sizeof kBreak - 1);
    }
    gBreakPending = 0;
    Exit(1);
}

}  // namespace

void PollBreak() {
    if (gHeld || gExiting) return;
    const uint16_t ticks = *static_cast<volatile uint16_t*>(Flat(0x40, 0x6C));
    if (ticks != gAskedAt) {
        gAskedAt = ticks;
        AskDos();
    }
    EndIfBreak();
}

void CheckBreak() {
    if (gHeld || gExiting) return;
    AskDos();
    EndIfBreak();
}

void Exit(int code) {
    // Set before the restore routine runs: a port read made there polls for a break, which would
    // otherwise enter Exit again.
    gExiting = true;
    if (gRestore) gRestore();  // the timer vector and the 8254's standard rate
    gRestore = nullptr;
    if (gTaken) {
        SetVector(0x0D, *InCode(&gOld0D));
        SetVector(0x1B, *InCode(&gOld1B));
        SetVector(0x23, *InCode(&gOld23));
        SetVector(0x24, *InCode(&gOld24));
        gTaken = false;
    }
    // DOS takes the exit code in AL, so only the low 8 bits count: 256 would end as 0.
    DosRegs r = Regs(static_cast<uint16_t>(0x4C00 | (code & 0xFF)));
    DosInt21(&r);
    for (;;) asm volatile("hlt");
}

}  // namespace dos

extern "C" void DosFatalFault() {
    static const char kText[] =
        "\r\nFWTOOL.EXE: memory access fault at the same place again and again (a resident program keeps\r\n"
        "taking the segment limits away). Start DOS without resident programs and try again.\r\n";
    dos::WriteOut(kText, sizeof kText - 1);
    dos::Exit(1);
}
