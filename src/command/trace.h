// SPDX-License-Identifier: MIT
// The command trace: one line per request, wait and message box, in the order they happened. The bench
// writes it for a run on emulated drives and the Linux tool for a run on real ones, so the two read alike.
//   C <seq> dev=<dev> cdb=<hex> dir=<d> len=<n> to=<timeout> rc=<result>[ sense=<key><asc><ascq>]
//   W <units>
//   B <flags> <answer> <text, CR and LF written as \r and \n>
// A C line is a request as ExecCmdApi received it and what it returned (sense, from gSns, only when it
// failed); W a WaitTime call in the caller's units; B a box, its ShowMsgBox flags and the answer it gave.
#pragma once
#include <cstddef>
#include <cstdint>

#include "command/cmdapi.h"

// Where the lines go, each without its line feed; the text is valid only during the call.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void Line(const char* text, size_t len) = 0;
};

// Numbers the requests and writes each event's line to the sink (none when it is null).
class CommandTrace {
public:
    explicit CommandTrace(TraceSink* sink) : sink_(sink) {}
    void Command(const TagCmdIrp& irp, int rc);
    void Wait(int32_t units);
    void Box(int flags, int answer, const char* text);
    uint32_t Commands() const { return seq_; }
    int LastDevice() const { return lastDev_; }  // the target of the last request, -1 before any
    // The C line of request seq into out (n bytes, terminated); its length.
    static size_t FormatCommand(char* out, size_t n, uint32_t seq, const TagCmdIrp& irp, int rc);

private:
    TraceSink* sink_;
    uint32_t seq_ = 0;
    int lastDev_ = -1;
};

// Passes every call to the wrapped layer and records each request with its result. Defined here whole: its
// vtable is made where it is used (the bench, the Linux tool), with their type information.
class TracingLayer : public DeviceLayer {
public:
    TracingLayer(DeviceLayer& inner, CommandTrace& trace) : inner_(inner), trace_(trace) {}
    int InitCmdApi() override { return inner_.InitCmdApi(); }
    void EndCmdApi() override { inner_.EndCmdApi(); }
    int EnumDevice() override { return inner_.EnumDevice(); }
    int ExecCmdApi(TagCmdIrp* irp) override {
        int rc = inner_.ExecCmdApi(irp);
        trace_.Command(*irp, rc);
        return rc;
    }
    int LastSense(uint8_t* out, int max) override { return inner_.LastSense(out, max); }
    int PollPending() override { return inner_.PollPending(); }
    int TargetAdapter(int dev) override { return inner_.TargetAdapter(dev); }
    int TargetPosition(int index) override { return inner_.TargetPosition(index); }

private:
    DeviceLayer& inner_;
    CommandTrace& trace_;
};

// ShowMsgBox flag value of a Win32 box style (0 for a style no message uses).
int BoxFlags(unsigned style);
