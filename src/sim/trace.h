// SPDX-License-Identifier: MIT
// Command trace of a bench run (the format: command/trace.h), to a file and, when asked, kept in memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command/trace.h"

namespace sim {

class TraceLog : private TraceSink, public CommandTrace {
public:
    // Appends to sink (owned by the caller); a null sink writes nothing.
    explicit TraceLog(FILE* sink) : CommandTrace(this), file_(sink) {}
    // Every line recorded so far, kept when keepLines is set.
    bool keepLines = false;
    std::vector<std::string> lines;

    static std::string FormatCommand(uint32_t seq, const TagCmdIrp& irp, int rc);

private:
    void Line(const char* text, size_t len) override;
    FILE* file_;
};

using ::BoxFlags;
using ::TracingLayer;

}  // namespace sim
