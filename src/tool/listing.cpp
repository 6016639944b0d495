// --list and --rehearse: the shared identification and image checks run on every drive, nothing written;
// each drive's verdict, then the rehearsal of the update on its twin.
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

}  // namespace

int ToolRun::List(bool rehearse) {
    std::vector<RehearsalDrive> twins;
    std::vector<bool> fits;
    int romCurrent = 0;  // read-only drives already current: nothing to rehearse
    ResetAllState();
    gVariant = Variant::kWin32;
    lnx::LinuxHost host(hostIo_);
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
    auto out = [&host](const std::string& s) { host.Write(s.data(), s.size()); };
    const std::vector<std::string>& targets = layer_.Targets();
    for (const std::string& node : probed_) {
        bool target = false;
        for (const std::string& t : targets) target = target || t == node;
        if (target) continue;
        out(node + ": " + Ident(node) + "\n  definition: does not apply (not a drive this program updates)\n");
    }
    for (int i = 0; i < n; ++i) {
        gDevId = i;
        DriveRecord d;
        d.node = targets[static_cast<size_t>(i)];
        drives_.push_back(d);
        cur_ = i;
        DriveRecord& r = drives_.back();
        std::string verdict;
        if ((gModelA[0] & 0xF000) == 0x0000) {
            // A read-only entry: the read-only updater's checks; a twin only for a drive it would update.
            RehearsalDrive twin;
            int fit = 0;
            out(ListReadOnly(d.node, [&quiet] { return quiet.Take(); }, &twin, &fit));
            if (fit == 2) {
                twins.push_back(twin);
                fits.push_back(true);
            } else if (fit == 1) {
                ++romCurrent;
            }
            continue;
        }
        int st = ChkDrvFirm();
        std::string date = Field(gInq + 37, gInq[39] == '/' ? 8 : 10);
        out(d.node + ": " + Ident(d.node) + " (" + date + ")\n");
        if (st != 0) {
            out("  definition: the drive could not be identified\n");
            verdict = "refused: identification failed";
        } else {
            out("  definition: applies (" + Field(reinterpret_cast<const uint8_t*>(gVender), sizeof gVender) + " " +
                Field(reinterpret_cast<const uint8_t*>(gProductId), sizeof gProductId) + ")\n");
            char name[128];
            ImageFileName(1, name);
            if (LoadBinToBuf(1) != 0) {
                std::string why = Trim(quiet.Take());
                for (char& c : why)
                    if (c == '\r' || c == '\n') c = ' ';
                out("  image: " + ImagePath(name) + ": cannot be used (" + why + ")\n");
                verdict = "refused: the image file cannot be used";
            } else {
                out("  image: " + ImagePath(name) + " (" + Field(pText + kImgVer, 5) + ", " +
                    Field(pText + kImgDate, 8) + ")\n");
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
                std::string rev = Field(gInq + 32, 4);
                if (si != 0 || cur < 0) {
                    const char* why = nullptr;
                    for (int m : r.messages) why = RefusalReason(m) ? RefusalReason(m) : why;
                    verdict = std::string("refused: ") + (why ? why : "the drive does not fit the image");
                } else if (cur == 1) {
                    verdict = "already current";
                } else if (rgn != 0) {
                    verdict = "refused: region check failed";
                } else if (gKernel) {
                    verdict = "would finish the update left in update mode (" + rev + " -> " + Field(pText + kImgVer, 4) + ")";
                } else {
                    verdict = "would update " + rev + " -> " + Field(pText + kImgVer, 4);
                }
                fits.push_back(si == 0 && cur >= 0 && rgn == 0);
            }
        }
        out("  update: " + verdict + "\n");
    }
    EndCmdApi();
    SetMessageObserver(nullptr);
    SetDeviceLayer(nullptr);
    SetHost(nullptr);
    current = nullptr;
    if (n == 0 && probed_.empty()) Err("fwtool: no drive found\n");
    if (!rehearse || n == 0) return n > 0 ? kExitDone : kExitError;
    // The rehearsals come after the real drives' interface is closed: nothing more reaches them.
    int code = twins.size() + static_cast<size_t>(romCurrent) == static_cast<size_t>(n) ? kExitDone : kExitNotUpdated;
    for (size_t i = 0; i < twins.size(); ++i) {
        out("\n--- rehearsal of " + twins[i].node + ": what the update prints ---\n");
        RehearsalResult rr = io_.rehearse ? io_.rehearse(twins[i], hostIo_.out) : RehearsalResult{};
        if (!rr.ran) {
            Err("fwtool: " + twins[i].node + ": the rehearsal could not run" + (rr.error.empty() ? "" : ": " + rr.error) + "\n");
            return kExitError;
        }
        if (rr.kernel)
            code = kExitUpdateMode;
        else if ((rr.exitCode != 0 || !fits[i]) && code == kExitDone)
            code = kExitNotUpdated;
    }
    return code;
}

}  // namespace tool
