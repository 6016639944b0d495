// SPDX-License-Identifier: MIT
#include "sim/ide_transport.h"

#include <filesystem>

#include "ide/atapi.h"

namespace sim {

void IdeBenchHost::Write(const char* text, size_t len) {
    if (console) {
        fwrite(text, 1, len, console);
    } else {
        captured.append(text, len);
    }
}

int IdeBenchHost::MessageBox(const char* text, const char*, unsigned style) {
    // The real-mode program shows no boxes; one that did would get no answer, and the trace says so.
    if (trace_) trace_->Box(BoxFlags(style), 0, text);
    return 0;
}

void IdeBenchHost::WaitTime(int32_t ticks) {
    if (trace_) trace_->Wait(ticks);
    // A pause of zero or fewer ticks is still traced and passed on, but must not be added: cast to
    // unsigned, -1 would add 2^64 - 1 to the total.
    if (ticks > 0) waitedTicks += static_cast<uint64_t>(ticks);
    RealModeHost::WaitTime(ticks);
}

bool IdeBenchHost::RegularFile(const char* path) {
    std::error_code ec;
    // A path that can't be examined, a missing file for one, gives false through ec instead of an
    // exception.
    return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

IdeBench::Binding::~Binding() {
    // Unbinds only its own PC, so a binding made since then stays in place.
    if (ports && ide::ActivePorts() == ports) ide::SetPorts(nullptr);
}

std::unique_ptr<IdeBench> MakeIdeBench(emu::VirtualClock& clock, const std::vector<IdeBenchDrive>& drives,
                                       TraceLog* trace) {
    ide::ResetTimerState();
    ide::ResetAtapiState();
    auto bench = std::make_unique<IdeBench>(clock, trace);
    for (const IdeBenchDrive& d : drives) bench->pc.Attach(d.position, d.drive, d.quirks);
    // The bench lives on the heap, so the PC's address stays valid when the caller moves the
    // unique_ptr.
    ide::SetPorts(&bench->pc);
    bench->binding.ports = &bench->pc;
    return bench;
}

}  // namespace sim
