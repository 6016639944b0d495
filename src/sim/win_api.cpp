// SPDX-License-Identifier: MIT
#include "sim/win_api.h"

#include <cstdint>

#include "emu/win_system.h"

namespace sim {

namespace {

using win::Dword;
using win::Handle;
using win::HKey;

// Gives the Windows layer a table of Win32-shaped functions that act on the emulated machine. The
// wrappers hold no state: each asks Sys() for the current machine when it is called, converts
// handles with U and H, and forwards the rest. A machine must therefore be installed before the
// first call through the table, as Sys() dereferences what Current() returns.
emu::WinSystem& Sys() { return *emu::WinSystem::Current(); }
// Handles are numbers carried in a pointer type. They are not dereferenced here; a value only has
// to survive the trip through H and back through U.
uintptr_t U(const void* p) { return reinterpret_cast<uintptr_t>(p); }
Handle H(uintptr_t v) { return reinterpret_cast<Handle>(v); }

Handle CreateFileE(const char* path, Dword access, Dword share, Dword disposition, Dword flags) {
    return H(Sys().CreateFile(path, access, share, disposition, flags));
}
int DeviceIoControlE(Handle h, Dword code, void* in, Dword inSize, void* out, Dword outSize, Dword* got) {
    return Sys().DeviceIoControl(U(h), code, in, inSize, out, outSize, got);
}
int CloseHandleE(Handle h) { return Sys().CloseHandle(U(h)); }
Dword GetLastErrorE() { return Sys().LastError(); }
// Handed over as raw bytes, so what the machine writes has to match the memory layout of
// OsVersionInfo.
int GetVersionExE(win::OsVersionInfo* info) { return Sys().GetVersionEx(reinterpret_cast<uint8_t*>(info)); }
Handle GlobalAllocE(unsigned flags, size_t bytes) { return H(Sys().GlobalAlloc(flags, bytes)); }
void* GlobalLockE(Handle mem) { return Sys().GlobalLock(U(mem)); }
int GlobalUnlockE(Handle mem) { return Sys().GlobalUnlock(U(mem)); }
Handle GlobalFreeE(Handle mem) { return H(Sys().GlobalFree(U(mem))); }
Handle LoadLibraryE(const char* name) { return H(Sys().LoadLibrary(name)); }
Dword AspiSupportInfoE() { return Sys().AspiSupportInfo(); }
Dword AspiSendE(void* srb) { return Sys().AspiSend(srb); }
// The machine decides from module and name which entry is meant and answers with a number, which
// is turned into a callable address here. Both functions go out as FarProc, so the caller must
// cast back to the true signature: no argument for the first, an SRB pointer for the second.
// Another number gives null, the Win32 answer for an unknown name.
win::FarProc GetProcAddressE(Handle module, const char* name) {
    switch (Sys().ProcEntry(U(module), name)) {
        case 1:
            return reinterpret_cast<win::FarProc>(&AspiSupportInfoE);
        case 2:
            return reinterpret_cast<win::FarProc>(&AspiSendE);
        default:
            return nullptr;
    }
}
// Security attributes and name are ignored, so two calls with the same name are both passed on as
// plain creations. The flags are Win32 BOOLs, where any nonzero value means true.
Handle CreateEventE(void*, int manualReset, int initialState, const char*) {
    return H(Sys().CreateEvent(manualReset != 0, initialState != 0));
}
Dword WaitForSingleObjectE(Handle h, Dword ms) { return Sys().WaitForSingleObject(U(h), ms); }
void SleepE(Dword ms) { Sys().Sleep(ms); }
// The options argument is ignored. Registry calls return their status directly, with 0 for
// success, instead of leaving it to GetLastError.
int32_t RegOpenKeyExE(HKey key, const char* sub, Dword, Dword sam, HKey* result) {
    uintptr_t r = 0;
    int32_t st = Sys().registry.OpenKey(U(key), sub, sam, &r);
    // Written on failure too, so the caller finds null there and not a stale key.
    if (result) *result = st == 0 ? H(r) : nullptr;
    return st;
}
int32_t RegQueryInfoKeyE(HKey key, Dword* subKeys) { return Sys().registry.QueryInfoKey(U(key), subKeys); }
int32_t RegEnumKeyExE(HKey key, Dword index, char* name, Dword* len) {
    return Sys().registry.EnumKey(U(key), index, name, len);
}
int32_t RegQueryValueExE(HKey key, const char* value, Dword* type, uint8_t* data, Dword* size) {
    return Sys().registry.QueryValue(U(key), value, type, data, size);
}
int32_t RegCloseKeyE(HKey key) { return Sys().registry.CloseKey(U(key)); }
unsigned TimeBeginPeriodE(unsigned ms) { return Sys().TimeBeginPeriod(ms); }
unsigned TimeEndPeriodE(unsigned ms) { return Sys().TimeEndPeriod(ms); }
Dword TimeGetTimeE() { return Sys().TimeGetTime(); }
int MessageBoxE(void* owner, const char* text, const char* caption, unsigned type) {
    return Sys().MessageBox(owner, text, caption, type);
}
unsigned GetOemCpE() { return Sys().OemCodePage(); }
void WriteStdoutE(const char* text, size_t len) { Sys().WriteStdout(text, len); }

// Designated initialisers must follow the order in which the struct declares its members, so a new
// entry goes at the matching place.
const win::Win32Api kEmulated = {
    .CreateFileA = CreateFileE,
    .DeviceIoControl = DeviceIoControlE,
    .CloseHandle = CloseHandleE,
    .GetLastError = GetLastErrorE,
    .GetVersionExA = GetVersionExE,
    .GlobalAlloc = GlobalAllocE,
    .GlobalLock = GlobalLockE,
    .GlobalUnlock = GlobalUnlockE,
    .GlobalFree = GlobalFreeE,
    .LoadLibraryA = LoadLibraryE,
    .GetProcAddress = GetProcAddressE,
    .CreateEventA = CreateEventE,
    .WaitForSingleObject = WaitForSingleObjectE,
    .Sleep = SleepE,
    .RegOpenKeyExA = RegOpenKeyExE,
    .RegQueryInfoKeyA = RegQueryInfoKeyE,
    .RegEnumKeyExA = RegEnumKeyExE,
    .RegQueryValueExA = RegQueryValueExE,
    .RegCloseKey = RegCloseKeyE,
    .timeBeginPeriod = TimeBeginPeriodE,
    .timeEndPeriod = TimeEndPeriodE,
    .timeGetTime = TimeGetTimeE,
    .MessageBoxA = MessageBoxE,
    .GetOEMCP = GetOemCpE,
    .WriteStdout = WriteStdoutE,
};

}  // namespace

// The table lives as long as the program and is not tied to one machine, so installing another
// machine needs no new table.
const win::Win32Api& EmulatedWin32() { return kEmulated; }

}  // namespace sim
