// SPDX-License-Identifier: MIT
// The register-level layer's binding on a real PC under DOS: IN/OUT instructions, block word transfers
// with 32-bit addressing (a data phase is never cut at a 64 KiB boundary), the timer vector through DOS
// functions 35h/25h and the entry in start.S, HLT for waits. Every port read looks at Ctrl-C and
// Ctrl-Break first.
#pragma once
#include "command/cmdapi.h"
#include "ide/cmdapi_ide.h"
#include "ide/ports.h"
#include "ide/timer.h"

namespace dos {

class DosPorts : public ide::Ports {
public:
    uint8_t In8(uint16_t port) override;
    void Out8(uint16_t port, uint8_t value) override;
    uint16_t In16(uint16_t port) override;
    void Out16(uint16_t port, uint16_t value) override;
    void InWords(uint16_t port, uint8_t* dst, size_t count) override;
    void OutWords(uint16_t port, const uint8_t* src, size_t count) override;
    // Only the timer vector (08h) is served: the layer takes no other.
    ide::InterruptHandler GetVector(uint8_t number) override;
    void SetVector(uint8_t number, ide::InterruptHandler handler) override;
    void Halt() override;
};

// The command interface on the IDE channels; DOS looks at the keyboard before every command, and a
// WRITE BUFFER (the only command that changes a drive's firmware or mode) holds Ctrl-C and Ctrl-Break
// from then on.
class DosDeviceLayer : public ide::IdeDeviceLayer {
public:
    using ide::IdeDeviceLayer::IdeDeviceLayer;
    int ExecCmdApi(TagCmdIrp* irp) override;
};

// Console text through the C runtime's text stream; Ctrl-Break is looked at before each write.
class DosHost : public ide::RealModeHost {
public:
    void Write(const char* text, size_t len) override;
};

}  // namespace dos
