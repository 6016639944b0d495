#include "fwimage_check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/definition.h"
#include "command/cmdapi.h"
#include "dvdrom/hex.h"
#include "dvdrom/update.h"
#include "dvdrw/image.h"
#include "run/fwtool.h"

namespace {

constexpr uint32_t kImageBuffer = 0x800000;  // the pass-through build's image buffer

// The rows of the read-only updater's table of image identification, each by one of its model codes.

std::string Printable(const uint8_t* p, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '.';
    return s;
}

std::string Quoted(const uint8_t* p, size_t len) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "\"" + std::string at -O2.
    std::string s(1, '"');
    s += Printable(p, len);
    s += '"';
    return s;
}

std::string Sha256(const std::vector<uint8_t>& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return "(not computed)";
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// Only a regular file is read: a FIFO or a device could block or never end.
bool ReadAll(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *why = ec ? ec.message() : "not a regular file";
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    *why = "cannot be read";
    if (!f) return false;
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsHexFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string name = BaseName(path);
    std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return ext == ".HEX" || (!bytes.empty() && bytes[0] == ':');
}

// The updater picks its files by name: an eight-character name whose last character is '0' is the kernel
// image. Names of another form are judged by their kind byte.
bool KernelByName(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string name = BaseName(path);
    if (name.size() >= 9 && name[8] == '.') return name[7] == '0';
    return bytes.size() > kImgKind && bytes[kImgKind] == 'K';
}

class Report {
public:
    explicit Report(FILE* out) : out_(out) {}
    void Line(const std::string& text) { fprintf(out_, "%s\n", text.c_str()); }
    void Ok(const std::string& text) { Line("ok: " + text); }
    void Refused(const std::string& text) {
        Line("refused: " + text);
        verdict_ = kCheckRefused;
    }
    void Finding(const std::string& text) {
        Line("finding: " + text);
        if (verdict_ == kCheckClean) verdict_ = kCheckFindings;
    }
    int Verdict() const { return verdict_; }

private:
    FILE* out_;
    int verdict_ = kCheckClean;
};

std::string Hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%Xh", v);
    return b;
}

std::string Fixed(const char* p, size_t len) { return std::string(p, strnlen(p, len)); }

struct RwFile {
    std::string path;
    std::vector<uint8_t> bytes;
    bool kernel;
};

// One rewritable-drive image, checked in the run state as it stands (a kernel image after the normal
// image it goes with, as the updater loads them).
int CheckRwImage(const RwFile& file, FILE* out) {
    Report r(out);
    const std::vector<uint8_t>& img = file.bytes;
    const int kind = file.kernel ? 0 : 1;
    const char* kindName = file.kernel ? "kernel" : "normal";
    r.Line("file: " + file.path + " (" + std::to_string(img.size()) + " bytes, " +
           Hex(static_cast<uint32_t>(img.size())) + ")");
    r.Line("sha256: " + Sha256(img));
    r.Line(std::string("taken as: ") + kindName + " image (" +
           (BaseName(file.path).size() >= 9 && BaseName(file.path)[8] == '.' ? "by its name" : "by its kind byte") + ")");
    const uint8_t* h = img.data();
    bool header = img.size() >= kImgHeaderEnd;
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
    if (img.size() > kImageBuffer) {
        r.Refused("larger than the image buffer (" + Hex(kImageBuffer) + ")");
    } else if (!file.kernel) {
        if (img.size() == entrySize)
            r.Ok("size is the built-in entry's image size " + Hex(entrySize));
        else
            r.Refused("size " + Hex(static_cast<uint32_t>(img.size())) + " is not the built-in entry's image size " +
                      Hex(entrySize));
    } else if (img.size() >= kKernelPartSize) {
        r.Ok("holds the " + Hex(kKernelPartSize) + "-byte kernel part");
    } else {
        r.Refused("shorter than the " + Hex(kKernelPartSize) + "-byte kernel part");
    }

    if (header && img.size() <= kImageBuffer) {
        std::vector<uint8_t> buffer(kImageBuffer, 0);
        std::copy(img.begin(), img.end(), buffer.begin());
        pText = buffer.data();
        gTextSize = kImageBuffer;
        // The header checks one by one, with the updater's own rules ...
        if (ChkFwFile() == 0)
            r.Ok("kernel OEM mark is \"GENERAL \"");
        else
            r.Refused("kernel OEM mark " + Quoted(h + kImgKrnlOem, 8) + " is not \"GENERAL \"");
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
                r.Ok("date " + Hex(date) + " is not before the built-in entry's release date " + Hex(rel));
            else
                r.Refused("date " + Hex(date) + " is before the built-in entry's release date " + Hex(rel));
        }
        // ... and the loader's verdict, which is the updater's (its messages as the operator would see them).
        CollectingHost host;
        SetHost(&host);
        // A normal image is loaded with the entry's values in force (the image size among them), as the
        // updater loads it after selecting the entry; a kernel image follows the normal one.
        if (!file.kernel) SelDefEntry(0);
        int st = CheckLoadedImage(kind, static_cast<uint32_t>(img.size()));
        SetHost(nullptr);
        pText = nullptr;
        gTextSize = 0;
        if (st == 0)
            r.Ok(std::string("the updater's loader accepts it as ") + kindName + " image");
        else
            r.Refused(std::string("the updater's loader refuses it as ") + kindName + " image: " + OneLine(host.text));

        // What passes the checks but deserves a look.
        std::string entryDrive = Fixed(gVenderA[0], 8) + Fixed(gProductIdA[0], 16);
        if (memcmp(h + kImgIdent, entryDrive.data(), std::min<size_t>(24, entryDrive.size())) != 0 ||
            entryDrive.size() != 24)
            r.Finding("made for " + Quoted(h + kImgIdent, 24) + ", not for the built-in entry's drive \"" +
                      entryDrive + "\"");
        const uint8_t* v = h + kImgVer;
        if (!file.kernel && !(isdigit(v[0]) && v[1] == '.' && isdigit(v[2]) && isdigit(v[3])))
            r.Finding("revision " + Quoted(v, 5) + " is not of the form X.YZ: the updater reads it as " +
                      [&] {
                          char b[8];
                          snprintf(b, sizeof b, "%04Xh", ImageVersion(h));
                          return std::string(b);
                      }());
    }
    return r.Verdict();
}

