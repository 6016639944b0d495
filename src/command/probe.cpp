// SPDX-License-Identifier: MIT
#include "command/probe.h"

#include <cstring>

#include "base/definition.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/ident.h"

int ProbeCandidate(Candidate& candidate, uint8_t* inq, int* count, int max) {
    if (candidate.Inquire(inq) != 0) return -1;
    if (!candidate.Admit(inq)) return -1;
    // A drive that cannot show its signature block is still judged, on zeros.
    if (candidate.ReadSignature(gRwInfo) != 0) memset(gRwInfo, 0, sizeof gRwInfo);
    int entry = ChkInq(inq);
    if (entry < 0 || *count >= max) return entry;
    // Under the real-mode rules gDevId is an IDE position, which the run chooses.
    if (!RealMode()) gDevId = *count;
    candidate.Record(*count, entry);
    ++*count;
    return entry;
}
