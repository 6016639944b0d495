// SPDX-License-Identifier: MIT
// The operation codes the builders write, and the vendor's modes and buffer ids of READ BUFFER and
// WRITE BUFFER. The program's own names: the emulated drives keep theirs.
#pragma once
#include <cstdint>

namespace op {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kReadBuffer = 0x3C;
constexpr uint8_t kReportKey = 0xA4;
}  // namespace op

// Modes of READ BUFFER / WRITE BUFFER as the vendor uses them.
namespace vmode {
constexpr uint8_t kVendor = 1;        // read-only drives' commands, the write-protect release
constexpr uint8_t kInfo = 2;          // the drive information block, the release's challenge
constexpr uint8_t kToKernel = 4;      // switch into the kernel
constexpr uint8_t kToNormal = 5;      // switch back to the normal firmware
constexpr uint8_t kDownload = 7;      // firmware blocks of a rewritable drive
}  // namespace vmode

// Buffer ids under those modes.
namespace vbuf {
constexpr uint8_t kExtMode = 0x30;    // mode 1: into the read-only drive's update mode
constexpr uint8_t kExecUpdate = 0x42; // mode 1: the read-only drive's re-flash
constexpr uint8_t kRom = 0x80;        // mode 1: read the ROM back
constexpr uint8_t kHexBlock = 0xFF;   // mode 1: a block of the read-only image
constexpr uint8_t kSwitchBlock = 0xFF; // modes 4 and 5: the mode-switch block
constexpr uint8_t kNormalPart = 0xF0; // mode 7
constexpr uint8_t kDriveInfo = 0xF1;  // mode 2
constexpr uint8_t kChallenge = 0xF2;  // modes 1 and 2: the write-protect release
constexpr uint8_t kRelease = 0xF3;    // mode 1: the release's last step
constexpr uint8_t kKernelPart = 0xFE; // mode 7
}  // namespace vbuf
