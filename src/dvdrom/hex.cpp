// SPDX-License-Identifier: MIT
#include "dvdrom/hex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/definition.h"
#include "base/frozen.h"
#include "base/image_pin.h"
#include "base/host.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/cmdapi.h"

const char kPatchFileName[] = "G6PATCH.HEX";

namespace {

// Digit values by character: one table look-up per digit instead of a scan per byte.
struct HexTable {
    // Signed, so that -1 can mark the characters that are no digit, among them the NUL that ends a
    // line.
    int8_t value[256];
    constexpr HexTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['A' + i] = static_cast<int8_t>(10 + i);
            value['a' + i] = static_cast<int8_t>(10 + i);
        }
    }
};
constexpr HexTable kHex;

// Reads count digits at p into *out; false when one of them is no hexadecimal digit.
bool Digits(const char* p, int count, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        int d = kHex.value[static_cast<unsigned char>(p[i])];
        // The scan ends at the first bad character, so on a short line it stops at the terminating
        // NUL and reads nothing behind it. *out then keeps its old value.
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// Maps errno to the cause number FileExcMsg takes; an unlisted error becomes 1. ParseStream passes
// 10, the number of EIO here, for a failed read.
int FileCause(int err) {
    switch (err) {
        case ENOENT: return 2;
        case ENAMETOOLONG:
        case ENOTDIR: return 3;
        case EMFILE:
        case ENFILE: return 4;
        case EACCES:
        case EPERM: return 5;
        case EIO: return 10;
        default: return 1;
    }
}

// The file-error text is shown before the caller reports the failed load.
void ReportFileError(int cause) {
    FormatOut("%s", "");
    FileExcMsg(cause);
    if (gOutStr && gOutStr[0]) PrintOut(gOutStr);
}

// The record error the updater shows, and the line and reason kept for the tools.
HexStats* gReportTo = nullptr;
void ReportRecordError(unsigned line, FixedText text, const char* why) {
    if (gReportTo) {
        gReportTo->errorLine = line;
        gReportTo->errorWhy = why;
    }
    ShowText(text, line);
}

// The only white space a record line may carry besides its line end; every other control character
// (VT, FF, a lone CR, ...) is refused wherever it stands.
bool Blank(char c) { return c == ' ' || c == '\t'; }

// The DOS end-of-file mark that text tools write as a file's last byte.
constexpr char kEofMark = 0x1A;

// Decodes count digit pairs at p into out and adds each byte to *sum; false when a character is no
// hexadecimal digit. A word of characters at a time (every build is little-endian x86: the first character
// is the word's low byte): per byte, a digit is 30h..39h, a letter (with bit 5 set) 61h..66h, and its value
// the low four bits, plus 9 for a letter.
[[gnu::always_inline]] inline bool Pairs(const char* p, uint32_t count, uint8_t* out, uint32_t* sum) {
    using Word = uintptr_t;
    constexpr Word kOnes = ~Word(0) / 0xFF, kHigh = kOnes * 0x80;
    constexpr uint32_t kPerWord = sizeof(Word) / 2;
    // Bytes of x at or above k get their high bit (x's bytes below 80h: no carry crosses a byte).
    auto atLeast = [](Word x, unsigned k) { return (x + kOnes * (0x80 - k)) & kHigh; };
    Word bad = 0;
    uint32_t s = 0, i = 0;
    for (; i + kPerWord <= count; i += kPerWord, p += sizeof(Word)) {
        Word x;
        memcpy(&x, p, sizeof x);
        const Word lower = x | kOnes * 0x20;
        const Word digit = atLeast(x, '0') & ~atLeast(x, '9' + 1);
        const Word letter = atLeast(lower, 'a') & ~atLeast(lower, 'f' + 1);
        bad |= ((digit | letter) ^ kHigh) | (x & kHigh);
        const Word nibble = (x & kOnes * 0x0F) + (letter >> 7) * 9;
        const Word bytes = nibble << 4 | nibble >> 8;  // every second byte holds a pair's value
        for (uint32_t k = 0; k < kPerWord; ++k) {
            const uint8_t v = static_cast<uint8_t>(bytes >> (16 * k));
            out[i + k] = v;
            s += v;
        }
    }
    int badDigit = 0;
    for (; i < count; ++i, p += 2) {
        const int hi = kHex.value[static_cast<unsigned char>(p[0])], lo = kHex.value[static_cast<unsigned char>(p[1])];
        badDigit |= hi | lo;
        const uint8_t v = static_cast<uint8_t>((hi & 0xF) << 4 | (lo & 0xF));
        out[i] = v;
        s += v;
    }
    *sum += s;
    return bad == 0 && badDigit >= 0;
}

// The first LF of n bytes at p, or null: a word at a time (the DOS runtime has no memchr).
const char* FindLf(const char* p, size_t n) {
    using Word = uintptr_t;
    constexpr Word kOnes = ~Word(0) / 0xFF, kHigh = kOnes * 0x80, kLf = kOnes * '\n';
    size_t i = 0;
    for (; i + sizeof(Word) <= n; i += sizeof(Word)) {
        Word w;
        memcpy(&w, p + i, sizeof w);
        w ^= kLf;  // an LF byte is now zero
        if ((w - kOnes) & ~w & kHigh) break;
    }
    for (; i < n; ++i)
        if (p[i] == '\n') return p + i;
    return nullptr;
}

// The file is read in large blocks (a small one in the 32-bit builds: the DOS program keeps its data and
// stacks in one 64 KiB segment).
constexpr size_t kChunk = sizeof(void*) >= 8 ? 0x10000 : 0x1000;
char gChunk[kChunk];

// Hands out the file's lines as a text-mode fgets of `width` characters sees them: LF ends a line, the CR
// of a CR LF pair is dropped, and a line of more than width - 1 characters (its LF counted) is read in
// pieces. Unlike fgets it knows where a line really ends, so a NUL inside one cannot hide what follows.
class LineReader {
public:
    LineReader(FILE* f, size_t width) : f_(f), width_(width) {}

    // The next line without its line end, or its first piece when it runs past the width (*overlong);
    // false at the end of the file or on a read error (Failed).
    bool Next(const char** text, size_t* len, bool* overlong) {
        // A line is judged on its LF, or on width + 1 bytes: a full line, the CR of its CR LF, its LF.
        const size_t need = width_ + 1;
        while (end_ - at_ < need && !eof_) Fill();
        const size_t avail = end_ - at_;
        if (avail == 0) return false;
        const char* p = gChunk + at_;
        const char* lf = FindLf(p, avail < need ? avail : need);
        size_t n;
        lastLine_ = !lf;
        if (lf) {
            n = static_cast<size_t>(lf - p);
            at_ += n + 1;
            if (n > 0 && p[n - 1] == '\r') --n;
            *overlong = n + 1 > width_ - 1;
        } else {
            n = avail;
            at_ = end_;
            *overlong = avail >= need || n > width_ - 1;
        }
        if (*overlong) n = width_ - 1;
        *text = p;
        *len = n;
        return true;
    }

    // Reads the rest of the file: true when it holds nothing but blanks and line ends (LF, CR LF), and at
    // most one end-of-file mark as its very last byte.
    bool RestIsBlank() {
        for (;;) {
            if (end_ - at_ < 2 && !eof_) {
                Fill();
                continue;
            }
            if (at_ == end_) return true;
            const char c = gChunk[at_];
            const bool last = eof_ && at_ + 1 == end_;
            if (!(Blank(c) || c == '\n' || (c == '\r' && !last && gChunk[at_ + 1] == '\n') || (c == kEofMark && last)))
                return false;
            ++at_;
        }
    }

    bool Failed() const { return error_; }
    // The last line handed out ran to the end of the file without a line end.
    bool LastLine() const { return lastLine_; }

private:
    void Fill() {
        const size_t tail = end_ - at_;
        memmove(gChunk, gChunk + at_, tail);
        at_ = 0;
        end_ = tail;
        const size_t want = kChunk - end_;
        const size_t got = fread(gChunk + end_, 1, want, f_);
        PinBytes(reinterpret_cast<const uint8_t*>(gChunk + end_), static_cast<uint32_t>(got));
        end_ += got;
        if (got < want) {
            eof_ = true;
            error_ = ferror(f_) != 0;
        }
    }

    FILE* f_;
    size_t width_;
    size_t at_ = 0, end_ = 0;
    bool eof_ = false, error_ = false, lastLine_ = false;
};

// The data bytes each record type carries; -1: any count (data records), -2: no such type.
int FixedCount(uint32_t type) {
    switch (type) {
        case 0x00: return -1;
        case 0x01: return 0;
        case 0x02:
        case 0x04: return 2;
        case 0x03:
        case 0x05: return 4;
        default: return -2;
    }
}

// Sets the marks of bytes [at, at + n).
void Mark(uint8_t* marks, uint32_t at, uint32_t n) {
    for (; n && (at & 7); --n, ++at) marks[at >> 3] |= static_cast<uint8_t>(1u << (at & 7));
    if (n >= 8) {
        memset(marks + (at >> 3), 0xFF, n >> 3);
        at += n & ~7u;
        n &= 7;
    }
    for (; n; --n, ++at) marks[at >> 3] |= static_cast<uint8_t>(1u << (at & 7));
}

enum class Parse { kOk, kFailed };

Parse ParseStream(FILE* f, uint8_t* target, uint32_t capacity, uint32_t limit, HexStats* stats, uint8_t* marks);

// Parses the named file into target (capacity bytes); the first `limit` bytes are set to FFh first and are
// the only ones stored.
Parse ParseHex(const char* name, uint8_t* target, uint32_t capacity, uint32_t limit, HexStats* stats,
               uint8_t* marks) {
    if (limit > capacity) return Parse::kFailed;
    // Opening a FIFO would wait for a writer, and a device or a folder holds no firmware: only a regular
    // file (or a name with nothing behind it, whose open fails at once) is opened, and the host's open
    // itself never waits (a FIFO put in the file's place after the look is refused, not waited on).
    // Windows itself answers a folder with "access denied".
    bool special = !RegularFile(name) && !NoSuchFile(name);
    FILE* f = special ? nullptr : OpenRegularFile(name);
    if (!f) {
        int cause = errno;
        special = special || (!RegularFile(name) && !NoSuchFile(name));
        memset(target, 0xFF, limit);
        if (RealMode())
            ShowRmText(RmText::kHexOpen, gFwFile);
        else
            ReportFileError(special ? 5 : FileCause(cause));
        return Parse::kFailed;
    }
    Parse result = ParseStream(f, target, capacity, limit, stats, marks);
    fclose(f);
    return result;
}

// The whole file is read up to its end record, and every record is proven (digits, checksum, nothing but
// white space after it) whatever the image already holds: a file that is not whole is never loaded.
Parse ParseStream(FILE* f, uint8_t* target, uint32_t capacity, uint32_t limit, HexStats* stats, uint8_t* marks) {
    HexStats local{};
    HexStats& st = stats ? *stats : local;
    st = HexStats{};
    gReportTo = &st;
    struct Unset {
        ~Unset() { gReportTo = nullptr; }
    } unset;
    if (limit > capacity) return Parse::kFailed;
    memset(target, 0xFF, limit);
    if (marks) memset(marks, 0, (limit + 7) / 8);
    LineReader in(f, RealMode() ? 256 : 1024);
    // Where the data of the records that follow are placed: a segment, the upper address bits (type 04),
    // or neither yet (16-bit load offsets).
    uint32_t base = 0;
    bool linear = false;
    unsigned lineNo = 0;
    for (;;) {
        const char* line;
        size_t len;
        bool overlong;
        if (!in.Next(&line, &len, &overlong)) {
            if (in.Failed()) {
                if (!RealMode()) ReportFileError(10);
            } else {
                // A file that ends before its end record may have been cut short anywhere.
                ReportRecordError(lineNo + 1, FixedText::kRecordCutShort, "the file ends before its end record");
            }
            return Parse::kFailed;
        }
        st.lines = ++lineNo;
        if (len == 0 || line[0] != ':') {
            ShowMsgId(16, 0, RmText::kHexStart);
            return Parse::kFailed;
        }
        // Length, load offset and type, then the data, then the checksum: every byte counts in the sum.
        uint8_t head[4];
        uint32_t sum = 0;
        if (len < 9 || !Pairs(line + 1, 4, head, &sum)) {
            ReportRecordError(lineNo, FixedText::kRecordDigit, "a header field is not hexadecimal");
            return Parse::kFailed;
        }
        const uint32_t n = head[0], offset = static_cast<uint32_t>(head[1]) << 8 | head[2], type = head[3];
        if (len < 11 + 2 * n) {
            ReportRecordError(lineNo, FixedText::kRecordDigit, "the line ends before the record's data and checksum");
            return Parse::kFailed;
        }
        // A record's byte count is fixed by its type: one that does not fit would be read with other
        // digits than its writer meant, and a type nobody defined has no meaning to guess.
        const int count = FixedCount(type);
        if (count == -2) {
            ReportRecordError(lineNo, FixedText::kRecordType, "unknown record type");
            return Parse::kFailed;
        }
        if (count >= 0 && n != static_cast<uint32_t>(count)) {
            ReportRecordError(lineNo, FixedText::kRecordLength,
                              count == 0   ? "the end record carries data"
                              : count == 2 ? "an address record of other than 2 data bytes"
                                           : "a start address record of other than 4 data bytes");
            return Parse::kFailed;
        }
        // Data that would run past the end of its segment (or of the 16-bit load offsets before any
        // address record) wrap to its start under one reading and run on under another; past 4 GiB there
        // is no address at all. Neither is guessed.
        if (type == 0x00 && n > 0 &&
            (linear ? offset + n - 1 > 0xFFFFFFFFu - base : offset + n > 0x10000)) {
            ReportRecordError(lineNo, FixedText::kRecordOutside,
                              linear ? "the data run past 4 GiB" : "the data run past the end of their 64 KiB segment");
            return Parse::kFailed;
        }
        // Data bytes go straight to their place: a record that then fails its checksum fails the whole
        // load, and nothing of a failed load is used.
        uint32_t at = base + offset;  // at most FFFF0000h + FFFFh
        uint32_t keep = 0;
        if (type == 0x00 && at < limit) keep = limit - at < n ? limit - at : n;
        uint8_t data[255], check;
        bool digits;
        if (keep == n && n > 0) {
            digits = Pairs(line + 9, n, target + at, &sum);
        } else {
            digits = Pairs(line + 9, n, data, &sum);
            if (keep) memcpy(target + at, data, keep);
        }
        if (!digits || !Pairs(line + 9 + 2 * n, 1, &check, &sum)) {
            ReportRecordError(lineNo, FixedText::kRecordDigit, "not a hexadecimal digit");
            return Parse::kFailed;
        }
        if ((sum & 0xFF) != 0) {
            ReportRecordError(lineNo, FixedText::kRecordChecksum, "the checksum does not match");
            return Parse::kFailed;
        }
        // One record a line: a second one behind it (after a lone CR, a NUL or any other byte) would
        // otherwise be dropped without a word.
        for (size_t i = 11 + 2 * n; i < len; ++i) {
            // The end-of-file mark may close an end record that has no line end.
            if (!Blank(line[i]) && !(line[i] == kEofMark && type == 0x01 && i + 1 == len && in.LastLine() && !overlong)) {
                ReportRecordError(lineNo, FixedText::kRecordTrailing, "characters after the checksum");
                return Parse::kFailed;
            }
        }
        // The rest of a line too long for the rules is read as the next line, which has no start character.
        if (overlong) {
            ShowMsgId(16, 0, RmText::kHexStart);
            return Parse::kFailed;
        }
        switch (type) {
            case 0x00:
                if (marks && keep) Mark(marks, at, keep);
                if (keep < n) {
                    st.beyondBytes += n - keep;
                    if (st.beyondLine == 0) st.beyondLine = lineNo;
                }
                ++st.dataRecords;
                st.dataBytes += n;
                break;
            case 0x01:
                st.endRecord = true;
                // Only white space may follow: records after the end would otherwise be dropped.
                if (!in.RestIsBlank()) {
                    if (in.Failed()) {
                        if (!RealMode()) ReportFileError(10);
                    } else {
                        ReportRecordError(lineNo, FixedText::kRecordTrailing, "characters after the end record");
                    }
                    return Parse::kFailed;
                }
                if (in.Failed()) {
                    if (!RealMode()) ReportFileError(10);
                    return Parse::kFailed;
                }
                return Parse::kOk;
            case 0x02:
            case 0x04: {
                uint32_t value;
                if (!Digits(line + 9, 4, &value)) {
                    ReportRecordError(lineNo, FixedText::kRecordDigit, "not a hexadecimal digit");
                    return Parse::kFailed;
                }
                // Segment (times 16) or upper 16 address bits: the last one given places what follows.
                linear = type == 0x04;
                if (type == 0x02) {
                    base = value << 4;
                    ++st.segmentRecords;
                } else {
                    base = value << 16;
                    ++st.linearRecords;
                }
                break;
            }
            default: ++st.otherRecords; break;  // start addresses (03, 05): nothing to place
        }
    }
}

// What the patch file may store: the image and the patch region.
uint32_t PatchLimit() {
    uint32_t size = static_cast<uint32_t>(gFwSize);
    return size > kPatchOffset + kPatchLength ? size : kPatchOffset + kPatchLength;
}

}  // namespace

