// SPDX-License-Identifier: MIT
// The register-level runners (data in, data out, no data) through the IDE command interface, against a
// drive that answers at random: every Status, Alternate Status, Interrupt Reason, Byte Count, Error and
// Device read comes from the front of the input, every data-port read from its back. Time passes in
// ticks counted by port cycles, so every deadline comes without waiting.
//
// Input: a 12-byte header, then the drive's answers.
//   0     bits 0-1 direction (3 is none the layer knows), bits 2-4 IDE position (4..7 do not exist),
//         bit 5 no buffer, bits 6-7 port cycles per tick less one
//   1-2   request length (modulo 4097), 3-4 the host's byte-count limit, 5-6 deadline in ticks (0..2047)
//   7-11  what Status, Interrupt Reason, Byte Count low and high and Error read once the answers are used up
//
// A finding is a trap: bytes moved into or out of the request's buffer beyond its length (or any guard
// byte changed), a command that polls past its deadlines, a DEVICE RESET that still reports success, a
// success over a final Status with BSY or ERR, Device/Head not put back, the data port used for
// anything but one packet and data words after it, or port access for a request the layer must refuse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "command/cmdapi.h"
#include "ide/atapi.h"
#include "ide/cmdapi_ide.h"
#include "ide/ports.h"
#include "ide/timer.h"

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC3;

// Register offsets from a channel base, or from the control block for Alternate Status.
enum class Reg { kNone, kData, kError, kReason, kCountLow, kCountHigh, kDevice, kStatus, kAltStatus };

Reg Decode(uint16_t port) {
    for (uint16_t b : {ide::kPrimaryBase, ide::kSecondaryBase}) {
        if (port == b + ide::kAltStatusOffset) return Reg::kAltStatus;
        if (port < b || port > b + 7) continue;
        switch (port - b) {
            case ide::kRegData:
                return Reg::kData;
            case ide::kRegError:
                return Reg::kError;
            case ide::kRegIntReason:
                return Reg::kReason;
            case ide::kRegByteCountLow:
                return Reg::kCountLow;
            case ide::kRegByteCountHigh:
                return Reg::kCountHigh;
            case ide::kRegDevice:
                return Reg::kDevice;
            case ide::kRegStatus:
                return Reg::kStatus;
            default:
                return Reg::kNone;  // sector count and number: written only
        }
    }
    return Reg::kNone;
}

// A drive that says whatever the input says, on both channels, and counts what the host does.
class RandomDrive : public ide::Ports {
public:
    struct Tail {
        uint8_t status = 0x80, reason = 0, countLow = 0, countHigh = 0, error = 0;
    };

    // The answers for one request; the buffer is where the request's data may go (null: nowhere), the
    // packet the 12 bytes the request block holds.
    void Start(const uint8_t* answers, size_t size, const Tail& tail, unsigned cyclesPerTick,
               const uint8_t* packet, const uint8_t* buffer, uint32_t length, uint64_t cycleBound,
               uint64_t haltBound) {
        packet_ = packet;
        front_ = answers;
        back_ = answers + size;
        tail_ = tail;
        cyclesPerTick_ = cyclesPerTick;
        buffer_ = buffer;
        length_ = length;
        cycleBound_ = cycleBound;
        haltBound_ = haltBound;
        cycles_ = halts_ = sinceTick_ = 0;
        dataIn_ = dataOut_ = dataAccesses_ = byteCycles_ = packets_ = 0;
        deviceReads_ = 0;
        firstDevice_ = lastDeviceWrite_ = lastStatus_ = 0;
        deviceWrites_ = 0;
        resets_ = 0;
        armed_ = true;
    }
    void Stop() { armed_ = false; }

    uint64_t Cycles() const { return cycles_; }
    uint64_t DataIn() const { return dataIn_; }
    uint64_t DataOut() const { return dataOut_; }
    uint64_t DataAccesses() const { return dataAccesses_; }
    uint64_t ByteCycles() const { return byteCycles_; }  // 8-bit cycles on the data port
    uint64_t Packets() const { return packets_; }
    bool DeviceRead() const { return deviceReads_ != 0; }
    uint8_t FirstDevice() const { return firstDevice_; }
    bool DeviceWritten() const { return deviceWrites_ != 0; }
    uint8_t LastDeviceWrite() const { return lastDeviceWrite_; }
    uint8_t LastStatus() const { return lastStatus_; }
    uint32_t Resets() const { return resets_; }

