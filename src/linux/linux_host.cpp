// SPDX-License-Identifier: MIT
#include "linux/linux_host.h"

#include "linux/regular_file.h"

#include <filesystem>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "base/runstate.h"

namespace lnx {

namespace {

// The first of the variables that is set and not empty, as the C library chooses a locale category.
const char* LocaleOf(const LinuxHostIo& io, const char* category) {
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const char* v = io.env(name);
        if (v && *v) return v;
    }
    return "";
}

// "ja", "ja_JP", "ja_JP.UTF-8", "ja_JP.eucJP@x" ...
bool IsJapanese(const char* locale) {
    return strncmp(locale, "ja", 2) == 0 &&
           (locale[2] == '\0' || locale[2] == '_' || locale[2] == '.' || locale[2] == '@');
}

// The codeset part of "lang_TERRITORY.codeset@modifier" is UTF-8, however it is spelt.
bool IsUtf8(const char* locale) {
    const char* dot = strchr(locale, '.');
    if (!dot) return false;
    std::string set;
    for (const char* p = dot + 1; *p && *p != '@'; ++p)
        if (*p != '-' && *p != '_') set += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return set == "utf8";
}

std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    std::string t = s.substr(b, e - b + 1);
    for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return t;
}

}  // namespace

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

LinuxHost::LinuxHost(LinuxHostIo io) : io_(std::move(io)) {
    if (!io_.env) io_.env = [](const char* name) -> const char* { return getenv(name); };
    if (!io_.nowMs) io_.nowMs = MonotonicMs;
    if (!io_.sleepMs) io_.sleepMs = SleepMs;
    japanese_ = IsJapanese(LocaleOf(io_, "LC_MESSAGES"));
    utf8_ = IsUtf8(LocaleOf(io_, "LC_CTYPE"));
    if (utf8_) toUtf8_ = iconv_open("UTF-8", "CP932");
}

LinuxHost::~LinuxHost() {
    if (toUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8_);
}

void LinuxHost::Write(const char* text, size_t len) {
    if (gCdPage == 932 && toUtf8_ != reinterpret_cast<iconv_t>(-1))
        WriteConverted(text, len);
    else
        fwrite(text, 1, len, io_.out);
    if (len > 0) last_ = static_cast<unsigned char>(text[len - 1]);
    // Progress lines end in no line feed: without this they would sit in the buffer.
    fflush(io_.out);
}

void LinuxHost::WriteConverted(const char* text, size_t len) {
    std::string in = pending_;
    in.append(text, len);
    pending_.clear();
    char* src = in.data();
    size_t srcLeft = in.size();
    char out[512];
    while (srcLeft > 0) {
        char* dst = out;
        size_t dstLeft = sizeof out;
        size_t r = iconv(toUtf8_, &src, &srcLeft, &dst, &dstLeft);
        int err = r == static_cast<size_t>(-1) ? errno : 0;
        fwrite(out, 1, sizeof out - dstLeft, io_.out);
        if (err == EILSEQ) {
            // A byte code page 932 does not know: shown as '?' rather than as broken UTF-8.
            fputc('?', io_.out);
            ++src;
            --srcLeft;
        } else if (err == EINVAL) {
            pending_.assign(src, srcLeft);  // the rest of the character comes with the next write
            break;
        } else if (err != E2BIG) {
            break;
        }
    }
}

bool LinuxHost::ReadAnswer(std::string* line) {
    // At most kLineMax + 1 bytes per answer: a line that does not end within the bound is returned as it
    // is (longer than any usable answer), the rest of it is read as the next answer.
    line->clear();
    int c = EOF;
    while (line->size() <= kLineMax && (c = fgetc(io_.in)) != EOF && c != '\n')
        line->push_back(static_cast<char>(c));
    return c == '\n' || !line->empty();
}

void LinuxHost::FinishOutput() {
    bool terminal = io_.outIsTerminal >= 0 ? io_.outIsTerminal != 0 : isatty(fileno(io_.out)) == 1;
    if (terminal && last_ != -1 && last_ != '\n') {
        fputc('\n', io_.out);
        fflush(io_.out);
        last_ = '\n';
    }
}

int LinuxHost::MessageBox(const char* text, const char*, unsigned style) {
    int yes, no;
    switch (style & 0x0F) {
        case 0x0: return 1;  // MB_OK: the text is on the console already
        case 0x1: yes = 1, no = 2; break;  // MB_OKCANCEL
        case 0x4: yes = 6, no = 7; break;  // MB_YESNO
        default: return 0;
    }
    Write(text, strlen(text));
    static const char kPrompt[] = " [y/n] ";
    static const char kAgain[] = "\r\n[y/n] ";
    Write(kPrompt, sizeof kPrompt - 1);
    if (io_.answer) {
        int a = io_.answer(text);
        if (a == 6) return yes;
        if (a == 7) return no;
    }
    for (int ask = 0; ask < kAsks; ++ask) {
        if (ask > 0) Write(kAgain, sizeof kAgain - 1);
        std::string line;
        if (!ReadAnswer(&line)) return 0;  // end of input: nobody there to answer
        if (line.size() > kLineMax) continue;  // no answer can be that long
        std::string a = Trimmed(line);
        if (a == "y" || a == "yes") return yes;
        if (a == "n" || a == "no") return no;
    }
    return 0;
}

void LinuxHost::WaitTime(int32_t units) {
    if (units > 0) io_.sleepMs(static_cast<uint32_t>(units));
}

bool LinuxHost::RegularFile(const char* path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

bool LinuxHost::NoSuchFile(const char* path) {
    std::error_code ec;
    return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}
FILE* LinuxHost::OpenRegularFile(const char* path) { return OpenRegularNoWait(path); }

}  // namespace lnx
