// SPDX-License-Identifier: MIT
// Interruption of the Linux fwtool. SIGINT, SIGTERM, SIGHUP and SIGQUIT are taken by a thread of their own
// (blocked everywhere else), so no drive command is ever interrupted by one: an SG_IO request on an sg node
// would otherwise be abandoned by the kernel, or sent again when the call is restarted.
//
// - Outside the critical part a signal ends the run at once: the end text (which drives are done and
//   which are not) goes to standard error and the process exits with the code the owner gives.
// - During the critical part (from the switch into kernel mode until the drive is back in normal mode, or
//   its attempt has ended) the signal is held: a line on standard error says the update finishes first,
//   and the run ends at the next check after the critical part.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tool {

class SignalGuard {
public:
    // endText: the text to print when a signal ends the run; exitCode: the process exit code then.
    // Both are called under the guard's lock, from the signal thread or from Check.
    struct Owner {
        std::function<std::string()> endText;
        std::function<int()> exitCode;
        std::function<void(int code)> exit;  // _exit after flushing standard output when empty
        int errFd = 2;
    };
    explicit SignalGuard(Owner owner);
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    // Blocks the signals in the calling thread (and so in every thread started after) and starts the
    // thread that takes them. Call before any other thread is started.
    void Start();
    // Stops the thread and gives the calling thread its signal mask back; a signal still pending then is
    // taken by the default action once unblocked (the run is over anyway).
    void Stop();

    // node: the drive whose update holds the signals.
    void EnterCritical(const std::string& node);
    void LeaveCritical();
    // Outside the critical part: ends the run when a signal was held or arrived.
    void Check();
    // Signals taken so far (held or acted on).
    int Seen() const { return seen_.load(); }

private:
    void Loop();
    void End(int sig);  // lock held

    Owner owner_;
    std::mutex mu_;
    std::thread thread_;
    std::atomic<bool> critical_{false};
    std::atomic<int> held_{0};
    std::atomic<int> seen_{0};
    std::atomic<bool> stop_{false};
    std::string node_;
    bool told_ = false;
    bool started_ = false;
    unsigned long long oldMask_[16] = {};
};

// "SIGINT" ...
const char* SignalName(int sig);

}  // namespace tool
