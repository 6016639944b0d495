// SPDX-License-Identifier: MIT
// Discovery's probe of one candidate drive, the same on every device layer: INQUIRY, the signature block
// (judged as all zeros when the drive does not show it), the definition's verdict (ChkInq), and the
// record of a target. Each device layer walks its own candidates in its own order, sends the two probe
// commands its own way and keeps its own table and messages.
#pragma once
#include <cstdint>

// A device layer's access to the candidate being probed.
class Candidate {
public:
    // INQUIRY of the candidate: 96 bytes into inq. 0 when it answered; otherwise it is no target.
    virtual int Inquire(uint8_t* inq) = 0;
    // The layer's rule between the two commands, with the INQUIRY data: false leaves the candidate
    // without the signature read and not a target.
    virtual bool Admit(const uint8_t* inq) {
        (void)inq;
        return true;
    }
    // The 48-byte signature block into info. 0 when it answered.
    virtual int ReadSignature(uint8_t* info) = 0;
    // Keeps the candidate as target `index` of the layer's table; `entry` is the definition entry it matched.
    virtual void Record(int index, int entry) = 0;

protected:
    ~Candidate() = default;
};

// Probes one candidate; inq receives its INQUIRY data and the signature block goes to gRwInfo. A candidate
// the definition applies to is recorded as target *count and counted, while fewer than max are kept; under
// the Win32 rules it also becomes the current target (gDevId). Returns the definition entry it matched
// (also when the table was full), or -1.
int ProbeCandidate(Candidate& candidate, uint8_t* inq, int* count, int max);