    uint8_t In8(uint16_t port) override {
        Cycle();
        switch (Decode(port)) {
            case Reg::kStatus:
                return lastStatus_ = Next(tail_.status);
            case Reg::kAltStatus:
                return Next(tail_.status);
            case Reg::kError:
                return Next(tail_.error);
            case Reg::kReason:
                return Next(tail_.reason);
            case Reg::kCountLow:
                return Next(tail_.countLow);
            case Reg::kCountHigh:
                return Next(tail_.countHigh);
            case Reg::kDevice: {
                const uint8_t v = Next(0xA0);
                if (deviceReads_++ == 0) firstDevice_ = v;
                return v;
            }
            case Reg::kData:
                ++dataAccesses_;
                ++byteCycles_;
                return 0xFF;
            case Reg::kNone:
                return 0xFF;
        }
        return 0xFF;
    }

    void Out8(uint16_t port, uint8_t value) override {
        Cycle();
        switch (Decode(port)) {
            case Reg::kDevice:
                ++deviceWrites_;
                lastDeviceWrite_ = value;
                break;
            case Reg::kStatus:
                if (value == ide::kCmdDeviceReset) ++resets_;
                break;
            case Reg::kData:
                ++dataAccesses_;
                ++byteCycles_;
                break;
            default:
                break;
        }
    }

    uint16_t In16(uint16_t port) override {
        Cycle();
        if (Decode(port) != Reg::kData) return 0xFFFF;
        ++dataAccesses_;
        // The one word that carries an odd final byte: the host keeps its low byte.
        CountIn(1);
        const uint8_t lo = Data(), hi = Data();
        return static_cast<uint16_t>(lo | (hi << 8));
    }

    void Out16(uint16_t port, uint16_t value) override {
        Cycle();
        if (Decode(port) != Reg::kData) return;
        ++dataAccesses_;
        // An odd final byte goes out in the low half of a word whose high half is padding.
        if (value >> 8) __builtin_trap();
        CountOut(1);
    }

    void InWords(uint16_t port, uint8_t* dst, size_t count) override {
        Cycle();
        if (Decode(port) != Reg::kData) {
            memset(dst, 0xFF, count * 2);
            return;
        }
        ++dataAccesses_;
        // Every block the host takes lands wholly inside the request's buffer.
        if (buffer_ == nullptr || dst < buffer_ || dst + count * 2 > buffer_ + length_) __builtin_trap();
        CountIn(count * 2);
        for (size_t i = 0; i < count * 2; ++i) dst[i] = Data();
    }

    void OutWords(uint16_t port, const uint8_t* src, size_t count) override {
        Cycle();
        if (Decode(port) != Reg::kData) return;
        ++dataAccesses_;
        // The 12-byte packet comes from the request block; all else from the request's buffer.
        const bool inBuffer = buffer_ != nullptr && src >= buffer_ && src + count * 2 <= buffer_ + length_;
        if (inBuffer) {
            CountOut(count * 2);
            return;
        }
        if (src != packet_ || count != 6) __builtin_trap();
        ++packets_;
    }

    ide::InterruptHandler GetVector(uint8_t number) override {
        return number == ide::kTimerVector ? timer_ : nullptr;
    }
    void SetVector(uint8_t number, ide::InterruptHandler handler) override {
        if (number == ide::kTimerVector) timer_ = handler;
    }

    // A halt lasts until the next tick.
    void Halt() override {
        if (armed_ && ++halts_ > haltBound_) __builtin_trap();
        Tick();
    }

private:
    // Interrupts come between port cycles, one tick every cyclesPerTick_ of them.
    void Cycle() {
        if (inHandler_) return;
        if (armed_ && ++cycles_ > cycleBound_) __builtin_trap();
        if (++sinceTick_ >= cyclesPerTick_) Tick();
    }

    void Tick() {
        sinceTick_ = 0;
        if (timer_ == nullptr || inHandler_) return;
        inHandler_ = true;  // held off until the handler returns
        timer_();
        inHandler_ = false;
    }

    uint8_t Next(uint8_t otherwise) { return front_ < back_ ? *front_++ : otherwise; }
    uint8_t Data() { return front_ < back_ ? *--back_ : static_cast<uint8_t>(0x5A ^ dataIn_); }

    void CountIn(uint64_t bytes) {
        dataIn_ += bytes;
        if (dataIn_ > length_) __builtin_trap();
    }
    void CountOut(uint64_t bytes) {
        dataOut_ += bytes;
        if (dataOut_ > length_) __builtin_trap();
    }

