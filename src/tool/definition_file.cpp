// SPDX-License-Identifier: MIT
#include "tool/definition_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dvdrom/verdict.h"
#include "linux/regular_file.h"

namespace tool {
namespace {
// One of the TOML reader's own checks failed: the input reached a state the reader does not expect.
struct ReaderCheckFailed {};
}  // namespace
}  // namespace tool

// The reader's checks throw instead of aborting, in every build: with NDEBUG they would become
// assumptions the optimiser builds on, and an input that breaks one would run into undefined behaviour.
// (A few checks sit in functions that cannot throw, about calls this file does not make: those would
// still end the program, as they do today.)
#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : throw ::tool::ReaderCheckFailed())
#pragma GCC diagnostic push
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wexceptions"
#else
#pragma GCC diagnostic ignored "-Wterminate"
#endif
#include <toml++/toml.h>
#pragma GCC diagnostic pop
#pragma pop_macro("NDEBUG")

namespace tool {

namespace {

// A definition file holds at most 8 short tables: anything larger is no definition file.
constexpr size_t kMaxDefinitionBytes = 1u << 20;

// The line (from 1) of the first byte that is not part of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when the text is valid.
unsigned FirstBadUtf8Line(std::string_view text) {
    unsigned line = 1;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '\n') ++line;
            ++i;
            continue;
        }
        size_t more;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return line;
        }
        if (text.size() - i <= more) return line;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return line;
            cp = cp << 6 | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return line;
        i += more + 1;
    }
    return 0;
}

// The line (from 1) of the first character that is not ASCII outside a comment, or 0. The reader reaches
// undefined behaviour on some of them where it looks for white space (toml++ 3.3 takes U+FEFB there for a
// case it cannot have), and no value of an entry may hold one anyway: in comments alone they are free.
unsigned FirstNonAsciiOutsideComment(std::string_view text) {
    enum class In { kCode, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral } in = In::kCode;
    unsigned line = 1;
    auto at = [&](size_t i, const char* three) { return text.compare(i, 3, three) == 0; };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            if (in != In::kMultiBasic && in != In::kMultiLiteral) in = In::kCode;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (in != In::kComment) return line;
            continue;
        }
        switch (in) {
            case In::kCode:
                if (c == '#') in = In::kComment;
                else if (at(i, "\"\"\"")) in = In::kMultiBasic, i += 2;
                else if (at(i, "'''")) in = In::kMultiLiteral, i += 2;
                else if (c == '"') in = In::kBasic;
                else if (c == '\'') in = In::kLiteral;
                break;
            case In::kComment: break;
            case In::kBasic:
            case In::kMultiBasic:
                // An escape takes the next character (a line feed counts its line all the same).
                if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                    if (static_cast<unsigned char>(text[i + 1]) >= 0x80) return line;
                    ++i;
                } else if (in == In::kBasic ? c == '"' : at(i, "\"\"\"")) {
                    if (in == In::kMultiBasic) i += 2;
                    in = In::kCode;
                }
                break;
            case In::kLiteral:
            case In::kMultiLiteral:
                if (in == In::kLiteral ? c == '\'' : at(i, "'''")) {
                    if (in == In::kMultiLiteral) i += 2;
                    in = In::kCode;
                }
                break;
        }
    }
    return 0;
}

