// SPDX-License-Identifier: MIT
// --backup FILE on the one target: the read-only updater's identification picks the entry, whose size is
// read from the ROM twice with the read the compare uses, 32 KiB at a time; only reads reach the drive
// (the decorator below the layer refuses anything else in this run).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/definition.h"
#include "base/runstate.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "dvdrom/update.h"
#include "tool/backup.h"
#include "tool/digest.h"
#include "tool/rights.h"
#include "tool/tool_run.h"

namespace tool {

namespace {

constexpr uint32_t kReadBlock = 0x8000;  // as the compare before and after an update reads the ROM

// The ROM's first size bytes into rom; 0 or the failing read's status (*at: its offset).
int ReadRom(uint32_t size, std::vector<uint8_t>& rom, uint32_t* at) {
    rom.assign(size, 0);
    for (uint32_t off = 0; off < size; off += kReadBlock) {
        uint32_t len = size - off < kReadBlock ? size - off : kReadBlock;
        *at = off;
        if (int st = RomXfer(static_cast<int32_t>(off), static_cast<uint16_t>(len), rom.data() + off); st != 0) return st;
    }
    return 0;
}

}  // namespace

int ToolRun::Backup() {
    bool rawio = HasRawIo();
    FILE* jsonOut = hostIo_.out;
    lnx::LinuxHost host(hostIo_);
    QuietHost quiet(host);
    int n = EnumerateQuietly(quiet);
    const std::vector<std::string> targets = layer_.Targets();
    std::string node = n > 0 ? targets[0] : "";
    auto refuse = [this, &node](const std::string& why) {
        Err("fwtool: " + node + ": backup refused (" + why + "); no file written\n");
        return kExitNotUpdated;
    };
    int code = kExitError;
    BackupDocument doc;
    std::string text;
    if (n == 0) {
        if (!busyNodes_.empty()) code = kExitNotUpdated;  // said by Busy
        else if (probed_.empty()) Err("fwtool: no drive found\n");
        else Err("fwtool: no drive of the definition found; nothing to back up\n");
    } else if (n > 1) {
        std::string all;
        for (const std::string& t : targets) all += (all.empty() ? "" : ", ") + t;
        Err("fwtool: " + std::to_string(n) + " drives fit (" + all +
            "); name the one to back up with --device NODE\nTry 'fwtool --help' for more information.\n");
        code = kExitUsage;
    } else if ((gModelA[0] & 0xF000) != 0x0000) {
        code = refuse("this drive family has no read-back of its firmware");
    } else if (!rawio) {
        code = refuse(kNoRawIoReason);
    } else {
        gDevId = 0;
        cur_ = 0;
        DriveRecord d;
        d.node = node;
        drives_.push_back(d);
        if (!tos_.Hold(node)) {
            std::string why = "busy";
            for (const auto& b : busyNodes_)
                if (b.first == node) why += ": " + b.second;
            code = refuse(why);
        } else if (ChkDrvFirm2() != 0) {
            code = refuse("the drive's identification could not be read from its ROM");
        } else if (gFwSize <= 0) {
            code = refuse("the definition gives no size for its image");
        } else {
            uint32_t size = static_cast<uint32_t>(gFwSize), at = 0;
            std::vector<uint8_t> first, second;
            int st = ReadRom(size, first, &at);
            if (st == 0) st = ReadRom(size, second, &at);
            if (st != 0) {
                char where[32];
                snprintf(where, sizeof where, "%Xh", at);
                Err("fwtool: " + node + ": the ROM read at " + where + " failed; no file written\n");
                code = kExitError;
            } else if (first != second) {
                code = refuse("the ROM read is not stable");
            } else {
                text = IntelHex(first.data(), first.size());
                doc.node = node;
                doc.vendor = Field(gInq + 8, 8);
                doc.product = Field(gInq + 16, 16);
                doc.revision = Field(gInq + 32, 4);
                doc.date = Field(gInq + 37, gInq[39] == '/' ? 8 : 10);
                doc.size = size;
                doc.path = opt_.backup;
                doc.sha256 = Sha256(text.data(), text.size());
                code = kExitDone;
            }
        }
        tos_.Release();
    }
    quiet.Take();
    EndQuietly();
    if (code == kExitDone) code = Keep(doc, text);
    // With --json one document in every case: what was kept (when it was), the tool's lines, the exit.
    if (opt_.json) {
        fputs(BackupJson(code == kExitDone ? &doc : nullptr, messages_.All(), code).c_str(), jsonOut);
        if (fflush(jsonOut) != 0 && outErrno_ == 0) outErrno_ = errno;
    }
    return code;
}

int ToolRun::Keep(const BackupDocument& doc, const std::string& text) {
    // The drive is let go before the file is written: nothing more is sent to it.
    if (int e = CreateNewFile(opt_.backup, text); e != 0) {
        if (e == EEXIST) {
            Err("fwtool: " + opt_.backup + ": exists; a backup never replaces a file\nTry 'fwtool --help' for more information.\n");
            return kExitUsage;
        }
        Err("fwtool: " + opt_.backup + ": " + strerror(e) + "\n");
        return kExitError;
    }
    char size[16];
    snprintf(size, sizeof size, "%Xh", doc.size);
    Err("fwtool: " + doc.node + ": firmware of " + doc.vendor + " " + doc.product + " " + doc.revision + " (" + size +
            " bytes, read twice) kept in " + opt_.backup + "\n",
        Severity::kInformation);
    // sha256sum's form, so that `sha256sum -c` checks the file; with --json the document carries it.
    std::string line = doc.sha256 + "  " + opt_.backup + "\n";
    if (opt_.json) {
        Say(line);
    } else {
        fputs(line.c_str(), hostIo_.out);
        if (fflush(hostIo_.out) != 0 && outErrno_ == 0) outErrno_ = errno;
    }
    return kExitDone;
}

// Before anything reaches a drive: the file must be new, in a folder that is there.
int BackupFileUsable(const std::string& path, FILE* err) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        fprintf(err, "fwtool: %s: exists; a backup never replaces a file\nTry 'fwtool --help' for more information.\n",
                path.c_str());
        return kExitUsage;
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int e = stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (e != 0) {
        fprintf(err, "fwtool: %s: %s\n", folder.c_str(), strerror(e));
        return kExitError;
    }
    return kExitDone;
}

}  // namespace tool
