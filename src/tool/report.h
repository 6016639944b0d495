// SPDX-License-Identifier: MIT
// What the Linux tool says on standard error besides the program's text: the final line of each drive,
// the exit code over all drives, and the seconds of a re-flash on a terminal.
#pragma once
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/drives.h"
#include "tool/json.h"

namespace tool {

// One line per drive (and per busy node no drive record names): its outcome and the state it is left in.
std::string EndLines(const std::vector<DriveRecord>& drives, const BusyNodes& busyNodes);
// The same lines as the run's messages (--json): updated or current is information, declined, refused or
// not reached a warning, failed or interrupted an error.
std::vector<RunMessage> EndMessages(const std::vector<DriveRecord>& drives, const BusyNodes& busyNodes);
// 4 a drive left in update mode, 1 no drive or the run stopped, 3 a drive not updated, else 0.
int ExitCode(const std::vector<DriveRecord>& drives, const BusyNodes& busyNodes, bool stopped);

// Seconds the drive has been re-flashing, on standard error, while the switch back is outstanding.
class ElapsedCounter {
public:
    // second: waits one second (tests pass their own); the real clock's second when empty.
    ElapsedCounter(FILE* err, std::string node, std::function<void()> second)
        : err_(err), node_(std::move(node)), second_(std::move(second)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ElapsedCounter() {
        {
            std::lock_guard<std::mutex> l(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        if (shown_) fputs("\n", err_);
    }

private:
    void Run() {
        std::unique_lock<std::mutex> l(mu_);
        for (unsigned s = 1;; ++s) {
            if (second_) {
                l.unlock();
                second_();
                l.lock();
                if (done_) return;
            } else if (cv_.wait_for(l, std::chrono::seconds(1), [this] { return done_; })) {
                return;
            }
            fprintf(err_, "%sfwtool: %s: waiting on the drive (re-flashing): %u s", shown_ ? "\r" : "\n",
                    node_.c_str(), s);
            fflush(err_);
            shown_ = true;
        }
    }
    FILE* err_;
    std::string node_;
    std::function<void()> second_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    bool shown_ = false;
    std::thread thread_;
};

}  // namespace tool
