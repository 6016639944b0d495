// Command trace of a bench run: one line per request, wait and message box.
//   C <seq> dev=<dev> cdb=<hex> dir=<d> len=<n> to=<timeout> rc=<result>[ sense=<key><asc><ascq>]
//   W <units>
//   B <flags> <answer> <text, CR and LF written as \r and \n>
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command/cmdapi.h"

namespace sim {

class TraceLog {
public:
    // Appends to sink (owned by the caller); a null sink records nothing.
    explicit TraceLog(FILE* sink) : sink_(sink) {}
    void Command(const TagCmdIrp& irp, int rc);
    void Wait(int32_t units);
    void Box(int flags, int answer, const char* text);
    uint32_t Commands() const { return seq_; }
    int LastDevice() const { return lastDev_; }  // the target of the last request, -1 before any
    // Every line recorded so far, kept when keepLines is set.
    bool keepLines = false;
    std::vector<std::string> lines;

    static std::string FormatCommand(uint32_t seq, const TagCmdIrp& irp, int rc);

private:
    void Emit(const std::string& line);
    FILE* sink_;
    uint32_t seq_ = 0;
    int lastDev_ = -1;
};

// Passes every call to the wrapped layer and records each request with its result.
class TracingLayer : public DeviceLayer {
public:
    TracingLayer(DeviceLayer& inner, TraceLog& log) : inner_(inner), log_(log) {}
    int InitCmdApi() override { return inner_.InitCmdApi(); }
    void EndCmdApi() override { inner_.EndCmdApi(); }
    int EnumDevice() override { return inner_.EnumDevice(); }
    int ExecCmdApi(TagCmdIrp* irp) override;
    int LastSense(uint8_t* out, int max) override { return inner_.LastSense(out, max); }
    int PollPending() override { return inner_.PollPending(); }
    int TargetAdapter(int dev) override { return inner_.TargetAdapter(dev); }
    int TargetPosition(int index) override { return inner_.TargetPosition(index); }

private:
    DeviceLayer& inner_;
    TraceLog& log_;
};

// ShowMsgBox flag value of a Win32 box style.
int BoxFlags(unsigned style);

}  // namespace sim