    const uint8_t* packet_ = nullptr;
    const uint8_t* front_ = nullptr;
    const uint8_t* back_ = nullptr;
    Tail tail_;
    unsigned cyclesPerTick_ = 1;
    const uint8_t* buffer_ = nullptr;
    uint32_t length_ = 0;
    uint64_t cycleBound_ = 0, haltBound_ = 0;
    uint64_t cycles_ = 0, halts_ = 0;
    unsigned sinceTick_ = 0;
    uint64_t dataIn_ = 0, dataOut_ = 0, dataAccesses_ = 0, byteCycles_ = 0, packets_ = 0;
    uint32_t deviceReads_ = 0, deviceWrites_ = 0;
    uint8_t firstDevice_ = 0, lastDeviceWrite_ = 0, lastStatus_ = 0;
    uint32_t resets_ = 0;
    bool armed_ = false;
    bool inHandler_ = false;
    ide::InterruptHandler timer_ = nullptr;
};

RandomDrive gDrive;

// The command interface as the real-mode build starts it (buffer, timer hook), once.
ide::IdeDeviceLayer& Layer() {
    static ide::IdeDeviceLayer layer(gDrive);
    static const bool ready = layer.InitCmdApi() == 0;
    if (!ready) __builtin_trap();
    return layer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    ide::IdeDeviceLayer& layer = Layer();

    const int dir = data[0] & 3;
    const int position = (data[0] >> 2) & 7;
    const bool noBuffer = (data[0] & 0x20) != 0;
    const unsigned cyclesPerTick = 1u + (data[0] >> 6);
    const uint32_t length = static_cast<uint32_t>(data[1] | (data[2] << 8)) % 4097;
    const int32_t deadline = static_cast<int32_t>((data[5] | (data[6] << 8)) & 0x7FF);
    RandomDrive::Tail tail{data[7], data[8], data[9], data[10], data[11]};

    // The buffer with guard bytes on both sides; data going out carries a pattern the guards do not.
    std::vector<uint8_t> area(length + 2 * kGuard, kGuardByte);
    uint8_t* buffer = area.data() + kGuard;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::vector<uint8_t> before = area;

    TagCmdIrp irp{};
    irp.dev = position;
    irp.dir = dir;
    irp.cdbLen = 12;
    irp.xferLen = static_cast<int32_t>(length);
    irp.buf = noBuffer ? nullptr : buffer;
    const uint8_t cdb[12] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0x10, 0, 0, 0, 0};
    memcpy(irp.cdb, cdb, sizeof cdb);
    irp.taskFile[3] = data[3];
    irp.taskFile[4] = data[4];
    irp.taskFile[5] = static_cast<uint8_t>(0xA0 | ((position & 1) << 4));
    irp.taskFile[6] = 0xA0;

    gTimeout = deadline;
    ide::ResetAtapiState();
    // Each of the three deadline windows a command can open (packet and data, DEVICE RESET, the
    // no-data polls) ends within its ticks plus one loop's worth of cycles.
    const uint64_t window = static_cast<uint64_t>(deadline + 2) * cyclesPerTick + 64;
    const uint64_t haltBound = static_cast<uint64_t>(deadline) + 200;
    gDrive.Start(data + kHeader, size - kHeader, tail, cyclesPerTick, irp.cdb, irp.buf, length, 3 * window,
                 haltBound);
    const int rc = layer.ExecCmdApi(&irp);
    gDrive.Stop();

    const bool refused = position > 3 || dir == 3;
    if (refused) {
        if (rc != -1 || gDrive.Cycles() != 0) __builtin_trap();
        return 0;
    }
    if (rc != 0 && rc != -1) __builtin_trap();
    // Nothing outside the buffer changed; data going out left the buffer as it was.
    if (memcmp(area.data(), before.data(), kGuard) != 0) __builtin_trap();
    if (memcmp(area.data() + kGuard + length, before.data() + kGuard + length, kGuard) != 0) __builtin_trap();
    if (dir != kDirIn && memcmp(buffer, before.data() + kGuard, length) != 0) __builtin_trap();
    if (dir != kDirIn && gDrive.DataIn() != 0) __builtin_trap();
    if (dir != kDirOut && gDrive.DataOut() != 0) __builtin_trap();
    // The data port carries the packet once, then data in words only, and no data before the packet.
    if (gDrive.Packets() > 1 || gDrive.ByteCycles() != 0) __builtin_trap();
    if (gDrive.Packets() == 0 && gDrive.DataAccesses() != 0) __builtin_trap();
    // A drive stopped with DEVICE RESET has not completed the command.
    if (gDrive.Resets() != 0 && rc == 0) __builtin_trap();
    // Success only over a final Status without BSY and ERR.
    if (rc == 0 && (gDrive.LastStatus() & (ide::kStsBsy | ide::kStsErr)) != 0) __builtin_trap();
    // Device/Head is left as the command found it.
    if (!gDrive.DeviceRead() || !gDrive.DeviceWritten() || gDrive.LastDeviceWrite() != gDrive.FirstDevice())
        __builtin_trap();
    return 0;
}
