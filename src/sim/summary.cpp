// SPDX-License-Identifier: MIT
// The summary of a bench run: the lines fwtool-sim writes to standard error for a reader, and the
// key=value file (--summary FILE) for programs such as the sweeps.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/bench.h"

namespace sim {

// Turns a BenchResult into two kinds of text and parses one of them back. PrintSummary writes
// prose that is not read back here, while WriteSummary and ReadSummary share one key=value format
// and must change together. The writer puts the counts ahead of the numbered entries because the
// reader sizes its vectors from them. Number and Indexed take values and keys apart for the
// reader. Runs and drives count from 1 in the text and from 0 in the vectors.
void PrintSummary(const BenchResult& r, FILE* out) {
    fprintf(out, "\n--- fwtool-sim summary ---\n");
    for (size_t i = 0; i < r.exitCodes.size(); ++i) fprintf(out, "run %zu: exit code %d\n", i + 1, r.exitCodes[i]);
    fprintf(out, "virtual time: %.3f s (program pauses %.3f s)\n", static_cast<double>(r.virtualMs) / 1000.0,
            static_cast<double>(r.waitedMs) / 1000.0);
    fprintf(out, "commands: %u\n", r.commands);
    for (size_t i = 0; i < r.drives.size(); ++i) {
        const BenchDriveState& d = r.drives[i];
        if (d.readOnly)
            fprintf(out, "drive %zu: read-only, %s, firmware %s%s, %llu bytes written, %u commands received\n", i + 1,
                    d.kernel ? "update mode" : "normal operation", d.revision.c_str(), d.normalValid ? "" : " (ROM invalid)",
                    static_cast<unsigned long long>(d.bytesWritten), d.wireCommands);
        else
            fprintf(out, "drive %zu: %s, normal firmware %s%s, %llu bytes written, %u commands received\n", i + 1,
                    d.kernel ? "kernel mode" : "normal mode", d.revision.c_str(), d.normalValid ? "" : " (not bootable)",
                    static_cast<unsigned long long>(d.bytesWritten), d.wireCommands);
    }
}

void WriteSummary(const BenchResult& r, FILE* out) {
    // This line must come before the run entries, and drives= before the drive entries:
    // ReadSummary refuses an index beyond the size it has set so far.
    fprintf(out, "runs=%zu\n", r.exitCodes.size());
    for (size_t i = 0; i < r.exitCodes.size(); ++i) fprintf(out, "run.%zu.exit=%d\n", i + 1, r.exitCodes[i]);
    fprintf(out, "virtual_ms=%llu\n", static_cast<unsigned long long>(r.virtualMs));
    fprintf(out, "waited_ms=%llu\n", static_cast<unsigned long long>(r.waitedMs));
    fprintf(out, "commands=%u\n", r.commands);
    // Left out when zero; ReadSummary does not insist on the key and then keeps the value of a
    // fresh BenchResult.
    if (r.portAccesses)
        fprintf(out, "ide_port_accesses=%llu\n", static_cast<unsigned long long>(r.portAccesses));
    fprintf(out, "drives=%zu\n", r.drives.size());
    for (size_t i = 0; i < r.drives.size(); ++i) {
        const BenchDriveState& d = r.drives[i];
        // One kernel flag has two names in the file, chosen by the kind of drive. The reader maps
        // both "update" and "kernel" back to true and takes the kind from its own line.
        const char* mode = !d.kernel ? "normal" : d.readOnly ? "update" : "kernel";
        fprintf(out, "drive.%zu.kind=%s\n", i + 1, d.readOnly ? "read-only" : "rewritable");
        fprintf(out, "drive.%zu.mode=%s\n", i + 1, mode);
        fprintf(out, "drive.%zu.revision=%s\n", i + 1, d.revision.c_str());
        if (!d.readOnly) fprintf(out, "drive.%zu.date=%s\n", i + 1, d.date.c_str());
        fprintf(out, "drive.%zu.valid=%d\n", i + 1, d.normalValid ? 1 : 0);
        fprintf(out, "drive.%zu.powered=%d\n", i + 1, d.powered ? 1 : 0);
        fprintf(out, "drive.%zu.bytes_written=%llu\n", i + 1, static_cast<unsigned long long>(d.bytesWritten));
        fprintf(out, "drive.%zu.commands=%u\n", i + 1, d.commands);
        fprintf(out, "drive.%zu.wire_commands=%u\n", i + 1, d.wireCommands);
    }
}

namespace {

// A minus sign is let through so that negative exit codes pass as numbers. strtoull wraps them, so
// "-1" arrives in n as the largest unsigned long long, and a caller that needs the sign has to
// parse the text again.
bool Number(const std::string& v, unsigned long long* n) {
    if (v.empty() || v.find_first_not_of("-0123456789") != std::string::npos) return false;
    *n = strtoull(v.c_str(), nullptr, 10);
    return true;
}

// "drive.3.mode" -> index 2 and "mode"; false for another key.
bool Indexed(const std::string& key, const char* prefix, size_t* index, std::string* field) {
    // For "run.2.exit" with prefix "run.", n is 4 and the next dot is at 5, so the number is "2",
    // the index 1 and the field "exit". Without a second dot the field comes back empty.
    size_t n = strlen(prefix);
    if (key.compare(0, n, prefix) != 0) return false;
    size_t dot = key.find('.', n);
    unsigned long long i = 0;
    // Zero is refused because entries count from 1, and i - 1 would wrap to a huge index.
    if (!Number(key.substr(n, dot == std::string::npos ? std::string::npos : dot - n), &i) || i == 0) return false;
    *index = static_cast<size_t>(i - 1);
    *field = dot == std::string::npos ? "" : key.substr(dot + 1);
    return true;
}

}  // namespace

// Strict by design of its branches: an unknown key, a line without '=' or a value of the wrong
// form ends the parse with false. The result is reset first, and after a failure it holds whatever
// had been read up to that line.
bool ReadSummary(const std::string& text, BenchResult* r) {
    *r = BenchResult{};
    std::istringstream in(text);
    // -1 means the count has not been seen, which keeps a missing "runs" line apart from a valid
    // "runs=0".
    long long runs = -1, drives = -1;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written in text mode on Windows
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) return false;
        // Split at the first '=', so a revision or date may itself contain one.
        std::string key = line.substr(0, eq), v = line.substr(eq + 1);
        unsigned long long n = 0;
        bool num = Number(v, &n);
        size_t i = 0;
        std::string field;
        // A known key whose value is not a number fails its own test, matches no later branch and
        // so ends in the final return false.
        if (key == "runs" && num) {
            runs = static_cast<long long>(n);
            // Entries start at 0, so a run whose exit line is absent reads as exit code 0.
            r->exitCodes.resize(static_cast<size_t>(n));
        } else if (key == "drives" && num) {
            drives = static_cast<long long>(n);
            r->drives.resize(static_cast<size_t>(n));
        } else if (key == "virtual_ms" && num) {
            r->virtualMs = n;
        } else if (key == "waited_ms" && num) {
            r->waitedMs = n;
        } else if (key == "commands" && num) {
            r->commands = static_cast<uint32_t>(n);
        } else if (key == "ide_port_accesses" && num) {
            r->portAccesses = n;
        } else if (Indexed(key, "run.", &i, &field) && field == "exit" && num && i < r->exitCodes.size()) {
            // Parsed again as signed, since n holds a wrapped value for a negative exit code.
            r->exitCodes[i] = static_cast<int>(strtol(v.c_str(), nullptr, 10));
        } else if (Indexed(key, "drive.", &i, &field) && i < r->drives.size()) {
            BenchDriveState& d = r->drives[i];
            if (field == "kind" && (v == "rewritable" || v == "read-only")) d.readOnly = v == "read-only";
            else if (field == "mode" && (v == "normal" || v == "kernel" || v == "update")) d.kernel = v != "normal";
            else if (field == "revision") d.revision = v;
            else if (field == "date") d.date = v;
            else if (field == "valid" && num) d.normalValid = n != 0;
            else if (field == "powered" && num) d.powered = n != 0;
            else if (field == "bytes_written" && num) d.bytesWritten = n;
            else if (field == "commands" && num) d.commands = static_cast<uint32_t>(n);
            else if (field == "wire_commands" && num) d.wireCommands = static_cast<uint32_t>(n);
            else return false;
        } else {
            return false;
        }
    }
    // Only the two counts are required; the other keys may be absent.
    return runs >= 0 && drives >= 0;
}

}  // namespace sim
