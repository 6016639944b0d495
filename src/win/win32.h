// SPDX-License-Identifier: MIT
// The Win32 calls of the Windows device layer and host, as one table of function pointers.
//
// fwtool.exe binds the table to the real system (SystemWin32, win32_system.cpp); tests and the bench bind
// it to the emulated Windows pieces, so the same device code runs in both. The table keeps the calling
// contracts of the Win32 functions it is named after (results, GetLastError, who owns which buffer); a
// few take fewer arguments where this program always passes the same null or zero values.
//
// This header is plain C++ on purpose: the emulated side includes it on any host. Values and structure
// layouts are those of the Win32 headers (the production binding checks them against mingw's).
#pragma once
#include <cstddef>
#include <cstdint>

namespace win {

using Handle = void*;  // HANDLE, HGLOBAL, HMODULE
using HKey = void*;    // HKEY
using Dword = uint32_t;
using FarProc = void (*)();  // what GetProcAddress hands back, cast by the caller

// Entry points of WNASPI32.DLL (cdecl).
using AspiSupportInfoFn = Dword (*)();
using AspiSendCommandFn = Dword (*)(void* srb);

struct OsVersionInfo {  // OSVERSIONINFOA
    Dword size;         // dwOSVersionInfoSize: 148
    Dword major;
    Dword minor;
    Dword build;
    Dword platformId;
    char csdVersion[128];
};
static_assert(sizeof(OsVersionInfo) == 148);

inline const Handle kInvalidHandle = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));
inline HKey PredefinedKey(uint32_t v) {
    return reinterpret_cast<HKey>(static_cast<intptr_t>(static_cast<int32_t>(v)));
}
inline HKey LocalMachine() { return PredefinedKey(0x80000002u); }  // HKEY_LOCAL_MACHINE
inline HKey DynData() { return PredefinedKey(0x80000006u); }       // HKEY_DYN_DATA (Windows 9x)
// GetProcAddress by ordinal: the ordinal stands in the low word of the name pointer.
inline const char* Ordinal(uint16_t n) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(n)); }

// Access rights, share modes, dispositions.
inline constexpr Dword kGenericRead = 0x80000000u;
inline constexpr Dword kGenericWrite = 0x40000000u;
inline constexpr Dword kFileShareRead = 1, kFileShareWrite = 2;
inline constexpr Dword kOpenExisting = 3;
inline constexpr Dword kKeyRead = 0x20019;       // KEY_READ
inline constexpr Dword kKeyAllAccess = 0xF003F;  // KEY_ALL_ACCESS

// System error codes.
inline constexpr Dword kErrorSuccess = 0;
inline constexpr Dword kErrorInvalidFunction = 1;
inline constexpr Dword kErrorFileNotFound = 2;
inline constexpr Dword kErrorAccessDenied = 5;
inline constexpr Dword kErrorInvalidHandle = 6;
inline constexpr Dword kErrorNotEnoughMemory = 8;
inline constexpr Dword kErrorNotSupported = 50;
inline constexpr Dword kErrorInvalidParameter = 87;
inline constexpr Dword kErrorSemTimeout = 121;
inline constexpr Dword kErrorInsufficientBuffer = 122;
inline constexpr Dword kErrorModNotFound = 126;
inline constexpr Dword kErrorProcNotFound = 127;
inline constexpr Dword kErrorMoreData = 234;
inline constexpr Dword kErrorNoMoreItems = 259;
inline constexpr Dword kErrorIoDevice = 1117;

// Waits, memory, version, timer.
inline constexpr Dword kWaitObject0 = 0;
inline constexpr Dword kWaitTimeout = 0x102;
inline constexpr Dword kWaitFailed = 0xFFFFFFFFu;
inline constexpr Dword kInfinite = 0xFFFFFFFFu;
inline constexpr unsigned kGmemFixed = 0x0000, kGmemZeroInit = 0x0040;
inline constexpr Dword kPlatformWin32Windows = 1;  // Windows 95, 98, Me
inline constexpr Dword kPlatformWin32Nt = 2;
inline constexpr unsigned kTimerNoError = 0, kTimerNoCanDo = 97;
inline constexpr Dword kRegSz = 1, kRegBinary = 3, kRegDword = 4;

// Device control codes: CTL_CODE(device type, function, method, access).
constexpr Dword CtlCode(Dword type, Dword function, Dword method, Dword access) {
    return type << 16 | access << 14 | function << 2 | method;
}
inline constexpr Dword kIoctlScsiPassThroughDirect = CtlCode(4, 0x405, 0, 3);
inline constexpr Dword kIoctlScsiGetCapabilities = CtlCode(4, 0x404, 0, 0);
inline constexpr Dword kIoctlScsiGetAddress = CtlCode(4, 0x406, 0, 0);
inline constexpr Dword kIoctlStorageMcnControl = CtlCode(0x2D, 0x0251, 0, 0);

struct Win32Api {
    // kernel32
    Handle (*CreateFileA)(const char* path, Dword access, Dword share, Dword disposition, Dword flags);
    // Synchronous (no OVERLAPPED). Non-zero on success; on failure GetLastError says why.
    int (*DeviceIoControl)(Handle device, Dword code, void* in, Dword inSize, void* out, Dword outSize,
                           Dword* returned);
    int (*CloseHandle)(Handle object);
    Dword (*GetLastError)();
    int (*GetVersionExA)(OsVersionInfo* info);
    Handle (*GlobalAlloc)(unsigned flags, size_t bytes);
    void* (*GlobalLock)(Handle mem);
    int (*GlobalUnlock)(Handle mem);
    Handle (*GlobalFree)(Handle mem);  // null on success
    Handle (*LoadLibraryA)(const char* name);
    FarProc (*GetProcAddress)(Handle module, const char* name);  // name may be Ordinal(n)
    Handle (*CreateEventA)(void* security, int manualReset, int initialState, const char* name);
    Dword (*WaitForSingleObject)(Handle object, Dword ms);
    void (*Sleep)(Dword ms);
    // advapi32: results are system error codes.
    int32_t (*RegOpenKeyExA)(HKey key, const char* subKey, Dword options, Dword sam, HKey* result);
    int32_t (*RegQueryInfoKeyA)(HKey key, Dword* subKeys);
    int32_t (*RegEnumKeyExA)(HKey key, Dword index, char* name, Dword* nameLen);
    int32_t (*RegQueryValueExA)(HKey key, const char* value, Dword* type, uint8_t* data, Dword* size);
    int32_t (*RegCloseKey)(HKey key);
    // winmm
    unsigned (*timeBeginPeriod)(unsigned ms);
    unsigned (*timeEndPeriod)(unsigned ms);
    Dword (*timeGetTime)();
    // user32, console
    int (*MessageBoxA)(void* owner, const char* text, const char* caption, unsigned type);
    unsigned (*GetOEMCP)();
    // Standard output in text mode: every line feed leaves as carriage return and line feed.
    void (*WriteStdout)(const char* text, size_t len);
};

// The table the Windows layer calls through; set before InitCmdApi or any host call.
void SetWin32(const Win32Api* api);
const Win32Api& W32();

// The real system (defined only in the Windows build).
const Win32Api& SystemWin32();

}  // namespace win
