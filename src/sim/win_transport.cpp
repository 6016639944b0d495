// SPDX-License-Identifier: MIT
#include "sim/win_transport.h"

#include <cstring>

namespace sim {

namespace {

// Somebody else's DVD-ROM drive: answers INQUIRY (SPC) with another vendor and nothing else.
class ForeignDrive : public emu::Device {
public:
    // A refused command leaves its sense in last_ for a later SenseBytes; a successful INQUIRY
    // clears it.
    emu::Completion Execute(const emu::Packet& p) override {
        emu::Completion c;
        if (p.cdbLen < 6 || p.cdb[0] != 0x12) {
            last_ = {0x05, 0x20, 0x00};  // INVALID COMMAND OPERATION CODE
            c.status = emu::Completion::kCheckCondition;
            c.sense = last_;
            return c;
        }
        uint8_t inq[96];
        memset(inq, ' ', sizeof inq);
        inq[0] = 0x05;
        inq[1] = 0x80;
        inq[2] = 0x02;
        inq[3] = 0x02;
        // Additional length counts the bytes after this one: 5 + 91 = 96, the size of the buffer.
        inq[4] = 91;
        // 8 bytes of vendor, 16 of product and 4 of revision; the terminating zero is not copied.
        memcpy(inq + 8, "OTHERCO DVD-ROM XYZ-100 1.00", 28);
        // The smallest of allocation length, buffer length and 96 wins: 255 asked with a 255-byte
        // buffer gives 96.
        uint32_t n = p.cdb[4] < p.len ? p.cdb[4] : p.len;
        if (n > sizeof inq) n = sizeof inq;
        if (p.dir == 1 && p.data) memcpy(p.data, inq, n);
        last_ = {};
        c.transferred = p.dir == 1 && p.data ? n : 0;
        return c;
    }
    void SenseBytes(uint8_t out[18]) const override { emu::FixedSense(last_, out); }

private:
    emu::Sense last_{};
};

}  // namespace

WinBench::WinBench(emu::VirtualClock& driveClock, WinTransport transport, const std::vector<emu::Device*>& drives)
    : sys_(std::make_unique<emu::WinSystem>(driveClock)) {
    emu::WinSystem& s = *sys_;
    if (transport == WinTransport::kPassThrough) {
        s.version = emu::WinVersion::WinXP();
        s.AddLetter('C', nullptr);
        // The machine gets only a raw pointer, so others_ keeps the drive alive.
        others_.push_back(std::make_unique<ForeignDrive>());
        s.AddLetter('D', others_.back().get());
        char letter = 'E';
        for (emu::Device* d : drives) {
            // Z is taken below, so E to Y leave room for 21 drives; later ones get no letter.
            if (letter > 'Y') break;
            s.AddLetter(letter++, d);
        }
        s.AddLetter('Z', nullptr).kind = emu::WinLetter::Kind::Denied;
    } else {
        s.version = emu::WinVersion::Win98();
        for (size_t i = 0; i < drives.size(); ++i) {
            // Even indexes open a new adapter, so back() is valid for the odd one that follows.
            // Drive 2 becomes target 0 of the second adapter, drive 3 its target 1.
            if (i % 2 == 0) s.AddAdapter("ESDI_506");
            s.aspi.adapters.back().targets[static_cast<int>(i % 2)] = drives[i];
        }
        if (drives.empty()) s.AddAdapter("ESDI_506");
    }
}

}  // namespace sim
