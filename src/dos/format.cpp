// SPDX-License-Identifier: MIT
// Formatted text of the DOS runtime: vsnprintf/snprintf (flags '-' and '0', width, precision, the
// conversions d i u x X c s p %, length letters accepted and ignored since long is 32 bits wide) and
// sscanf (white space, literal characters, %[width] d u x with int/unsigned targets, %n).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Bounded output: n counts characters that no longer fit as well, so it ends as the full length of
// the text. Put keeps one byte of cap free for the terminator, and a null dst only measures.
struct Out {
    char* dst;
    size_t cap;
    size_t n = 0;
    void Put(char c) {
        if (dst && n + 1 < cap) dst[n] = c;
        ++n;
    }
};

// A zero or negative count writes nothing, so callers pass width minus length without checking its
// sign.
void Pad(Out& o, int count, char c) {
    while (count-- > 0) o.Put(c);
}

// Digits are produced from the lowest up and written in reverse. The order is spaces, sign, zeros,
// digits: 42 with width 6 and precision 4 gives two spaces and 0042, while -5 with width 4 and the
// zero flag gives -005. A precision or left alignment turns off zero filling to the width.
void Number(Out& o, uint32_t v, bool negative, unsigned base, bool upper, int width, int prec, bool left,
            bool zero) {
    // Room enough for 32 bits: ten digits in decimal, eight in hexadecimal.
    char digits[12];
    int k = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[k++] = set[v % base];
        v /= base;
    } while (v);
    // The loop above yields one digit even for 0; an explicit precision of 0 removes it, as
    // standard printf does.
    if (prec == 0 && k == 1 && digits[0] == '0') k = 0;
    const int body = (prec > k ? prec : k) + (negative ? 1 : 0);
    if (!left && !(zero && prec < 0)) Pad(o, width - body, ' ');
    if (negative) o.Put('-');
    if (!left && zero && prec < 0) Pad(o, width - body, '0');
    Pad(o, prec - k, '0');
    while (k) o.Put(digits[--k]);
    if (left) Pad(o, width - body, ' ');
}

}  // namespace

extern "C" {

// Returns the length the whole text would have, not the length stored: cap 5 with an
// eight-character text stores four characters and the terminator and returns 8.
int vsnprintf(char* dst, size_t cap, const char* fmt, va_list ap) {
    Out o{dst, cap};
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            o.Put(*p);
            continue;
        }
        ++p;
        bool left = false, zero = false;
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zero = true;
            else if (*p == ' ' || *p == '+' || *p == '#') continue;
            else break;
        }
        int width = 0;
        if (*p == '*') {
            width = va_arg(ap, int);
            // A negative width argument means left alignment in its absolute width.
            if (width < 0) left = true, width = -width;
            ++p;
        }
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        int prec = -1;
        if (*p == '.') {
            ++p;
            prec = 0;
            if (*p == '*') {
                // A negative precision argument acts like no precision, because the users of prec
                // test for values below 0.
                prec = va_arg(ap, int);
                ++p;
            }
            while (*p >= '0' && *p <= '9') prec = prec * 10 + (*p++ - '0');
        }
        while (*p == 'l' || *p == 'h' || *p == 'z') ++p;
        switch (*p) {
            case 'd':
            case 'i': {
                const int v = va_arg(ap, int);
                // Negated as unsigned, so the most negative int, which has no positive
                // counterpart, still gives its magnitude 2147483648.
                const uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
                Number(o, mag, v < 0, 10, false, width, prec, left, zero);
                break;
            }
            case 'u': Number(o, va_arg(ap, unsigned), false, 10, false, width, prec, left, zero); break;
            case 'x': Number(o, va_arg(ap, unsigned), false, 16, false, width, prec, left, zero); break;
            case 'X': Number(o, va_arg(ap, unsigned), false, 16, true, width, prec, left, zero); break;
            // Printed as eight zero-filled digits whatever flags, width or precision the format
            // gives.
            case 'p': Number(o, reinterpret_cast<uint32_t>(va_arg(ap, void*)), false, 16, false, 8, -1, false, true); break;
            case 'c': {
                if (!left) Pad(o, width - 1, ' ');
                o.Put(static_cast<char>(va_arg(ap, int)));
                if (left) Pad(o, width - 1, ' ');
                break;
            }
            // The precision is tested before the character is read, so a field without a
            // terminating zero can be printed with a form such as %.24s.
            case 's': {
                const char* s = va_arg(ap, const char*);
                if (!s) s = "(null)";
                int len = 0;
                while ((prec < 0 || len < prec) && s[len]) ++len;
                if (!left) Pad(o, width - len, ' ');
                for (int i = 0; i < len; ++i) o.Put(s[i]);
                if (left) Pad(o, width - len, ' ');
                break;
            }
            case '%': o.Put('%'); break;
            // The format ended inside a conversion. Stepping back lets the loop's increment land
            // on the terminator instead of passing it.
            case '\0': --p; break;
            // An unknown conversion is copied out with its percent sign and takes no argument.
            default: o.Put('%'); o.Put(*p); break;
        }
    }
    if (dst && cap) dst[o.n < cap ? o.n : cap - 1] = '\0';
    return static_cast<int>(o.n);
}

