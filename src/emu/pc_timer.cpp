// SPDX-License-Identifier: MIT
#include "emu/pc_timer.h"

namespace emu {

namespace {
constexpr uint64_t kNsPerS = 1000000000u;
constexpr uint64_t kNsPerMs = 1000000u;
}  // namespace

void PcTime::Spend(uint64_t ns) {
    partNs_ += ns;
    if (partNs_ >= kNsPerMs) {
        clock_.Advance(partNs_ / kNsPerMs);
        partNs_ %= kNsPerMs;
    }
}

PcTimer* PcTimer::running_ = nullptr;

PcTimer::PcTimer(PcTime& time) : time_(time) {
    vectors_[ide::kTimerVector] = BiosTimer;
    startNs_ = time.NowNs();
}

PcTimer::~PcTimer() {
    if (running_ == this) running_ = nullptr;
}

bool PcTimer::Claims(uint16_t port) { return port == 0x20 || port == 0x21 || (port >= 0x40 && port <= 0x43); }


// The BIOS's INT 08h: one more tick of the time of day, then the end of interrupt.
void PcTimer::BiosTimer() {
    PcTimer* t = running_;
    if (t == nullptr) return;
    ++t->biosTicks_;
    t->Out8(0x20, 0x20);
}

// Input periods in ns nanoseconds, exactly: floor(ns * f / 1e9) without overflowing 64 bits.
uint64_t PcTimer::CountsAt(uint64_t ns) const {
    return ns / kNsPerS * kInputHz + (ns % kNsPerS) * kInputHz / kNsPerS;
}

// Nanoseconds after the start of the count at which the given edge is raised (the first moment at
// which period * divisor input periods have passed).
uint64_t PcTimer::EdgeNs(uint64_t period) const {
    const uint64_t counts = period * divisor_;
    return counts / kInputHz * kNsPerS + ((counts % kInputHz) * kNsPerS + kInputHz - 1) / kInputHz;
}


// The count channel 0 shows now (8254 data sheet): mode 2 counts N down to 1 and reloads; mode 3 counts
// the even N down by two, twice a period. 65536 shows as 0.
uint16_t PcTimer::CountNow() const {
    if (!counting_) return 0;
    const uint64_t e = CountsAt(time_.NowNs() - startNs_);
    const uint32_t mode = (control_ >> 1) & 3;
    uint32_t count;
    if (mode == 3 && divisor_ >= 4) {
        const uint32_t even = divisor_ & ~1u;
        count = even - 2 * static_cast<uint32_t>(e % (even / 2));
    } else {
        count = divisor_ - static_cast<uint32_t>(e % divisor_);
    }
    return static_cast<uint16_t>(count & 0xFFFF);
}

uint8_t PcTimer::In8(uint16_t port) {
    switch (port) {
        case 0x20:
            return readIsr_ ? isr_ : static_cast<uint8_t>(irr_ ? 1 : 0);
        case 0x21:
            return mask_;
        case 0x40:
            if (statusLatched_) {  // read-back of channel 0's status: its control bits (output not modelled)
                statusLatched_ = false;
                return static_cast<uint8_t>(control_ & 0x3F);
            }
            if (latchedBytes_ > 0) {
                const int shift = latchedBytes_-- == 2 ? 0 : 8;
                return static_cast<uint8_t>(latched_ >> shift);
            }
            return 0xFF;  // reading the running count without a latch is not offered
        default:
            return 0xFF;
    }
}

void PcTimer::Out8(uint16_t port, uint8_t value) {
    Sync();
    switch (port) {
        case 0x20:
            if (value & 0x10) break;       // initialization words: the BIOS has done that
            if ((value & 0x18) == 0x08) {  // OCW3: which register the next read gives
                if (value & 0x02) readIsr_ = (value & 0x01) != 0;
                break;
            }
            if (value == 0x20 || value == 0x60) {  // non-specific, or specific for line 0
                isr_ &= static_cast<uint8_t>(~1u);
                ++eois_;
            }
            break;
        case 0x21:
            mask_ = value;
            break;
        case 0x43: {
            if ((value >> 6) == 3) {  // read-back: only channel 0's status is offered
                if ((value & 0x12) == 0x02) statusLatched_ = true;
                break;
            }
            if ((value >> 6) != 0) break;  // channels 1 and 2 (refresh, speaker) are not ours
            const int access = (value >> 4) & 3;
            if (access == 0) {  // counter latch (both bytes, low first; the program reads lo/hi counts)
                if (latchedBytes_ == 0) {
                    latched_ = CountNow();
                    latchedBytes_ = 2;
                }
                break;
            }
            control_ = value;
            counting_ = false;  // a control word stops the counter until its count is written
            pendingBytes_ = access == 3 ? 2 : 1;
            break;
        }
        case 0x40: {
            if (pendingBytes_ == 0) break;
            const int access = (control_ >> 4) & 3;
            uint32_t count;
            if (access == 3 && pendingBytes_ == 2) {
                lowByte_ = value;
                pendingBytes_ = 1;
                break;
            }
            if (access == 3) {
                count = lowByte_ | (uint32_t{value} << 8);
            } else if (access == 1) {
                count = value;
            } else {
                count = uint32_t{value} << 8;
            }
            pendingBytes_ = 0;
            divisor_ = count == 0 ? 65536u : count;
            counting_ = true;
            startNs_ = time_.NowNs();
            periods_ = 0;
            break;
        }
        default:
            break;
    }
    Deliver();
}

void PcTimer::Sync() {
    if (inHandler_ && !letIn_) return;
    if (counting_) {
        const uint64_t due = CountsAt(time_.NowNs() - startNs_) / divisor_;
        while (periods_ < due) {
            ++periods_;
            Raise();
        }
    }
    Deliver();
}

// An edge on IRQ 0: the request is latched; one that comes while the last is still latched is lost.
void PcTimer::Raise() {
    if (irr_) ++missed_;
    irr_ = true;
    Deliver();
}

void PcTimer::Deliver() {
    while ((!inHandler_ || letIn_) && irr_ && (mask_ & 1) == 0 && (isr_ & 1) == 0) {
        irr_ = false;
        isr_ |= 1;
        ++taken_;
        ide::InterruptHandler h = vectors_[ide::kTimerVector];
        if (h == nullptr) continue;  // no handler: the line stays in service
        PcTimer* outer = running_;
        const bool outerIn = inHandler_, outerLetIn = letIn_;
        running_ = this;
        inHandler_ = true;
        letIn_ = false;
        h();
        inHandler_ = outerIn;
        letIn_ = outerLetIn;  // IRET: the interrupted code's flags again
        running_ = outer;
    }
}

void PcTimer::Halt() {
    Sync();
    const uint64_t now = time_.NowNs();
    uint64_t next = now + kNsPerMs;
    if (counting_ && (mask_ & 1) == 0 && (isr_ & 1) == 0) next = startNs_ + EdgeNs(periods_ + 1);
    if (next > now) time_.Spend(next - now);
    Sync();
}

}  // namespace emu
