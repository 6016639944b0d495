// SPDX-License-Identifier: MIT
// The fixture the Linux build's tests share: emulated rewritable drives behind the faked SG_IO ioctl, on
// a virtual clock, and the built-in definition's image in a fresh folder that is the current directory.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"
#include "support/fake_sg_os.h"
#include "support/temp_folder.h"

namespace test {

class SgDrivesTest : public ::testing::Test {
public:
    explicit SgDrivesTest(const char* folderName) : folder(folderName, TempFolder::kEnter) {}

    emu::VirtualClock clock;
    TempFolder folder;
    const std::filesystem::path& dir = folder.Path();
    std::vector<uint8_t> image = emu::MakeRwImage(emu::RwImageFields{});
    std::vector<std::unique_ptr<emu::RewritableDrive>> drives;
    sgtest::FakeSgOs os;

    // The image the built-in definition names (A0814001.122), into where.
    void WriteImage(const std::filesystem::path& where) {
        std::ofstream(where / "A0814001.122", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // A drive at node, its requests carried by wire (by default every one of them, to the drive).
    emu::RewritableDrive& Drive(const std::string& node, emu::RwDriveConfig cfg = {},
                                const std::function<sgtest::Responder(emu::Device&)>& wire = sgtest::Emulated) {
        drives.push_back(std::make_unique<emu::RewritableDrive>(clock, cfg));
        os.nodes.push_back({node, 0, false, wire(*drives.back())});
        byNode_[node] = drives.back().get();
        return *drives.back();
    }
    // The drive made at node, or null.
    emu::RewritableDrive* DriveAt(const std::string& node) const {
        auto it = byNode_.find(node);
        return it == byNode_.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, emu::RewritableDrive*> byNode_;
};

}  // namespace test
