// SPDX-License-Identifier: MIT
#include "support/fakes.h"

#include <filesystem>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "run/fwtool.h"

namespace test {

std::string Recorded::CdbHex() const {
    std::string s;
    char b[4];
    for (int i = 0; i < cdbLen; ++i) {
        snprintf(b, sizeof b, "%02x", cdb[static_cast<size_t>(i)]);
        s += b;
    }
    return s;
}

// Points the program's global buffers into this object's own vectors, so the pointers hold only
// while the device lives and the vectors are not resized. Calling it again zeroes the buffers.
int ScriptedDevice::InitCmdApi() {
    ++initCalls;
    buff.assign(0x200000, 0);
    text.assign(0x800000, 0);
    param.assign(512, 0);
    pBuff = buff.data();
    pText = text.data();
    pParam = param.data();
    gBuffSize = static_cast<uint32_t>(buff.size());
    gTextSize = static_cast<uint32_t>(text.size());
    gParamSize = static_cast<uint32_t>(param.size());
    gTimeout = 1000;
    return 0;
}

// The request is logged before it is answered, so failed commands appear in the log too. A set
// responder takes precedence and leaves the script unconsumed.
int ScriptedDevice::ExecCmdApi(TagCmdIrp* irp) {
    Recorded r{irp->dev, irp->dir, irp->cdbLen, irp->timeout, irp->xferLen,
               std::vector<uint8_t>(irp->cdb, irp->cdb + irp->cdbLen), {}};
    if (irp->dir == kDirOut && irp->buf) r.out.assign(irp->buf, irp->buf + irp->xferLen);
    r.rules = irp->rules;
    log.push_back(r);
    Answer a;
    if (responder) {
        a = responder(r);
    } else if (!script.empty()) {
        a = script.front();
        script.pop_front();
    } else {
        a = Check(0x05, 0x20, 0x00);  // nothing scripted: the drive knows no such command
    }
    // A short answer leaves the rest of the caller's buffer untouched; a long one is cut, e.g. 96
    // bytes for an xferLen of 36 copies 36.
    if (irp->dir == kDirIn && irp->buf) {
        size_t n = std::min(a.data.size(), static_cast<size_t>(irp->xferLen));
        std::copy_n(a.data.begin(), n, irp->buf);
    }
    if (a.rc != 0) {
        memset(lastSense_, 0, sizeof lastSense_);
        lastSense_[0] = 0x70;
        lastSense_[2] = a.key;
        // Additional sense length: 10 bytes follow the first 8, making the 18 stored.
        lastSense_[7] = 10;
        lastSense_[12] = a.asc;
        lastSense_[13] = a.ascq;
        lastSenseLen_ = 18;
        memcpy(gSns, lastSense_, 18);
    } else {
        // Success empties what LastSense reports, but gSns keeps the bytes of the last failure.
        lastSenseLen_ = 0;
    }
    return a.rc;
}

int ScriptedDevice::LastSense(uint8_t* out, int max) {
    int n = std::min(max, lastSenseLen_);
    memcpy(out, lastSense_, static_cast<size_t>(n));
    return n;
}

int TestHost::MessageBox(const char* text, const char*, unsigned style) {
    int a = 0;
    if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
    }
    boxes.push_back({text, style, a});
    return a;
}

// Does not call InitCmdApi, so a test that needs the global buffers calls it afterwards, as
// OneTarget does.
void Install(ScriptedDevice* dev, TestHost* host) {
    ResetAllState();
    SetDeviceLayer(dev);
    SetHost(host);
}

// Also cuts: Pad("ABCDE", 4) gives "ABCD".
std::string Pad(const std::string& s, size_t width) {
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

}  // namespace test

bool test::TestHost::RegularFile(const char* path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

// True only when the path is known to be absent. If the status query fails otherwise, say on a
// denied directory, both this and RegularFile return false.
bool test::TestHost::NoSuchFile(const char* path) {
    std::error_code ec;
    return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}
