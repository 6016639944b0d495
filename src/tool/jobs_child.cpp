// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool/jobs_parts.h"
#include "tool/tool_run.h"

namespace tool::jobs {

void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a parent gone: nobody to tell, the drive goes on
        p += n;
        left -= static_cast<size_t>(n);
    }
}

namespace {

// A stream on one end of a pipe to the parent: unbuffered (a signal's _exit loses nothing), and a parent
// that is gone is no error: the drive's update goes on whatever happens to its text.
FILE* PipeStream(int fd) {
    cookie_io_functions_t f = {};
    f.write = [](void* c, const char* buf, size_t n) -> ssize_t {
        WriteAll(static_cast<int>(reinterpret_cast<intptr_t>(c)), std::string(buf, n));
        return static_cast<ssize_t>(n);
    };
    FILE* s = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", f);
    if (s) setvbuf(s, nullptr, _IONBF, 0);
    return s;
}

}  // namespace

[[noreturn]] void RunDrive(const LinuxOptions& o, const std::string& node, lnx::SgOs& os,
                           const lnx::LinuxHostIo& hostIo, const ToolIo& io, int outFd, int errFd, int repFd) {
    // Its own process group: a signal for the terminal's foreground group reaches the parent only, which
    // passes it on; the drive's process outlives a parent killed outright.
    setpgid(0, 0);
    signal(SIGPIPE, SIG_IGN);
    FILE* out = PipeStream(outFd);
    // The tool's own text keeps a descriptor of its own: a held signal's line is written to it directly.
    FILE* err = fdopen(errFd, "w");
    if (err) setvbuf(err, nullptr, _IONBF, 0);
    FILE* in = fopen("/dev/null", "r");
    if (!out || !err || !in) _exit(kExitError);
    // Whatever else would write to the standard streams goes to the parent too, and nothing here reads
    // the terminal.
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    dup2(fileno(in), STDIN_FILENO);
    LinuxOptions c = o;
    c.jobs = 1;
    c.yes = true;  // the parent has asked the questions, once for all drives
    c.devices = {node};
    lnx::LinuxHostIo h = hostIo;
    h.out = out;
    h.in = in;
    h.outIsTerminal = 0;
    h.answer = nullptr;
    ToolIo t = io;
    t.err = err;
    t.errIsTerminal = 0;
    t.inIsTerminal = 0;
    t.report = [repFd](const std::string& lines) { WriteAll(repFd, lines); };
    auto last = std::make_shared<std::string>();
    t.step = [repFd, last](const char* step) {
        if (*last == step) return;
        *last = step;
        WriteAll(repFd, "step\t" + *last + "\n");
    };
    auto end = io.jobEnd;
    t.exit = [end, node](int code) {
        if (end) end(node);
        _exit(code);
    };
    t.jobEnd = nullptr;
    int code;
    {
        ToolRun run(c, os, h, t);
        code = run.Run();
    }
    if (end) end(node);
    _exit(code);
}

}  // namespace tool::jobs