int snprintf(char* dst, size_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(dst, cap, fmt, ap);
    va_end(ap);
    return n;
}

// Walks format and input together and stops at the first mismatch, returning the number of values
// stored so far. Scanning 2004/06/15 with %04x/%02x/%02x stores 0x2004, 0x06 and 0x15 and returns
// 3.
int sscanf(const char* src, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* s = src;
    int assigned = 0;
    bool input = false;  // some conversion consumed input (else end of input gives EOF)
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    for (const char* p = fmt; *p; ++p) {
        // White space in the format matches any run of white space in the input, including none.
        if (space(*p)) {
            while (space(*s)) ++s;
            continue;
        }
        if (*p != '%') {
            if (*s != *p) break;
            ++s;
            continue;
        }
        ++p;
        if (*p == '%') {
            if (*s != '%') break;
            ++s;
            continue;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        while (*p == 'l' || *p == 'h') ++p;
        // Stores the characters consumed so far and does not add to the returned count.
        if (*p == 'n') {
            *va_arg(ap, int*) = static_cast<int>(s - src);
            continue;
        }
        // Any other conversion ends the scan, %s and %c included. %i is read as decimal, without
        // the prefix detection of standard C.
        if (*p != 'd' && *p != 'u' && *p != 'x' && *p != 'X' && *p != 'i') break;
        while (space(*s)) ++s;
        if (!*s) {
            // EOF is returned only if the input ran out before a first value; after one, the count
            // stands.
            if (!input && assigned == 0) assigned = EOF;
            break;
        }
        const unsigned base = (*p == 'x' || *p == 'X') ? 16 : 10;
        // No width means no practical limit. Leading white space was skipped before this and does
        // not use up the width, but a sign does.
        int left = width > 0 ? width : 0x7fffffff;
        bool negative = false;
        if ((*s == '-' || *s == '+') && left > 0) {
            negative = *s == '-';
            ++s;
            --left;
        }
        uint32_t v = 0;
        int digits = 0;
        while (left > 0 && *s) {
            const char c = *s;
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else break;
            // A value beyond 32 bits wraps, since no overflow is detected.
            v = v * base + d;
            ++s;
            --left;
            ++digits;
        }
        // The target is left untouched, which ScanDate in ident.cpp relies on for groups that
        // cannot be read.
        if (digits == 0) break;
        input = true;
        if (negative) v = 0u - v;
        *va_arg(ap, unsigned*) = v;
        ++assigned;
    }
    va_end(ap);
    return assigned;
}

}  // extern "C"
