// SPDX-License-Identifier: MIT
// The parent of --jobs before any drive's process starts: the drives found, and the run's consent.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/definition.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "command/opcodes.h"
#include "dvdrw/image.h"
#include "dvdrw/verdict.h"
#include "run/fwtool.h"
#include "tool/jobs_parts.h"
#include "tool/tool_run.h"

namespace tool::jobs {

namespace {

// What the parent learns of the drives before any child starts: the nodes, their identification, the
// nodes it could not even probe.
class Discovery : public ToolSgOs::Listener {
public:
    explicit Discovery(FILE* err) : err_(err) {}
    void SystemError(const std::string& node, int err, const char* hint) override {
        Say("fwtool: " + node + ": " + strerror(err) + (hint ? std::string(" (") + hint + ")" : "") + "\n",
            Severity::kError);
    }
    void Busy(const std::string& node, const std::string& why) override {
        Say("fwtool: " + node + ": busy (" + why + "); left alone\n", Severity::kWarning);
        for (const auto& b : busy)
            if (b.first == node) return;
        busy.emplace_back(node, why);
    }
    void BeforeCommand(const std::string&, const uint8_t*, int) override {}
    void AfterCommand(const std::string& node, const uint8_t* cdb, int, const sg_io_hdr_t& hdr) override {
        if (cdb[0] == op::kInquiry && lnx::SgStatusResult(hdr) == 0 && hdr.dxferp && hdr.dxfer_len >= 36) {
            const uint8_t* q = static_cast<const uint8_t*>(hdr.dxferp);
            inquiry[node].assign(q, q + std::min<unsigned>(hdr.dxfer_len, 96));
        }
    }
    DriveRecord Record(const std::string& node) {
        DriveRecord d;
        d.node = node;
        auto it = inquiry.find(node);
        if (it != inquiry.end()) {
            InquiryView q(it->second.data(), it->second.size());
            d.ident = Field(q.Vendor()) + " " + Field(q.Product()) + " " + Field(q.Revision());
            d.fromRev = Field(q.Revision());
        }
        return d;
    }
    void Say(const std::string& s, Severity severity) {
        fputs(s.c_str(), err_);
        fflush(err_);
        said.Add(severity, s);
    }

    std::map<std::string, std::vector<uint8_t>> inquiry;
    BusyNodes busy;
    RunMessages said;

private:
    FILE* err_;
};

}  // namespace

void BeginStep(Host& host, unsigned codePage, DeviceLayer* layer) {
    BeginRun({Variant::kWin32, layer, &host, nullptr});
    gCdPage = codePage;
    SetDefData();
}

void EndStep() {
    SetDeviceLayer(nullptr);
    SetHost(nullptr);
}

bool Parent::Discover() {
    Discovery found(io_.err);
    ToolSgOs tos(os_, found, io_, o_.devices, true);
    lnx::SgDeviceLayer layer(tos);
    lnx::LinuxHost host(h_);
    Quiet quiet(host);
    BeginRun({Variant::kWin32, &layer, &quiet, nullptr});
    int n = DiscoverTargets(host.CodePage());
    std::vector<std::string> targets = layer.Targets();
    // Whether a drive's definition entry carries the caution of an image that cannot be taken back
    // (read-only identification, as --list does): then that question is part of the run's consent.
    for (int i = 0; i < n && !o_.yes && !caution_; ++i) {
        gDevId = i;
        caution_ = ChkDrvFirm() == 0 && CautionFor() == Caution::kAsk && LoadBinToBuf(1) == 0;
        if (caution_) memcpy(cautionVer_, fNrmlVer, sizeof cautionVer_);
    }
    EndCmdApi();
    EndStep();
    busy_ = found.busy;
    messages_.Add(found.said.All());
    for (const std::string& node : targets) {
        Job j;
        j.first = found.Record(node);
        j.listed.node = node;
        j.listed.target = true;
        auto it = found.inquiry.find(node);
        if (it != found.inquiry.end() && it->second.size() >= 36) {
            InquiryView q(it->second.data(), it->second.size());
            j.listed.identified = true;
            j.listed.vendor = Field(q.Vendor());
            j.listed.product = Field(q.Product());
            j.listed.revision = Field(q.Revision());
            j.listed.date = Field(q.Date());
        }
        jobs_.push_back(std::move(j));
    }
    return n > 0;
}

// The questions of the run, once: whether to update every drive found, and the caution of an image that
// cannot be taken back. Before any drive is written; --yes asks nothing.
bool Parent::Consent() {
    if (o_.yes) return true;
    lnx::LinuxHost host(h_);
    BeginRun({Variant::kWin32, nullptr, &host, nullptr});
    gAllAuto = 1;
    gCdPage = host.CodePage();
    SetDefData();
    gDevn = static_cast<int>(jobs_.size());
    if (caution_) memcpy(fNrmlVer, cautionVer_, sizeof cautionVer_);
    bool yes = ShowMsgId(kMsgUpdateAll, 2) == kBoxYes && (!caution_ || ShowMsgId(kMsgCaution, 2) == kBoxYes);
    if (!yes) ShowMsgId(33, 18);
    if (host.LastByte() != '\n' && host.LastByte() != -1) host.Write("\n", 1);
    fflush(h_.out);
    EndStep();
    ResetAllState();
    return yes;
}

}  // namespace tool::jobs
