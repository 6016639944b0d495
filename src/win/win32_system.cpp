// SPDX-License-Identifier: MIT
// The Win32 table bound to the real system. The only file of the program that sees <windows.h>.
// <windows.h> first: the device-control headers below build on its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <ntddscsi.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdio>

#include "win/aspi.h"
#include "win/passthrough.h"
#include "win/win32.h"

namespace win {

// Our values and layouts must be the system's.
static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE);
static_assert(kFileShareRead == FILE_SHARE_READ && kFileShareWrite == FILE_SHARE_WRITE);
static_assert(kOpenExisting == OPEN_EXISTING);
static_assert(kKeyRead == KEY_READ && kKeyAllAccess == KEY_ALL_ACCESS);
static_assert(kErrorInvalidFunction == ERROR_INVALID_FUNCTION && kErrorNotSupported == ERROR_NOT_SUPPORTED);
static_assert(kErrorNoMoreItems == ERROR_NO_MORE_ITEMS && kErrorMoreData == ERROR_MORE_DATA);
static_assert(kErrorSemTimeout == ERROR_SEM_TIMEOUT && kErrorIoDevice == ERROR_IO_DEVICE);
static_assert(kWaitObject0 == WAIT_OBJECT_0 && kWaitTimeout == WAIT_TIMEOUT && kInfinite == INFINITE);
static_assert(kGmemZeroInit == GMEM_ZEROINIT && kGmemFixed == GMEM_FIXED);
static_assert(kPlatformWin32Windows == VER_PLATFORM_WIN32_WINDOWS);
static_assert(kTimerNoError == TIMERR_NOERROR);
static_assert(kIoctlScsiPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT);
static_assert(kIoctlScsiGetCapabilities == IOCTL_SCSI_GET_CAPABILITIES);
static_assert(kIoctlScsiGetAddress == IOCTL_SCSI_GET_ADDRESS);
static_assert(kIoctlStorageMcnControl == IOCTL_STORAGE_MCN_CONTROL);
// GetVersionExSys casts a pointer to our structure into the system's type, so a smaller one of
// ours would let the call write past its end.
static_assert(sizeof(OsVersionInfo) == sizeof(OSVERSIONINFOA));
// The request travels through DeviceIoControlSys as untyped bytes, where the compiler checks no
// field. The size and these offsets pin the layout here instead.
static_assert(sizeof(PassThroughDirect) == sizeof(SCSI_PASS_THROUGH_DIRECT));
static_assert(offsetof(PassThroughDirect, dataBuffer) == offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer));
static_assert(offsetof(PassThroughDirect, senseInfoOffset) ==
              offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset));
static_assert(offsetof(PassThroughDirect, cdb) == offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb));
static_assert(sizeof(ScsiAddress) == sizeof(SCSI_ADDRESS));
static_assert(sizeof(IO_SCSI_CAPABILITIES) == 24);

