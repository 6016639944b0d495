// SPDX-License-Identifier: MIT
// --list and --rehearse: the shared identification and image checks run on every drive, nothing written;
// each drive's verdict, then the rehearsal of the update on its twin.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "dvdrw/image.h"
#include "dvdrw/state.h"
#include "run/fwtool.h"
#include "tool/digest.h"
#include "tool/json.h"
#include "tool/quiet_host.h"
#include "tool/rights.h"
#include "tool/tool_run.h"

namespace tool {

int ToolRun::List(bool rehearse) {
    std::vector<RehearsalDrive> twins;
    std::vector<bool> fits;
    std::vector<ListedDrive> listed;  // also what --json prints
    std::vector<size_t> twinOf;       // the listed drive of each twin
    // With --json standard output carries the document alone; the listing's text goes to standard error.
    FILE* jsonOut = hostIo_.out;
    if (opt_.json) hostIo_.out = io_.err;
    bool rawio = HasRawIo();
    lnx::LinuxHost host(hostIo_);
    ConsoleGate gate(host, hostIo_.out);
    QuietHost quiet(host);
    int n = EnumerateQuietly(quiet);
    auto out = [&gate](const std::string& s) { gate.Write(s.data(), s.size()); };
    const std::vector<std::string>& targets = layer_.Targets();
    ListUntaken(targets, out, listed);
    for (int i = 0; i < n; ++i) {
        gDevId = i;
        DriveRecord d;
        d.node = targets[static_cast<size_t>(i)];
        drives_.push_back(d);
        cur_ = i;
        std::string verdict;
        ListedDrive L;
        L.node = d.node;
        L.target = true;
        IdentifyListed(L);
        if ((gModelA[0] & 0xF000) == 0x0000) {
            // A read-only entry: the read-only updater's checks; a twin only for a drive it would update.
            RehearsalDrive twin;
            int fit = 0;
            out(ListReadOnly(d.node, [&quiet] { return quiet.Take(); }, &twin, &fit, L));
            if (fit == 2) {
                twins.push_back(twin);
                twinOf.push_back(listed.size());
                fits.push_back(true);
            }
            listed.push_back(L);
            continue;
        }
        RehearsalDrive twin;
        int fit = -1;
        verdict = ListRewritable(d.node, out, [&quiet] { return quiet.Take(); }, rawio, &twin, &fit, L);
        if (fit >= 0) {
            twins.push_back(twin);
            twinOf.push_back(listed.size());
            fits.push_back(fit == 1);
        }
        // The run takes the node exclusively: a mounted disc or another holder would leave it alone.
        if (tos_.Hold(d.node)) {
            tos_.Release();
        } else {
            for (const auto& b : busyNodes_)
                if (b.first == d.node) L.reason = b.second;
            L.verdict = Verdict::kBusy;
            verdict = "busy: " + L.reason;
            if (!fits.empty() && !twinOf.empty() && twinOf.back() == listed.size()) fits.back() = false;
        }
        out("  update: " + verdict + "\n");
        listed.push_back(L);
    }
    EndQuietly();
    // The document, last: the rehearsals add their end states.
    auto finish = [&](int code) {
        if (!opt_.json) NoteOutput(gate, hostIo_.out);
        if (opt_.json) {
            fputs(ListingJson(listed, messages_.All(), code).c_str(), jsonOut);
            if (outErrno_ == 0 && fflush(jsonOut) != 0) outErrno_ = errno;
        }
        return code;
    };
    if (n == 0 && probed_.empty() && busyNodes_.empty()) Err("fwtool: no drive found\n");
    if (n == 0 && busyNodes_.empty()) return finish(kExitError);
    // Exit 3 when a drive the run would take would be refused or is busy.
    int code = kExitDone;
    for (const ListedDrive& L : listed)
        if (L.target && (L.verdict == Verdict::kRefused || L.verdict == Verdict::kBusy)) code = kExitNotUpdated;
    if (!rehearse) return finish(code);
    return finish(RehearseTwins(twins, twinOf, fits, out, listed, code));
}

int ToolRun::EnumerateQuietly(QuietHost& quiet) {
    BeginRun({Variant::kWin32, RunLayer(), &quiet, nullptr});
    current = this;
    SetMessageObserver([](int id, int) {
        if (DriveRecord* d = current->Current()) d->messages.push_back(id);
    });
    // Notices go to the console (captured), never into a box.
    int n = DiscoverTargets(437);
    quiet.Take();
    return n;
}

void ToolRun::EndQuietly() {
    EndCmdApi();
    SetMessageObserver(nullptr);
    SetDeviceLayer(nullptr);
    SetHost(nullptr);
    current = nullptr;
}

void ToolRun::IdentifyListed(ListedDrive& L) {
    auto it = inquiry_.find(L.node);
    if (it == inquiry_.end()) return;
    InquiryView q(it->second.data(), it->second.size());
    L.identified = true;
    L.vendor = Field(q.Vendor());
    L.product = Field(q.Product());
    L.revision = Field(q.Revision());
    L.date = Field(q.Date());
}

void ToolRun::ListUntaken(const std::vector<std::string>& targets, const std::function<void(const std::string&)>& out,
                          std::vector<ListedDrive>& listed) {
    for (const std::string& node : probed_) {
        bool target = false;
        for (const std::string& t : targets) target = target || t == node;
        if (target) continue;
        out(node + ": " + Ident(node) + "\n  definition: does not apply (not a drive this program updates)\n");
        ListedDrive L;
        L.node = node;
        IdentifyListed(L);
        L.reason = "the definition does not apply (not a drive this program updates)";
        listed.push_back(L);
    }
    // Nodes another fwtool holds: not even identified.
    for (const auto& b : busyNodes_) {
        out(b.first + ": not identified\n  update: busy: " + b.second + "\n");
        listed.push_back(BusyListed(b.first, b.second));
    }
}

int ToolRun::RehearseTwins(const std::vector<RehearsalDrive>& twins, const std::vector<size_t>& twinOf,
                           const std::vector<bool>& fits, const std::function<void(const std::string&)>& out,
                           std::vector<ListedDrive>& listed, int code) {
    // The rehearsals come after the real drives' interface is closed: nothing more reaches them.
    for (size_t i = 0; i < twins.size(); ++i) {
        out("\n--- rehearsal of " + twins[i].node + ": what the update prints ---\n");
        RehearsalResult rr = io_.rehearse ? io_.rehearse(twins[i], hostIo_.out) : RehearsalResult{};
        if (!rr.ran) {
            Err("fwtool: " + twins[i].node + ": the rehearsal could not run" + (rr.error.empty() ? "" : ": " + rr.error) + "\n");
            return kExitError;
        }
        ListedDrive& L = listed[twinOf[i]];
        L.rehearsed = true;
        L.rehearsalExit = rr.exitCode;
        L.rehearsalUpdateMode = rr.kernel;
        L.rehearsalRevision = rr.revision;
        if (rr.kernel)
            code = kExitUpdateMode;
        else if ((rr.exitCode != 0 || !fits[i]) && code == kExitDone)
            code = kExitNotUpdated;
    }
    return code;
}

}  // namespace tool
