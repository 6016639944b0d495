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
#include "tool/rights.h"
#include "tool/tool_run.h"

namespace tool {

namespace {

// Captures what the shared checks print while --list runs them; questions get no answer.
class QuietHost : public Host {
public:
    explicit QuietHost(Host& real) : real_(real) {}
    void Write(const char* text, size_t len) override { text_.append(text, len); }
    int MessageBox(const char*, const char*, unsigned) override { return 0; }
    unsigned CodePage() override { return real_.CodePage(); }
    void WaitTime(int32_t) override {}
    void StartTimer() override { real_.StartTimer(); }
    uint32_t ReadTimer() override { return real_.ReadTimer(); }
    void StopTimer() override { real_.StopTimer(); }
    std::string Take() {
        std::string t = text_;
        text_.clear();
        return t;
    }

private:
    Host& real_;
    std::string text_;
};

// The drive's date in its INQUIRY data ("07/12/01", or with a four-digit year).
std::string InquiryDate(const uint8_t* q, size_t n) {
    if (n < 47) return "";
    return Field(q + 37, q[39] == '/' ? 8 : 10);
}

}  // namespace

int ToolRun::List(bool rehearse) {
    std::vector<RehearsalDrive> twins;
    std::vector<bool> fits;
    std::vector<ListedDrive> listed;  // also what --json prints
    std::vector<size_t> twinOf;       // the listed drive of each twin
    // With --json standard output carries the document alone; the listing's text goes to standard error.
    FILE* jsonOut = hostIo_.out;
    if (opt_.json) hostIo_.out = io_.err;
    bool rawio = HasRawIo();
    ResetAllState();
    gVariant = Variant::kWin32;
    lnx::LinuxHost host(hostIo_);
    ConsoleGate gate(host, hostIo_.out);
    QuietHost quiet(host);
    SetDeviceLayer(&layer_);
    SetHost(&quiet);
    current = this;
    SetMessageObserver([](int id, int) {
        if (DriveRecord* d = current->Current()) d->messages.push_back(id);
    });
    gAllAuto = 1;  // notices go to the console (captured), never into a box
    gCdPage = 437;
    SetDefData();
    InitCmdApi();
    int n = EnumDevice();
    quiet.Take();
    auto out = [&gate](const std::string& s) { gate.Write(s.data(), s.size()); };
    auto identify = [this](ListedDrive& L) {
        auto it = inquiry_.find(L.node);
        if (it == inquiry_.end()) return;
        const std::vector<uint8_t>& q = it->second;
        L.identified = true;
        L.vendor = Field(q.data() + 8, 8);
        L.product = Field(q.data() + 16, 16);
        L.revision = Field(q.data() + 32, 4);
        L.date = InquiryDate(q.data(), q.size());
    };
    const std::vector<std::string>& targets = layer_.Targets();
    for (const std::string& node : probed_) {
        bool target = false;
        for (const std::string& t : targets) target = target || t == node;
        if (target) continue;
        out(node + ": " + Ident(node) + "\n  definition: does not apply (not a drive this program updates)\n");
        ListedDrive L;
        L.node = node;
        identify(L);
        L.reason = "the definition does not apply (not a drive this program updates)";
        listed.push_back(L);
    }
    // Nodes another fwtool holds: not even identified.
    for (const auto& b : busyNodes_) {
        out(b.first + ": not identified\n  update: busy: " + b.second + "\n");
        listed.push_back(BusyListed(b.first, b.second));
    }
    for (int i = 0; i < n; ++i) {
        gDevId = i;
        DriveRecord d;
        d.node = targets[static_cast<size_t>(i)];
        drives_.push_back(d);
        cur_ = i;
        DriveRecord& r = drives_.back();
        std::string verdict;
        ListedDrive L;
        L.node = d.node;
        L.target = true;
        identify(L);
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
        int st = ChkDrvFirm();
        std::string date = Field(gInq + 37, gInq[39] == '/' ? 8 : 10);
        L.date = date;
        out(d.node + ": " + Ident(d.node) + " (" + date + ")\n");
        if (st != 0) {
            out("  definition: the drive could not be identified\n");
            verdict = "refused: identification failed";
            L.reason = "identification failed";
        } else {
            out("  definition: applies (" + Field(reinterpret_cast<const uint8_t*>(gVender), sizeof gVender) + " " +
                Field(reinterpret_cast<const uint8_t*>(gProductId), sizeof gProductId) + ")\n");
            char name[128];
            ImageFileName(1, name);
            r.messages.clear();
            if (LoadBinToBuf(1) != 0) {
                std::string why = Trim(quiet.Take());
                for (char& c : why)
                    if (c == '\r' || c == '\n') c = ' ';
                if (why.empty()) {
                    // The loader shows nothing of a file it cannot open: the system's reason, or the check's.
                    FILE* f = fopen(name, "rb");
                    if (!f) {
                        why = strerror(errno);
                    } else {
                        if (fgetc(f) == EOF && ferror(f)) why = strerror(errno);
                        fclose(f);
                    }
                    if (why.empty() && !RegularFile(name)) why = "not a regular file";
                    for (int m : r.messages)
                        if (why.empty() && RefusalReason(m)) why = RefusalReason(m);
                    if (why.empty()) why = "it cannot be read";
                }
                out("  image: " + ImagePath(name) + ": cannot be used (" + why + ")\n");
                verdict = "refused: the image file cannot be used";
                L.reason = "the image file " + ImagePath(name) + " cannot be used: " + why;
            } else {
                out("  image: " + ImagePath(name) + " (" + Field(pText + kImgVer, 5) + ", " +
                    Field(pText + kImgDate, 8) + ")\n");
                L.image = true;
                L.imagePath = ImagePath(name);
                L.imageSha256 = FileSha256(name);
                L.to = Field(pText + kImgVer, 4);
                r.messages.clear();
                int si = ShowInq(0);
                int cur = si == 0 ? ChkCurFirm(1) : -1;
                quiet.Take();
                std::string disc;
                if (TestUnitReady(gDevId) == 0) {
                    disc = "a disc is loaded (an update would be refused until it is ejected)";
                } else {
                    uint32_t key = gSns[2] & 0x0F, asc = gSns[12];
                    disc = key == 2 && asc == 0x3A ? "none" : "not ready";
                }
                out("  disc: " + disc + "\n");
                L.disc = disc == "none" || disc == "not ready" ? disc : "loaded";
                int rgn = gKernel ? 0 : GetDrvRgn();
                RehearsalDrive twin;
                twin.node = d.node;
                memcpy(twin.inquiry, gInq, sizeof twin.inquiry);
                memcpy(twin.info, gRwInfo, sizeof twin.info);
                twin.disc = disc == "none" ? 0 : disc == "not ready" ? 2 : 1;
                if (!gKernel) twin.regionScheme = gRgn[6];
                twin.writeProtected = gProtect != 0;
                twin.model = gModel;
                twins.push_back(twin);
                twinOf.push_back(listed.size());
                std::string rev = Field(gInq + 32, 4);
                bool fit = si == 0 && cur >= 0 && rgn == 0;
                if (si != 0 || cur < 0) {
                    const char* why = nullptr;
                    for (int m : r.messages) why = RefusalReason(m) ? RefusalReason(m) : why;
                    L.reason = why ? why : "the drive does not fit the image";
                    verdict = "refused: " + L.reason;
                } else if (cur == 1) {
                    verdict = "already current";
                    L.verdict = Verdict::kCurrent;
                } else if (rgn != 0) {
                    verdict = "refused: region check failed";
                    L.reason = "region check failed";
                } else if (!rawio) {
                    // The kernel would refuse the first firmware command.
                    L.reason = RawIoReason(static_cast<bool>(io_.rawio));
                    verdict = "refused: " + L.reason;
                    fit = false;
                } else if (gKernel) {
                    verdict = "would finish the update left in update mode (" + rev + " -> " + Field(pText + kImgVer, 4) + ")";
                    L.verdict = Verdict::kUpdate;
                } else {
                    verdict = "would update " + rev + " -> " + Field(pText + kImgVer, 4);
                    L.verdict = Verdict::kUpdate;
                }
                fits.push_back(fit);
            }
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
    EndCmdApi();
    SetMessageObserver(nullptr);
    SetDeviceLayer(nullptr);
    SetHost(nullptr);
    current = nullptr;
    // The document, last: the rehearsals add their end states.
    auto finish = [&](int code) {
        if (!opt_.json) NoteOutput(gate, hostIo_.out);
        if (opt_.json) {
            fputs(ListingJson(listed).c_str(), jsonOut);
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
    // The rehearsals come after the real drives' interface is closed: nothing more reaches them.
    for (size_t i = 0; i < twins.size(); ++i) {
        out("\n--- rehearsal of " + twins[i].node + ": what the update prints ---\n");
        RehearsalResult rr = io_.rehearse ? io_.rehearse(twins[i], hostIo_.out) : RehearsalResult{};
        if (!rr.ran) {
            Err("fwtool: " + twins[i].node + ": the rehearsal could not run" + (rr.error.empty() ? "" : ": " + rr.error) + "\n");
            return finish(kExitError);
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
    return finish(code);
}

}  // namespace tool
