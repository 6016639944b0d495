// SPDX-License-Identifier: MIT
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <system_error>

namespace test {

// Makes a uniquely named folder on construction and deletes it on destruction; when mkdtemp fails,
// path_ and caller_ stay empty, which tells the destructor to do nothing.
TempFolder::TempFolder(const std::string& prefix, Mode mode) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder from " << tmpl;
        return;
    }
    path_ = tmpl;
    if (mode == kEnter) {
        caller_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!caller_.empty()) std::filesystem::current_path(caller_, ec);
    if (path_.empty()) return;
    // Emptying a folder needs the owner's read, write and search bits, so they are restored before
    // remove_all.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace test
