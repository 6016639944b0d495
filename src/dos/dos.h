// SPDX-License-Identifier: MIT
// The DOS runtime's own interface: INT 21h, the program's segments, flat pointers and the entry points
// of start.S. A flat pointer is a 32-bit offset from the data segment's base; in big real mode it
// reaches any DOS memory below 1 MiB.
#pragma once
#include <cstddef>
#include <cstdint>

struct DosRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t ds, es;
    uint16_t flags;
};
static_assert(offsetof(DosRegs, ds) == 24 && offsetof(DosRegs, flags) == 28, "layout known to start.S");

constexpr uint16_t kCarry = 0x0001;

extern "C" {
// Calls INT 21h with *r; r->ds and r->es are loaded as given (the data segment when set by DosRegsFor).
void DosInt21(DosRegs* r);
void BigRealEnter();
// Entry points for the interrupt vectors (offsets in the code segment).
void TimerEntry();
void ChainOld08();
void GpEntry();
void BreakEntry();
void DosBreakEntry();
void CriticalEntry();
// Set by the start-up code.
extern uint16_t gPspSeg, gCodeSeg, gDataSeg;
// Set by BreakEntry on Ctrl-Break (1) and by DosBreakEntry on a Ctrl-C that DOS saw (2).
extern volatile uint8_t gBreakPending;
// The C++ function TimerEntry runs.
extern void (*gTimerTarget)();
// Vectors replaced by the program (segment:offset, kept in the code segment for the entry points).
extern uint32_t gOld08, gOld0D, gOld1B, gOld23, gOld24;
// Limit faults GpEntry has cured so far (in the code segment).
extern uint32_t gGpCured;
// Called by the start-up code; returns the exit code.
int DosMain();
// Reached from GpEntry when a fault cannot be cured by entering big real mode again.
[[noreturn]] void DosFatalFault();
}

namespace dos {

// Registers for a call: DS and ES the data segment.
DosRegs Regs(uint16_t ax);
// Flat pointer of segment:offset, and back (linear address = data base + flat offset).
void* Flat(uint16_t seg, uint16_t off);
uint32_t Linear(const void* p);
// A variable of the code segment (start.S) as the compiled code can reach it.
template <typename T>
T* InCode(T* symbol) {
    return static_cast<T*>(Flat(gCodeSeg, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(symbol))));
}

// Writes bytes to standard output (INT 21h 40h, handle 1).
void WriteOut(const char* text, size_t len);
// Restores what the program changed (vectors, timer) and ends with the given exit code. Every way out
// of the program after the start-up goes through here.
[[noreturn]] void Exit(int code);
// Registers the step Exit runs first (the command interface's EndCmdApi); null for none.
void OnExit(void (*restore)());

}  // namespace dos
