// SPDX-License-Identifier: MIT
// fwimage run as an operator runs it, in a folder of the test's: what it printed (both streams) and its
// exit code. A command that waits on a file is ended after 60 s, so a test that would never end fails.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fwimagetest {

struct Outcome {
    std::string out;
    int exitCode = -1;
};

inline Outcome RunIn(const std::filesystem::path& dir, const std::string& args) {
    Outcome r;
    std::string cmd = "cd '" + dir.string() + "' && timeout 60 '" FWIMAGE_PATH "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace fwimagetest
