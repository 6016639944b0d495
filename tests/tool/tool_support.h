// SPDX-License-Identifier: MIT
// What the Linux tool's tests share: the command line as the tool reads it, files and lines, the drives'
// wiring faults, and the schema check of the JSON documents.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "linux/linux_host.h"
#include "linux/terminal.h"
#include "support/fake_sg_os.h"
#include "tool/line_ends.h"
#include "tool/options.h"
#include "tool/tool.h"

namespace tooltest {

// The options of `fwtool ARGS...`.
inline tool::LinuxOptions Parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    args.insert(args.begin(), "fwtool");
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return tool::ParseLinuxOptions(static_cast<int>(args.size()), argv.data());
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What a run of the tool left: its exit code, the terminal's text, the tool's own text (its standard
// error) and what it did not read of the typed input.
struct ToolResult {
    int rc;
    std::string out, err, unread;
};

// `fwtool ARGS...` on os, at the terminal t with the host h; its own text is kept, whatever tio.err was.
inline ToolResult RunTool(std::vector<std::string> args, lnx::SgOs& os, sgtest::Terminal& t, const lnx::LinuxHostIo& h,
                          tool::ToolIo tio) {
    char* errBuf = nullptr;
    size_t errLen = 0;
    FILE* err = open_memstream(&errBuf, &errLen);
    tio.err = err;
    int rc = tool::RunLinuxTool(Parse(std::move(args)), os, h, tio);
    fclose(err);
    ToolResult r{rc, t.Output(), std::string(errBuf, errLen), t.Unread()};
    free(errBuf);
    return r;
}

// The terminal host on the test's virtual clock: standard output and input as given, no environment, never
// a terminal on standard output unless said.
inline lnx::LinuxHostIo ClockHostIo(FILE* out, FILE* in, emu::VirtualClock& clock, int outIsTerminal = 0) {
    lnx::LinuxHostIo h;
    h.out = out;
    h.in = in;
    h.env = [](const char*) -> const char* { return nullptr; };
    h.nowMs = [&clock] { return clock.NowMs(); };
    h.sleepMs = [&clock](uint32_t ms) { clock.Advance(ms); };
    h.outIsTerminal = outIsTerminal;
    return h;
}

// A text of the program as the Linux tool's standard output carries it (the expected texts are the
// catalogue's, with their CR LF): the tool's own conversion, whose cases LineEndsTest checks.
inline std::string Lf(const std::string& text) {
    tool::LineEnds ends;
    return ends.Convert(text.data(), text.size()) + ends.Finish();
}

// The lines of text, each with its line feed.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        v.push_back(text.substr(at, end - at));
        at = end;
    }
    return v;
}

// Carries requests to the drive, except the switch back to normal mode, which it answers GOOD without the
// drive seeing it: the drive stays in kernel mode, as one that does not come back would.
inline sgtest::Responder NeverComesBack(emu::Device& drive) {
    sgtest::Responder inner = sgtest::Emulated(drive);
    return [inner](const sgtest::SgRequest& r, uint8_t* data) {
        if (r.cdb.size() > 1 && r.cdb[0] == 0x3B && r.cdb[1] == 5) return sgtest::SgReply{};
        return inner(r, data);
    };
}

// Answers every download block GOOD without the drive seeing it, as a bridge that drops them would: the
// drive re-flashes nothing and comes back in normal mode at its old revision.
inline sgtest::Responder TakesNoBlock(emu::Device& drive) {
    sgtest::Responder inner = sgtest::Emulated(drive);
    return [inner](const sgtest::SgRequest& r, uint8_t* data) {
        if (r.cdb.size() > 1 && r.cdb[0] == 0x3B && r.cdb[1] == 7) return sgtest::SgReply{};
        return inner(r, data);
    };
}

// The schema of fwtool's JSON documents (docs/fwtool-list.schema.json), applied by python3-jsonschema
// through tests/tool/validate_listing.py: the validator's exit code (0 valid) and its reasons.
inline int ValidateListing(const std::string& text, std::string* why,
                           const char* schema = "fwtool-list.schema.json") {
    std::filesystem::path doc = std::filesystem::current_path() / "listing.json";
    std::ofstream(doc) << text;
    // Debian's python3, whose python3-jsonschema .ci/run installs (a python3 of its own on PATH may lack it).
    std::string cmd = "/usr/bin/python3 '" FWTOOL_SOURCE_DIR "/tests/tool/validate_listing.py' '" FWTOOL_SOURCE_DIR
                      "/docs/" + std::string(schema) + "' '" + doc.string() + "' 2>&1";
    why->clear();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) why->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace tooltest
