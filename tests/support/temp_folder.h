// SPDX-License-Identifier: MIT
// A fixture's own temporary folder: a fresh folder under the system's temporary folder, removed with all
// it holds (also a file or the folder itself made unreadable by the test) when the fixture ends. Entered,
// the test runs inside it and the caller's folder is given back afterwards.
#pragma once
#include <filesystem>
#include <string>

namespace test {

class TempFolder {
public:
    enum Mode { kStayOutside, kEnter };
    explicit TempFolder(const std::string& prefix, Mode mode = kStayOutside);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path caller_;  // the folder to go back to; empty when the folder was not entered
};

}  // namespace test
