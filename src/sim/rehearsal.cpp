// SPDX-License-Identifier: MIT
#include "sim/rehearsal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "command/ident.h"
#include "emu/clock.h"
#include "emu/rom_drive.h"
#include "emu/rw_drive.h"
#include "sim/sg_transport.h"
#include "tool/tool.h"

namespace sim {

namespace {

std::string Raw(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
std::string Raw(InqField f) { return Raw(f.at, f.len); }

// Text from the twin made fit for a text stream: line ends and tabs kept, anything else that is not
// printable ASCII as \xNN.
std::string Printable(const std::string& s) {
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t') {
            out += static_cast<char>(c);
        } else {
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

std::string RightTrimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

const char* CommandName(unsigned op) {
    switch (op) {
        case 0x00: return "TEST UNIT READY";
        case 0x03: return "REQUEST SENSE";
        case 0x12: return "INQUIRY";
        case 0x1B: return "START STOP UNIT";
        case 0x3B: return "WRITE BUFFER";
        case 0x3C: return "READ BUFFER";
        case 0xA3: return "SEND KEY";
        case 0xA4: return "REPORT KEY";
        default: return nullptr;
    }
}

// The twin's node under the real drive's name; every command is counted by kind.
class TwinOs : public lnx::SgOs {
public:
    TwinOs(BenchSgOs& inner, std::string node) : inner_(inner), node_(std::move(node)) {}
    std::vector<lnx::SgNode> CandidateNodes() override { return {{node_, false}}; }
    int Open(const char* path, int flags) override {
        return node_ == path ? inner_.Open("/dev/sr0", flags) : -ENOENT;
    }
    int SgIo(int fd, sg_io_hdr_t* hdr) override {
        if (hdr->cmdp && hdr->cmd_len > 1) {
            ++total;
            ++kinds[hdr->cmdp[0]];
            // Download blocks: mode 7 (rewritable), mode 1 to buffer FFh (read-only; mode 1 also carries the
            // read-only drive's update-mode and re-flash commands).
            blocks += hdr->cmdp[0] == 0x3B && (hdr->cmdp[1] == 7 || (hdr->cmdp[1] == 1 && hdr->cmdp[2] == 0xFF));
        }
        return inner_.SgIo(fd, hdr);
    }
    void Close(int fd) override { inner_.Close(fd); }

    unsigned total = 0, blocks = 0;
    std::map<unsigned, unsigned> kinds;

private:
    BenchSgOs& inner_;
    std::string node_;
};

}  // namespace

namespace {

// A read-only drive's twin: its identification as the real drive's ROM and INQUIRY gave it.
emu::RomDriveConfig RomTwin(const tool::RehearsalDrive& d) {
    emu::RomDriveConfig c;
    InquiryView q(d.inquiry, sizeof d.inquiry);
    c.vendor = Raw(q.Vendor());
    c.product = Raw(q.Product());
    c.byte36 = static_cast<char>(d.inquiry[36]);
    c.revision = Raw(q.Revision());
    c.dateText = Raw(d.inquiry + 37, 10);
    c.modelRow = d.model;
    c.tagAt16 = d.tagAt16;
    c.romModel = c.romCodeModel = Raw(d.romModel, 16);
    c.romCpu = c.romCodeCpu = Raw(d.romCpu, 16);
    if (d.romSize) c.romSize = d.romSize;
    // Where a real drive keeps its revision in the image is its own affair: after its re-flash the twin
    // reports the definition's, as the run's check expects of the drive.
    if (!d.newRevision.empty()) c.reflashedRevision = d.newRevision;
    return c;
}

}  // namespace

tool::RehearsalResult RehearseOnTwin(const tool::RehearsalDrive& d, FILE* out) {
    emu::RwDriveConfig c;
    InquiryView q(d.inquiry, sizeof d.inquiry);
    c.vendor = Raw(q.Vendor());
    c.product = Raw(q.Product());
    c.byte36 = static_cast<char>(d.inquiry[36]);
    std::string rev = Raw(q.Revision());
    std::string date = RightTrimmed(Raw(q.Date()));
    if (q.KernelMode()) {
        // Left in kernel mode by an earlier attempt: the twin boots its kernel.
        c.startInKernel = true;
        c.kernelRev = rev;
        c.kernelDate = date;
    } else {
        c.revision = rev;
        c.dateText = date;
    }
    if (d.model != 0) c.family = static_cast<uint16_t>(d.model);
    c.hwId = Raw(d.info + 16, 8);
    c.kernelOem = Raw(d.info + 24, 8);
    c.normalOem = Raw(d.info + 32, 8);
    c.disc = d.disc == 1 ? emu::RwDriveConfig::Disc::Loaded
             : d.disc == 2 ? emu::RwDriveConfig::Disc::BecomingReady
                           : emu::RwDriveConfig::Disc::None;
    c.regionScheme = d.regionScheme;
    c.writeProtected = d.writeProtected;

    emu::VirtualClock clock;
    emu::RewritableDrive rwTwin(clock, c);
    std::unique_ptr<emu::ReadOnlyDrive> romTwin;
    if (d.readOnly) romTwin = std::make_unique<emu::ReadOnlyDrive>(clock, RomTwin(d));
    BenchSgOs bench({romTwin ? static_cast<emu::Device*>(romTwin.get()) : &rwTwin});
    TwinOs os(bench, d.node);

    // The Linux tool itself, as `fwtool --yes --device NODE` would run, on the twin's node.
    tool::LinuxOptions o;
    o.yes = true;
    tool::RehearsalResult r;
    FILE* in = fopen("/dev/null", "r");
    char* errText = nullptr;
    size_t errLen = 0;
    FILE* err = open_memstream(&errText, &errLen);
    if (!in || !err) {
        if (in) fclose(in);
        if (err) fclose(err);
        free(errText);
        r.error = "no memory";
        return r;
    }
    // What the twin's run prints is passed on escaped.
    char* outText = nullptr;
    size_t outLen = 0;
    FILE* twinOut = open_memstream(&outText, &outLen);
    if (!twinOut) {
        fclose(in);
        fclose(err);
        free(errText);
        r.error = "no memory";
        return r;
    }
    lnx::LinuxHostIo h;
    h.out = twinOut;
    h.in = in;
    h.nowMs = [&clock] { return clock.NowMs(); };
    h.sleepMs = [&clock](uint32_t ms) { clock.Advance(ms); };
    h.outIsTerminal = 0;
    tool::ToolIo t;
    t.err = err;
    t.errIsTerminal = 0;
    t.inIsTerminal = 0;
    t.lock = [](int) { return 0; };
    t.unlock = [](int) {};
    // The twin is no kernel that checks rights (the listing's verdict says them), and a rehearsal leaves
    // nothing in the system log.
    t.rawio = [] { return true; };
    t.log = [](int, const std::string&) {};
    r.exitCode = tool::RunLinuxTool(o, os, h, t);
    r.ran = true;
    fclose(in);
    fclose(err);
    fclose(twinOut);
    fputs(Printable(std::string(outText ? outText : "", outLen)).c_str(), out);
    free(outText);
    std::string said(errText ? errText : "", errLen);
    free(errText);
    r.kernel = romTwin ? romTwin->InUpdateMode() : rwTwin.InKernelMode();
    r.revision = romTwin ? romTwin->Revision() : rwTwin.Revision();

    fprintf(out, "\n\n--- rehearsal of %s: %u commands to the twin in %.1f s of drive time ---\n", d.node.c_str(),
            os.total, static_cast<double>(clock.NowMs()) / 1000.0);
    for (const auto& [op, n] : os.kinds) {
        const char* name = CommandName(op);
        if (name)
            fprintf(out, "  %-16s %u\n", name, n);
        else
            fprintf(out, "  opcode %02Xh        %u\n", op, n);
    }
    fprintf(out, "  (%u firmware blocks)\n", os.blocks);
    // What the tool said on standard error about the twin, marked so that nobody takes it for the drive.
    size_t at = 0;
    while (at < said.size()) {
        size_t nl = said.find('\n', at);
        std::string line = said.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty()) fprintf(out, "  twin: %s\n", Printable(line).c_str());
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    fprintf(out, "%s would be left running %s%s (exit code %d)\n", d.node.c_str(),
            r.kernel ? (romTwin ? "in update mode; firmware " : "its kernel (update mode); normal firmware ")
                     : (romTwin ? "firmware " : "normal firmware "),
            Printable(r.revision).c_str(),
            r.exitCode);
    return r;
}

}  // namespace sim
