// SPDX-License-Identifier: MIT
// --trace FILE: the command trace of a run on real drives, in the bench's format (command/trace.h), so an
// operator can send what a drive was sent and what it answered.
//
// The file is the one the operator names, as `strace -o` or a shell redirection takes it: a regular file
// is created (0666 less the umask) or emptied; a FIFO, a socket, a terminal or /dev/null are written as
// they are. Any other device node is refused before it is opened for writing (a trace written to /dev/sg0
// would be sent to a drive), and nothing is truncated but a regular file. Each line is written whole at
// once, so what a drive was sent is in the file even when the run ends abruptly.
#pragma once
#include <string>

#include "command/trace.h"

namespace tool {

class TraceFile : public TraceSink {
public:
    TraceFile() = default;
    ~TraceFile() override;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens path for the trace; false with the reason in *why when it cannot be used.
    bool Open(const std::string& path, std::string* why);
    void Line(const char* text, size_t len) override;
    // errno of the first failed write, 0 when every line was written.
    int WriteErrno() const { return errno_; }

    CommandTrace trace{this};

private:
    int fd_ = -1;
    int errno_ = 0;
};

}  // namespace tool
