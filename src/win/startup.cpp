// SPDX-License-Identifier: MIT
#include "win/startup.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "command/cmdapi.h"
#include "win/aspi.h"
#include "win/discovery.h"
#include "win/passthrough.h"

namespace win {

uint8_t gHaCnt;
char gHaName[256][32];

namespace {

Handle hBuff, hText, hParam, hHaInq;
SrbHaInquiry* gHaInq;
int gInitResult = -1;

constexpr size_t kBuffBytes = 0x200000;
constexpr size_t kSptiTextBytes = 0x800000, kSptiParamBytes = 0x200;
constexpr size_t kAspiBlockBytes = 0x200000;

bool KeyPresent(const char* path) {
    HKey key = nullptr;
    if (W32().RegOpenKeyExA(LocalMachine(), path, 0, kKeyRead, &key) != 0) return false;
    W32().RegCloseKey(key);
    return true;
}

// Passing through uint32_t keeps a negative code at eight hex digits where long has 64 bits: -1
// prints as ffffffff.
unsigned long Code(int32_t r) { return static_cast<unsigned long>(static_cast<uint32_t>(r)); }

// The size is recorded only on success, so a failed allocation leaves the old value in *size.
uint8_t* Alloc(size_t bytes, Handle* mem, uint32_t* size) {
    uint8_t* p = AllocFixed(bytes, mem);
    if (p && size) *size = static_cast<uint32_t>(bytes);
    return p;
}

void FreeBuffers() {
    FreeFixed(&hParam);
    FreeFixed(&hText);
    FreeFixed(&hBuff);
    pParam = pText = pBuff = nullptr;
    gParamSize = gTextSize = gBuffSize = 0;
}

// Compares exactly eight bytes, so longer identifiers match by their beginning. Eight blanks or
// eight zero bytes, an adapter without a name, also count.
bool IeeeAdapterName(const char* id) {
    static const char kZeros[8] = {};
    return memcmp(id, "NTMAPHLP", 8) == 0 || memcmp(id, "ntmaphlp", 8) == 0 ||
           memcmp(id, "        ", 8) == 0 || memcmp(id, kZeros, 8) == 0;
}

}  // namespace

uint8_t* AllocFixed(size_t bytes, Handle* mem) {
    *mem = W32().GlobalAlloc(kGmemFixed | kGmemZeroInit, bytes);
    if (!*mem) return nullptr;
    void* p = W32().GlobalLock(*mem);
    // A block that cannot be locked is freed at once, so a null result always comes with a null
    // handle.
    if (!p) {
        W32().GlobalFree(*mem);
        *mem = nullptr;
    }
    return static_cast<uint8_t*>(p);
}

void FreeFixed(Handle* mem) {
    // The handle is cleared after the free, so a repeated call, or one after a partial start, does
    // nothing.
    if (!*mem) return;
    W32().GlobalUnlock(*mem);
    W32().GlobalFree(*mem);
    *mem = nullptr;
}

int InitCmdApiWin() {
    gTimeout = 1000;
    OsVersionInfo v;
    memset(&v, 0, sizeof v);
    // GetVersionExA requires the structure size to be filled in before the call.
    v.size = sizeof v;
    gIf = 0;
    // Only platform 1 with minor version 0, 10 or 90 (Windows 95, 98, Me) selects ASPI. Everything
    // else, a failed version query included, stays with the pass-through.
    if (W32().GetVersionExA(&v) && v.platformId == kPlatformWin32Windows &&
        (v.minor == 0 || v.minor == 10 || v.minor == 90))
        gIf = 1;
    gInitResult = gIf == 1 ? InitAspi() : InitSpti();
    return gInitResult;
}

// The positive ASPI results 1 to 3 are failures too, so only 0 counts as ready.
bool CmdApiReady() { return gInitResult == 0; }

int InitSpti() {
    gTimeout = 1000;
    gIntel = 0;
    gScsiAddr.pathId = gScsiAddr.targetId = gScsiAddr.lun = 0;
    // This key only brings up the message; the next one also sets gIntel.
    if (KeyPresent("SOFTWARE\\INTEL\\Intel Application Accelerator")) ShowMsgId(48, 0);
    if (KeyPresent("SOFTWARE\\INTEL\\Intel Ultra ATA Storage Driver")) {
        gIntel = 1;
        ShowMsgId(48, 0);
    }
    if (!(pBuff = Alloc(kBuffBytes, &hBuff, &gBuffSize))) return -1;
    if (!(pText = Alloc(kSptiTextBytes, &hText, &gTextSize))) return -1;
    if (!(pParam = Alloc(kSptiParamBytes, &hParam, &gParamSize))) return -1;
    return 0;
}

int InitAspi() {
    gTimeout = 1000;
    gIntel = 0;
    gIEEE = -1;
    if (!(pBuff = Alloc(kBuffBytes, &hBuff, &gBuffSize))) return -1;
    if (!(pSrb = Alloc(kSrbBlockBytes, &hSrb, nullptr))) return -1;
    if (!(pText = Alloc(kAspiBlockBytes, &hText, &gTextSize))) return -1;
    if (!(pParam = Alloc(kAspiBlockBytes, &hParam, &gParamSize))) return -1;
    if (LoadAspi() != 0) return 1;
    // Bits 8 to 15 carry the status and the low byte the adapter count: with the status in order,
    // a low byte of 2 means two adapters.
    Dword info = AspiSupportInfo();
    if (((info >> 8) & 0xFF) == kAspiNoAdapters) return 2;
    gHaCnt = static_cast<uint8_t>(info & 0xFF);
    if (gHaCnt == 0) return 3;
    gHaInq = reinterpret_cast<SrbHaInquiry*>(AllocFixed(sizeof(SrbHaInquiry) * gHaCnt, &hHaInq));
    if (!gHaInq) {
        gHaCnt = 0;
        return -1;
    }
    for (int i = 0; i < gHaCnt; ++i) {
        uint8_t id[16];
        AspiHaInquiry(&gHaInq[i], i, id);
        // The 16 identifier bytes need not end in a zero; clearing the 32-byte row first
        // terminates them.
        memset(gHaName[i], 0, sizeof gHaName[i]);
        memcpy(gHaName[i], id, 16);
        if (memcmp(gHaName[i], "intelata", 8) == 0) {
            // gIntel doubles as the shown mark, so several matching adapters bring up one message.
            if (gIntel == 0) ShowMsgId(48, 0);
            gIntel = 1;
        } else if (IeeeAdapterName(gHaName[i])) {
            // With several matches the last adapter number stays, and ChkAutoInsert builds its key
            // from it.
            gIEEE = i;
            ShowMsgId(52, 0);
        }
    }
    if (gIEEE != -1) ChkAutoInsert();
    return 0;
}

void ChkAutoInsert() {
    char path[] = "Enum\\SCSI\\KALMORE_DVD-RW__KRW-210_0";
    static_assert(sizeof path == 36);
    // Index 34 is the last character before the terminator: adapter 2 turns the ending _0 into _2.
    path[34] = static_cast<char>('0' + gIEEE);
    // These keys are only read: read access is all that is asked for (a limited user gets no more).
    HKey key = nullptr;
    if (W32().RegOpenKeyExA(LocalMachine(), path, 0, kKeyRead, &key) != 0) return;
    Dword subKeys = 0;
    if (int32_t r = W32().RegQueryInfoKeyA(key, &subKeys); r != 0) {
        PrintFormatted("\r\nRegQueryInfoKey Error : %08lxh", Code(r));
        W32().RegCloseKey(key);
        return;
    }
    // The signed 64-bit index lets a key without subkeys start at -1 and skip the loop; an
    // unsigned one would wrap.
    for (int64_t i = static_cast<int64_t>(subKeys) - 1; i >= 0; --i) {
        char name[256];
        // RegEnumKeyExA overwrites len with the name length, so it is set to the full buffer size
        // on each pass.
        Dword len = sizeof name;
        int32_t r = W32().RegEnumKeyExA(key, static_cast<Dword>(i), name, &len);
        if (r == static_cast<int32_t>(kErrorNoMoreItems)) break;
        if (r != 0) continue;
        name[sizeof name - 1] = '\0';
        if (strncmp(name, "SBP2&VOLK&TRNA-XRW", 18) != 0) continue;
        char instance[300];
        // The 35-character path, a backslash, at most 255 name characters and the terminator make
        // 292 bytes, within the 300.
        snprintf(instance, sizeof instance, "%.35s\\%s", path, name);
        HKey inst = nullptr;
        if (r = W32().RegOpenKeyExA(LocalMachine(), instance, 0, kKeyRead, &inst); r != 0) {
            PrintFormatted("\r\nRegOpenKeyEx Error : %08lxh", Code(r));
            break;
        }
        bool stop = false;
        if (ChkSbp2Present(name) == 0) {
            uint8_t value = 0;
            // There is room for one byte only; a longer value makes the query fail, which ends the
            // scan.
            Dword type = 0, size = 1;
            if (r = W32().RegQueryValueExA(inst, "AutoInsertNotification", &type, &value, &size); r != 0) {
                PrintFormatted("\r\nRegQueryValueEx Error : %08lxh", Code(r));
                stop = true;
            } else {
                gAutoInsCnt = static_cast<uint8_t>(gAutoInsCnt + value);
            }
        }
        W32().RegCloseKey(inst);
        if (stop) break;
    }
    W32().RegCloseKey(key);
}

int ChkSbp2Present(const char* name) {
    HKey key = nullptr;
    if (W32().RegOpenKeyExA(DynData(), "Config Manager\\Enum", 0, kKeyRead, &key) != 0) return -1;
    Dword subKeys = 0;
    if (int32_t r = W32().RegQueryInfoKeyA(key, &subKeys); r != 0) {
        PrintFormatted("\r\nRegQueryInfoKey Error : %08lxh", Code(r));
        W32().RegCloseKey(key);
        return -1;
    }
    // Stays -1 unless a listed device matches, so read errors and an exhausted list both mean not
    // present.
    int result = -1;
    for (int64_t i = static_cast<int64_t>(subKeys) - 1; i >= 0; --i) {
        char sub[256];
        Dword len = sizeof sub;
        int32_t r = W32().RegEnumKeyExA(key, static_cast<Dword>(i), sub, &len);
        if (r == static_cast<int32_t>(kErrorNoMoreItems)) break;
        if (r != 0) continue;
        sub[sizeof sub - 1] = '\0';
        char path[300];
        snprintf(path, sizeof path, "Config Manager\\Enum\\%s", sub);
        HKey dev = nullptr;
        if (r = W32().RegOpenKeyExA(DynData(), path, 0, kKeyRead, &dev); r != 0) {
            PrintFormatted("\r\nRegOpenKeyEx Error (Config Mahager): %08lxh", Code(r));
            // An entry that cannot be opened is skipped, unlike a failed value query below, which
            // ends the search.
            continue;
        }
        char hw[1024];
        memset(hw, 0, sizeof hw);
        // One byte less than the cleared buffer, so the text is terminated even when the registry
        // data is not.
        Dword type = 0, size = sizeof hw - 1;
        r = W32().RegQueryValueExA(dev, "HardWareKey", &type, reinterpret_cast<uint8_t*>(hw), &size);
        W32().RegCloseKey(dev);
        if (r != 0) {
            PrintFormatted("\r\nRegQueryValueEx Error : %08lxh", Code(r));
            break;
        }
        hw[sizeof hw - 1] = '\0';
        size_t hl = strlen(hw);
        // SBP-2 hardware keys separate their fields with '\' where the instance names use '&'.
        if (strncmp(hw, "SBP2", 4) == 0) {
            // The length checks keep both replacements inside the string, so hl still holds:
            // SBP2\X becomes SBP2&X.
            if (hl > 4) hw[4] = '&';
            if (hl > 24) hw[24] = '&';
        }
        // The whole hardware key must be the beginning of the instance name, which may run on. An
        // empty key would match every name, hence the check on hl.
        if (hl > 0 && strncmp(name, hw, hl) == 0) {
            result = 0;
            break;
        }
    }
    W32().RegCloseKey(key);
    return result;
}

void EndCmdApiWin() {
    if (gIf == 1)
        EndAspi();
    else
        EndSpti();
    gInitResult = -1;
}

void EndSpti() {
    for (int i = 0; i < gMcnCnt; ++i) EndMcnCtrl(i);
    FreeBuffers();
}

void EndAspi() {
    // Runs while the request block and the data buffers are still allocated.
    EndAspiRequests();
    FreeFixed(&hParam);
    FreeFixed(&hText);
    FreeFixed(&hSrb);
    FreeFixed(&hBuff);
    pParam = pText = pSrb = pBuff = nullptr;
    gParamSize = gTextSize = gBuffSize = 0;
    if (gHaCnt != 0 || hHaInq) FreeFixed(&hHaInq);
    gHaInq = nullptr;
}

void ResetStartupState() {
    gHaCnt = 0;
    memset(gHaName, 0, sizeof gHaName);
    hBuff = hText = hParam = hHaInq = nullptr;
    gHaInq = nullptr;
    gInitResult = -1;
}

}  // namespace win
