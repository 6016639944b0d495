// SPDX-License-Identifier: MIT
// Quiet host and device for fuzz targets: text is dropped, boxes are unanswered, nothing waits.
#pragma once
#include <cstring>

#include "base/host.h"
#include "command/cmdapi.h"

namespace fuzz {

class QuietHost : public Host {
public:
    void Write(const char*, size_t) override {}
    int MessageBox(const char*, const char*, unsigned) override { return 0; }
    unsigned CodePage() override { return 437; }
    void WaitTime(int32_t) override {}
    void StartTimer() override {}
    uint32_t ReadTimer() override { return 0; }
    void StopTimer() override {}
};

// Answers every data-in request with the bytes it holds (up to the request's length), all else good.
class EchoDevice : public DeviceLayer {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    int InitCmdApi() override { return 0; }
    void EndCmdApi() override {}
    int EnumDevice() override { return gDevn = 1; }
    int ExecCmdApi(TagCmdIrp* irp) override {
        if (irp->dir == kDirIn && irp->buf) {
            size_t n = size < static_cast<size_t>(irp->xferLen) ? size : static_cast<size_t>(irp->xferLen);
            memcpy(irp->buf, data, n);
        }
        return 0;
    }
};

}  // namespace fuzz
