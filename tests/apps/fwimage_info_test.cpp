// SPDX-License-Identifier: MIT
// fwimage info on a file it cannot read: the system's reason on standard error and exit 1 (a refusal, as
// for a file the checks refuse), not the usage error's 2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace {

struct Outcome {
    std::string out, err;
    int exitCode = -1;
};

Outcome Info(const std::filesystem::path& dir, const std::string& file) {
    Outcome r;
    std::filesystem::path err = dir / "stderr";
    std::string cmd = "cd '" + dir.string() + "' && '" FWIMAGE_PATH "' info '" + file + "' 2>'" + err.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(err);
    r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    return r;
}

TEST(FwimageInfo, AMissingFileGivesTheReasonAndExit1) {
    test::TempFolder dir("fwimage-info");
    Outcome r = Info(dir.Path(), "A0814001.122");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "fwimage: A0814001.122: No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

// Root reads any file: CI runs this one as an unprivileged user (.ci/unprivileged.sh).
TEST(FwimageInfo, AnUnreadableFileGivesTheReasonAndExit1) {
    if (geteuid() == 0) GTEST_SKIP() << "root can read a file of mode 000";
    test::TempFolder dir("fwimage-info");
    std::ofstream(dir.Path() / "A0814001.122") << "x";
    std::filesystem::permissions(dir.Path() / "A0814001.122", std::filesystem::perms::none);
    Outcome r = Info(dir.Path(), "A0814001.122");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "fwimage: A0814001.122: Permission denied\n");
}

}  // namespace
