// SPDX-License-Identifier: MIT
#include "command/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

size_t CommandTrace::FormatCommand(char* out, size_t n, uint32_t seq, const TagCmdIrp& irp, int rc) {
    char cdb[33];
    int k = 0;
    for (int i = 0; i < irp.cdbLen && i < 16; ++i, k += 2) snprintf(cdb + k, sizeof cdb - static_cast<size_t>(k), "%02x", irp.cdb[i]);
    cdb[k] = '\0';
    int len = snprintf(out, n, "C %u dev=%d cdb=%s dir=%d len=%d to=%d rc=%d", static_cast<unsigned>(seq), irp.dev, cdb,
                       irp.dir, static_cast<int>(irp.xferLen), static_cast<int>(irp.timeout), rc);
    if (len >= 0 && rc != 0 && static_cast<size_t>(len) < n)
        len += snprintf(out + len, n - static_cast<size_t>(len), " sense=%02x%02x%02x", gSns[2], gSns[12], gSns[13]);
    if (len < 0) return 0;
    return static_cast<size_t>(len) < n ? static_cast<size_t>(len) : n - 1;
}

void CommandTrace::Command(const TagCmdIrp& irp, int rc) {
    ++seq_;
    lastDev_ = irp.dev;
    if (!sink_) return;
    char line[160];
    size_t len = FormatCommand(line, sizeof line, seq_, irp, rc);
    sink_->Line(line, len);
}

void CommandTrace::Wait(int32_t units) {
    if (!sink_) return;
    char line[24];
    int len = snprintf(line, sizeof line, "W %d", static_cast<int>(units));
    sink_->Line(line, static_cast<size_t>(len));
}

void CommandTrace::Box(int flags, int answer, const char* text) {
    if (!sink_) return;
    size_t n = strlen(text);
    char* line = static_cast<char*>(malloc(2 * n + 32));
    if (!line) return;
    size_t len = static_cast<size_t>(snprintf(line, 32, "B %d %d ", flags, answer));
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            line[len++] = '\\';
            line[len++] = *p == '\r' ? 'r' : 'n';
        } else {
            line[len++] = *p;
        }
    }
    line[len] = '\0';
    sink_->Line(line, len);
    free(line);
}

int BoxFlags(unsigned style) {
    switch (style) {
        case 0x21: return 1;
        case 0x24: return 2;
        case 0x10: return 16;
        case 0x40: return 17;
        case 0x30: return 18;
        default: return 0;
    }
}
