#include "sim/trace.h"

namespace sim {

std::string TraceLog::FormatCommand(uint32_t seq, const TagCmdIrp& irp, int rc) {
    std::string cdb;
    char b[8];
    for (int i = 0; i < irp.cdbLen && i < 16; ++i) {
        snprintf(b, sizeof b, "%02x", irp.cdb[i]);
        cdb += b;
    }
    char line[256];
    snprintf(line, sizeof line, "C %u dev=%d cdb=%s dir=%d len=%d to=%d rc=%d", seq, irp.dev, cdb.c_str(),
             irp.dir, static_cast<int>(irp.xferLen), static_cast<int>(irp.timeout), rc);
    std::string s = line;
    if (rc != 0) {
        snprintf(b, sizeof b, "%02x%02x%02x", gSns[2], gSns[12], gSns[13]);
        s += " sense=";
        s += b;
    }
    return s;
}

void TraceLog::Emit(const std::string& line) {
    if (sink_) fprintf(sink_, "%s\n", line.c_str());
    if (keepLines) lines.push_back(line);
}

void TraceLog::Command(const TagCmdIrp& irp, int rc) {
    ++seq_;
    lastDev_ = irp.dev;
    Emit(FormatCommand(seq_, irp, rc));
}

void TraceLog::Wait(int32_t units) { Emit("W " + std::to_string(units)); }

void TraceLog::Box(int flags, int answer, const char* text) {
    std::string t;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r')
            t += "\\r";
        else if (*p == '\n')
            t += "\\n";
        else
            t += *p;
    }
    Emit("B " + std::to_string(flags) + " " + std::to_string(answer) + " " + t);
}

int TracingLayer::ExecCmdApi(TagCmdIrp* irp) {
    int rc = inner_.ExecCmdApi(irp);
    log_.Command(*irp, rc);
    return rc;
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

}  // namespace sim