// A normal and a kernel image meant to go together.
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
    if (normal.bytes.size() >= kImgHeaderEnd && kernel.bytes.size() >= kImgHeaderEnd) {
        const uint8_t* n = normal.bytes.data();
        const uint8_t* k = kernel.bytes.data();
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

const char* RecordTypeName(uint32_t type) {
    switch (type) {
        case 3: return "start segment address";
        case 4: return "extended linear address";
        case 5: return "start linear address";
        default: return "unknown";
    }
}

int CheckHexFile(const std::string& path, const std::vector<uint8_t>& bytes, long size, FILE* out) {
    Report r(out);
    r.Line("file: " + path + " (" + std::to_string(bytes.size()) + " bytes)");
    r.Line("sha256: " + Sha256(bytes));
    r.Line("image size: " + Hex(static_cast<uint32_t>(size)) + " (from --size)");

    // The loader's own result.
    ParsedHex parsed = ParseHexAsUpdater(path, size);
    const int rc = parsed.rc;
    const HexStats& st = parsed.st;
    const std::vector<uint8_t>& image = parsed.image;
    const std::vector<uint8_t>& marks = parsed.marks;
    if (rc == 0) {
        r.Ok("the updater's HEX loader builds the image: " + std::to_string(st.lines) + " lines read, " +
             std::to_string(st.dataRecords) + " data records (" + std::to_string(st.dataBytes) + " bytes), " +
             std::to_string(st.segmentRecords) + " segment records, " +
             (st.endRecord ? "end record" : "stopped at the image size"));
    } else {
        r.Refused("the updater's HEX loader refuses it: " + OneLine(parsed.text));
    }

    // What the loader passes over: records of the types it ignores, lone CR line ends, lines after the
    // point where it stopped.
    std::map<uint32_t, std::vector<unsigned>> ignored;
    unsigned lineNo = 0, loneCr = 0, firstLoneCrLine = 0, linesAfterStop = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n') {
            if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] != '\n') {
                if (loneCr++ == 0) firstLoneCrLine = lineNo + 1;
            }
            ++end;
        }
        ++lineNo;
        const char* l = reinterpret_cast<const char*>(bytes.data() + at);
        size_t len = end - at;
        if (len >= 9 && l[0] == ':' && HexDigit(static_cast<unsigned char>(l[7])) >= 0 &&
            HexDigit(static_cast<unsigned char>(l[8])) >= 0) {
            uint32_t type = static_cast<uint32_t>(HexDigit(static_cast<unsigned char>(l[7])) << 4 |
                                                  HexDigit(static_cast<unsigned char>(l[8])));
            if (type > 2) ignored[type].push_back(lineNo);
        }
        // After the image is complete the loader reads no further: only the end record may stand there.
        bool blank = std::all_of(l, l + len, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
        bool endRecord = len >= 9 && memcmp(l, ":00000001", 9) == 0;
        if (rc == 0 && !st.endRecord && lineNo > st.lines && !blank && !endRecord) ++linesAfterStop;
        at = end + 1;
    }
    for (const auto& [type, lines] : ignored) {
        std::string where;
        for (size_t i = 0; i < lines.size() && i < 5; ++i) where += (i ? ", " : "") + std::to_string(lines[i]);
        if (lines.size() > 5) where += ", ...";
        char t[4];
        snprintf(t, sizeof t, "%02X", type);
        r.Finding(std::to_string(lines.size()) + " type " + t + " record(s) (" + RecordTypeName(type) +
                  ") ignored by the loader, at line " + where +
                  (type == 4 ? ": the loader places data by the segment records alone, so data meant for other upper "
                               "address bits lands at the wrong addresses"
                             : ""));
    }
    if (loneCr)
        r.Finding(std::to_string(loneCr) + " line end(s) of CR alone, the first after line " +
                  std::to_string(firstLoneCrLine) + ": the loader reads the lines they separate as one");
    if (rc == 0) {
        uint32_t beyond = 0;
        for (size_t i = static_cast<size_t>(size); i < marks.size(); ++i) beyond += marks[i];
        if (beyond)
            r.Finding(std::to_string(beyond) + " data bytes lie beyond the image size " +
                      Hex(static_cast<uint32_t>(size)) + ": they are not part of the image");
        if (linesAfterStop)
            r.Finding("the loader stopped at line " + std::to_string(st.lines) + " with the image complete: " +
                      std::to_string(linesAfterStop) + " further records are not read");
        uint32_t gaps = 0;
        for (long i = 0; i < size; ++i) gaps += marks[static_cast<size_t>(i)] ? 0 : 1;
        r.Line("gaps: " + std::to_string(gaps) + " bytes in no record (FFh)");
        for (const RomRow& row : kRomRows) {
            const ImageIdAt id = ImageIdFor(row.model);
            auto field = [&](uint32_t off, size_t len) {
                return off + len > static_cast<size_t>(size) ? std::string("(outside the image)")
                                                             : Quoted(image.data() + off, len);
            };
            r.Line(std::string("model code ") + row.rows + ": model " + field(id.modelAt, id.modelLen) + " cpu " +
                   field(id.cpuAt, id.cpuLen));
        }
    }
    return r.Verdict();
}

