// SPDX-License-Identifier: MIT
// iconv for the Windows build of the catalogue tool (mkcatalog): the C runtime of mingw has none, so text
// is converted with the system's own code page tables. Only what mkcatalog asks for: UTF-8 to a
// Windows code page, the whole input in one call.
#pragma once
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

typedef void* iconv_t;

namespace win {
inline unsigned CodePage(const char* name) {
    if (_stricmp(name, "UTF-8") == 0 || _stricmp(name, "UTF8") == 0) return CP_UTF8;
    if (_stricmp(name, "CP932") == 0 || _stricmp(name, "SHIFT_JIS") == 0 || _stricmp(name, "SJIS") == 0)
        return 932;
    return 0;
}
}  // namespace win

inline iconv_t iconv_open(const char* to, const char* from) {
    unsigned t = win::CodePage(to), f = win::CodePage(from);
    if (t == 0 || f != CP_UTF8) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return reinterpret_cast<iconv_t>(static_cast<uintptr_t>(t));
}

inline size_t iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    if (!in || !*in || *inLeft == 0) return 0;
    unsigned cp = static_cast<unsigned>(reinterpret_cast<uintptr_t>(cd));
    int n = static_cast<int>(*inLeft);
    int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, *in, n, nullptr, 0);
    if (wn <= 0) {
        errno = EILSEQ;
        return static_cast<size_t>(-1);
    }
    std::wstring w(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, *in, n, w.data(), wn);
    BOOL lossy = FALSE;
    int bn = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), wn, nullptr, 0, nullptr, &lossy);
    if (bn <= 0 || lossy) {
        errno = EILSEQ;
        return static_cast<size_t>(-1);
    }
    if (static_cast<size_t>(bn) > *outLeft) {
        errno = E2BIG;
        return static_cast<size_t>(-1);
    }
    WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), wn, *out, bn, nullptr, nullptr);
    *in += n;
    *inLeft = 0;
    *out += bn;
    *outLeft -= static_cast<size_t>(bn);
    return 0;
}

inline int iconv_close(iconv_t) { return 0; }
