// SPDX-License-Identifier: MIT
#include "ide/atapi.h"

#include <cstring>

#include "command/cmdapi.h"
#include "ide/ports.h"
#include "ide/timer.h"

namespace ide {

uint8_t AtaSts, AtaAltSts, AtaErr, AtapiIrr;
uint32_t AtapiInBytes;

namespace {

// What the layer sees before a binding is chosen: an empty bus.
class FloatingBus : public Ports {
public:
    uint8_t In8(uint16_t) override { return 0xFF; }
    void Out8(uint16_t, uint8_t) override {}
    uint16_t In16(uint16_t) override { return 0xFFFF; }
    void Out16(uint16_t, uint16_t) override {}
    void InWords(uint16_t, uint8_t* dst, size_t count) override { memset(dst, 0xFF, count * 2); }
    void OutWords(uint16_t, const uint8_t*, size_t) override {}
    InterruptHandler GetVector(uint8_t) override { return nullptr; }
    void SetVector(uint8_t, InterruptHandler) override {}
    void Halt() override {}
};

FloatingBus gFloating;
Ports* gPorts = nullptr;

bool Deadline() { return ReportTime() >= gTimeout; }

// Nothing drives the bus: no device answers at this position (or it has just gone).
bool Floating(uint8_t status) { return (status & 0x7F) == 0x7F; }

bool ErrorShown() { return (AtaAltSts & kStsBsy) == 0 && (AtaAltSts & kStsErr) != 0; }
bool DrqShown() { return (AtaAltSts & (kStsBsy | kStsDrq)) == kStsDrq; }
bool StatusPhase() {
    return (AtaAltSts & (kStsBsy | kStsDrq)) == 0 && (AtapiIrr & (kIrrIo | kIrrCoD)) == (kIrrIo | kIrrCoD);
}
bool DataInPhase() { return DrqShown() && (AtapiIrr & (kIrrIo | kIrrCoD)) == kIrrIo; }
bool DataOutPhase() { return DrqShown() && (AtapiIrr & (kIrrIo | kIrrCoD)) == 0; }

uint32_t ByteCountLimit(const uint8_t* image) { return image[3] | (uint32_t{image[4]} << 8); }

// Waits for BSY = 0 in Alternate Status. False when the deadline passes first or the drive has left
// the bus, which no amount of waiting mends.
bool WaitNotBusy(uint16_t base) {
    for (;;) {
        if (AtaBsyChk(base) != 0) return true;
        if (Floating(AtaAltSts) || Deadline()) return false;
    }
}

// Reads Interrupt Reason until IO and CoD are as wanted; false when the deadline passes first.
bool WaitReason(uint16_t base, uint8_t want) {
    for (;;) {
        AtapiIrrRead(base);
        if ((AtapiIrr & (kIrrIo | kIrrCoD)) == want) return true;
        if (Deadline()) return false;
    }
}

// A drive that offers or asks for more than the request holds is stopped where the buffer ends:
// DEVICE RESET, which a packet device takes in any state, drops the command and its data phase.
void StopDevice(uint8_t device, uint16_t base) {
    AtaDselWrite(device, base);
    ThePorts().Out8(static_cast<uint16_t>(base + kRegCommand), kCmdDeviceReset);
    GetStartTime();
    while (AtaBsyChk(base) == 0 && !Floating(AtaAltSts) && !Deadline()) {
    }
}

// The common end of every runner: final Status and Error, Device/Head put back. While BSY is set the
// other status bits mean nothing, so a drive still busy at the deadline has not completed the command.
int Finish(uint8_t device, uint8_t saved, bool overrun, uint16_t base) {
    if (overrun) StopDevice(device, base);
    AtaStsRead(base);
    AtaErrRead(base);
    AtaDselWrite(saved, base);
    if (overrun) return -1;
    return (AtaSts & (kStsBsy | kStsErr)) != 0 ? -1 : 0;
}

}  // namespace

void SetPorts(Ports* ports) { gPorts = ports; }
Ports& ThePorts() { return gPorts ? *gPorts : gFloating; }
Ports* ActivePorts() { return gPorts; }

void AtaDselWrite(uint8_t value, uint16_t base) {
    ThePorts().Out8(static_cast<uint16_t>(base + kRegDevice), value);
}

uint8_t AtaDselRead(uint16_t base) { return ThePorts().In8(static_cast<uint16_t>(base + kRegDevice)); }

void AtaStsRead(uint16_t base) { AtaSts = ThePorts().In8(static_cast<uint16_t>(base + kRegStatus)); }

void AtaAltstRead(uint16_t base) {
    uint8_t v = ThePorts().In8(static_cast<uint16_t>(base + kAltStatusOffset));
    // Some boards do not decode the control block: take Status then (which also clears the interrupt).
    if (Floating(v)) v = ThePorts().In8(static_cast<uint16_t>(base + kRegStatus));
    AtaAltSts = v;
}

void AtaErrRead(uint16_t base) { AtaErr = ThePorts().In8(static_cast<uint16_t>(base + kRegError)); }

void AtapiIrrRead(uint16_t base) { AtapiIrr = ThePorts().In8(static_cast<uint16_t>(base + kRegIntReason)); }

uint16_t ReadBcnt(uint16_t base) {
    const uint8_t lo = ThePorts().In8(static_cast<uint16_t>(base + kRegByteCountLow));
    const uint8_t hi = ThePorts().In8(static_cast<uint16_t>(base + kRegByteCountHigh));
    return static_cast<uint16_t>(lo + 256 * hi);
}

int ChkAtaFree(uint16_t base) {
    AtaAltstRead(base);
    if ((AtaAltSts & kStsBsy) == 0) return 0;
    AtaStsRead(base);
    return (AtaSts & kStsBsy) == 0 ? 0 : -1;
}

int PktDrqChk(uint16_t base) {
    AtaAltstRead(base);
    return DrqShown() ? 0 : -1;
}

int AtaBsyChk(uint16_t base) {
    AtaAltstRead(base);
    return (AtaAltSts & kStsBsy) != 0 ? 0 : -1;
}

int AtaBsyChk2(uint16_t base) {
    AtaStsRead(base);
    return (AtaSts & kStsBsy) != 0 ? 0 : -1;
}

void SetAtaTaskf(const uint8_t* image, uint16_t base) {
    for (uint16_t i = 0; i < 6; ++i) ThePorts().Out8(static_cast<uint16_t>(base + 1 + i), image[i]);
}

uint32_t PioInOdd(uint32_t count, uint8_t* buffer, uint16_t port) {
    if (count / 2) ThePorts().InWords(port, buffer, count / 2);
    if (count & 1) {
        const uint16_t last = ThePorts().In16(port);
        buffer[count - 1] = static_cast<uint8_t>(last & 0xFF);  // the high byte is padding
    }
    return count;
}

uint32_t PioOut(uint32_t count, const uint8_t* buffer, uint16_t port) {
    if (count / 2) ThePorts().OutWords(port, buffer, count / 2);
    if (count & 1) ThePorts().Out16(port, buffer[count - 1]);
    return count;
}

int PacketWrite(const uint8_t* image, const uint8_t* packet, uint16_t base) {
    AtaDselWrite(image[5], base);
    GetStartTime();
    do {
        AtaDselWrite(image[5], base);
        if (ChkAtaFree(base) == 0) break;
        if (Floating(AtaAltSts)) return 2;
    } while (!Deadline());
    AtaStsRead(base);
    if (Deadline()) return 2;
    SetAtaTaskf(image, base);
    ThePorts().Out8(static_cast<uint16_t>(base + kRegCommand), kCmdPacket);
    do {
        if (PktDrqChk(base) == 0) break;
        // 01h: the drive refused PACKET (error, no request for the packet).
        if (AtaAltSts == 0xFF || AtaAltSts == 0x01 || AtaAltSts == 0x7F) return 2;
    } while (!Deadline());
    if (Deadline()) return 2;
    ThePorts().OutWords(static_cast<uint16_t>(base + kRegData), packet, 6);
    return 0;
}

int AtapiPioIn(const uint8_t* image, const uint8_t* packet, uint8_t* buffer, uint32_t length, uint16_t base) {
    const uint8_t saved = AtaDselRead(base);
    const uint32_t limit = ByteCountLimit(image);
    AtapiInBytes = 0;
    if (PacketWrite(image, packet, base) != 0) {
        AtaDselWrite(saved, base);
        return -1;
    }
    if (buffer == nullptr) length = 0;
    uint32_t pos = 0;
    bool moved = false, overrun = false;
    for (;;) {
        AtaDselWrite(image[5], base);
        AtaStsRead(base);
        if (!WaitNotBusy(base)) break;
        AtaAltstRead(base);
        AtapiIrrRead(base);
        AtaErrRead(base);
        if (ErrorShown()) break;
        if (StatusPhase()) {
            // A status phase that carries a byte count before any data is not taken as the end.
            if (moved || ReadBcnt(base) == 0) break;
        } else if (DrqShown()) {
            if (!WaitReason(base, kIrrIo)) break;
        }
        AtaAltstRead(base);
        AtapiIrrRead(base);
        if (DataInPhase()) {
            moved = true;
            AtapiIrrRead(base);
            uint32_t n = ReadBcnt(base);
            if (n > limit) n = limit;
            AtaStsRead(base);
            if (n > length - pos) {
                PioInOdd(length - pos, buffer + pos, static_cast<uint16_t>(base + kRegData));
                pos = length;
                AtapiInBytes = pos;
                overrun = true;
                break;
            }
            PioInOdd(n, buffer + pos, static_cast<uint16_t>(base + kRegData));
            pos += n;
            AtapiInBytes = pos;
            AtaStsRead(base);
            if (!WaitNotBusy(base)) break;
            AtaAltstRead(base);
            AtapiIrrRead(base);
            if (StatusPhase() || ErrorShown()) break;
        }
        if (Deadline()) break;
    }
    return Finish(image[5], saved, overrun, base);
}

int AtapiPioOut(const uint8_t* image, const uint8_t* packet, const uint8_t* buffer, uint32_t length,
                uint16_t base) {
    const uint8_t saved = AtaDselRead(base);
    if (PacketWrite(image, packet, base) != 0) {
        AtaDselWrite(saved, base);
        return -1;
    }
    if (buffer == nullptr) length = 0;
    uint32_t pos = 0;
    bool moved = false, overrun = false;
    if (WaitNotBusy(base)) {
        for (;;) {
            AtaStsRead(base);
            AtaAltstRead(base);
            AtapiIrrRead(base);
            if (ErrorShown()) break;
            if (StatusPhase()) {
                if (moved || ReadBcnt(base) == 0) break;
            } else if (DrqShown()) {
                if (!WaitReason(base, 0)) break;
            }
            if (DataOutPhase()) {
                moved = true;
                // The drive's count is used as it stands: the limit only binds the drive-to-host direction.
                const uint32_t n = ReadBcnt(base);
                if (n > length - pos) {
                    PioOut(length - pos, buffer + pos, static_cast<uint16_t>(base + kRegData));
                    pos = length;
                    overrun = true;
                    break;
                }
                PioOut(n, buffer + pos, static_cast<uint16_t>(base + kRegData));
                pos += n;
                AtaStsRead(base);
                if (!WaitNotBusy(base)) break;
            }
            AtaAltstRead(base);
            AtapiIrrRead(base);
            if (StatusPhase() || ErrorShown()) break;
            if (Deadline()) break;
        }
    }
    return Finish(image[5], saved, overrun, base);
}

int AtapiNoXfr(const uint8_t* image, const uint8_t* packet, uint16_t base) {
    const uint8_t saved = AtaDselRead(base);
    if (PacketWrite(image, packet, base) != 0) {
        AtaDselWrite(saved, base);
        return -1;
    }
    // A command without data is over once the drive is no longer busy; one poll every 100 ticks.
    const uint32_t most = static_cast<uint32_t>(gTimeout / 100);
    uint32_t polls = 0;
    do {
        ide::WaitTime(100);
        ++polls;
        AtaDselWrite(image[5], base);
        if (ChkAtaFree(base) == 0 && AtaBsyChk2(base) != 0) break;
    } while (polls < most);
    return Finish(image[5], saved, false, base);
}

void ResetAtapiState() {
    AtaSts = AtaAltSts = AtaErr = AtapiIrr = 0;
    AtapiInBytes = 0;
}

}  // namespace ide
