// SPDX-License-Identifier: MIT
// Scripted device layer and capturing host for tests of the shared program.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/host.h"
#include "linux/regular_file.h"
#include "command/cmdapi.h"

namespace test {

struct Answer {
    int rc = 0;                 // what ExecCmdApi returns
    std::vector<uint8_t> data;  // data-in bytes given to the caller (at most xferLen)
    uint8_t key = 0, asc = 0, ascq = 0;  // sense stored in gSns when rc != 0
};

inline Answer Good(std::vector<uint8_t> data = {}) { return Answer{0, std::move(data), 0, 0, 0}; }
inline Answer Check(uint8_t key, uint8_t asc, uint8_t ascq) { return Answer{2, {}, key, asc, ascq}; }

struct Recorded {
    int dev, dir, cdbLen;
    int32_t timeout, xferLen;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> out;  // data-out bytes
    uint8_t rules = 0;         // kRule* flags the builder stated
    std::string CdbHex() const;
};

// Answers each request from a responder (or, without one, from the script in order), and records it.
class ScriptedDevice : public DeviceLayer {
public:
    std::deque<Answer> script;
    std::function<Answer(const Recorded&)> responder;
    std::vector<Recorded> log;
    int targets = 0;
    int initCalls = 0, endCalls = 0;
    std::vector<uint8_t> buff, text, param;

    int InitCmdApi() override;
    void EndCmdApi() override { ++endCalls; }
    int EnumDevice() override { return gDevn = targets; }
    int ExecCmdApi(TagCmdIrp* irp) override;
    int LastSense(uint8_t* out, int max) override;

private:
    uint8_t lastSense_[18] = {};
    int lastSenseLen_ = 0;
};

struct Box {
    std::string text;
    unsigned style;
    int answer;
};

class TestHost : public Host {
public:
    std::string out;
    std::deque<int> answers;  // box answers in order; an empty queue answers 0 (no box)
    std::vector<Box> boxes;
    std::vector<int32_t> waits;
    unsigned codePage = 437;
    uint32_t clock = 0;

    void Write(const char* text, size_t len) override { out.append(text, len); }
    int MessageBox(const char* text, const char*, unsigned style) override;
    unsigned CodePage() override { return codePage; }
    void WaitTime(int32_t units) override {
        waits.push_back(units);
        clock += static_cast<uint32_t>(units);
    }
    void StartTimer() override {}
    uint32_t ReadTimer() override { return clock; }
    void StopTimer() override {}
    bool RegularFile(const char* path) override;
    bool NoSuchFile(const char* path) override;
    FILE* OpenRegularFile(const char* path) override { return lnx::OpenRegularNoWait(path); }
};

// Resets every module's state and installs the given fakes.
void Install(ScriptedDevice* dev, TestHost* host);

// Fixed-width text field helper: pads with spaces to width.
std::string Pad(const std::string& s, size_t width);

}  // namespace test
