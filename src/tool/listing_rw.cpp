// SPDX-License-Identifier: MIT
// --list for a rewritable drive: the rewritable updater's own identification, image load and checks, with
// nothing written; the twin the rehearsal runs the update on.
#include <cerrno>
#include <cstring>
#include <string>

#include "base/definition.h"
#include "base/messages.h"
#include "command/cmdapi.h"
#include "command/commands.h"
#include "command/ident.h"
#include "command/vendor.h"
#include "dvdrw/image.h"
#include "dvdrw/state.h"
#include "dvdrw/verdict.h"
#include "run/fwtool.h"
#include "tool/digest.h"
#include "tool/pins.h"
#include "tool/rights.h"
#include "tool/tool_run.h"

namespace tool {

std::string ToolRun::ListRewritable(const std::string& node, const std::function<void(const std::string&)>& out,
                                    const std::function<std::string()>& takeText, bool rawio,
                                    RehearsalDrive* twinOut, int* fitOut, ListedDrive& L) {
    DriveRecord& r = drives_.back();
    *fitOut = -1;
    std::string verdict;
    int st = ChkDrvFirm();
    std::string date = Field(CurrentInquiry().Date());
    L.date = date;
    out(node + ": " + Ident(node) + " (" + date + ")\n");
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
            std::string why = Trim(takeText());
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
            // An image its entry pins and that is not the pinned file: the pin's reason.
            if (std::string pin = PinnedImages::TakeRefusal(); !pin.empty()) why = pin;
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
            takeText();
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
            twin.node = node;
            memcpy(twin.inquiry, gInq, sizeof twin.inquiry);
            memcpy(twin.info, gRwInfo, sizeof twin.info);
            twin.disc = disc == "none" ? 0 : disc == "not ready" ? 2 : 1;
            if (!gKernel) twin.regionScheme = gRgn[6];
            twin.writeProtected = gProtect != 0;
            twin.model = gModel;
            *twinOut = twin;
            std::string rev = Field(CurrentInquiry().Revision());
            // The run's verdict, without its questions and its disc check (the disc is reported above). A
            // current-firmware check that could not read the drive's information refuses it, as in the run.
            RwFacts facts;
            facts.inquiry = si;
            facts.current = cur;
            facts.region = rgn;
            RwVerdict v = JudgeDvdrw(facts);
            bool fit = si == 0 && (cur == 0 || cur == 1) && rgn == 0;
            if (v.by == RwCheck::kInquiry || (v.by == RwCheck::kCurrent && v.decision == Decision::kRefused)) {
                const char* why = nullptr;
                for (int m : r.messages) why = RefusalReason(m) ? RefusalReason(m) : why;
                L.reason = why ? why : "the drive does not fit the image";
                verdict = "refused: " + L.reason;
            } else if (v.decision == Decision::kCurrent) {
                verdict = "already current";
                L.verdict = Verdict::kCurrent;
            } else if (v.by == RwCheck::kRegion) {
                verdict = "refused: region check failed";
                L.reason = "region check failed";
            } else if (!rawio) {
                // The kernel would refuse the first firmware command.
                L.reason = RawIoReason(static_cast<bool>(io_.rawio));
                verdict = "refused: " + L.reason;
                fit = false;
            } else if (v.inKernel) {
                verdict = "would finish the update left in update mode (" + rev + " -> " + Field(pText + kImgVer, 4) + ")";
                L.verdict = Verdict::kUpdate;
            } else {
                verdict = "would update " + rev + " -> " + Field(pText + kImgVer, 4);
                L.verdict = Verdict::kUpdate;
            }
            *fitOut = fit ? 1 : 0;
        }
    }
    return verdict;
}

}  // namespace tool
