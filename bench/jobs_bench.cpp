// SPDX-License-Identifier: MIT
// jobs-bench: the Linux tool's many-drives run (fwtool --yes --jobs J) over D emulated rewritable drives,
// the real tool code from discovery to the last drive's final line. Each drive is a process of its own, as
// a user-space drive behind the kernel is (a handler per drive): the tool's SG_IO requests go to it over a
// socket, so what a drive's process of the tool holds in memory is the tool's alone. A drive and the
// tool's process for it share the drive's clock (virtual: no wait of the drive's own; with --realtime the
// drive's times and the tool's waits pass on the wall clock). With J 1 it is the run one drive after
// another in one process.
//
// usage: jobs-bench [--realtime] [--memory] [DRIVES [JOBS]]   (default 8 drives, as many jobs)
//        jobs-bench --tower [DRIVES]                          (default 64)
// Exits 0 when every drive holds the new firmware and normal mode (as the drive itself says at the end)
// and the tool said "updated" for each; prints
//   drives=D jobs=J rc=RC updated=U held=H drive_s=S wall_s=W private_kib=P
// (S: the drive time of the run: the longest a drive took, one after another their sum; W: the wall time
// of the tool's run; P, with --memory and J > 1: the most private memory any drive's process of the tool
// had, Private_Clean + Private_Dirty of /proc/PID/smaps_rollup, read before each of its requests, else -).
// bench-measure gives the CPU and wall time of the whole.
//
// --tower runs one drive, then DRIVES drives with as many jobs, both in real time with --memory, and
// prints the row of the tower with its goals (wall time at most 1.25 times one drive's, at most 2 MiB of
// private memory in a drive's process); exit 0 when both hold.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "linux/linux_host.h"
#include "sim/sg_transport.h"
#include "tool/options.h"
#include "tool/tool.h"

