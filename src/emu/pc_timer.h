// SPDX-License-Identifier: MIT
// The emulated PC's time base: processor time on the virtual clock, the 8254 interval timer (channel 0),
// the master 8259 interrupt controller and the interrupt vector table, so that a real-mode timer hook
// runs on the emulated machine exactly as it would on a PC.
#pragma once
#include <array>
#include <cstdint>

#include "emu/clock.h"
#include "ide/ports.h"

namespace emu {

// Time as the emulated processor sees it: the virtual clock plus the part of a millisecond that port
// cycles have used up and that has not yet been handed to the clock.
class PcTime {
public:
    explicit PcTime(VirtualClock& clock) : clock_(clock) {}
    uint64_t NowNs() const { return clock_.NowMs() * 1000000u + partNs_; }
    // Processor time passes (port cycles, a halt).
    void Spend(uint64_t ns);
    VirtualClock& Clock() { return clock_; }

private:
    VirtualClock& clock_;
    uint64_t partNs_ = 0;
};

class PcTimer {
public:
    static constexpr uint32_t kInputHz = 1193182;  // interval timer input, 14.31818 MHz / 12

    explicit PcTimer(PcTime& time);
    ~PcTimer();

    // The ports it decodes: 20h, 21h (controller), 40h..43h (timer).
    static bool Claims(uint16_t port);
    uint8_t In8(uint16_t port);
    void Out8(uint16_t port, uint8_t value);

    ide::InterruptHandler GetVector(uint8_t number) const { return vectors_[number]; }
    void SetVector(uint8_t number, ide::InterruptHandler handler) { vectors_[number] = handler; }

    // Takes every timer interrupt that has come due (nothing while a handler runs: interrupts are off,
    // unless the handler let them in).
    void Sync();
    // STI inside the handler that runs: until it returns, further timer interrupts are taken (it has
    // acknowledged the controller, or the line stays in service and nothing comes).
    void LetInterruptsIn() { letIn_ = inHandler_; }
    // HLT: time passes until the next timer interrupt, which is taken. With IRQ 0 masked or the timer
    // stopped, one millisecond passes.
    void Halt();

    // Read-outs.
    uint32_t Divisor() const { return divisor_; }     // 1..65536
    uint8_t ControlWord() const { return control_; }  // last one written for channel 0
    uint8_t Mask() const { return mask_; }
    uint64_t Interrupts() const { return taken_; }  // IRQ 0 handlers run
    uint64_t EndOfInterrupts() const { return eois_; }
    uint64_t Missed() const { return missed_; }        // edges lost while IRQ 0 was in service
    uint32_t BiosTicks() const { return biosTicks_; }  // time of day at 0040:006Ch
    bool InService() const { return (isr_ & 1) != 0; }

private:
    // The handler the BIOS put at INT 08h: counts the time of day and acknowledges the controller.
    static void BiosTimer();
    uint64_t CountsAt(uint64_t ns) const;
    uint16_t CountNow() const;
    uint64_t EdgeNs(uint64_t period) const;
    void Raise();
    void Deliver();

    PcTime& time_;
    std::array<ide::InterruptHandler, 256> vectors_{};
    // Channel 0.
    uint32_t divisor_ = 65536;
    uint8_t control_ = 0x36;
    bool counting_ = true;
    int pendingBytes_ = 0;
    uint8_t lowByte_ = 0;
    bool statusLatched_ = false;
    int latchedBytes_ = 0;  // counter latch: bytes of latched_ still to be read, low first
    uint16_t latched_ = 0;
    uint64_t startNs_ = 0;  // when the present count began
    uint64_t periods_ = 0;  // edges since then that have been raised
    // Controller, as the BIOS leaves it: timer, keyboard, cascade and floppy lines open.
    uint8_t mask_ = 0xB8;
    uint8_t isr_ = 0;
    bool irr_ = false;
    bool readIsr_ = false;
    bool inHandler_ = false;
    bool letIn_ = false;  // the running handler has let interrupts in
    uint64_t taken_ = 0, eois_ = 0, missed_ = 0;
    uint32_t biosTicks_ = 0;

    static PcTimer* running_;  // the machine whose handler is running (for the BIOS handler)
};

}  // namespace emu
