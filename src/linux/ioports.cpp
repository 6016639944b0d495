// SPDX-License-Identifier: MIT
#include "linux/ioports.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>

namespace lnx {
#define FWTOOL_HAVE_PORTS 1
#else
#define FWTOOL_HAVE_PORTS 0
#endif

namespace {

constexpr uint64_t kNsPerS = 1000000000u;
constexpr uint64_t kInputHz = 1193182;

struct Range {
    uint16_t first, last;
};
// Both ends are inclusive. The table drives the ioperm calls, the filter in front of the hardware
// accesses and the conflict check, so a new row widens all three together.
constexpr Range kIdeRanges[] = {{0x1F0, 0x1F7}, {0x3F6, 0x3F6}, {0x170, 0x177}, {0x376, 0x376}};

bool StartsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// A PCI device address as the kernel names a device's resources: dddd:bb:dd.f
bool PciAddress(const char* s) {
    // Twelve characters, x standing for a hex digit, so 0000:00:1f.2 passes. A shorter name fails
    // at its terminator, before a read beyond it.
    static const char kShape[] = "xxxx:xx:xx.x";
    for (size_t i = 0; i < sizeof kShape - 1; ++i) {
        if (kShape[i] == 'x' ? !isxdigit(static_cast<unsigned char>(s[i])) : s[i] != kShape[i]) return false;
    }
    return s[sizeof kShape - 1] == '\0';
}

// In /proc/ioports a driver's claim is nested under the bus or device that decodes it, often with
// the same range. Skipping these outer labels lets the search reach the driver's own line.
bool ResourceLabel(const char* name) {
    return StartsWith(name, "PCI Bus") || StartsWith(name, "PCI conf") || StartsWith(name, "pnp ") ||
           StartsWith(name, "reserved") || PciAddress(name);
}

bool TouchesIde(unsigned first, unsigned last) {
    // Two inclusive ranges overlap when each starts no later than the other ends: 0170-0177 hits,
    // while 03f0-03f5 stops one short of 3F6h.
    for (const Range& r : kIdeRanges)
        if (first <= r.last && last >= r.first) return true;
    return false;
}

}  // namespace

uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerS + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepUntilNs(uint64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNsPerS);
    ts.tv_nsec = static_cast<long>(ns % kNsPerS);
    // The deadline is absolute, so a restart after a signal does not lengthen the wait.
    // clock_nanosleep returns its error instead of setting errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool IdeHardwarePort(uint16_t port) {
    for (const Range& r : kIdeRanges)
        if (port >= r.first && port <= r.last) return true;
    return false;
}

bool IdePortsHolder(const char* text, char* name, size_t nameSize, char* range, size_t rangeSize) {
    const char* line = text;
    while (line && *line) {
        const char* end = strchr(line, '\n');
        const size_t len = end ? static_cast<size_t>(end - line) : strlen(line);
        char buf[256];
        const size_t n = len < sizeof buf - 1 ? len : sizeof buf - 1;
        memcpy(buf, line, n);
        buf[n] = '\0';
        // Advanced before the parse, so the continue statements below move on to the next line.
        line = end ? end + 1 : nullptr;
        unsigned first, last;
        int used = 0;
        // %n is not counted in the result, so used stays 0 when the colon is absent and the line
        // is skipped. For "  0170-0177 : ata_piix" first is 170h, last is 177h and the label
        // starts at ata_piix.
        if (sscanf(buf, " %x-%x : %n", &first, &last, &used) < 2 || used == 0) continue;
        char* label = buf + used;
        for (size_t k = strlen(label); k > 0 && isspace(static_cast<unsigned char>(label[k - 1])); --k)
            label[k - 1] = '\0';
        if (!TouchesIde(first, last) || ResourceLabel(label)) continue;
        snprintf(name, nameSize, "%s", label);
        snprintf(range, rangeSize, "%04x-%04x", first, last);
        return true;
    }
    return false;
}

