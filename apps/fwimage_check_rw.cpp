// SPDX-License-Identifier: MIT
// fwimage check of a rewritable drive's image: the updater's header, size, kind, date and drive checks,
// and whether a normal and a kernel image go together.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/definition.h"
#include "base/messages.h"
#include "command/cmdapi.h"
#include "dvdrw/image.h"
#include "fwimage_check_parts.h"
#include "run/fwtool.h"

namespace fwcheck {

namespace {

std::string Fixed(const char* p, size_t len) { return std::string(p, strnlen(p, len)); }

}  // namespace

// The real-mode rules read a file's size as a long, and never hold the image whole.
constexpr uint64_t kRealModeFileMax = 0x7FFFFFFF;

// The loader's checks on the header in the image buffer, under one rule set, for a file of size bytes.
int LoaderVerdict(const RwFile& file, Variant rules, std::string* text) {
    const int kind = file.kernel ? 0 : 1;
    // The checks read the header only: the buffer as it stands after the file's first bytes were read.
    std::vector<uint8_t> buffer(0x1000, 0);
    std::copy(file.bytes, file.bytes + std::min(file.have, buffer.size()), buffer.begin());
    pText = buffer.data();
    gTextSize = static_cast<uint32_t>(buffer.size());
    CollectingHost host;
    SetHost(&host);
    const Variant was = gVariant;
    gVariant = rules;
    // A normal image is loaded with the entry's values in force (the image size among them), as the
    // updater loads it after selecting the entry; a kernel image follows the normal one.
    if (!file.kernel) SelDefEntry(0);
    int st;
    if (rules == Variant::kWin32 && file.size > kImageBuffer) {
        // Not read at all: the updater's own report of a file it could not load.
        ShowMsgId(file.kernel ? 72 : 11, 0);
        st = -1;
    } else if (rules == Variant::kRealMode && file.size > kRealModeFileMax) {
        ShowRmText(file.kernel ? RmText::kLoadKernelAt : RmText::kLoadNormal, 0ul);
        st = -1;
    } else {
        st = CheckLoadedImage(kind, static_cast<uint32_t>(file.size));
    }
    gVariant = was;
    SetHost(nullptr);
    pText = nullptr;
    gTextSize = 0;
    *text = OneLine(host.text);
    return st;
}

const char* gEntryName = "the built-in entry's";

int CheckRwImage(const RwFile& file, FILE* out) {
    Report r(out);
    const char* kindName = file.kernel ? "kernel" : "normal";
    r.Line("file: " + file.path + " (" + std::to_string(file.size) + " bytes, " + Hex(file.size) + ")");
    if (file.whole) {
        r.Line("sha256: " + Sha256Hex(file.bytes, file.have));
    } else {
        r.Line("sha256: (not computed: the file is larger than the image buffer, only its header is read)");
    }
    r.Line(std::string("taken as: ") + kindName + " image (" +
           (BaseName(file.path).size() >= 9 && BaseName(file.path)[8] == '.' ? "by its name" : "by its kind byte") + ")");
    const uint8_t* h = file.bytes;
    bool header = file.have >= kImgHeaderEnd;
    if (header) {
        r.Line("for: " + Quoted(h + kImgIdent, 24) + ", hardware id " + Quoted(h + kImgHwId, 8) + ", kernel OEM " +
               Quoted(h + kImgKrnlOem, 8) + ", normal OEM " + Quoted(h + kImgNrmlOem, 8));
        char ver[8];
        snprintf(ver, sizeof ver, "%04X", ImageVersion(h));
        r.Line("revision: " + Quoted(h + kImgVer, 5) + " (" + ver + "h), kind " + Quoted(h + kImgKind, 1) +
               ", date " + Quoted(h + kImgDate, 8) + " (" + Hex(ImageDate(h)) + ")" +
               (file.kernel ? ", kernel revision " + Quoted(h + kImgKrnlRev, 4) : ""));
    } else {
        r.Refused("shorter than the " + std::to_string(kImgHeaderEnd) + "-byte image header");
    }

    // The size: a normal image is the entry's image size, a kernel image holds the kernel part.
    uint32_t entrySize = static_cast<uint32_t>(gFwSizeA[0]);
    if (file.size > kImageBuffer) {
        r.Refused("larger than the image buffer (" + Hex(kImageBuffer) + ")");
    } else if (!file.kernel) {
        if (file.size == entrySize)
            r.Ok("size is " + std::string(gEntryName) + " image size " + Hex(entrySize));
        else
            r.Refused("size " + Hex(file.size) + " is not " + gEntryName + " image size " + Hex(entrySize));
    } else if (file.size >= kKernelPartSize) {
        r.Ok("holds the " + Hex(kKernelPartSize) + "-byte kernel part");
    } else {
        r.Refused("shorter than the " + Hex(kKernelPartSize) + "-byte kernel part");
    }

    if (!header) {
        r.Line("verdict (Win32 rules): refused");
        r.Line("verdict (real-mode rules): refused");
        return r.Verdict();
    }
    // The header checks one by one, with the updater's own rules ...
    std::vector<uint8_t> head(h, h + kImgHeaderEnd);
    pText = head.data();
    if (ChkFwFile() == 0)
        r.Ok("kernel OEM mark is \"GENERAL \"");
    else
        r.Refused("kernel OEM mark " + Quoted(h + kImgKrnlOem, 8) + " is not \"GENERAL \"");
    pText = nullptr;
    char k = static_cast<char>(h[kImgKind]);
    bool kindOk = file.kernel ? k == 'K' : (k == 'N' || k == 'P');
    std::string kinds = file.kernel ? "'K'" : "'N' or 'P'";
    if (kindOk)
        r.Ok(std::string("kind '") + k + "' is a " + kindName + " image");
    else
        r.Refused("kind " + Quoted(h + kImgKind, 1) + " is not a " + kindName + " image (" + kinds + ")");
    if (!file.kernel) {
        uint32_t date = ImageDate(h), rel = gRelDateA[0];
        if (date >= rel)
            r.Ok("date " + Hex(date) + " is not before " + gEntryName + " release date " + Hex(rel));
        else
            r.Refused("date " + Hex(date) + " is before " + gEntryName + " release date " + Hex(rel));
    }
    // ... and the loader's verdict under each rule set, which is the updater's (its messages as the
    // operator would see them). The Win32 rules hold the whole file in the image buffer; the real-mode
    // rules read it block by block, so a kernel image larger than the buffer is theirs to take.
    Verdicts v;
    for (int i = 0; i < 2; ++i) v.rc[i] = LoaderVerdict(file, static_cast<Variant>(i), &v.text[i]);
    StateVerdicts(r, v, std::string("the updater's loader accepts it as ") + kindName + " image",
                  std::string("the updater's loader refuses it as ") + kindName + " image");

    // The entry applies only to drives whose INQUIRY names its vendor and product, and the updater takes an
    // image only for the drive its identification names (message 40): an image for another drive is
    // refused on every drive the entry applies to.
    std::string entryDrive = Fixed(gVenderA[0], 8) + Fixed(gProductIdA[0], 16);
    if (memcmp(h + kImgIdent, entryDrive.data(), std::min<size_t>(24, entryDrive.size())) != 0 ||
        entryDrive.size() != 24)
        r.Refused("made for " + Quoted(h + kImgIdent, 24) + ", not for the entry's drive \"" + entryDrive +
                  "\": the updater refuses it on every drive the entry applies to (message 40)");
    // What passes the checks but deserves a look.
    const uint8_t* ver = h + kImgVer;
    if (!file.kernel && !(isdigit(ver[0]) && ver[1] == '.' && isdigit(ver[2]) && isdigit(ver[3])))
        r.Finding("revision " + Quoted(ver, 5) + " is not of the form X.YZ: the updater reads it as " + [&] {
            char b[8];
            snprintf(b, sizeof b, "%04Xh", ImageVersion(h));
            return std::string(b);
        }());
    return r.Verdict();
}

int CheckPair(const RwFile& normal, const RwFile& kernel, FILE* out) {
    Report r(out);
    r.Line("pair: " + normal.path + " (normal) with " + kernel.path + " (kernel)");
    // The updater finds the kernel image by the normal image's name.
    char name[128] = {};
    memcpy(gFwFile, BaseName(normal.path).c_str(), std::min<size_t>(127, BaseName(normal.path).size()));
    ImageFileName(0, name);
    if (BaseName(kernel.path) == name)
        r.Ok(std::string("the kernel image has the name the updater looks for (") + name + ")");
    else
        r.Finding(std::string("the updater looks for the kernel image as ") + name + ", not " + BaseName(kernel.path));
    if (normal.have >= kImgHeaderEnd && kernel.have >= kImgHeaderEnd) {
        const uint8_t* n = normal.bytes;
        const uint8_t* k = kernel.bytes;
        if (memcmp(n + kImgIdent, k + kImgIdent, 24) == 0)
            r.Ok("both are for " + Quoted(n + kImgIdent, 24));
        else
            r.Finding("the normal image is for " + Quoted(n + kImgIdent, 24) + ", the kernel image for " +
                      Quoted(k + kImgIdent, 24));
        if (memcmp(n + kImgHwId, k + kImgHwId, 8) == 0)
            r.Ok("both have hardware id " + Quoted(n + kImgHwId, 8));
        else
            r.Finding("hardware ids differ: " + Quoted(n + kImgHwId, 8) + " and " + Quoted(k + kImgHwId, 8));
    }
    return r.Verdict();
}

}  // namespace fwcheck
