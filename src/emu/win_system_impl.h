// SPDX-License-Identifier: MIT
// Inside the emulated Windows machine: its kernel objects and the ASPI requests it holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "emu/win_system.h"

namespace emu {

struct WinSystem::Object {
    enum Kind { kFile, kEvent, kMemory, kModule } kind = kFile;
    // kFile: a drive letter opened with these access rights
    char letter = 0;
    uint32_t access = 0;
    // kEvent
    bool manual = false;
    bool signalled = false;
    // kMemory
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    int locks = 0;
};

// An execute request the library holds until the system time reaches completeAt.
struct WinSystem::Pending {
    uint8_t* srb = nullptr;
    uintptr_t event = 0;
    bool never = false;  // the drive never answers
    uint64_t completeAt = 0;
    uint8_t status = 0, haStat = 0, targStat = 0;
    uint8_t sense[18] = {};
    uint8_t senseLen = 0;
    bool dataIn = false;  // the request's length is set to the bytes the drive returned
    uint32_t moved = 0;
};

}  // namespace emu