bool StartRefusal(bool root, const char* procIoports, char* why, size_t n) {
    if (!FWTOOL_HAVE_PORTS) {
        snprintf(why, n,
                 "fwtool-ide: the IDE channels' I/O ports can only be reached on an x86 PC running Linux.");
        return true;
    }
    if (!root) {
        snprintf(
            why, n,
            "fwtool-ide: must be run as root: it drives the IDE channels through their I/O ports (ioperm).");
        return true;
    }
    char name[128], range[32];
    if (procIoports && IdePortsHolder(procIoports, name, sizeof name, range, sizeof range)) {
        snprintf(
            why, n,
            "fwtool-ide: the kernel driver \"%s\" holds the IDE ports %s; two masters on one channel would "
            "corrupt the drives' commands. Unload the driver (or start Linux without it) first.",
            name, range);
        return true;
    }
    return false;
}

// startNs_ is set by calling now_, which works because now_ is declared before it in the class:
// members are initialised in declaration order.
LinuxIoPorts::LinuxIoPorts(NowFn now, SleepUntilFn sleepUntil)
    : now_(now ? now : MonotonicNs), sleepUntil_(sleepUntil ? sleepUntil : SleepUntilNs), startNs_(now_()) {
    // Gives a hook that saves the old vector and chains to it something callable.
    vectors_[ide::kTimerVector] = KernelClock;
}

LinuxIoPorts::~LinuxIoPorts() {
#if FWTOOL_HAVE_PORTS
    if (open_)
        for (const Range& r : kIdeRanges)
            ioperm(r.first, static_cast<unsigned long>(r.last - r.first + 1), 0);
#endif
    // Keeps ActivePorts from pointing at a destroyed object.
    if (ide::ActivePorts() == this) ide::SetPorts(nullptr);
}

int LinuxIoPorts::Open(char* why, size_t n) {
    static char text[65536];
    size_t got = 0;
    if (FILE* f = fopen("/proc/ioports", "r")) {
        got = fread(text, 1, sizeof text - 1, f);
        fclose(f);
    }
    text[got] = '\0';
    if (StartRefusal(geteuid() == 0, got ? text : nullptr, why, n)) return 1;
#if FWTOOL_HAVE_PORTS
    for (const Range& r : kIdeRanges) {
        if (ioperm(r.first, static_cast<unsigned long>(r.last - r.first + 1), 1) != 0) {
            // The message takes errno before the rollback, whose ioperm calls may overwrite it.
            // The rollback covers the whole table, so a failure on the third range leaves the
            // first two released as well.
            snprintf(why, n, "fwtool-ide: cannot get the IDE ports %03x-%03x (ioperm: %s).", r.first, r.last,
                     strerror(errno));
            for (const Range& q : kIdeRanges)
                ioperm(q.first, static_cast<unsigned long>(q.last - q.first + 1), 0);
            return 1;
        }
    }
    open_ = true;
    return 0;
#else
    return 1;
#endif
}

// The kernel keeps the time of day itself: the stand-in for its handler has nothing to do.
void LinuxIoPorts::KernelClock() {}

// Runs the hooked handler once for every timer period that has passed since the count began.
void LinuxIoPorts::Pump() {
    // No tick runs inside another, while bit 0 of the mask holds off the timer, or between a
    // control word and its last count byte. periods_ is left alone, so skipped periods stay due
    // until a later call or a new count.
    if (inHandler_ || (mask_ & 1) != 0 || pendingBytes_ != 0) return;
    const uint64_t ns = now_() - startNs_;
    // Whole seconds are scaled apart from the remainder because ns * kInputHz would overflow 64
    // bits after about 4.3 hours. With divisor 1229, 10 ms gives 11931 counts and 9 periods due.
    const uint64_t counts = ns / kNsPerS * kInputHz + (ns % kNsPerS) * kInputHz / kNsPerS;
    const uint64_t due = counts / divisor_;
    while (periods_ < due) {
        ++periods_;
        if (ide::InterruptHandler h = vectors_[ide::kTimerVector]) {
            inHandler_ = true;  // a handler is not interrupted by the next tick
            h();
            inHandler_ = false;
        }
    }
}

uint64_t LinuxIoPorts::NextEdgeNs() const {
    const uint64_t counts = (periods_ + 1) * divisor_;
    // Rounds up so that Pump finds the period complete on waking: 1229 counts take 1030018.9 ns,
    // so waking at 1030018 would give 1228 counts and no tick, while 1030019 gives 1229.
    return startNs_ + counts / kInputHz * kNsPerS + ((counts % kInputHz) * kNsPerS + kInputHz - 1) / kInputHz;
}

