// SPDX-License-Identifier: MIT
// Platform seam below the register-level device layer: processor I/O ports and the interrupt vector.
//
// Contract every binding meets:
// - In8/Out8/In16/Out16 are single port cycles (inb/outb/inw/outw); a port the binding does not serve
//   reads as a floating bus (all ones) and ignores writes.
// - InWords/OutWords are block word transfers (rep insw/outsw): count 16-bit cycles on one port, each
//   word stored or taken low byte first. The caller owns the buffer; it needs no alignment.
// - GetVector/SetVector read and replace an interrupt vector (DOS functions 35h/25h). A handler runs
//   with further interrupts held off until it returns; it acknowledges the interrupt controller itself.
// - Halt waits until the next interrupt has been taken (HLT with interrupts enabled), so a loop that
//   waits for the tick counter lets time pass instead of spinning.
// Interrupts are taken between port cycles: a handler never runs inside one.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ide {

using InterruptHandler = void (*)();

// The PC's timer interrupt (IRQ 0 through the master interrupt controller).
constexpr uint8_t kTimerVector = 0x08;

class Ports {
public:
    virtual ~Ports() = default;
    virtual uint8_t In8(uint16_t port) = 0;
    virtual void Out8(uint16_t port, uint8_t value) = 0;
    virtual uint16_t In16(uint16_t port) = 0;
    virtual void Out16(uint16_t port, uint16_t value) = 0;
    virtual void InWords(uint16_t port, uint8_t* dst, size_t count) = 0;
    virtual void OutWords(uint16_t port, const uint8_t* src, size_t count) = 0;
    virtual InterruptHandler GetVector(uint8_t number) = 0;
    virtual void SetVector(uint8_t number, InterruptHandler handler) = 0;
    virtual void Halt() = 0;
};

// The binding the layer uses, chosen by the executable's main (or a test) before the first access.
// Before that, and after SetPorts(nullptr), every access sees an empty bus.
void SetPorts(Ports* ports);
Ports& ThePorts();
Ports* ActivePorts();  // null when none is chosen

}  // namespace ide