// The reader's own check failed somewhere in text: the line is the last of the shortest run of whole
// lines from the start that fails it too (a halving search; each try reads at most the whole text).
unsigned LineOfReaderFault(std::string_view text) {
    std::vector<size_t> ends;  // the end of each line, its line feed included
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') ends.push_back(i + 1);
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    auto fails = [&](size_t lines) {
        try {
            (void)toml::parse(text.substr(0, ends[lines - 1]));
        } catch (const ReaderCheckFailed&) {
            return true;
        } catch (const toml::parse_error&) {
        }
        return false;
    };
    size_t lo = 1, hi = ends.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (fails(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return static_cast<unsigned>(hi);
}

// How a text key lands in its field: padded with blanks as the drive reports such a field, or
// zero-filled as the table holds a name or a note.
enum class Fill { kBlanks, kZeros };

struct TextKey {
    const char* key;
    size_t width;  // bytes the value may take
    Fill fill;
};

bool RewritableModel(int model) { return (model & 0xF000) == 0x1000; }

class EntryReader {
public:
    EntryReader(const std::string& name, const toml::table& t) : name_(name), t_(t) {}

    bool Read(DefEntry* e, std::string* error) {
        memset(e, 0, sizeof *e);
        e->upgType = 1;  // a read-only entry's default (no read-only check reads it)
        // The family decides which keys belong and the size bounds: the model first.
        bool rw = false;
        if (t_.contains("model")) {
            if (!ReadKey("model", e, false, error)) return false;
            rw = RewritableModel(e->model);
        }
        // Then every key in the order of its line, so that the first fault of the file is the one named.
        std::vector<std::pair<int, std::string>> keys;
        for (auto&& [k, v] : t_) keys.emplace_back(Line(k), std::string(k.str()));
        std::sort(keys.begin(), keys.end());
        for (const auto& [line, key] : keys) {
            if (!Known(key)) return Fail(line, "unknown key '" + key + "'", error);
            if (t_.contains("model") && !Belongs(key, rw))
                return Fail(line, "key '" + key + "' is for " + (rw ? "read-only" : "rewritable") + " entries (model " +
                                      Hex(e->model) + " is " + (rw ? "rewritable" : "read-only") + ")",
                            error);
            if (key != "model" && !ReadKey(key, e, rw, error)) return false;
        }
        const std::vector<const char*> common = {"model", "file", "vendor", "product", "size"};
        const std::vector<const char*> rwOnly = {"oem", "upgrade", "release-date", "rw-key"};
        const std::vector<const char*> roOnly = {"revision", "model-key", "cpu"};
        for (const char* k : common)
            if (!t_.contains(k)) return Missing(k, error);
        for (const char* k : rw ? rwOnly : roOnly)
            if (!t_.contains(k)) return Missing(k, error);
        // The kernel image is named by the normal image's name with its eighth character replaced by '0':
        // a shorter name, or one with '0' there, would name the normal image for the kernel part.
        if (rw && e->upgType == 0 && (strlen(e->file) < 8 || e->file[7] == '0'))
            return Fail(Line("file"),
                        std::string("'file' names the kernel image by its eighth character replaced by '0' (upgrade = 0): ") +
                            (strlen(e->file) < 8 ? "it needs at least 8 characters" : "it has a '0' there already"),
                        error);
        return true;
    }

    int HeaderLine() const { return static_cast<int>(t_.source().begin.line); }
    const EntryPins& Pins() const { return pins_; }

private:
    static bool Belongs(const std::string& key, bool rw) {
        if (rw) {
            for (const char* k : kReadOnlyKeys)
                if (key == k) return false;
        } else {
            for (const char* k : kRewritableKeys)
                if (key == k) return false;
        }
        return true;
    }

    bool ReadKey(const std::string& key, DefEntry* e, bool rw, std::string* error) {
        if (key == "model") {
            int64_t model = 0;
            if (!Integer("model", 0, 0xFFFF, &model, error)) return false;
            int cls = static_cast<int>(model) & 0xF000;
            if (cls != 0x0000 && cls != 0x1000)
                return Fail(Line("model"), "model " + Hex(model) + " is neither a read-only (0x0...) nor a rewritable (0x1...) code",
                            error);
            e->model = static_cast<int>(model);
            return true;
        }
        if (key == "file") {
            if (!Text({"file", sizeof e->file - 1, Fill::kZeros}, e->file, error)) return false;
            if (strchr(e->file, '/') || strchr(e->file, '\\') || !strcmp(e->file, ".") || !strcmp(e->file, ".."))
                return Fail(Line("file"), "'file' is a name in the image folder, not a path (name a path with --image)", error);
            return true;
        }
        if (key == "vendor") return Text({"vendor", sizeof e->vendor, Fill::kBlanks}, e->vendor, error);
        if (key == "product") return Text({"product", sizeof e->productId, Fill::kBlanks}, e->productId, error);
        if (key == "release") return Text({"release", sizeof e->release, Fill::kZeros}, e->release, error);
        if (key == "oem-mark") return Text({"oem-mark", sizeof e->oemMark, Fill::kZeros}, e->oemMark, error);
        if (key == "file-type") return Text({"file-type", sizeof e->fileType, Fill::kZeros}, e->fileType, error);
        // The OEM string is compared over its first 8 bytes.
        if (key == "oem") return Text({"oem", 8, Fill::kBlanks}, e->oem, error);
        // The model string is compared with the drive's and the image's over 16 bytes.
        if (key == "model-key") return Text({"model-key", 16, Fill::kBlanks}, e->enterKey, error);
        // Blank-filled to its 8 bytes, so that the drive's CPU string is always compared over all 8 (it is
        // compared up to the entry's first zero) and the image's field holds these 8 and 8 zeros.
        if (key == "cpu") return Text({"cpu", sizeof e->refCpu, Fill::kBlanks}, e->refCpu, error);
        if (key == "revision") {
            if (!Text({"revision", sizeof e->revision, Fill::kZeros}, e->revision, error)) return false;
            const char* r = e->revision;
            bool form = r[0] >= '0' && r[0] <= '9' && r[1] == '.' && r[2] >= '0' && r[2] <= '9' && r[3] >= '0' && r[3] <= '9';
            if (!form) return Fail(Line("revision"), "'revision' must be of the form x.yz (1.08)", error);
            return true;
        }
        if (key == "size") {
            int64_t size = 0;
            int64_t maxSize = rw ? 0x800000 : 0x200000;  // the image buffer; the HEX parse buffer
            int64_t minSize = rw ? 1 : 0x1001;           // a read-only image ends with a block of 0x1000 bytes
            if (!Integer("size", minSize, maxSize, &size, error)) return false;
            // The transfer's 32 KiB blocks must not carry bytes from past the image beyond the 16 after it.
            if (!rw && !RomSizeSendsOnlyTheImage(static_cast<uint32_t>(size))) {
                const uint32_t past = RomTransferEnd(static_cast<uint32_t>(size)) - static_cast<uint32_t>(size);
                return Fail(Line("size"),
                            "'size' " + Hex(size) + ": the transfer's 32 KiB blocks would send " + Hex(past) +
                                " bytes past the image (at most 0x10: the last 32 KiB block must end inside the "
                                "final 0x1010 bytes, so the size lies from 0x10 below a multiple of 0x8000 to "
                                "0x1000 above it)",
                            error);
            }
            e->fwSize = static_cast<int>(size);
            return true;
        }
        if (key == "upgrade") {
            int64_t upgrade = 0;
            if (!Integer("upgrade", 0, INT32_MAX, &upgrade, error)) return false;
            e->upgType = static_cast<int>(upgrade);
            return true;
        }
        if (key == "rw-key") {
            int64_t k = 0;
            if (!Integer("rw-key", 0, 0xFFFFFFFFll, &k, error)) return false;
            e->rwKey = static_cast<uint32_t>(k);
            return true;
        }
        if (key == "sha256") return Digest("sha256", &pins_.image, error);
        if (key == "kernel-sha256") return Digest("kernel-sha256", &pins_.kernel, error);
        if (key == "release-date") return Date("release-date", &e->relDate, error);
        if (key == "caution") {
            const toml::node* c = t_.get("caution");
            if (!c->is_boolean()) return Fail(Line(*c), "'caution' must be true or false", error);
            e->caution = c->value_or(false) ? 1 : 0;
            return true;
        }
        return Fail(Line(key.c_str()), "unknown key '" + key + "'", error);
    }

    static constexpr const char* kKeys[] = {"file",     "vendor",  "product",   "oem",      "model",
                                            "upgrade",  "size",    "release-date", "caution", "rw-key",
                                            "revision", "model-key", "cpu",       "release",  "oem-mark",
                                            "file-type", "sha256",  "kernel-sha256"};
    static constexpr const char* kRewritableKeys[] = {"oem", "rw-key", "caution", "kernel-sha256"};
    static constexpr const char* kReadOnlyKeys[] = {"revision", "model-key", "cpu"};

    static bool Known(std::string_view k) {
        for (const char* known : kKeys)
            if (k == known) return true;
        return false;
    }
    static std::string Hex(int64_t v) {
        char b[24];
        snprintf(b, sizeof b, "0x%04llX", static_cast<long long>(v));
        return b;
    }
    static int Line(const toml::key& k) { return static_cast<int>(k.source().begin.line); }
    static int Line(const toml::node& n) { return static_cast<int>(n.source().begin.line); }
    int Line(const char* key) const {
        const toml::node* n = t_.get(key);
        return n ? Line(*n) : HeaderLine();
    }
    bool Fail(int line, const std::string& what, std::string* error) const {
        *error = name_ + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    bool Missing(const char* key, std::string* error) const {
        return Fail(HeaderLine(), std::string("entry lacks the key '") + key + "'", error);
    }

    bool Text(TextKey k, char* field, std::string* error) const {
        const toml::node* n = t_.get(k.key);
        if (!n->is_string()) return Fail(Line(*n), std::string("'") + k.key + "' must be a string", error);
        const std::string& s = n->as_string()->get();
        if (s.empty()) return Fail(Line(*n), std::string("'") + k.key + "' is empty", error);
        for (char c : s)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                return Fail(Line(*n), std::string("'") + k.key + "' must be printable ASCII", error);
        if (s.size() > k.width)
            return Fail(Line(*n), std::string("'") + k.key + "' is " + std::to_string(s.size()) + " bytes long; at most " +
                                      std::to_string(k.width) + " fit",
                        error);
        memset(field, k.fill == Fill::kBlanks ? ' ' : 0, k.width);
        memcpy(field, s.data(), s.size());
        return true;
    }

    bool Integer(const char* key, int64_t lo, int64_t hi, int64_t* out, std::string* error) const {
        const toml::node* n = t_.get(key);
        if (!n->is_integer()) return Fail(Line(*n), std::string("'") + key + "' must be an integer", error);
        int64_t v = n->as_integer()->get();
        if (v < lo || v > hi)
            return Fail(Line(*n), std::string("'") + key + "' must be between " + Hex(lo) + " and " + Hex(hi), error);
        *out = v;
        return true;
    }

    // A SHA-256 as sha256sum prints it: 64 hex digits (kept in lower case).
    bool Digest(const char* key, std::string* out, std::string* error) const {
        const toml::node* n = t_.get(key);
        if (!n->is_string()) return Fail(Line(*n), std::string("'") + key + "' must be a string", error);
        std::string s = n->as_string()->get();
        bool hex = s.size() == 64;
        for (char& c : s) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        }
        if (!hex) return Fail(Line(*n), std::string("'") + key + "' must be a SHA-256 of 64 hex digits", error);
        *out = s;
        return true;
    }

    // A TOML date becomes the digits yyyymmdd written as hexadecimal digits (2008-07-25: 0x20080725).
    bool Date(const char* key, uint32_t* out, std::string* error) const {
        const toml::node* n = t_.get(key);
        if (!n->is_date()) return Fail(Line(*n), std::string("'") + key + "' must be a date (2008-07-25)", error);
        toml::date d = n->as_date()->get();
        if (d.year > 9999) return Fail(Line(*n), std::string("'") + key + "' has a year of more than four digits", error);
        auto bcd = [](unsigned v, int digits) {
            uint32_t r = 0;
            for (int i = 0, shift = 0; i < digits; ++i, shift += 4, v /= 10) r |= (v % 10) << shift;
            return r;
        };
        *out = bcd(d.year, 4) << 16 | bcd(d.month, 2) << 8 | bcd(d.day, 2);
        return true;
    }

    const std::string& name_;
    const toml::table& t_;
    EntryPins pins_;
};

}  // namespace

bool ParseDefinition(std::string_view text, const std::string& name, std::vector<DefEntry>* entries,
                     std::string* error, std::vector<EntryPins>* pins) {
    // The reader is given valid UTF-8 only: it decodes without checking every byte.
    if (unsigned bad = FirstBadUtf8Line(text)) {
        *error = name + ":" + std::to_string(bad) + ": not valid UTF-8 text";
        return false;
    }
    if (unsigned bad = FirstNonAsciiOutsideComment(text)) {
        *error = name + ":" + std::to_string(bad) + ": a character that is not ASCII outside a comment";
        return false;
    }
    toml::table doc;
    try {
        doc = toml::parse(text, std::string_view(name));
    } catch (const toml::parse_error& e) {
        *error = name + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    } catch (const ReaderCheckFailed&) {
        *error = name + ":" + std::to_string(LineOfReaderFault(text)) + ": not TOML the reader can read";
        return false;
    }
    for (auto&& [k, v] : doc) {
        if (k.str() != "entry") {
            *error = name + ":" + std::to_string(k.source().begin.line) + ": unknown key '" + std::string(k.str()) +
                     "' (entries are [[entry]] tables)";
            return false;
        }
    }
    const toml::array* list = doc["entry"].as_array();
    if (!list || !list->is_array_of_tables()) {
        int line = doc.get("entry") ? static_cast<int>(doc.get("entry")->source().begin.line) : 1;
        *error = name + ":" + std::to_string(line) + ": " +
                 (doc.get("entry") ? "'entry' must be [[entry]] tables" : "no [[entry]] table");
        return false;
    }
    std::vector<DefEntry> read;
    std::vector<EntryPins> readPins;
    for (const toml::node& n : *list) {
        EntryReader r(name, *n.as_table());
        if (entries->size() + read.size() >= static_cast<size_t>(kDefEntries)) {
            *error = name + ":" + std::to_string(r.HeaderLine()) + ": more than " + std::to_string(kDefEntries) +
                     " entries in all";
            return false;
        }
        DefEntry e;
        if (!r.Read(&e, error)) return false;
        // The run picks one updater for every drive, by the first entry's family.
        const DefEntry* first = !entries->empty() ? &entries->front() : !read.empty() ? &read.front() : nullptr;
        if (first && RewritableModel(first->model) != RewritableModel(e.model)) {
            *error = name + ":" + std::to_string(r.HeaderLine()) + ": a " +
                     (RewritableModel(e.model) ? "rewritable" : "read-only") + " entry after " +
                     (RewritableModel(first->model) ? "rewritable" : "read-only") +
                     " ones (one run updates drives of one family)";
            return false;
        }
        read.push_back(e);
        readPins.push_back(r.Pins());
    }
    entries->insert(entries->end(), read.begin(), read.end());
    if (pins) pins->insert(pins->end(), readPins.begin(), readPins.end());
    return true;
}

bool ReadDefinitionFiles(const std::vector<std::string>& files, std::vector<DefEntry>* entries, std::string* error,
                         std::vector<EntryPins>* pins) {
    std::vector<DefEntry> all;
    std::vector<EntryPins> allPins;
    for (const std::string& file : files) {
        // Opened as the images are: a FIFO is not waited on, a device or a folder is not read.
        FILE* f = lnx::OpenRegularNoWait(file.c_str());
        if (!f) {
            *error = file + ": " + (errno == EINVAL ? "not a regular file" : strerror(errno));
            return false;
        }
        std::string text(kMaxDefinitionBytes + 1, '\0');
        const size_t got = fread(text.data(), 1, text.size(), f);
        const bool failed = ferror(f) != 0;
        const int cause = errno;
        fclose(f);
        if (failed) {
            *error = file + ": " + strerror(cause);
            return false;
        }
        if (got > kMaxDefinitionBytes) {
            *error = file + ": larger than 1 MiB, no definition file";
            return false;
        }
        text.resize(got);
        if (!ParseDefinition(text, file, &all, error, &allPins)) return false;
    }
    *entries = std::move(all);
    if (pins) *pins = std::move(allPins);
    return true;
}

bool RunDefinition(const std::vector<std::string>& files, const std::string& imageName, std::vector<DefEntry>* entries,
                   std::string* error, std::vector<EntryPins>* pins) {
    std::vector<DefEntry> list;
    std::vector<EntryPins> listPins;
    if (!files.empty()) {
        if (!ReadDefinitionFiles(files, &list, error, &listPins)) return false;
    } else {
        // The built-in entry, as the ground writes it.
        SetDefinitionEntries(nullptr, 0);
        int n = SetDefData();
        for (int i = 0; i < n; ++i) {
            DefEntry e;
            GetDefEntry(i, &e);
            list.push_back(e);
        }
        ResetDefinitionState();
    }
    if (!imageName.empty()) {
        DefEntry probe;
        if (imageName.size() >= sizeof probe.file) {
            *error = imageName + ": the file name is longer than " + std::to_string(sizeof probe.file - 1) + " bytes";
            return false;
        }
        for (DefEntry& e : list) {
            memset(e.file, 0, sizeof e.file);
            memcpy(e.file, imageName.data(), imageName.size());
        }
    }
    *entries = std::move(list);
    if (pins) {
        listPins.resize(entries->size());
        *pins = std::move(listPins);
    }
    return true;
}

}  // namespace tool
