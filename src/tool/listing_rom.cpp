// SPDX-License-Identifier: MIT
// --list for a read-only drive (a definition with a read-only entry): the read-only updater's own
// identification, file loads and checks, and its ROM compare, nothing written; the verdict says what the
// run would do. --rehearse has no twin of a read-only drive and says so.
#include <cstring>
#include <string>

#include "base/definition.h"
#include "base/messages.h"
#include "command/cmdapi.h"
#include "command/ident.h"
#include "dvdrom/hex.h"
#include "dvdrom/update.h"
#include "dvdrom/verdict.h"
#include "tool/digest.h"
#include "tool/pins.h"
#include "tool/rights.h"
#include "tool/tool_run.h"

namespace tool {

namespace {

// Why the read-only checks refuse a drive, by the message they show (two of them say something else for
// a read-only drive than for a rewritable one).
const char* RomRefusal(int id) {
    switch (id) {
        case kMsgNoDriveInfo: return "the drive's identification could not be read from its ROM";
        case kMsgBadFwFile: return "the HEX file is not for this drive (CPU type)";
        default: return RefusalReason(id);
    }
}

std::string OneLine(std::string s) {
    s = Trim(s);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

std::string ToolRun::ListReadOnly(const std::string& node, const std::function<std::string()>& takeText,
                                  RehearsalDrive* twin, int* fit, ListedDrive& L) {
    DriveRecord& r = drives_.back();
    *fit = 0;
    std::string lines;
    auto refusal = [&r, &L](const char* otherwise) {
        const char* why = nullptr;
        for (int m : r.messages) why = RomRefusal(m) ? RomRefusal(m) : why;
        L.reason = why ? why : otherwise;
        return "refused: " + L.reason;
    };
    auto refused = [&L](const std::string& why) {
        L.reason = why;
        return "refused: " + why;
    };
    // The read-only update's verdict, step by step as the update takes its checks.
    RomFacts facts;
    RomVerdict v = JudgeDvdrom(facts);
    auto judged = [&facts, &v](RomCheck by) {
        v = JudgeDvdrom(facts);
        return v.by == by;
    };
    facts.ident = ChkDrvFirm2();
    std::string date = Field(CurrentInquiry().Date());
    L.date = date;
    lines += node + ": " + Ident(node) + " (" + date + ")\n";
    if (judged(RomCheck::kIdent)) {
        takeText();
        lines += "  definition: the drive could not be identified\n";
        return lines + "  update: " + refusal("identification failed") + "\n";
    }
    // The identification block the ROM read stopped at is still in the work buffer.
    twin->tagAt16 = memcmp(pBuff, "KALMORE ", 8) != 0;
    memcpy(twin->romModel, gRomModel, sizeof twin->romModel);
    memcpy(twin->romCpu, gRomCpu, sizeof twin->romCpu);
    lines += "  definition: applies (" + Field(reinterpret_cast<const uint8_t*>(gVender), 8) + " " +
             Field(reinterpret_cast<const uint8_t*>(gProductId), sizeof gProductId) + ", read-only)\n";
    std::string file = ImagePath(std::string(gFwFile, strnlen(gFwFile, sizeof gFwFile)).c_str());
    std::string to(gRevision, 4);
    L.to = to;
    facts.hexFile = LoadHexToBuf();
    if (judged(RomCheck::kHexFile)) {
        std::string why = OneLine(takeText());
        if (std::string pin = PinnedImages::TakeRefusal(); !pin.empty()) why = pin;
        lines += "  image: " + file + ": cannot be used (" + why + ")\n";
        L.reason = "the HEX file " + file + " cannot be used: " + why;
        return lines + "  update: refused: the HEX file cannot be used\n";
    }
    lines += "  image: " + file + " (HEX file for " + to + ")\n";
    L.image = true;
    L.imagePath = file;
    L.imageSha256 = FileSha256(file);
    r.messages.clear();
    facts.inquiry = ShowInq(0);
    if (judged(RomCheck::kInquiry)) {
        takeText();
        return lines + "  update: " + refused("the drive's revision could not be read") + "\n";
    }
    if (judged(RomCheck::kPatchRegion)) {
        takeText();
        return lines + "  update: " + refused(PatchRegionWhy(static_cast<uint32_t>(gFwSize))) + "\n";
    }
    if (v.needsPatch) {
        facts.patch = LoadPatchToBuf();
        if (judged(RomCheck::kPatch)) {
            lines += "  patch: " + ImagePath("G6PATCH.HEX") + ": cannot be used (" + OneLine(takeText()) + ")\n";
            return lines + "  update: " + refused("the patch file cannot be used") + "\n";
        }
        lines += "  patch: " + ImagePath("G6PATCH.HEX") + "\n";
    }
    facts.current = ChkCurFirm2();
    takeText();
    std::string rev = Field(CurrentInquiry().Revision());
    if (judged(RomCheck::kCurrent) && v.decision == Decision::kRefused)
        return lines + "  update: " + refusal("the drive does not fit the HEX file") + "\n";
    if (v.by == RomCheck::kCurrent) {
        *fit = 1;
        L.verdict = Verdict::kCurrent;
        return lines + "  update: already current\n";
    }
    // Models 0 to 7: the run compares the ROM with the file first and leaves a drive that holds it.
    if (v.comparesRom) facts.romHolds = RomVerify(0x20000) == 0;
    if (judged(RomCheck::kRomHolds)) {
        takeText();
        *fit = 1;
        L.verdict = Verdict::kCurrent;
        return lines + "  update: already current (the ROM holds the file)\n";
    }
    takeText();
    // The kernel would refuse the first firmware command.
    if (!HasRawIo()) return lines + "  update: " + refused(RawIoReason(static_cast<bool>(io_.rawio))) + "\n";
    twin->node = node;
    memcpy(twin->inquiry, gInq, sizeof twin->inquiry);
    twin->readOnly = true;
    twin->model = gModel;
    twin->romSize = static_cast<uint32_t>(gFwSize);
    twin->newRevision = std::string(gRevision, strnlen(gRevision, sizeof gRevision));
    *fit = 2;
    L.verdict = Verdict::kUpdate;
    return lines + "  update: would update " + rev + " -> " + to + "\n";
}

}  // namespace tool
