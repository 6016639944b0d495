// SPDX-License-Identifier: MIT
// A minimal host for the emulated drives' own tests: one packet straight into Device::Execute, the CDB
// built by the test byte by byte, and the checks of what the drive answered.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu/device.h"

namespace test {

// The CDB length of an operation code's group (SPC): 6 bytes below 20h, 12 from A0h, 10 between.
inline int GroupCdbLen(uint8_t opcode) { return opcode >= 0xA0 ? 12 : opcode >= 0x20 ? 10 : 6; }

// Sends cdb (padded with zeros to 16 bytes, of which the drive is told cdbLen) with the data phase
// dir (0 none, 1 in, 2 out) over data[0, len) and the host's time-out.
inline emu::Completion SendPacket(emu::Device& dev, std::vector<uint8_t> cdb, int cdbLen, int dir, uint8_t* data,
                                  uint32_t len, uint32_t timeoutMs) {
    cdb.resize(16, 0);
    emu::Packet p;
    p.cdb = cdb.data();
    p.cdbLen = cdbLen;
    p.dir = dir;
    p.data = data;
    p.len = len;
    p.timeoutMs = timeoutMs;
    return dev.Execute(p);
}

constexpr uint32_t kHostWaits = 20000;  // time-out of an ordinary command in the drives' tests

// The same with the CDB length of its group and, unless given, an ordinary command's time-out.
inline emu::Completion Send(emu::Device& dev, std::vector<uint8_t> cdb, int dir = 0, uint8_t* data = nullptr,
                            uint32_t len = 0, uint32_t timeoutMs = kHostWaits) {
    const int cdbLen = GroupCdbLen(cdb.empty() ? 0 : cdb[0]);
    return SendPacket(dev, std::move(cdb), cdbLen, dir, data, len, timeoutMs);
}

// A READ or WRITE BUFFER CDB, built byte by byte: mode, buffer id, a 24-bit offset and a 24-bit length.
inline std::vector<uint8_t> Cdb10(uint8_t op, uint8_t mode, uint8_t id, uint32_t off, uint32_t len) {
    return {op,
            mode,
            id,
            static_cast<uint8_t>(off >> 16),
            static_cast<uint8_t>(off >> 8),
            static_cast<uint8_t>(off),
            static_cast<uint8_t>(len >> 16),
            static_cast<uint8_t>(len >> 8),
            static_cast<uint8_t>(len),
            0};
}

// Bytes [off, off + len) of the standard INQUIRY data (96 bytes asked for), or "<inquiry failed>".
inline std::string InquiryText(emu::Device& dev, size_t off, size_t len, uint32_t timeoutMs = 5000) {
    std::vector<uint8_t> d(96, 0);
    const emu::Completion c = SendPacket(dev, {0x12, 0, 0, 0, 0x60, 0}, 6, 1, d.data(), 96, timeoutMs);
    if (c.status != emu::Completion::kGood) return "<inquiry failed>";
    return std::string(reinterpret_cast<const char*>(d.data() + off), len);
}

// c ended in CHECK CONDITION with key/asc/ascq, and the drive's fixed-format sense says the same.
inline testing::AssertionResult IsCheck(const emu::Completion& c, const emu::Device& dev, uint8_t key, uint8_t asc,
                                        uint8_t ascq) {
    if (c.status != emu::Completion::kCheckCondition)
        return testing::AssertionFailure() << "status " << c.status << ", not CHECK CONDITION";
    if (c.sense.key != key || c.sense.asc != asc || c.sense.ascq != ascq)
        return testing::AssertionFailure() << std::hex << "sense " << int{c.sense.key} << "/"
                                           << int{c.sense.asc} << "/" << int{c.sense.ascq};
    uint8_t s[18];
    dev.SenseBytes(s);
    if (s[0] != 0x70 || s[7] != 10 || s[2] != key || s[12] != asc || s[13] != ascq)
        return testing::AssertionFailure()
               << std::hex << "sense bytes " << int{s[2]} << "/" << int{s[12]} << "/" << int{s[13]};
    return testing::AssertionSuccess();
}

}  // namespace test
