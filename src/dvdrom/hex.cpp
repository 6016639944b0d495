#include "dvdrom/hex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/definition.h"
#include "base/messages.h"
#include "base/variant.h"
#include "command/cmdapi.h"

const char kPatchFileName[] = "G6PATCH.HEX";

namespace {

// Digit values by character: one table look-up per digit instead of a scan per byte.
struct HexTable {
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
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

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

void ReportRecordError(unsigned line, FixedText why) { ShowText(why, line); }

enum class Parse { kOk, kFailed };

Parse ParseStream(FILE* f, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks);

// Parses the named file into target (capacity bytes), the first gFwSize of them set to FFh first.
Parse ParseHex(const char* name, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks) {
    if (static_cast<uint32_t>(gFwSize) > capacity) return Parse::kFailed;
    FILE* f = fopen(name, "r");
    if (!f) {
        memset(target, 0xFF, static_cast<size_t>(gFwSize));
        if (RealMode())
            ShowRmText(RmText::kHexOpen, gFwFile);
        else
            ReportFileError(FileCause(errno));
        return Parse::kFailed;
    }
    Parse result = ParseStream(f, target, capacity, stats, marks);
    fclose(f);
    return result;
}

Parse ParseStream(FILE* f, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks) {
    HexStats local{};
    HexStats& st = stats ? *stats : local;
    st = HexStats{};
    uint32_t size = static_cast<uint32_t>(gFwSize);
    if (size > capacity) return Parse::kFailed;
    memset(target, 0xFF, size);
    char line[1024];
    int lineCap = RealMode() ? 256 : 1024;
    uint32_t base = 0, count = 0;
    unsigned lineNo = 0;
    Parse result = Parse::kOk;
    while (count < size) {
        if (!fgets(line, lineCap, f)) {
            if (ferror(f)) {
                if (!RealMode()) ReportFileError(10);
                result = Parse::kFailed;
            }
            break;
        }
        ++lineNo;
        st.lines = lineNo;
        if (line[0] != ':') {
            ShowMsgId(16, 0, RmText::kHexStart);
            result = Parse::kFailed;
            break;
        }
        uint32_t n, offset, type;
        if (!Digits(line + 1, 2, &n) || !Digits(line + 3, 4, &offset) || !Digits(line + 7, 2, &type)) {
            ReportRecordError(lineNo, FixedText::kRecordDigit);
            result = Parse::kFailed;
            break;
        }
        // The whole record is read and proven by its checksum before any of it is used, so a damaged
        // record never lands half-stored.
        uint8_t data[255];
        uint32_t sum = n + (offset >> 8) + (offset & 0xFF) + type, check = 0;
        bool digits = true;
        for (uint32_t i = 0; i < n && digits; ++i) {
            uint32_t b = 0;
            digits = Digits(line + 9 + 2 * i, 2, &b);
            data[i] = static_cast<uint8_t>(b);
            sum += b;
        }
        if (!digits || !Digits(line + 9 + 2 * n, 2, &check)) {
            ReportRecordError(lineNo, FixedText::kRecordDigit);
            result = Parse::kFailed;
            break;
        }
        if (((sum + check) & 0xFF) != 0) {
            ReportRecordError(lineNo, FixedText::kRecordChecksum);
            result = Parse::kFailed;
            break;
        }
        // Only white space may follow: a second record on the line (a lone CR as line break) would
        // otherwise be dropped without a word.
        const char* rest = line + 11 + 2 * n;
        while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n' || *rest == '\v' || *rest == '\f')
            ++rest;
        if (*rest != '\0') {
            ReportRecordError(lineNo, FixedText::kRecordTrailing);
            result = Parse::kFailed;
            break;
        }
        if (type == 0x01) {
            st.endRecord = true;
            break;
        }
        if (type == 0x02) {
            uint32_t seg;
            if (!Digits(line + 9, 4, &seg)) {
                ReportRecordError(lineNo, FixedText::kRecordDigit);
                result = Parse::kFailed;
                break;
            }
            base = seg * 16;
            ++st.segmentRecords;
        } else if (type == 0x00) {
            uint32_t a = base + offset;
            if (a + n > capacity) {
                ReportRecordError(lineNo, FixedText::kRecordOutside);
                result = Parse::kFailed;
                break;
            }
            memcpy(target + a, data, n);
            if (marks) memset(marks + a, 1, n);
            count += n;
            ++st.dataRecords;
            st.dataBytes += n;
        } else {
            ++st.otherRecords;
        }
    }
    // A file that stops before its end record and before the image is complete was cut short.
    if (result == Parse::kOk && !st.endRecord && count < size) {
        ReportRecordError(lineNo + 1, FixedText::kRecordCutShort);
        result = Parse::kFailed;
    }
    return result;
}

}  // namespace

int HexDigit(unsigned char c) { return kHex.value[c]; }

int ParseHexFile(const char* name, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks) {
    return ParseHex(name, target, capacity, stats, marks) == Parse::kOk ? 0 : -1;
}

int ParseHexStream(FILE* f, uint8_t* target, uint32_t capacity, HexStats* stats, uint8_t* marks) {
    return ParseStream(f, target, capacity, stats, marks) == Parse::kOk ? 0 : -1;
}

int LoadHexToBuf() {
    if (RealMode()) {
        // One buffer: the loader parses straight into the image.
        if (!pText || static_cast<uint32_t>(gFwSize) > gTextSize) return -1;
        if (ParseHex(gFwFile, pText, gTextSize, nullptr, nullptr) != Parse::kOk) return -1;
        ShowRmText(RmText::kHexLoaded);
        return 0;
    }
    if (!pBuff || !pText || static_cast<uint32_t>(gFwSize) > gBuffSize || static_cast<uint32_t>(gFwSize) > gTextSize)
        return -1;
    if (ParseHex(gFwFile, pBuff, gBuffSize, nullptr, nullptr) != Parse::kOk) return -1;
    memcpy(pText, pBuff, static_cast<size_t>(gFwSize));
    ShowMsgId(17, 0);
    return 0;
}

int LoadPatchToBuf() {
    if (!pBuff || !pText || gBuffSize < kPatchOffset + kPatchLength || gTextSize < kPatchOffset + kPatchLength ||
        static_cast<uint32_t>(gFwSize) > gBuffSize)
        return -1;
    if (ParseHex(kPatchFileName, pBuff, gBuffSize, nullptr, nullptr) != Parse::kOk) return -1;
    memcpy(pText + kPatchOffset, pBuff + kPatchOffset, kPatchLength);
    ShowMsgId(19, 0);
    return 0;
}
