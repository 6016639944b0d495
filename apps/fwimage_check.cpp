#include "fwimage_check.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "base/definition.h"
#include "base/messages.h"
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

// libcrypto, loaded when a digest is first wanted: it costs a millisecond at start-up, more than a whole
// HEX parse leaves for anything else.
struct Crypto {
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&OpenSSL_version) version = nullptr;
    std::string why;
};

const Crypto& TheCrypto() {
    static const Crypto c = [] {
        Crypto k;
        void* lib = dlopen(FWIMAGE_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = dlerror();
            k.why = std::string(FWIMAGE_LIBCRYPTO) + " not loaded" + (e ? std::string(": ") + e : "");
            return k;
        }
        k.digest = reinterpret_cast<decltype(&EVP_Digest)>(dlsym(lib, "EVP_Digest"));
        k.sha256 = reinterpret_cast<decltype(&EVP_sha256)>(dlsym(lib, "EVP_sha256"));
        k.version = reinterpret_cast<decltype(&OpenSSL_version)>(dlsym(lib, "OpenSSL_version"));
        if (!k.digest || !k.sha256 || !k.version) {
            k = Crypto{};
            k.why = std::string(FWIMAGE_LIBCRYPTO) + " lacks EVP_Digest";
        }
        return k;
    }();
    return c;
}

// A file as fwimage reads it: its size from the file system first, then at most `limit` of its bytes
// (mapped, not copied). Only a regular file is opened, and without waiting: a FIFO never blocks it.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() {
        if (map_) munmap(map_, mapped_);
    }

    bool Open(const std::string& path, std::string* why) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            *why = strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = "not a regular file";
            return false;
        }
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            *why = fd_ < 0 ? strerror(errno) : "not a regular file";
            return false;
        }
        size_ = static_cast<uint64_t>(st.st_size);
        return true;
    }
    // Maps the first min(size, limit) bytes; false when they cannot be read.
    bool Read(uint64_t limit) {
        uint64_t n = std::min(size_, limit);
        if (n == 0) return true;
        void* p = mmap(nullptr, static_cast<size_t>(n), PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) return false;
        madvise(p, static_cast<size_t>(n), MADV_SEQUENTIAL);
        map_ = p;
        mapped_ = static_cast<size_t>(n);
        return true;
    }
    int FirstByte() const {
        unsigned char c;
        return pread(fd_, &c, 1, 0) == 1 ? c : -1;
    }
    uint64_t Size() const { return size_; }
    const uint8_t* Data() const { return static_cast<const uint8_t*>(map_); }
    size_t Mapped() const { return mapped_; }
    bool Whole() const { return mapped_ == size_; }

private:
    struct Fd {
        int fd = -1;
        ~Fd() {
            if (fd >= 0) close(fd);
        }
        operator int() const { return fd; }
        Fd& operator=(int v) {
            fd = v;
            return *this;
        }
    } fd_;
    uint64_t size_ = 0;
    void* map_ = nullptr;
    size_t mapped_ = 0;
};

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsHexFile(const std::string& path, int firstByte) {
    std::string name = BaseName(path);
    std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return ext == ".HEX" || firstByte == ':';
}

