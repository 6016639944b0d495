// SPDX-License-Identifier: MIT
// Standard output of the Linux tool with the line ends of Linux: the program's texts end their lines in
// CR LF (and the catalogue's messages open with LF, so a legacy line break is often LF CR LF); in logs and
// pipes every CR before a line feed is dropped. A CR that returns to the start of the line (the transfer's
// progress line) is kept. The design's builds and the bench write the program's bytes unchanged.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace tool {

// The conversion, text by text: CRs at the end of one text wait for the next, which says whether a line
// feed follows them.
class LineEnds {
public:
    std::string Convert(const char* text, size_t len);
    // The CRs still waiting, at the end of the output.
    std::string Finish();

private:
    size_t crs_ = 0;
};

// A stream that converts what is written to it and passes it on to out at once (each write is flushed
// through, so a progress line is seen as it is written). A write error of out is the stream's error too.
class LineEndStream {
public:
    explicit LineEndStream(FILE* out);
    ~LineEndStream() { Close(); }
    LineEndStream(const LineEndStream&) = delete;
    LineEndStream& operator=(const LineEndStream&) = delete;

    // The stream to write to; null when none could be made (then write to out itself).
    FILE* File() const { return file_; }
    // Writes the waiting CRs and closes the stream (out stays open). Once.
    void Close();
    // errno of the first write out refused, 0 when none failed.
    int FailedErrno() const { return errno_; }

private:
    static ssize_t Write(void* self, const char* buf, size_t n);
    bool Pass(const std::string& s);

    FILE* out_;
    FILE* file_ = nullptr;
    LineEnds ends_;
    int errno_ = 0;
};

}  // namespace tool
