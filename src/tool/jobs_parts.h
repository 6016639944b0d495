// SPDX-License-Identifier: MIT
// The parts of the --jobs run (tool/jobs.h) and what they share: a drive's own process, and the parent
// that discovers the drives, asks for consent, starts the processes, reads their pipes, draws the status
// lines and reaps the processes. Each part keeps to its own file.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/records.h"
#include "command/cmdapi.h"
#include "linux/linux_host.h"
#include "linux/sg_layer.h"
#include "tool/drives.h"
#include "tool/jobs.h"
#include "tool/json.h"
#include "tool/options.h"
#include "tool/status_line.h"
#include "tool/tool.h"

namespace tool::jobs {

// All of text to the descriptor, whatever a signal interrupts; a reader that is gone ends it quietly.
void WriteAll(int fd, const std::string& text);

// A drive's own process: the update of node as `fwtool --yes --device NODE` would run it, its console
// text, its tool text and its outcome lines written to the three descriptors. Never returns.
[[noreturn]] void RunDrive(const LinuxOptions& o, const std::string& node, lnx::SgOs& os,
                           const lnx::LinuxHostIo& hostIo, const ToolIo& io, int outFd, int errFd, int repFd);

// The text the parent's own steps (discovery, the image hand-over) would print, kept from the terminal:
// each drive's own process prints its run whole.
class Quiet : public Host {
public:
    explicit Quiet(Host& real) : real_(real) {}
    void Write(const char*, size_t) override {}
    int MessageBox(const char*, const char*, unsigned) override { return 0; }
    unsigned CodePage() override { return real_.CodePage(); }
    void WaitTime(int32_t) override {}
    void StartTimer() override {}
    uint32_t ReadTimer() override { return 0; }
    void StopTimer() override {}

private:
    Host& real_;
};

// One of the parent's own steps of the shared run (discovery, the consent, the image hand-over): the run's
// state afresh under the Win32 rules, the definition set, with host (of codePage) and layer (none: null).
void BeginStep(Host& host, unsigned codePage, DeviceLayer* layer);
void EndStep();

struct Job {
    DriveRecord first;  // as discovery saw it
    ListedDrive listed;  // what --json says of it: its identification as discovery read it
    pid_t pid = -1;
    int fd[3] = {-1, -1, -1};   // console text, tool text, outcome lines
    std::string buf[3];
    std::vector<std::string> held;  // console lines kept for after the status lines
    JobOutcome outcome;
    int percent = -1;
    uint64_t reflashFrom = 0, reflashMs = 0;
    bool reflashed = false;
    bool started = false, ended = false, clean = false;
};

class Parent {
public:
    Parent(const LinuxOptions& o, lnx::SgOs& os, lnx::LinuxHostIo h, ToolIo io)
        : o_(o), os_(os), h_(std::move(h)), io_(std::move(io)) {
        // With --json standard output carries the document alone; the drives' text goes to standard error.
        jsonOut_ = h_.out;
        if (o_.json) {
            h_.out = io_.err;
            h_.outIsTerminal = io_.errIsTerminal;
        }
        outTerm_ = h_.outIsTerminal >= 0 ? h_.outIsTerminal != 0 : isatty(fileno(h_.out)) == 1;
        errTerm_ = io_.errIsTerminal >= 0 ? io_.errIsTerminal != 0 : isatty(fileno(io_.err)) == 1;
        if (!h_.nowMs) h_.nowMs = lnx::MonotonicMs;
    }
    int Run();

private:
    bool Discover();
    bool Consent();
    // The image for every drive's process, loaded, checked and sealed once (jobs_image.cpp); let go at the end.
    void Hold();
    void LetGo();
    void Start(Job& j);
    void Loop();
    void Read(Job& j, int k);
    void Lines(Job& j, int k, bool all);
    void Reap(Job& j);
    void Draw();
    void Clear();
    std::string Status(const Job& j) const;
    // The parent's own lines are the run's messages; a drive's lines are passed on as they are.
    void Err(const std::string& s, Severity severity = Severity::kError) {
        Say(s);
        messages_.Add(severity, s);
    }
    void Say(const std::string& s) {
        fputs(s.c_str(), io_.err);
        fflush(io_.err);
    }

    LinuxOptions o_;
    RunMessages messages_;
    lnx::SgOs& os_;
    lnx::LinuxHostIo h_;
    ToolIo io_;
    bool outTerm_ = false, errTerm_ = false;
    FILE* jsonOut_ = nullptr;
    std::vector<Job> jobs_;
    BusyNodes busy_;
    int sigFd_ = -1;
    int signalled_ = 0;
    StatusBlock block_;
    bool caution_ = false;
    uint8_t* held_ = nullptr;  // the held images, read-only, shared with every drive's process
    size_t heldLen_ = 0;
    char cautionVer_[sizeof fNrmlVer] = {};
};

}  // namespace tool::jobs
