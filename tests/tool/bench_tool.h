// SPDX-License-Identifier: MIT
// The bench's drives of both families behind the faked SG_IO ioctl, on a virtual clock, in a fresh
// folder that is the current directory, and `fwtool ARGS...` run on them with the right to send firmware
// commands given or not.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/rom_drive.h"
#include "emu/rw_drive.h"
#include "linux/linux_host.h"
#include "linux/terminal.h"
#include "support/fake_sg_os.h"
#include "support/temp_folder.h"
#include "tool/tool.h"
#include "tool/tool_support.h"

namespace tooltest {

inline const std::string kShareDefinitions = (std::filesystem::path(FWTOOL_SOURCE_DIR) / "share/definitions").string();

// The bench's KRM-610 with the example definition's CPU string.
inline emu::RomDriveConfig BenchKrm610() {
    emu::RomDriveConfig c;
    c.romCpu = std::string("KLM-CPU2", 8) + std::string(8, '\0');
    return c;
}

inline void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& data) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class BenchTool : public ::testing::Test {
public:
    explicit BenchTool(const char* folderName) : folder(folderName, test::TempFolder::kEnter) {}

    emu::VirtualClock clock;
    test::TempFolder folder;
    const std::filesystem::path& dir = folder.Path();
    std::vector<std::unique_ptr<emu::Device>> drives;
    sgtest::FakeSgOs os;
    bool rawio = true;
    // Called before each request reaches a drive (the command's CDB).
    std::function<void(const uint8_t* cdb)> beforeRequest;

    emu::ReadOnlyDrive& RomDrive(const std::string& node, emu::RomDriveConfig cfg = BenchKrm610()) {
        drives.push_back(std::make_unique<emu::ReadOnlyDrive>(clock, cfg));
        auto& d = static_cast<emu::ReadOnlyDrive&>(*drives.back());
        os.nodes.push_back({node, 0, false, sgtest::Emulated(d)});
        return d;
    }
    emu::RewritableDrive& RwDrive(const std::string& node, emu::RwDriveConfig cfg = {}) {
        drives.push_back(std::make_unique<emu::RewritableDrive>(clock, cfg));
        auto& d = static_cast<emu::RewritableDrive&>(*drives.back());
        os.nodes.push_back({node, 0, false, sgtest::Emulated(d)});
        return d;
    }

    struct Result {
        int rc;
        std::string out, err;
        std::vector<sgtest::SgRequest> requests;
    };
    Result Run(std::vector<std::string> args, const std::string& typed = "") {
        sgtest::Terminal t(typed);
        lnx::LinuxHostIo h = ClockHostIo(t.out, t.in, clock);
        tool::ToolIo io;
        io.errIsTerminal = 0;
        io.inIsTerminal = typed.empty() ? 0 : 1;
        io.lock = [](int) { return 0; };
        io.unlock = [](int) {};
        io.rawio = [this] { return rawio; };
        io.log = [](int, const std::string&) {};
        io.beforeRequest = [this](const uint8_t* cdb, int) {
            if (beforeRequest) beforeRequest(cdb);
        };
        os.requests.clear();
        ToolResult r = RunTool(std::move(args), os, t, h, io);
        EXPECT_EQ(os.OpenCount(), 0) << "no node is left open";
        return {r.rc, r.out, r.err, os.requests};
    }
    static size_t Writes(const std::vector<sgtest::SgRequest>& rq) {
        size_t n = 0;
        for (const sgtest::SgRequest& q : rq) n += q.cdb[0] == 0x3B;
        return n;
    }
};

}  // namespace tooltest
