// SPDX-License-Identifier: MIT
// The parent of --jobs while the drives' processes run: starting them, reading their pipes line by line,
// passing signals on, and reaping them.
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

#include "tool/jobs_parts.h"

namespace tool::jobs {

// Leaves the job either running, with its pid and three read ends set, or already ended with no
// descriptor open. Loop relies on this to tell whether the job takes a slot.
void Parent::Start(Job& j) {
    int p[3][2];
    for (int k = 0; k < 3; ++k) {
        if (pipe(p[k]) != 0) {
            for (int m = 0; m < k; ++m) close(p[m][0]), close(p[m][1]);
            Err("fwtool: " + j.first.node + ": " + strerror(errno) + "\n");
            j.started = j.ended = true;
            return;
        }
    }
    // The child inherits a copy of whatever these streams still buffer; flushed before the fork,
    // that text cannot come out twice.
    fflush(h_.out);
    fflush(io_.err);
    pid_t pid = fork();
    if (pid == 0) {
        for (int k = 0; k < 3; ++k) close(p[k][0]);
        // Read ends of the drives started earlier came along with the fork. While any process
        // holds one, a drive writing to a vanished parent gets no error and blocks once its pipe
        // is full.
        for (Job& other : jobs_)
            for (int& fd : other.fd)
                if (fd >= 0) close(fd);
        if (sigFd_ >= 0) close(sigFd_);
        // Does not return, so the child never reaches the parent's code below.
        RunDrive(o_, j.first.node, os_, h_, io_, p[0][1], p[1][1], p[2][1]);
    }
    // The end of a pipe is seen only when every write end is closed. With the parent's copies
    // open, Read would never get its zero, Loop would never reap the job, and the next child would
    // inherit them too.
    for (int k = 0; k < 3; ++k) close(p[k][1]);
    j.started = true;
    if (pid < 0) {
        Err("fwtool: " + j.first.node + ": " + strerror(errno) + "\n");
        for (int k = 0; k < 3; ++k) close(p[k][0]);
        j.ended = true;
        return;
    }
    setpgid(pid, pid);  // as the child does itself: whichever comes first
    j.pid = pid;
    for (int k = 0; k < 3; ++k) j.fd[k] = p[k][0];
}

// One read for each time poll reports the descriptor, so the parent does not block on one drive
// while others have text. At the end the descriptor becomes -1, which takes it out of the next
// poll and lets Loop reap the job.
void Parent::Read(Job& j, int k) {
    char buf[65536];
    ssize_t n = read(j.fd[k], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        close(j.fd[k]);
        j.fd[k] = -1;
        Lines(j, k, true);
        return;
    }
    std::string chunk(buf, static_cast<size_t>(n));
    if (k == 0) {
        // The progress of the transfer, as the drive's text shows it.
        for (size_t at = chunk.find("Processing "); at != std::string::npos; at = chunk.find("Processing ", at + 1)) {
            // 11 is the length of "Processing ". For "Processing 42%" at 0, d is 11 and e is 13,
            // so percent becomes 42. With several in one chunk the last one stands.
            size_t d = at + 11, e = d;
            while (e < chunk.size() && chunk[e] >= '0' && chunk[e] <= '9') ++e;
            if (e > d && e < chunk.size() && chunk[e] == '%') j.percent = atoi(chunk.substr(d, e - d).c_str());
        }
    }
    j.buf[k] += chunk;
    Lines(j, k, false);
}

// Whole lines of one stream; at its end the rest as a line of its own.
void Parent::Lines(Job& j, int k, bool all) {
    std::string& b = j.buf[k];
    size_t at = 0;
    for (;;) {
        size_t nl = b.find('\n', at);
        std::string line;
        if (nl == std::string::npos) {
            // An unfinished line stays in the buffer until a later read completes it, or until the
            // stream ends.
            if (!all || at >= b.size()) break;
            line = b.substr(at) + "\n";
            at = b.size();
        } else {
            line = b.substr(at, nl + 1 - at);
            at = nl + 1;
        }
        if (k == 0) {
            if (outTerm_) {
                // The status lines occupy the terminal while drives run, so console text waits
                // here.
                j.held.push_back(line);
            } else {
                std::string s = j.first.node + ": " + line;
                fwrite(s.data(), 1, s.size(), h_.out);
                fflush(h_.out);
            }
        } else if (k == 1) {
            if (line == "\n") continue;  // a line feed that ended a terminal's progress line
            // The status block is erased first so that this line does not land inside it; Loop's
            // next Draw puts it back.
            if (errTerm_ && outTerm_) Clear();
            Say(line);
        } else {
            // Every line has a line feed here, even the rest at the end of the stream, so dropping
            // one character is right.
            std::string l = line.substr(0, line.size() - 1);
            std::string before = j.outcome.step;
            ReadOutcomeLine(l, &j.outcome);
            if (j.outcome.step != before) {
                uint64_t now = h_.nowMs();
                // A nonzero reflashFrom means the clock is running. Entered at 5000 ms and left at
                // 17000, reflashMs is 12000 and Status shows 12 s.
                if (j.outcome.step == "re-flashing") j.reflashFrom = now, j.reflashMs = 0, j.reflashed = true;
                else if (before == "re-flashing") j.reflashMs = now - j.reflashFrom, j.reflashFrom = 0;
            }
        }
    }
    b.erase(0, at);
}

void Parent::Reap(Job& j) {
    int st = 0;
    while (waitpid(j.pid, &st, 0) < 0 && errno == EINTR) {
    }
    j.ended = true;
    // True for any exit code, false when a signal ended the process.
    j.clean = WIFEXITED(st);
    // A process that ended during its re-flash reported no further step, so its clock is stopped
    // here.
    if (j.reflashFrom) j.reflashMs = h_.nowMs() - j.reflashFrom, j.reflashFrom = 0;
}

void Parent::Loop() {
    size_t next = 0;
    int limit = o_.jobs;
    for (;;) {
        int running = 0;
        for (const Job& j : jobs_) running += j.started && !j.ended;
        while (!signalled_ && next < jobs_.size() && running < limit) {
            Start(jobs_[next++]);
            // A job that failed to start takes no slot, so the next one is tried in the same pass.
            running += !jobs_[next - 1].ended;
        }
        if (running == 0) break;
        std::vector<pollfd> fds;
        std::vector<std::pair<size_t, int>> who;
        for (size_t i = 0; i < jobs_.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (jobs_[i].fd[k] >= 0) fds.push_back({jobs_[i].fd[k], POLLIN, 0}), who.emplace_back(i, k);
        // Added last and without an entry in who: an index of who.size() is therefore the signal
        // descriptor.
        if (sigFd_ >= 0) fds.push_back({sigFd_, POLLIN, 0});
        Draw();
        // On a terminal the wait ends after 250 ms so that the re-flash seconds move on without
        // any new text.
        int r = poll(fds.data(), fds.size(), outTerm_ ? 250 : -1);
        if (r < 0 && errno != EINTR) break;
        for (size_t f = 0; r > 0 && f < fds.size(); ++f) {
            // A hang-up may come without POLLIN; it still has to be read for Read to see the end.
            if (!(fds[f].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (f < who.size()) {
                Read(jobs_[who[f].first], who[f].second);
                continue;
            }
            signalfd_siginfo si;
            if (read(sigFd_, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
            // Every drive's process gets it and holds it through its drive's critical part; drives not
            // started are not started.
            if (!signalled_) signalled_ = static_cast<int>(si.ssi_signo);
            for (Job& j : jobs_)
                if (j.started && !j.ended && j.pid > 0) kill(j.pid, static_cast<int>(si.ssi_signo));
        }
        // Reaped only once all three pipes have ended, so the last outcome lines are in before the
        // job counts as ended.
        for (Job& j : jobs_)
            if (j.started && !j.ended && j.pid > 0 && j.fd[0] < 0 && j.fd[1] < 0 && j.fd[2] < 0) Reap(j);
    }
    Draw();
}

}  // namespace tool::jobs