void ResultLine(int verdict, FILE* out) {
    fprintf(out, "%s\n", verdict == kCheckRefused    ? "result: the updater would refuse this file"
                         : verdict == kCheckFindings ? "result: the updater would accept this file, but see the findings"
                                                     : "result: the updater would accept this file");
}

int Worse(int a, int b) {
    auto rank = [](int v) { return v == kCheckRefused ? 2 : v == kCheckFindings ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace

ParsedHex ParseHexAsUpdater(const std::string& path, long size) {
    ParsedHex p;
    CollectingHost host;
    SetHost(&host);
    ResetAllState();
    gFwSize = static_cast<int>(size);
    p.image.assign(kHexParseBuffer, 0);
    p.marks.assign(kHexParseBuffer, 0);
    p.rc = ParseHexFile(path.c_str(), p.image.data(), kHexParseBuffer, &p.st, p.marks.data());
    SetHost(nullptr);
    p.text = host.text;
    return p;
}

std::string OneLine(const std::string& t) {
    std::string s;
    for (char c : t) {
        if (c == '\r') continue;
        s += c == '\n' ? ' ' : c;
    }
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b);
}

int CheckFiles(const std::vector<std::string>& files, const CheckOptions& options, FILE* out, std::string* usage) {
    struct Read {
        std::string path;
        std::vector<uint8_t> bytes;
        bool readable;
        std::string why;  // when not readable
    };
    std::vector<Read> read;
    for (const std::string& f : files) {
        Read r{f, {}, false, {}};
        r.readable = ReadAll(f, &r.bytes, &r.why);
        if (r.readable && IsHexFile(f, r.bytes) && options.hexSize < 0) {
            *usage = f + " is a HEX file: give its image size with --size N";
            return kCheckRefused;
        }
        read.push_back(std::move(r));
    }
    if (options.hexSize > static_cast<long>(kHexParseBuffer)) {
        *usage = "--size is at most 0x200000";
        return kCheckRefused;
    }

    // One run state for all rewritable images, the built-in entry selected; normal images first.
    CollectingHost quiet;
    SetHost(&quiet);
    ResetAllState();
    SetDefData();
    SelDefEntry(0);
    SetHost(nullptr);
    std::vector<RwFile> normals, kernels;
    int verdict = kCheckClean;
    bool first = true;
    auto separate = [&]() {
        if (!first) fputc('\n', out);
        first = false;
    };
    for (const Read& f : read) {
        if (!f.readable) {
            separate();
            Report r(out);
            r.Line("file: " + f.path);
            r.Refused("not read: " + f.why);
            ResultLine(r.Verdict(), out);
            verdict = Worse(verdict, r.Verdict());
        } else if (!IsHexFile(f.path, f.bytes)) {
            bool kernel = KernelByName(f.path, f.bytes);
            (kernel ? kernels : normals).push_back({f.path, f.bytes, kernel});
        }
    }
    for (const std::vector<RwFile>* group : {&normals, &kernels}) {
        for (const RwFile& f : *group) {
            separate();
            int v = CheckRwImage(f, out);
            ResultLine(v, out);
            verdict = Worse(verdict, v);
        }
    }
    if (normals.size() == 1 && kernels.size() == 1) {
        separate();
        int v = CheckPair(normals[0], kernels[0], out);
        fprintf(out, "%s\n", v == kCheckFindings ? "result: the pair has findings" : "result: the pair goes together");
        verdict = Worse(verdict, v);
    }
    for (const Read& f : read) {
        if (!f.readable || !IsHexFile(f.path, f.bytes)) continue;
        separate();
        int v = CheckHexFile(f.path, f.bytes, options.hexSize, out);
        ResultLine(v, out);
        verdict = Worse(verdict, v);
    }
    return verdict;
}
