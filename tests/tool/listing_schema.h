// The schema of fwtool's JSON documents (docs/fwtool-list.schema.json), applied by python3-jsonschema
// through tests/tool/validate_listing.py: the validator's exit code (0 valid) and its reasons.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tooltest {

inline int ValidateListing(const std::string& text, std::string* why) {
    std::filesystem::path doc = std::filesystem::current_path() / "listing.json";
    std::ofstream(doc) << text;
    std::string cmd = "python3 '" FWTOOL_SOURCE_DIR "/tests/tool/validate_listing.py' '" FWTOOL_SOURCE_DIR
                      "/docs/fwtool-list.schema.json' '" +
                      doc.string() + "' 2>&1";
    why->clear();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) why->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace tooltest
