// SPDX-License-Identifier: MIT
// fwimage check of a read-only drive's HEX file: the updater's loader under both rule sets, what it passes
// over, and the model and CPU strings the read-only checks look for; the parse `fwimage hex` shows.
#include <cstring>
#include <map>
#include <vector>

#include "base/definition.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "command/ident.h"
#include "dvdrom/hex.h"
#include "dvdrom/update.h"
#include "dvdrom/verdict.h"
#include "fwimage_check_parts.h"
#include "run/fwtool.h"

namespace fwcheck {

namespace {

const char* RecordTypeName(uint32_t type) {
    switch (type) {
        case 3: return "start segment address";
        case 4: return "extended linear address";
        case 5: return "start linear address";
        default: return "unknown";
    }
}

// The image against the definition's first entry, as the read-only checks compare it with no drive: its
// model and CPU strings at the entry's model code's offsets, and whether the drive at the patched revision
// could take it.
void JudgeAgainstEntry(Report& r, const ImageBytes& image, long size) {
    SelectFirstEntry();
    if ((gModel & 0xF000) != 0) return;  // a rewritable entry has no HEX file
    const ImageIdAt id = ImageIdFor(gModel);
    const uint8_t *model = nullptr, *cpu = nullptr;
    ImageIdWanted(&model, &cpu);
    auto field = [&](uint32_t off, size_t flen) {
        return off + flen > static_cast<size_t>(size) ? std::string("(outside the image)")
                                                      : Quoted(image.data() + off, flen);
    };
    const std::string where = "model code " + std::to_string(gModel) + ": ";
    const std::string modelSeen = "model string at " + Hex(id.modelAt) + " " + field(id.modelAt, id.modelLen);
    const std::string cpuSeen = "CPU string at " + Hex(id.cpuAt) + " " + field(id.cpuAt, id.cpuLen);
    switch (ImageRefusal(image.data(), static_cast<size_t>(size))) {
        case kMsgModelCode:
            r.Refused(where + modelSeen + " is not " + gEntryName + " " + Quoted(model, id.modelLen) +
                      " (the updater: \"Model code is not matched.\")");
            break;
        case kMsgBadFwFile:
            r.Refused(where + cpuSeen + " is not " + gEntryName + " " + Quoted(cpu, id.cpuLen) +
                      " (the updater: \"Selected file is illegal fw file.\")");
            break;
        default:
            r.Ok(where + modelSeen + " and " + cpuSeen + " are " + gEntryName);
            break;
    }
    // The verdict the run and the listing ask, for the drive at the patched revision.
    const bool krm610 = memcmp(gVender, "KALMORE ", 8) == 0 && memcmp(gProductId, "DVD-ROM KRM-610 ", 16) == 0;
    gPatch = 1;
    const bool refused = krm610 && JudgeDvdrom(RomFacts{}).by == RomCheck::kPatchRegion;
    gPatch = 0;
    if (refused)
        r.Finding(std::string("a KRM-610 at 1.06, which takes G6PATCH.HEX, is refused with this entry: ") +
                  PatchRegionWhy(static_cast<uint32_t>(gFwSize)));
}

}  // namespace

int CheckHexFile(const std::string& path, const uint8_t* bytes, size_t len, long size, bool entry, FILE* out) {
    Report r(out);
    r.Line("file: " + path + " (" + std::to_string(len) + " bytes)");
    r.Line("sha256: " + Sha256Hex(bytes, len));
    r.Line("image size: " + Hex(static_cast<uint32_t>(size)) + " (from --size)");

    // The loader's own result under each rule set (they differ in the longest line they read).
    ParsedHex parsed[2] = {ParseHexAsUpdater(path, size, Variant::kWin32), ParseHexAsUpdater(path, size, Variant::kRealMode)};
    Verdicts v;
    for (int i = 0; i < 2; ++i) {
        v.rc[i] = parsed[i].rc;
        v.text[i] = OneLine(parsed[i].text);
    }
    const ParsedHex& built = parsed[0].rc == 0 ? parsed[0] : parsed[1];
    const HexStats& st = built.st;
    std::string builds = "the updater's HEX loader builds the image";
    if (built.rc == 0) {
        builds += ": " + std::to_string(st.lines) + " lines read, " + std::to_string(st.dataRecords) +
                  " data records (" + std::to_string(st.dataBytes) + " bytes), " + std::to_string(st.segmentRecords) +
                  " segment records, " +
                  (st.linearRecords ? std::to_string(st.linearRecords) + " linear address records, " : "") +
                  "end record";
    }
    StateVerdicts(r, v, builds, "the updater's HEX loader refuses it");
    // Where and why, in the form of a compiler's message (the rule sets read records alike).
    for (const ParsedHex& p : parsed) {
        if (p.rc != 0 && p.st.errorLine) {
            r.Line(path + ":" + std::to_string(p.st.errorLine) + ": " + p.st.errorWhy);
            break;
        }
    }

    // What the loader passes over: records of the types it ignores, lone CR line ends.
    std::map<uint32_t, std::vector<unsigned>> ignored;
    unsigned lineNo = 0, loneCr = 0, firstLoneCrLine = 0;
    size_t at = 0;
    while (at < len) {
        const uint8_t* nl = static_cast<const uint8_t*>(memchr(bytes + at, '\n', len - at));
        size_t end = nl ? static_cast<size_t>(nl - bytes) : len;
        for (const uint8_t* cr = bytes + at; (cr = static_cast<const uint8_t*>(memchr(cr, '\r', end - (cr - bytes)))); ++cr) {
            if (cr + 1 < bytes + len && cr[1] != '\n' && loneCr++ == 0) firstLoneCrLine = lineNo + 1;
        }
        ++lineNo;
        const char* l = reinterpret_cast<const char*>(bytes + at);
        size_t n = end - at;
        if (n >= 9 && l[0] == ':' && HexDigit(static_cast<unsigned char>(l[7])) >= 0 &&
            HexDigit(static_cast<unsigned char>(l[8])) >= 0) {
            uint32_t type = static_cast<uint32_t>(HexDigit(static_cast<unsigned char>(l[7])) << 4 |
                                                  HexDigit(static_cast<unsigned char>(l[8])));
            if (type > 2 && type != 4) ignored[type].push_back(lineNo);
        }
        at = end + 1;
    }
    for (const auto& [type, lines] : ignored) {
        std::string where;
        for (size_t i = 0; i < lines.size() && i < 5; ++i) where += (i ? ", " : "") + std::to_string(lines[i]);
        if (lines.size() > 5) where += ", ...";
        char t[4];
        snprintf(t, sizeof t, "%02X", type);
        r.Finding(std::to_string(lines.size()) + " type " + t + " record(s) (" + RecordTypeName(type) +
                  ") ignored by the loader, at line " + where);
    }
    if (loneCr)
        r.Finding(std::to_string(loneCr) + " line end(s) of CR alone, the first after line " +
                  std::to_string(firstLoneCrLine) + ": the loader reads the lines they separate as one");
    if (built.rc == 0) {
        if (st.beyondBytes)
            r.Finding(std::to_string(st.beyondBytes) + " data bytes lie beyond the image size " +
                      Hex(static_cast<uint32_t>(size)) + ": they are not part of the image (the first at line " +
                      std::to_string(st.beyondLine) + ")");
        r.Line("gaps: " + std::to_string(built.gaps) + " bytes in no record (FFh)");
        const ImageBytes& image = built.image;
        for (const RomRow& row : kRomRows) {
            const ImageIdAt id = ImageIdFor(row.model);
            auto field = [&](uint32_t off, size_t flen) {
                return off + flen > static_cast<size_t>(size) ? std::string("(outside the image)")
                                                              : Quoted(image.data() + off, flen);
            };
            r.Line(std::string("model code ") + row.rows + ": model " + field(id.modelAt, id.modelLen) + " cpu " +
                   field(id.cpuAt, id.cpuLen));
        }
        if (entry) JudgeAgainstEntry(r, image, size);
    }
    return r.Verdict();
}

}  // namespace fwcheck

