// SPDX-License-Identifier: MIT
#include "sim/bench_host.h"

#include <filesystem>

#include <cctype>
#include <cstdlib>

#include "base/messages.h"

namespace sim {

// Stands in for the operator and the machine: console text is written out or kept, boxes are
// answered and pauses move a virtual clock. A box arrives as finished text without an id, so that
// text is matched against the catalogue's printf formats to find the question and its configured
// answer. Boxes and pauses also go to the trace, whose last device keys the retry count.
bool MatchesFormat(const char* f, const char* t) {
    while (*f) {
        if (*f != '%') {
            if (*f != *t) return false;
            ++f, ++t;
            continue;
        }
        ++f;
        if (*f == '%') {
            if (*t != '%') return false;
            ++f, ++t;
            continue;
        }
        int width = -1;
        if (*f == '.') {
            width = static_cast<int>(strtol(f + 1, const_cast<char**>(&f), 10));
        } else {
            while (isdigit(static_cast<unsigned char>(*f))) ++f;
        }
        while (*f == 'l') ++f;
        char conv = *f++;
        if (conv == 's') {
            // Tries lengths from 0 up to the precision, stopping at the terminator: "%.4s: ok"
            // against "ab: ok" matches at n = 2. Without a precision width stays -1 and nothing
            // matches.
            for (int n = 0; n <= width && (n == 0 || t[n - 1]); ++n)
                if (MatchesFormat(f, t + n)) return true;
            return false;
        }
        if (conv == 'd' && *t == '-') ++t;
        // Takes at least one digit and tries the shortest run first: "%d1" against "121" fails
        // after "1" and matches after "12".
        while (conv == 'd' ? isdigit(static_cast<unsigned char>(*t)) : isxdigit(static_cast<unsigned char>(*t))) {
            ++t;
            if (MatchesFormat(f, t)) return true;
        }
        return false;
    }
    return *t == '\0';
}

int QuestionId(const char* text, bool japanese) {
    for (int id = 0; id <= 100; ++id) {
        const char* fmt = MessageText(id, japanese);
        if (MatchesFormat(fmt, text)) return id;
    }
    return -1;
}

void SimHost::Write(const char* text, size_t len) {
    if (console)
        fwrite(text, 1, len, console);
    else
        captured.append(text, len);
}

int SimHost::MessageBox(const char* text, const char* caption, unsigned style) {
    int flags = BoxFlags(style);
    int answer = 1;
    if (flags == 2) {
        int id = QuestionId(text, codePage == 932);
        if (onQuestion) onQuestion(id);
        auto it = answerById.find(id);
        answer = it != answerById.end() ? it->second : defaultAnswer;
        // The count rises only when the tests before it hold, so an answer set by id uses up no
        // retries. With kRetries at 2, the third question for a drive gets No.
        if (id == kRetryQuestion && it == answerById.end() && answer == 6 &&
            ++retriesAsked_[trace_.LastDevice()] > kRetries)
            answer = 7;
    }
    if (boxes) {
        const char* shown = answer == 6 ? "Yes" : answer == 7 ? "No" : answer == 1 ? "OK" : "(no answer)";
        fprintf(boxes, "[%s box]%s\n  -> %s\n", caption, text, shown);
    }
    trace_.Box(flags, answer, text);
    return answer;
}

void SimHost::WaitTime(int32_t units) {
    trace_.Wait(units);
    // A negative value would become a huge unsigned one in the casts below.
    if (units <= 0) return;
    waitedMs += static_cast<uint64_t>(units);
    clock_.Advance(static_cast<uint64_t>(units));
}

}  // namespace sim

bool sim::SimHost::RegularFile(const char* path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

// An error such as denied access is not not_found, so both this and RegularFile are then false.
bool sim::SimHost::NoSuchFile(const char* path) {
    std::error_code ec;
    return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}