// The updater picks its files by name: an eight-character name whose last character is '0' is the kernel
// image. Names of another form are judged by their kind byte.
bool KernelByName(const std::string& path, const uint8_t* bytes, size_t len) {
    std::string name = BaseName(path);
    if (name.size() >= 9 && name[8] == '.') return name[7] == '0';
    return len > kImgKind && bytes[kImgKind] == 'K';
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

std::string Hex(uint64_t v) {
    char b[24];
    snprintf(b, sizeof b, "%llXh", static_cast<unsigned long long>(v));
    return b;
}

const char* RulesName(Variant v) { return v == Variant::kWin32 ? "Win32 rules" : "real-mode rules"; }

// One loader's verdict under each rule set: when the two agree it is stated once (with the Win32 rules'
// message), otherwise under each.
struct Verdicts {
    int rc[2];
    std::string text[2];
    bool Same() const { return (rc[0] == 0) == (rc[1] == 0); }
};

void StateVerdicts(Report& r, const Verdicts& v, const std::string& accepts, const std::string& refuses) {
    if (v.Same()) {
        if (v.rc[0] == 0)
            r.Ok(accepts);
        else
            r.Refused(refuses + ": " + v.text[0]);
    } else {
        for (int i = 0; i < 2; ++i) {
            std::string under = std::string("under the ") + RulesName(static_cast<Variant>(i)) + " ";
            if (v.rc[i] == 0)
                r.Ok(under + accepts);
            else
                r.Refused(under + refuses + ": " + v.text[i]);
        }
    }
    for (int i = 0; i < 2; ++i)
        r.Line(std::string("verdict (") + RulesName(static_cast<Variant>(i)) + "): " + (v.rc[i] == 0 ? "accepted" : "refused"));
}

std::string Fixed(const char* p, size_t len) { return std::string(p, strnlen(p, len)); }

struct RwFile {
    std::string path;
    const uint8_t* bytes;  // the first `have` bytes of the file
    size_t have;
    uint64_t size;  // from the file system
    bool whole;     // all of it was read
    bool kernel;
};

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

// One rewritable-drive image, checked in the run state as it stands (a kernel image after the normal
// image it goes with, as the updater loads them).
// Whose size and dates the checks compare with: the built-in definition's entry or a definition file's.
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

const char* RecordTypeName(uint32_t type) {
    switch (type) {
        case 3: return "start segment address";
        case 4: return "extended linear address";
        case 5: return "start linear address";
        default: return "unknown";
    }
}

int CheckHexFile(const std::string& path, const uint8_t* bytes, size_t len, long size, FILE* out) {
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

template <class T>
T* PopulatedAlloc<T>::allocate(size_t n) {
    void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
}

template <class T>
void PopulatedAlloc<T>::deallocate(T* p, size_t n) {
    munmap(p, n * sizeof(T));
}

template struct PopulatedAlloc<uint8_t>;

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

std::string Sha256Hex(const uint8_t* data, size_t len) {
    const Crypto& c = TheCrypto();
    if (!c.digest) return "(not computed: " + c.why + ")";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const uint8_t kNothing = 0;
    if (c.digest(data ? data : &kNothing, len, md, &n, c.sha256(), nullptr) != 1) return "(not computed)";
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

std::string CryptoVersion() {
    const Crypto& c = TheCrypto();
    return c.version ? c.version(OPENSSL_VERSION) : c.why;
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
        std::unique_ptr<FileBytes> file;
        bool readable;
        bool hex;
        std::string why;  // when not readable
    };
    std::vector<Read> read;
    for (const std::string& f : files) {
        Read r{f, std::make_unique<FileBytes>(), false, false, {}};
        r.readable = r.file->Open(f, &r.why);
        if (r.readable) {
            r.hex = IsHexFile(f, r.file->FirstByte());
            // An image is read only as far as the image buffer holds it (the header alone of a larger
            // file); a HEX file is read whole, as the loader reads it.
            uint64_t limit = r.hex ? UINT64_MAX : r.file->Size() > kImageBuffer ? 0x8000 : kImageBuffer;
            if (!r.file->Read(limit)) {
                r.readable = false;
                r.why = "cannot be read";
            }
        }
        if (r.readable && r.hex && options.hexSize < 0) {
            *usage = f + " is a HEX file: give its image size with --size N";
            return kCheckRefused;
        }
        read.push_back(std::move(r));
    }
    if (options.hexSize > static_cast<long>(kHexParseBuffer)) {
        *usage = "--size is at most 0x200000";
        return kCheckRefused;
    }

    gEntryName = options.definitionFile ? "the definition file's entry's" : "the built-in entry's";
    // One run state for all rewritable images, the first entry selected; normal images first.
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
        } else if (!f.hex) {
            const FileBytes& b = *f.file;
            bool kernel = KernelByName(f.path, b.Data(), b.Mapped());
            (kernel ? kernels : normals).push_back({f.path, b.Data(), b.Mapped(), b.Size(), b.Whole(), kernel});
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
        if (!f.readable || !f.hex) continue;
        separate();
        int v = CheckHexFile(f.path, f.file->Data(), f.file->Mapped(), options.hexSize, out);
        ResultLine(v, out);
        verdict = Worse(verdict, v);
    }
    return verdict;
}