namespace {
// Bits set in each byte value (a look-up: the build targets no processor with a population count).
struct BitsSet {
    uint8_t count[256];
    constexpr BitsSet() : count() {
        for (int i = 1; i < 256; ++i) count[i] = static_cast<uint8_t>(count[i >> 1] + (i & 1));
    }
};
constexpr BitsSet kBitsSet;
}  // namespace

ParsedHex ParseHexAsUpdater(const std::string& path, long size, Variant rules) {
    ParsedHex p;
    CollectingHost host;
    SetHost(&host);
    ResetAllState();
    const Variant was = gVariant;
    gVariant = rules;
    gFwSize = static_cast<int>(size);
    // Only the image size is ever stored: the image is all the parse needs.
    const size_t room = static_cast<size_t>(size > 0 ? size : 1);
    p.image.resize(room);
    p.marks.resize((room + 7) / 8);
    p.rc = ParseHexFile(path.c_str(), p.image.data(), static_cast<uint32_t>(size), &p.st, p.marks.data());
    gVariant = was;
    SetHost(nullptr);
    p.text = host.text;
    p.image.resize(static_cast<size_t>(size));
    uint32_t stored = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(size) / 8; ++i) stored += kBitsSet.count[p.marks[i]];
    for (uint32_t i = static_cast<uint32_t>(size) & ~7u; i < static_cast<uint32_t>(size); ++i) stored += MarkedByte(p.marks.data(), i);
    p.gaps = static_cast<uint32_t>(size) - stored;
    return p;
}
