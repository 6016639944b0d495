// jobs-bench: the Linux tool's many-drives run (fwtool --yes --jobs J) over D emulated rewritable drives
// behind the bench's SG_IO ioctl (sim/sg_transport.h), each drive's process on its own virtual clock: the
// real tool code from discovery to the last drive's final line, with no wait of the drives' own. With J 1
// it is the run one drive after another in one process.
//
// usage: jobs-bench [DRIVES [JOBS]]     (default 8 drives, as many jobs)
// Exits 0 when every drive says it holds the new firmware (each drive's process reports its own drive,
// in the one-process run the drives are read after the run) and the tool said "updated" for each; prints
//   drives=D jobs=J rc=RC updated=U drive_s=S
// (S: the longest virtual time a drive took). bench-measure gives the CPU and wall time of the whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "linux/linux_host.h"
#include "sim/sg_transport.h"
#include "tool/options.h"
#include "tool/tool.h"

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 8;
    int jobs = argc > 2 ? atoi(argv[2]) : n;
    if (n < 1 || n > 64 || jobs < 1 || jobs > 64) {
        fprintf(stderr, "usage: jobs-bench [DRIVES [JOBS]]\n");
        return 2;
    }
    char tmpl[] = "/tmp/jobs-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::filesystem::path dir(tmpl);
    std::vector<uint8_t> image = emu::MakeRwImage(emu::RwImageFields{});
    std::ofstream(dir / "A0814001.122", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    emu::VirtualClock clock;
    std::vector<std::unique_ptr<emu::RewritableDrive>> drives;
    std::vector<emu::Device*> wires;
    for (int i = 0; i < n; ++i) {
        drives.push_back(std::make_unique<emu::RewritableDrive>(clock, emu::RwDriveConfig{}));
        wires.push_back(drives.back().get());
    }
    sim::BenchSgOs os(wires);
    int report[2];
    if (pipe(report) != 0) return 1;

    tool::LinuxOptions o;
    o.yes = true;
    o.jobs = jobs;
    o.imageDir = dir.string();
    lnx::LinuxHostIo h;
    h.out = fopen("/dev/null", "w");
    h.in = fopen("/dev/null", "r");
    h.nowMs = [&clock] { return clock.NowMs(); };
    h.sleepMs = [&clock](uint32_t ms) { clock.Advance(ms); };
    h.outIsTerminal = 0;
    char* errText = nullptr;
    size_t errLen = 0;
    tool::ToolIo t;
    t.err = open_memstream(&errText, &errLen);
    t.errIsTerminal = t.inIsTerminal = 0;
    t.lock = [](int) { return 0; };
    t.unlock = [](int) {};
    // Each drive's process says what its drive holds and how long the drive took (its own clock).
    t.jobEnd = [&](const std::string& node) {
        emu::RewritableDrive& d = *drives[static_cast<size_t>(atoi(node.c_str() + 7))];
        std::string line = node + " " + d.Revision() + (d.InKernelMode() ? " kernel " : " normal ") +
                           std::to_string(clock.NowMs()) + "\n";
        if (write(report[1], line.data(), line.size()) < 0) _exit(90);
    };
    int rc = tool::RunLinuxTool(o, os, h, t);
    close(report[1]);
    fclose(t.err);
    std::string said(errText, errLen);
    free(errText);

    int held = 0;
    uint64_t longest = 0;
    if (jobs > 1) {
        std::string lines;
        char buf[4096];
        for (ssize_t k; (k = read(report[0], buf, sizeof buf)) > 0;) lines.append(buf, static_cast<size_t>(k));
        for (size_t at = 0; at < lines.size();) {
            size_t nl = lines.find('\n', at);
            std::string l = lines.substr(at, nl - at);
            at = nl + 1;
            held += l.find(" 1.22 normal ") != std::string::npos;
            longest = std::max<uint64_t>(longest, strtoull(l.c_str() + l.rfind(' ') + 1, nullptr, 10));
        }
    } else {
        for (const auto& d : drives) held += d->Revision() == "1.22" && !d->InKernelMode();
        longest = clock.NowMs();
    }
    int updated = 0;
    for (size_t at = said.find(": updated ("); at != std::string::npos; at = said.find(": updated (", at + 1)) ++updated;
    std::filesystem::remove_all(dir);
    printf("drives=%d jobs=%d rc=%d updated=%d held=%d drive_s=%.1f\n", n, jobs, rc, updated, held,
           static_cast<double>(longest) / 1000.0);
    return rc == 0 && updated == n && held == n ? 0 : 1;
}