namespace {

// Everything of fd's n bytes, or false when the other side is gone.
bool Full(ssize_t (*io)(int, void*, size_t), int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        ssize_t k = io(fd, b, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
ssize_t ReadSome(int fd, void* p, size_t n) { return read(fd, p, n); }
ssize_t WriteSome(int fd, void* p, size_t n) { return write(fd, p, n); }
bool Get(int fd, void* p, size_t n) { return Full(ReadSome, fd, p, n); }
bool Put(int fd, const void* p, size_t n) { return Full(WriteSome, fd, const_cast<void*>(p), n); }

enum : uint8_t { kRequest = 1, kState = 2, kQuit = 3 };

struct Request {
    uint8_t op;
    uint8_t cmdLen;
    uint8_t cdb[16];
    int32_t interfaceId, dir;
    uint32_t dxferLen, mxSbLen, timeout;
    uint8_t senseBuffer;
};
struct Reply {
    int32_t rc;
    uint8_t status, maskedStatus, sbLenWr;
    uint16_t hostStatus, driverStatus;
    int32_t resid;
    uint32_t info;
};
struct State {
    char revision[8];
    uint8_t kernel;
    uint64_t ms;
};

// The clock of the drive this process talks to (a drive's process of the tool: its own drive's).
emu::VirtualClock* gClock = nullptr;
bool gMemory = false;
pid_t gBench = 0;
long gPrivateKib = 0;  // the most seen in this process

long PrivateKib() {
    int fd = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    long kib = 0;
    for (const char* key : {"Private_Clean:", "Private_Dirty:"}) {
        const char* at = strstr(buf, key);
        if (!at) return -1;
        kib += strtol(at + strlen(key), nullptr, 10);
    }
    return kib;
}

// A drive's own process: its drive answers what comes over the socket, on the drive's shared clock.
[[noreturn]] void Serve(int fd, emu::VirtualClock& clock) {
    emu::RewritableDrive drive(clock, emu::RwDriveConfig{});
    sim::BenchSgOs os({&drive});
    int node = os.Open("/dev/sr0", 0);
    std::vector<uint8_t> data;
    uint8_t sense[256];
    for (Request q; Get(fd, &q, sizeof q);) {
        if (q.op == kState) {
            State s = {};
            snprintf(s.revision, sizeof s.revision, "%s", drive.Revision().c_str());
            s.kernel = drive.InKernelMode();
            s.ms = clock.NowMs();
            if (!Put(fd, &s, sizeof s)) break;
            continue;
        }
        if (q.op != kRequest) break;
        data.assign(q.dxferLen, 0);
        if (q.dir == SG_DXFER_TO_DEV && !Get(fd, data.data(), data.size())) break;
        sg_io_hdr_t h = {};
        h.interface_id = q.interfaceId;
        h.dxfer_direction = q.dir;
        h.cmd_len = q.cmdLen;
        h.cmdp = q.cdb;
        h.dxfer_len = q.dxferLen;
        h.dxferp = data.data();
        h.mx_sb_len = static_cast<unsigned char>(std::min<uint32_t>(q.mxSbLen, sizeof sense));
        h.sbp = q.senseBuffer ? sense : nullptr;
        h.timeout = q.timeout;
        Reply r = {};
        r.rc = os.SgIo(node, &h);
        r.status = h.status;
        r.maskedStatus = h.masked_status;
        r.sbLenWr = h.sb_len_wr;
        r.hostStatus = h.host_status;
        r.driverStatus = h.driver_status;
        r.resid = h.resid;
        r.info = h.info;
        if (!Put(fd, &r, sizeof r) || !Put(fd, sense, r.sbLenWr)) break;
        if (q.dir == SG_DXFER_FROM_DEV && !Put(fd, data.data(), data.size())) break;
    }
    _exit(0);
}

// The nodes /dev/sr0 ... of the drives' processes; a request goes to its drive and back whole.
class TowerSgOs : public lnx::SgOs {
public:
    TowerSgOs(std::vector<int> wires, emu::VirtualClock* clocks) : wires_(std::move(wires)), clocks_(clocks) {}
    std::vector<lnx::SgNode> CandidateNodes() override {
        std::vector<lnx::SgNode> nodes;
        for (size_t i = 0; i < wires_.size(); ++i) nodes.push_back({"/dev/sr" + std::to_string(i), false});
        return nodes;
    }
    int Open(const char* path, int) override {
        for (size_t i = 0; i < wires_.size(); ++i) {
            if (path != "/dev/sr" + std::to_string(i)) continue;
            gClock = &clocks_[i];  // from now on this process runs on that drive's time
            int fd = nextFd_++;
            open_[fd] = i;
            return fd;
        }
        return -ENOENT;
    }
    int SgIo(int fd, sg_io_hdr_t* hdr) override {
        if (gMemory && getpid() != gBench) gPrivateKib = std::max(gPrivateKib, PrivateKib());
        auto it = open_.find(fd);
        if (it == open_.end()) return -EBADF;
        if (!hdr->cmdp || hdr->cmd_len == 0 || hdr->cmd_len > 16) return -EINVAL;
        if (hdr->dxfer_len > 0 && !hdr->dxferp) return -EFAULT;
        int w = wires_[it->second];
        Request q = {};
        q.op = kRequest;
        q.cmdLen = hdr->cmd_len;
        memcpy(q.cdb, hdr->cmdp, hdr->cmd_len);
        q.interfaceId = hdr->interface_id;
        q.dir = hdr->dxfer_direction;
        q.dxferLen = hdr->dxfer_direction == SG_DXFER_NONE ? 0 : hdr->dxfer_len;
        q.mxSbLen = hdr->mx_sb_len;
        q.senseBuffer = hdr->sbp != nullptr;
        q.timeout = hdr->timeout;
        Reply r;
        if (!Put(w, &q, sizeof q) || (q.dir == SG_DXFER_TO_DEV && !Put(w, hdr->dxferp, q.dxferLen)) ||
            !Get(w, &r, sizeof r))
            return -EIO;
        uint8_t sense[256];
        if (!Get(w, sense, r.sbLenWr)) return -EIO;
        if (q.dir == SG_DXFER_FROM_DEV && !Get(w, hdr->dxferp, q.dxferLen)) return -EIO;
        if (r.sbLenWr) memcpy(hdr->sbp, sense, r.sbLenWr);
        hdr->status = r.status;
        hdr->masked_status = r.maskedStatus;
        hdr->msg_status = 0;
        hdr->sb_len_wr = r.sbLenWr;
        hdr->host_status = r.hostStatus;
        hdr->driver_status = r.driverStatus;
        hdr->resid = r.resid;
        hdr->info = r.info;
        return r.rc;
    }
    void Close(int fd) override { open_.erase(fd); }

private:
    std::vector<int> wires_;
    emu::VirtualClock* clocks_;
    std::map<int, size_t> open_;
    int nextFd_ = 3;
};

// One run of this program with args; its line of figures (empty when it did not end with 0).
std::string RunSelf(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        std::vector<char*> argv;
        static char self[] = "/proc/self/exe";
        argv.push_back(self);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(self, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char buf[512];
    for (ssize_t k; (k = read(out[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(k));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "jobs-bench: a run did not update its drives: %s", line.c_str());
        return "";
    }
    return line;
}

double Figure(const std::string& line, const char* key) {
    size_t at = line.find(std::string(" ") + key + "=");
    return at == std::string::npos ? -1 : atof(line.c_str() + at + strlen(key) + 2);
}

int Tower(int n) {
    std::string one = RunSelf({"--realtime", "--memory", "1", "1"});
    if (one.empty()) return 1;
    std::string all = RunSelf({"--realtime", "--memory", std::to_string(n), std::to_string(n)});
    if (all.empty()) return 1;
    double w1 = Figure(one, "wall_s"), wn = Figure(all, "wall_s"), kib = Figure(all, "private_kib");
    double ratio = wn / w1;
    bool holds = ratio <= 1.25 && kib >= 0 && kib <= 2048;
    printf("tower drives=%d one_wall_s=%.2f all_wall_s=%.2f ratio=%.3f goal<=1.25 private_kib=%.0f goal<=2048 %s\n",
           n, w1, wn, ratio, kib, holds ? "holds" : "FAILS");
    return holds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool realTime = false;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; ++a) {
        if (strcmp(argv[a], "--realtime") == 0) {
            realTime = true;
        } else if (strcmp(argv[a], "--memory") == 0) {
            gMemory = true;
        } else if (strcmp(argv[a], "--tower") == 0) {
            int n = a + 1 < argc ? atoi(argv[a + 1]) : 64;
            if (n < 1 || n > 64) break;
            return Tower(n);
        } else {
            break;
        }
    }
    int n = a < argc ? atoi(argv[a]) : 8;
    int jobs = a + 1 < argc ? atoi(argv[a + 1]) : n;
    if (n < 1 || n > 64 || jobs < 1 || jobs > 64 || (a < argc && argv[a][0] == '-') || a + 2 < argc) {
        fprintf(stderr, "usage: jobs-bench [--realtime] [--memory] [DRIVES [JOBS]] | jobs-bench --tower [DRIVES]\n");
        return 2;
    }
    gBench = getpid();
    char tmpl[] = "/tmp/jobs-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::filesystem::path dir(tmpl);
    std::vector<uint8_t> image = emu::MakeRwImage(emu::RwImageFields{});
    std::ofstream(dir / "A0814001.122", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    image = {};

    // The drives' clocks, each shared by the drive's process and whichever process of the tool talks to it.
    size_t clockBytes = sizeof(emu::VirtualClock) * static_cast<size_t>(n + 1);
    void* shared = mmap(nullptr, clockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    auto* clocks = static_cast<emu::VirtualClock*>(shared);
    for (int i = 0; i <= n; ++i) (new (&clocks[i]) emu::VirtualClock())->realTime = realTime;
    gClock = &clocks[n];  // the tool's own time before it opens a drive
    std::vector<int> wires;
    std::vector<pid_t> servers;
    for (int i = 0; i < n; ++i) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            close(sv[0]);
            for (int w : wires) close(w);
            Serve(sv[1], clocks[i]);
        }
        close(sv[1]);
        wires.push_back(sv[0]);
        servers.push_back(pid);
    }
    TowerSgOs os(wires, clocks);
    int report[2];
    if (pipe(report) != 0) return 1;

    tool::LinuxOptions o;
    o.yes = true;
    o.jobs = jobs;
    o.imageDir = dir.string();
    lnx::LinuxHostIo h;
    h.out = fopen("/dev/null", "w");
    h.in = fopen("/dev/null", "r");
    h.nowMs = [] { return gClock->NowMs(); };
    h.sleepMs = [](uint32_t ms) { gClock->Advance(ms); };
    h.outIsTerminal = 0;
    char* errText = nullptr;
    size_t errLen = 0;
    tool::ToolIo t;
    t.err = open_memstream(&errText, &errLen);
    t.errIsTerminal = t.inIsTerminal = 0;
    t.lock = [](int) { return 0; };
    t.unlock = [](int) {};
    // Each drive's process of the tool says how much private memory it had.
    t.jobEnd = [&](const std::string&) {
        std::string line = std::to_string(gPrivateKib) + "\n";
        if (write(report[1], line.data(), line.size()) < 0) _exit(90);
    };
    auto start = std::chrono::steady_clock::now();
    int rc = tool::RunLinuxTool(o, os, h, t);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(report[1]);
    fclose(t.err);
    std::string said(errText, errLen);
    free(errText);

    long privateKib = -1;
    std::string lines;
    char buf[4096];
    for (ssize_t k; (k = read(report[0], buf, sizeof buf)) > 0;) lines.append(buf, static_cast<size_t>(k));
    for (size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) privateKib = std::max(privateKib, atol(lines.c_str() + at));
    // What each drive holds, as it says itself; the run's drive time.
    int held = 0;
    uint64_t longest = 0, sum = 0;
    for (int w : wires) {
        Request q = {};
        q.op = kState;
        State s = {};
        if (Put(w, &q, sizeof q) && Get(w, &s, sizeof s)) {
            held += strcmp(s.revision, "1.22") == 0 && !s.kernel;
            longest = std::max(longest, s.ms);
            sum += s.ms;
        }
        q.op = kQuit;
        Put(w, &q, sizeof q);
        close(w);
    }
    for (pid_t p : servers) waitpid(p, nullptr, 0);
    int updated = 0;
    for (size_t at = said.find(": updated ("); at != std::string::npos; at = said.find(": updated (", at + 1)) ++updated;
    std::filesystem::remove_all(dir);
    std::string priv = gMemory && jobs > 1 ? std::to_string(privateKib) : "-";
    printf("drives=%d jobs=%d rc=%d updated=%d held=%d drive_s=%.1f wall_s=%.2f private_kib=%s\n", n, jobs, rc, updated,
           held, static_cast<double>(jobs > 1 ? longest : sum) / 1000.0, wall, priv.c_str());
    return rc == 0 && updated == n && held == n ? 0 : 1;
}
