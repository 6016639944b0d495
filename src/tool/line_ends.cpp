// SPDX-License-Identifier: MIT
#include "tool/line_ends.h"

#include <cerrno>

namespace tool {

std::string LineEnds::Convert(const char* text, size_t len) {
    std::string s;
    s.reserve(len + crs_);
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c == '\r') {
            ++crs_;
            continue;
        }
        if (c != '\n') s.append(crs_, '\r');
        crs_ = 0;
        s += c;
    }
    return s;
}

std::string LineEnds::Finish() {
    std::string s(crs_, '\r');
    crs_ = 0;
    return s;
}

LineEndStream::LineEndStream(FILE* out) : out_(out) {
    cookie_io_functions_t f = {};
    f.write = &LineEndStream::Write;
    file_ = fopencookie(this, "w", f);
    if (file_) setvbuf(file_, nullptr, _IONBF, 0);
}

bool LineEndStream::Pass(const std::string& s) {
    bool ok = (s.empty() || fwrite(s.data(), 1, s.size(), out_) == s.size()) && fflush(out_) == 0;
    if (!ok && errno_ == 0) errno_ = errno ? errno : EIO;
    return ok;
}

ssize_t LineEndStream::Write(void* self, const char* buf, size_t n) {
    LineEndStream* s = static_cast<LineEndStream*>(self);
    return s->Pass(s->ends_.Convert(buf, n)) ? static_cast<ssize_t>(n) : -1;
}

void LineEndStream::Close() {
    if (!file_) return;
    fclose(file_);
    file_ = nullptr;
    std::string rest = ends_.Finish();
    if (!rest.empty()) Pass(rest);
}

}  // namespace tool
