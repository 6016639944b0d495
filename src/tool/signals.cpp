// SPDX-License-Identifier: MIT
#include "tool/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tool {

static_assert(sizeof(sigset_t) <= sizeof(unsigned long long[16]), "room for the saved signal mask");

namespace {

// SIGUSR2 only tells the thread to stop; it is never sent to the process from outside by us.
sigset_t TakenSet(bool withStop) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    if (withStop) sigaddset(&set, SIGUSR2);
    return set;
}

void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

const char* SignalName(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        default: return "signal";
    }
}

SignalGuard::SignalGuard(Owner owner) : owner_(std::move(owner)) {
    if (!owner_.exit)
        owner_.exit = [](int code) {
            fflush(stdout);
            _exit(code);
        };
}

SignalGuard::~SignalGuard() { Stop(); }

void SignalGuard::Start() {
    if (started_) return;
    sigset_t set = TakenSet(true);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    memcpy(oldMask_, &old, sizeof old);
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
    started_ = true;
}

void SignalGuard::Stop() {
    if (!started_) return;
    stop_ = true;
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
    started_ = false;
    sigset_t old;
    memcpy(&old, oldMask_, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void SignalGuard::Loop() {
    sigset_t set = TakenSet(true);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR2) {
            if (stop_) return;
            continue;
        }
        std::lock_guard<std::mutex> lock(mu_);
        if (critical_) {
            held_ = sig;
            if (!told_) {
                told_ = true;
                WriteAll(owner_.errFd, std::string("\nfwtool: ") + SignalName(sig) + " received: the update of " +
                                           node_ + " finishes first\n");
            }
            ++seen_;
        } else {
            ++seen_;
            End(sig);
        }
    }
}

void SignalGuard::End(int sig) {
    WriteAll(owner_.errFd, std::string("\nfwtool: stopped by ") + SignalName(sig) + "\n" + owner_.endText());
    owner_.exit(owner_.exitCode());
}

void SignalGuard::EnterCritical(const std::string& node) {
    std::lock_guard<std::mutex> lock(mu_);
    if (critical_) return;
    node_ = node;
    told_ = false;
    critical_ = true;
}

void SignalGuard::LeaveCritical() {
    std::lock_guard<std::mutex> lock(mu_);
    critical_ = false;
}

void SignalGuard::Check() {
    std::lock_guard<std::mutex> lock(mu_);
    if (critical_) return;
    int sig = held_.exchange(0);
    if (sig != 0) End(sig);
}

}  // namespace tool
