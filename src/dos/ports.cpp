// SPDX-License-Identifier: MIT
#include "dos/ports.h"

#include "dos/dos.h"
#include "dos/machine.h"

namespace dos {

uint8_t DosPorts::In8(uint16_t port) {
    PollBreak();
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void DosPorts::Out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

uint16_t DosPorts::In16(uint16_t port) {
    PollBreak();
    uint16_t v;
    asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void DosPorts::Out16(uint16_t port, uint16_t value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }

// The count is in 16-bit words, so dst needs twice as many bytes: 256 words fill 512.
void DosPorts::InWords(uint16_t port, uint8_t* dst, size_t count) {
    asm volatile("rep insw %%dx, %%es:(%%edi)" : "+D"(dst), "+c"(count) : "d"(port) : "memory");
}

void DosPorts::OutWords(uint16_t port, const uint8_t* src, size_t count) {
    asm volatile("rep outsw (%%esi), %%dx" : "+S"(src), "+c"(count) : "d"(port) : "memory");
}

ide::InterruptHandler DosPorts::GetVector(uint8_t number) {
    if (number != ide::kTimerVector) return nullptr;
    DosRegs r = Regs(0x3508);
    DosInt21(&r);
    *InCode(&gOld08) = uint32_t{r.es} << 16 | (r.ebx & 0xFFFF);
    // SetVector recognises this function as the request to put the saved vector back.
    return ChainOld08;
}

void DosPorts::SetVector(uint8_t number, ide::InterruptHandler handler) {
    if (number != ide::kTimerVector) return;
    DosRegs r = Regs(0x2508);
    uint32_t target;
    if (handler == ChainOld08 || handler == nullptr) {
        target = *InCode(&gOld08);  // back to the vector found
    } else {
        // Stored before the vector changes, because a timer tick may arrive as soon as DOS has
        // installed the entry.
        gTimerTarget = handler;
        target = uint32_t{gCodeSeg} << 16 | (reinterpret_cast<uint32_t>(&TimerEntry) & 0xFFFF);
    }
    r.ds = static_cast<uint16_t>(target >> 16);
    r.edx = target & 0xFFFF;
    DosInt21(&r);
}

void DosPorts::Halt() {
    PollBreak();
    // STI takes effect only after the next instruction, so no interrupt can slip in before HLT and
    // leave it waiting for another.
    asm volatile("sti; hlt" : : : "memory");
}

int DosDeviceLayer::ExecCmdApi(TagCmdIrp* irp) {
    // Every command is a step at which the program may still stop, up to the first WRITE BUFFER.
    CheckBreak();
    if (irp->cdb[0] == 0x3B) HoldBreak();
    return ide::IdeDeviceLayer::ExecCmdApi(irp);
}

void DosHost::Write(const char* text, size_t len) {
    PollBreak();
    RealModeHost::Write(text, len);
}

}  // namespace dos
