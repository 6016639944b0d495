/*
 * Takes over four interrupt vectors, turns a pending Ctrl-C or Ctrl-Break into an orderly end
 * wherever the program polls for it, and gives everything back on the way out. TakeVectors must
 * run only once, because a second run would record the program's own entries as the old vectors.
 * PollBreak and the fatal-fault handler both end in Exit, which does not return.
 */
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
    SetVector(0x23, Entry(BreakEntry));
    SetVector(0x24, Entry(CriticalEntry));
    gTaken = true;
}

void HoldBreak() { gHeld = true; }

void PollBreak() {
    // While breaks are held the request stays pending; it is neither acted on nor cleared.
    if (!gBreakPending || gHeld || gExiting) return;
    gBreakPending = 0;
    static const char kBreak[] = "^C\r\n";
    WriteOut(kBreak, sizeof kBreak - 1);
    Exit(1);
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
