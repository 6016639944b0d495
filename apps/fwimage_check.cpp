// SPDX-License-Identifier: MIT
#include "fwimage_check.h"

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
#include "fwimage_check_parts.h"
#include "run/fwtool.h"

namespace fwcheck {

std::string Printable(const uint8_t* p, size_t len) {
    std::string s;
    // Reads len bytes with no bounds check, so the caller must know that they exist. The callers
    // in this file first test the header size or the image size.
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

// Splits at '/' alone. A path without one is returned whole, and one that ends in '/' gives an
// empty name.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hex(uint64_t v) {
    char b[24];
    snprintf(b, sizeof b, "%llXh", static_cast<unsigned long long>(v));
    return b;
}

namespace {
const char* RulesName(Variant v) { return v == Variant::kWin32 ? "Win32 rules" : "real-mode rules"; }
}  // namespace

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

}  // namespace fwcheck

using namespace fwcheck;

namespace {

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

void ResultLine(int verdict, FILE* out) {
    fprintf(out, "%s\n", verdict == kCheckRefused    ? "result: the updater would refuse this file"
                         : verdict == kCheckFindings ? "result: the updater would accept this file, but see the findings"
                                                     : "result: the updater would accept this file");
}

int Worse(int a, int b) {
    // The enum values are exit codes and not in order of severity: refused is 1 and findings is 3,
    // so a plain maximum would let findings hide a refusal. Worse(1, 3) compares ranks 2 and 1 and
    // returns 1.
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

std::string Sha256Hex(const uint8_t* data, size_t len) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const uint8_t kNothing = 0;
    if (EVP_Digest(data ? data : &kNothing, len, md, &n, EVP_sha256(), nullptr) != 1) return "(not computed)";
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

std::string CryptoVersion() {
    return OpenSSL_version(OPENSSL_VERSION);
}

void SelectFirstEntry() {
    CollectingHost quiet;
    SetHost(&quiet);
    ResetAllState();
    SetDefData();
    SelDefEntry(0);
    SetHost(nullptr);
}

std::string OneLine(const std::string& t) {
    std::string s;
    for (char c : t) {
        if (c == '\r') continue;
        s += c == '\n' ? ' ' : c;
    }
    // A line end at the close of the text stays as a space: "\r\nBad file\r\n" becomes "Bad file
    // ". A text of nothing but spaces and line ends becomes empty.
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
    SelectFirstEntry();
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
    // A file the entry pins is the pinned file or refused, as the run refuses it.
    auto pinned = [&options, out](const std::string& path, const uint8_t* bytes, size_t len, bool whole, bool kernel) {
        const std::string& pin = kernel ? options.pinKernel : options.pinImage;
        if (pin.empty()) return kCheckClean;
        std::string sha = whole ? Sha256Hex(bytes, len) : "(not computed)";
        if (sha == pin) {
            fprintf(out, "ok: sha256 is the definition's\n");
            return kCheckClean;
        }
        std::string why = "sha256 " + sha + " is not the definition's " + pin;
        fprintf(out, "refused: %s\n", why.c_str());
        fflush(out);
        fprintf(stderr, "fwimage: %s: %s\n", path.c_str(), why.c_str());
        return kCheckRefused;
    };
    for (const std::vector<RwFile>* group : {&normals, &kernels}) {
        for (const RwFile& f : *group) {
            separate();
            int v = Worse(CheckRwImage(f, out), pinned(f.path, f.bytes, f.have, f.whole, f.kernel));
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
        int v = CheckHexFile(f.path, f.file->Data(), f.file->Mapped(), options.hexSize, options.definitionFile, out);
        v = Worse(v, pinned(f.path, f.file->Data(), f.file->Mapped(), f.file->Whole(), false));
        ResultLine(v, out);
        verdict = Worse(verdict, v);
    }
    return verdict;
}