// The timer and controller ports, kept here and never sent to the kernel's hardware.
void LinuxIoPorts::TimerPort(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x21:
            mask_ = value;
            break;
        case 0x43:
            // Bits 7-6 select the channel and bits 5-4 the byte access; other channels and the
            // latch command (access 0) leave the count alone. 36h has access 3, so two bytes
            // follow.
            if ((value >> 6) != 0 || ((value >> 4) & 3) == 0) break;
            control_ = value;
            pendingBytes_ = ((value >> 4) & 3) == 3 ? 2 : 1;
            break;
        case 0x40: {
            if (pendingBytes_ == 0) break;
            const int access = (control_ >> 4) & 3;
            if (access == 3 && pendingBytes_ == 2) {
                lowByte_ = value;
                pendingBytes_ = 1;
                break;
            }
            // For 1229 (04CDh) the low byte CDh was kept first and 04h completes it here. Access 1
            // or 2 loads one byte and leaves the other zero.
            const uint32_t count = access == 3   ? (lowByte_ | (uint32_t{value} << 8))
                                   : access == 1 ? value
                                                 : uint32_t{value} << 8;
            pendingBytes_ = 0;
            // A count of 0 means 65536, the standard 54.9 ms tick. Restarting the origin together
            // with periods_ puts the first tick one full new period from now.
            divisor_ = count == 0 ? 65536u : count;
            startNs_ = now_();
            periods_ = 0;
            break;
        }
        default:  // 20h: end of interrupt, nothing to acknowledge here
            break;
    }
}

uint8_t LinuxIoPorts::In8(uint16_t port) {
    Pump();
    if (port == 0x21) return mask_;
#if FWTOOL_HAVE_PORTS
    // Without a grant from ioperm a port instruction faults in user mode, hence the open_ test.
    if (open_ && IdeHardwarePort(port)) return inb(port);
#endif
    return 0xFF;
}

void LinuxIoPorts::Out8(uint16_t port, uint8_t value) {
    // Periods of the old count are delivered before the write can change the divisor or the mask.
    Pump();
    if (port == 0x20 || port == 0x21 || (port >= 0x40 && port <= 0x43)) {
        TimerPort(port, value);
        return;
    }
#if FWTOOL_HAVE_PORTS
    if (open_ && IdeHardwarePort(port)) outb(value, port);
#endif
}

uint16_t LinuxIoPorts::In16(uint16_t port) {
    Pump();
#if FWTOOL_HAVE_PORTS
    if (open_ && IdeHardwarePort(port)) return inw(port);
#endif
    return 0xFFFF;
}

void LinuxIoPorts::Out16(uint16_t port, uint16_t value) {
    Pump();
#if FWTOOL_HAVE_PORTS
    if (open_ && IdeHardwarePort(port)) outw(value, port);
#else
    (void)port;
    (void)value;
#endif
}

void LinuxIoPorts::InWords(uint16_t port, uint8_t* dst, size_t count) {
    Pump();
#if FWTOOL_HAVE_PORTS
    if (open_ && IdeHardwarePort(port)) {
        insw(port, dst, static_cast<unsigned long>(count));
        return;
    }
#endif
    // count is in 16-bit words, so dst must hold twice as many bytes.
    memset(dst, 0xFF, count * 2);
}

void LinuxIoPorts::OutWords(uint16_t port, const uint8_t* src, size_t count) {
    Pump();
#if FWTOOL_HAVE_PORTS
    if (open_ && IdeHardwarePort(port)) outsw(port, src, static_cast<unsigned long>(count));
#else
    (void)port;
    (void)src;
    (void)count;
#endif
}

void LinuxIoPorts::Halt() {
    Pump();
    // Pump has just caught up, so the next edge lies ahead. With ticks held off there is no edge
    // to wait for, and a 1 ms sleep keeps a caller's polling loop from spinning.
    if ((mask_ & 1) == 0 && pendingBytes_ == 0)
        sleepUntil_(NextEdgeNs());
    else
        sleepUntil_(now_() + 1000000u);
    // Delivers the tick the sleep was for before the caller looks at its counter again.
    Pump();
}

}  // namespace lnx