namespace {

Handle CreateFileSys(const char* path, Dword access, Dword share, Dword disposition, Dword flags) {
    return ::CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
}
// No OVERLAPPED structure is passed, and the system then demands a place for the byte count. The
// local n is that place, so a caller with no use for the count may pass null for got.
int DeviceIoControlSys(Handle h, Dword code, void* in, Dword inSize, void* out, Dword outSize, Dword* got) {
    DWORD n = 0;
    BOOL ok = ::DeviceIoControl(h, code, in, inSize, out, outSize, &n, nullptr);
    if (got) *got = n;
    return ok;
}
int CloseHandleSys(Handle h) { return ::CloseHandle(h); }
// Reports the calling thread's last error, so it must be asked right after the failure, before
// another call replaces it. The registry functions below return their error code directly instead.
Dword GetLastErrorSys() { return ::GetLastError(); }
// The caller must set the structure's size field first: the system reads it to learn which layout
// it was given.
int GetVersionExSys(OsVersionInfo* info) { return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(info)); }
Handle GlobalAllocSys(unsigned flags, size_t bytes) { return ::GlobalAlloc(flags, bytes); }
void* GlobalLockSys(Handle mem) { return ::GlobalLock(mem); }
// Zero comes back on failure but also when the last lock is released; GetLastError tells the two
// apart.
int GlobalUnlockSys(Handle mem) { return ::GlobalUnlock(mem); }
// Null means success; on failure the same handle comes back.
Handle GlobalFreeSys(Handle mem) { return ::GlobalFree(mem); }
Handle LoadLibrarySys(const char* name) { return ::LoadLibraryA(name); }
FarProc GetProcAddressSys(Handle module, const char* name) {
    return reinterpret_cast<FarProc>(::GetProcAddress(static_cast<HMODULE>(module), name));
}
Handle CreateEventSys(void* security, int manualReset, int initialState, const char* name) {
    return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(security), manualReset, initialState, name);
}
Dword WaitForSingleObjectSys(Handle h, Dword ms) { return ::WaitForSingleObject(h, ms); }
void SleepSys(Dword ms) { ::Sleep(ms); }
// k starts as null and is copied out whatever the outcome, so after a failed open that leaves k
// alone the caller holds null, not an uninitialised handle.
int32_t RegOpenKeyExSys(HKey key, const char* sub, Dword options, Dword sam, HKey* result) {
    HKEY k = nullptr;
    LONG r = ::RegOpenKeyExA(static_cast<HKEY>(key), sub, options, sam, &k);
    *result = k;
    return r;
}
int32_t RegQueryInfoKeySys(HKey key, Dword* subKeys) {
    DWORD n = 0;
    LONG r = ::RegQueryInfoKeyA(static_cast<HKEY>(key), nullptr, nullptr, nullptr, &n, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
    *subKeys = n;
    return r;
}
// On entry nameLen is the buffer's size with room for the ending null, on return the name's length
// without it. A loop over the index must therefore set it again before each call.
int32_t RegEnumKeyExSys(HKey key, Dword index, char* name, Dword* nameLen) {
    DWORD len = *nameLen;
    LONG r = ::RegEnumKeyExA(static_cast<HKEY>(key), index, name, &len, nullptr, nullptr, nullptr, nullptr);
    *nameLen = len;
    return r;
}
// size is the capacity of data on entry and the value's length on return. When the buffer is too
// small the result is ERROR_MORE_DATA and size tells how much is needed. type may be null, size
// may not.
int32_t RegQueryValueExSys(HKey key, const char* value, Dword* type, uint8_t* data, Dword* size) {
    DWORD t = 0, n = *size;
    LONG r = ::RegQueryValueExA(static_cast<HKEY>(key), value, nullptr, &t, data, &n);
    if (type) *type = t;
    *size = n;
    return r;
}
int32_t RegCloseKeySys(HKey key) { return ::RegCloseKey(static_cast<HKEY>(key)); }
// Each call needs a matching TimeEndPeriodSys with the same number of milliseconds.
unsigned TimeBeginPeriodSys(unsigned ms) { return ::timeBeginPeriod(ms); }
unsigned TimeEndPeriodSys(unsigned ms) { return ::timeEndPeriod(ms); }
// The 32-bit millisecond count wraps to 0 after about 49.7 days, so compare times by unsigned
// subtraction, not by which is larger.
Dword TimeGetTimeSys() { return ::timeGetTime(); }
int MessageBoxSys(void* owner, const char* text, const char* caption, unsigned type) {
    return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}
unsigned GetOemCpSys() { return ::GetOEMCP(); }
void WriteStdoutSys(const char* text, size_t len) {
    static bool textMode = false;
    if (!textMode) {
        // Text mode turns each \n into CR LF. It is set before the first write here, and once is
        // enough because the mode stays with the descriptor.
        _setmode(_fileno(stdout), _O_TEXT);
        textMode = true;
    }
    fwrite(text, 1, len, stdout);
    fflush(stdout);  // before any box the text belongs to
}

// Designated initialisers must stand in the order the members are declared, so a new entry goes at
// its place in Win32Api.
const Win32Api kSystem = {
    .CreateFileA = CreateFileSys,
    .DeviceIoControl = DeviceIoControlSys,
    .CloseHandle = CloseHandleSys,
    .GetLastError = GetLastErrorSys,
    .GetVersionExA = GetVersionExSys,
    .GlobalAlloc = GlobalAllocSys,
    .GlobalLock = GlobalLockSys,
    .GlobalUnlock = GlobalUnlockSys,
    .GlobalFree = GlobalFreeSys,
    .LoadLibraryA = LoadLibrarySys,
    .GetProcAddress = GetProcAddressSys,
    .CreateEventA = CreateEventSys,
    .WaitForSingleObject = WaitForSingleObjectSys,
    .Sleep = SleepSys,
    .RegOpenKeyExA = RegOpenKeyExSys,
    .RegQueryInfoKeyA = RegQueryInfoKeySys,
    .RegEnumKeyExA = RegEnumKeyExSys,
    .RegQueryValueExA = RegQueryValueExSys,
    .RegCloseKey = RegCloseKeySys,
    .timeBeginPeriod = TimeBeginPeriodSys,
    .timeEndPeriod = TimeEndPeriodSys,
    .timeGetTime = TimeGetTimeSys,
    .MessageBoxA = MessageBoxSys,
    .GetOEMCP = GetOemCpSys,
    .WriteStdout = WriteStdoutSys,
};

}  // namespace

// The table is a static constant: callers may keep the reference and have nothing to free.
const Win32Api& SystemWin32() { return kSystem; }

}  // namespace win
