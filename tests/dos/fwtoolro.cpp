// SPDX-License-Identifier: MIT
// FWTOOLRO.EXE: FWTOOL.EXE for the test machines only, with a read-only entry in place of the built-in
// rewritable one (installed through the definition hook, as fwtool-sim does for its read-only drives), so
// that a whole read-only update runs in real mode against the emulated KRM-610.
#include <cstring>

#include "base/definition.h"

// The program itself (apps/fwtool_dos.cpp, its entry point renamed for this build).
extern "C" int FwtoolDosMain();

namespace {

void CopyField(char* dst, const char* src, size_t width) {
    memset(dst, 0, width);
    const size_t n = strlen(src);
    memcpy(dst, src, n < width ? n : width);
}

// The values of the bench's read-only entry (BenchRomEntry in src/sim/bench.h, written to entry 0 by
// WriteRomEntry in src/sim/bench.cpp); the emulated KRM-610 answers to them.
void InstallRomEntry() {
    CopyField(gFwFileA[0], "KRM610.HEX", sizeof gFwFileA[0] - 1);
    CopyField(gVenderA[0], "KALMORE ", 8);
    CopyField(gProductIdA[0], "DVD-ROM KRM-610 ", 16);
    CopyField(gRevisionA[0], "1.08", 4);
    CopyField(gEnterKeyA[0], "KALMORE KRM-610 ", sizeof gEnterKeyA[0]);
    CopyField(gRefCpuA[0], "KLM-CPU2", 8);
    memset(gOemStr[0], 0, sizeof gOemStr[0]);
    gUpgTypeA[0] = 1;
    gFwSizeA[0] = 0x21000;
    gModelA[0] = 0;
    gCautionA[0] = 0;
    gRelDateA[0] = 0;
    gRwKeyA[0] = 0;
}

}  // namespace

extern "C" int DosMain() {
    SetDefinitionHook(InstallRomEntry);
    return FwtoolDosMain();
}