int HexDigit(unsigned char c) { return kHex.value[c]; }

int ParseHexFile(const char* name, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks) {
    return ParseHex(name, target, capacity, static_cast<uint32_t>(gFwSize), stats, marks) == Parse::kOk ? 0 : -1;
}

int ParseHexStream(FILE* f, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks) {
    return ParseStream(f, target, capacity, static_cast<uint32_t>(gFwSize), stats, marks) == Parse::kOk ? 0 : -1;
}

// The HEX file as the loader reads it, its text taken for the entry's pin on the way: one read builds
// the image and judges the file.
Parse ParsePinned(uint8_t* target, uint32_t capacity) {
    PinBegin(kFrozenHex);
    Parse r = ParseHex(gFwFile, target, capacity, static_cast<uint32_t>(gFwSize), nullptr, nullptr);
    bool fits = PinEnd(gFwFile);
    return r == Parse::kOk && !fits ? Parse::kFailed : r;
}

int LoadHexToBuf() {
    if (RealMode()) {
        // One buffer: the loader parses straight into the image.
        if (!pText || static_cast<uint32_t>(gFwSize) > gTextSize) return -1;
        if (ParsePinned(pText, gTextSize) != Parse::kOk) return -1;
        ShowRmText(RmText::kHexLoaded);
        return 0;
    }
    if (!pBuff || !pText || static_cast<uint32_t>(gFwSize) > gBuffSize || static_cast<uint32_t>(gFwSize) > gTextSize)
        return -1;
    if (ParsePinned(pBuff, gBuffSize) != Parse::kOk) return -1;
    memcpy(pText, pBuff, static_cast<size_t>(gFwSize));
    ShowMsgId(17, 0);
    return 0;
}

int LoadPatchToBuf() {
    if (!pBuff || !pText || PatchLimit() > gBuffSize || gTextSize < kPatchOffset + kPatchLength) return -1;
    // Every byte of the patch region comes from the patch file or is FFh, even past a smaller image.
    if (ParseHex(kPatchFileName, pBuff, gBuffSize, PatchLimit(), nullptr, nullptr) != Parse::kOk) return -1;
    memcpy(pText + kPatchOffset, pBuff + kPatchOffset, kPatchLength);
    ShowMsgId(19, 0);
    return 0;
}
