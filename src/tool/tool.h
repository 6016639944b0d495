// SPDX-License-Identifier: MIT
// The Linux fwtool as an operator runs it: options, per-drive names and outcomes on standard error, one
// flasher per drive, held signals, honest exit codes, --list and --rehearse. The update itself is the
// shared run, unchanged; this layer watches it through the additive hooks of the run and the message
// catalogue, and through the system calls below the SG_IO layer.
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command/trace.h"
#include "linux/linux_host.h"
#include "linux/sg_layer.h"
#include "tool/options.h"
#include "tool/rehearse.h"
#include "tool/signals.h"

namespace tool {

struct ToolIo {
    FILE* err = stderr;
    int errIsTerminal = -1;  // isatty when -1
    int inIsTerminal = -1;
    // flock(fd, LOCK_EX | LOCK_NB) and its release; 0 or -errno. The real flock when empty.
    std::function<int(int fd)> lock;
    std::function<void(int fd)> unlock;
    // Take SIGINT, SIGTERM, SIGHUP and SIGQUIT (the real program; tests do it in a child process).
    bool signals = false;
    std::function<void(int code)> exit;  // how a signal ends the process (_exit when empty)
    // One second of the elapsed-seconds counter shown while a drive re-flashes (standard error a
    // terminal); the real clock's when empty.
    std::function<void()> second;
    // Called before every SG_IO request reaches os (tests raise signals from here).
    std::function<void(const uint8_t* cdb, int len)> beforeRequest;
    // --rehearse: runs one drive's update on its twin (RehearseOnTwin, which links the bench).
    std::function<RehearsalResult(const RehearsalDrive&, FILE* out)> rehearse;
    // The process may send the firmware commands (CAP_SYS_RAWIO); ProcessHasRawIo when empty.
    std::function<bool()> rawio;
    // One line for the system log, with its syslog(3) priority; SystemLog when empty.
    std::function<void(int priority, const std::string& line)> log;
    // --jobs, in the process that updates one drive: its outcome lines (tool/jobs.h) go here instead of
    // the final lines on standard error, and the drive's step each time a command shows it.
    std::function<void(const std::string& lines)> report;
    std::function<void(const char* step)> step;
    // --jobs: called in a drive's own process when its update is over, just before the process exits
    // (tests read their emulated drive there).
    std::function<void(const std::string& node)> jobEnd;
    // --verbose: each SG_IO request and what came back, on err (set from the options by RunLinuxTool).
    bool verbose = false;
    // --trace: the run's command trace (requests, waits, boxes); none when null. Set by RunLinuxTool.
    CommandTrace* trace = nullptr;
};

// --verbose: the line shown before a request reaches the drive ("fwtool: NODE: command: 12 00 ...") and
// the one of what came back (status, sense key and codes, the sense data, transport errors), each ending
// in a line feed; r is what the SG_IO ioctl returned (0 or -errno).
std::string VerboseCommandLine(const std::string& node, const sg_io_hdr_t& hdr);
std::string VerboseResultLine(const std::string& node, const sg_io_hdr_t& hdr, int r);

// What one drive came to.
enum class DriveOutcome { kPending, kUpdated, kCurrent, kDeclined, kRefused, kFailed, kNotReached };

// Runs fwtool with the parsed options over the system os; returns the process exit code. Standard output is
// hostIo.out, standard input hostIo.in.
int RunLinuxTool(const LinuxOptions& options, lnx::SgOs& os, lnx::LinuxHostIo hostIo, ToolIo toolIo = {});
// Signals the running tool has taken so far (0 when none runs, or it takes none).
int ToolSignalsSeen();

// The decorator below the SG_IO layer: restricts discovery to --device nodes, holds a drive's node open
// (O_EXCL) and locked (flock) for the whole of its update and serves its requests on that descriptor, sees
// every command (identification data, mode switches, writes) and refuses every write in read-only mode.
class ToolSgOs : public lnx::SgOs {
public:
    struct Listener {
        virtual ~Listener() = default;
        virtual void SystemError(const std::string& node, int err, const char* hint) = 0;
        virtual void Busy(const std::string& node, const std::string& why) = 0;
        virtual void BeforeCommand(const std::string& node, const uint8_t* cdb, int len) = 0;
        virtual void AfterCommand(const std::string& node, const uint8_t* cdb, int len, const sg_io_hdr_t& hdr) = 0;
    };
    ToolSgOs(lnx::SgOs& inner, Listener& listener, const ToolIo& io, std::vector<std::string> devices, bool readOnly);
    ~ToolSgOs() override;

    std::vector<lnx::SgNode> CandidateNodes() override;
    int Open(const char* path, int flags) override;
    int SgIo(int fd, sg_io_hdr_t* hdr) override;
    void Close(int fd) override;

    // Opens node O_EXCL and locks it for the drive's update; false (and the drive is refused every request
    // until Release) when it is busy.
    bool Hold(const std::string& node);
    void Release();

    // Opcodes a read-only run may send: INQUIRY, READ BUFFER, TEST UNIT READY, REPORT KEY, REQUEST SENSE.
    static bool ReadCommand(const uint8_t* cdb);

private:
    int LockFd(int fd);
    void UnlockFd(int fd);
    void Say(const std::string& line);

    lnx::SgOs& inner_;
    Listener& listener_;
    ToolIo io_;
    std::vector<std::string> devices_;
    bool readOnly_;
    std::map<int, std::string> fdNode_;
    std::map<std::string, std::string> busy_;
    std::map<std::string, bool> reported_;
    std::string heldNode_;
    int heldFd_ = -1;
};

}  // namespace tool
