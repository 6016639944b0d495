// SPDX-License-Identifier: MIT
// Port binding of fwtool-ide: the IDE channels' real I/O ports on a Linux x86 PC (ioperm, as root).
//
// The interval timer, the interrupt controller and the timer vector belong to the kernel, so they are
// not touched: the binding keeps its own copy of them and runs the hooked timer handler from
// CLOCK_MONOTONIC, once per programmed timer period (1.030 ms with the divisor 1229), between port cycles
// and while the program halts. Only the channels' own ports are ever reached on the hardware:
// 1F0h..1F7h, 3F6h, 170h..177h, 376h; any other port reads FFh and ignores writes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ide/ports.h"

namespace lnx {

class LinuxIoPorts : public ide::Ports {
public:
    // The time source: nanoseconds on CLOCK_MONOTONIC, and a sleep until such a moment (tests give
    // their own).
    using NowFn = uint64_t (*)();
    using SleepUntilFn = void (*)(uint64_t ns);

    explicit LinuxIoPorts(NowFn now = nullptr, SleepUntilFn sleepUntil = nullptr);
    ~LinuxIoPorts() override;

    // Refuses to start (returns 1 with the reason in why) when the process is not root, when a kernel
    // driver holds the channels' ports (/proc/ioports), or when ioperm fails; otherwise takes the ports
    // and returns 0.
    int Open(char* why, size_t n);

    uint8_t In8(uint16_t port) override;
    void Out8(uint16_t port, uint8_t value) override;
    uint16_t In16(uint16_t port) override;
    void Out16(uint16_t port, uint16_t value) override;
    void InWords(uint16_t port, uint8_t* dst, size_t count) override;
    void OutWords(uint16_t port, const uint8_t* src, size_t count) override;
    ide::InterruptHandler GetVector(uint8_t number) override { return vectors_[number]; }
    void SetVector(uint8_t number, ide::InterruptHandler handler) override { vectors_[number] = handler; }
    void Halt() override;

private:
    static void KernelClock();
    void Pump();
    uint64_t NextEdgeNs() const;
    void TimerPort(uint16_t port, uint8_t value);

    NowFn now_;
    SleepUntilFn sleepUntil_;
    bool open_ = false;
    ide::InterruptHandler vectors_[256] = {};
    uint32_t divisor_ = 65536;
    uint8_t control_ = 0x36;
    int pendingBytes_ = 0;
    uint8_t lowByte_ = 0;
    uint8_t mask_ = 0xB8;
    uint64_t startNs_;
    uint64_t periods_ = 0;
    bool inHandler_ = false;
};

// True when port is one of the IDE channels' ports that the binding reaches on the hardware.
bool IdeHardwarePort(uint16_t port);

// Looks through /proc/ioports text for a driver that holds any of the channels' ports. Resource
// labels (PCI bus windows and device addresses, pnp, reserved) do not count; anything else that claims
// such a port does (ata_piix, pata_*, ata_generic, ide0 ...). Returns true with its name and range.
bool IdePortsHolder(const char* procIoports, char* name, size_t nameSize, char* range, size_t rangeSize);

// The reason not to start, written to why, or false when nothing stands in the way.
bool StartRefusal(bool root, const char* procIoports, char* why, size_t n);

// Nanoseconds on CLOCK_MONOTONIC, and a sleep until such a moment.
uint64_t MonotonicNs();
void SleepUntilNs(uint64_t ns);

}  // namespace lnx
