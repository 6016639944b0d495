// SPDX-License-Identifier: MIT
// Emulated Windows machine for the Windows device layer: drive letters that answer the SCSI pass-through,
// capability, address and media-change-notification requests; the registry; an ASPI library with its
// host adapters; the version query; global memory, events, waits and the multimedia timer on a virtual
// clock; a console and message boxes.
//
// Everything the program hands over is read and written as bytes at the offsets the system defines
// (32-bit layouts; with 64-bit pointers the pointer fields widen as a 64-bit system's would), never
// through the program's own declarations, so a wrong field in the program shows up here.
//
// Two clocks: the system clock (timeGetTime, Sleep, waits; the host of a bench reads it too) and the
// drives' clock, which the machine brings up to the system time before each command. A synchronous
// request (the pass-through) lets the system time follow the drive's; an ASPI request completes when the
// system time reaches the moment the drive finished, which is how a request stays pending.
//
// Use: fill in the public members, then Install() and bind the Windows layer with EmulatedWin32()
// (win_api.h). One machine is installed at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/device.h"
#include "emu/win_registry.h"

namespace emu {

struct WinVersion {
    uint32_t major = 5, minor = 1, build = 2600, platform = 2;
    std::string csd;

    static WinVersion Win95() { return {4, 0, 950, 1, ""}; }
    static WinVersion Win98() { return {4, 10, 1998, 1, " A "}; }
    static WinVersion WinMe() { return {4, 90, 3000, 1, " "}; }
    static WinVersion Win2000() { return {5, 0, 2195, 2, "Service Pack 4"}; }
    static WinVersion WinXP() { return {5, 1, 2600, 2, "Service Pack 2"}; }
    static WinVersion Win7() { return {6, 1, 7601, 2, "Service Pack 1"}; }
};

// A drive letter.
struct WinLetter {
    enum class Kind {
        Optical,  // a CD/DVD drive on a SCSI or ATAPI port: the drive answers the pass-through
        Disk,     // opens, but no SCSI request is supported (a hard disk; Wine's C:)
        Denied,   // cannot be opened (Wine's Z:, the Unix root)
    };
    char letter = 'D';
    Kind kind = Kind::Optical;
    Device* drive = nullptr;
    bool scsiAddress = true;  // false: the address query is not supported (an SBP-2 drive on IEEE 1394)
    uint8_t port = 1, path = 0, target = 0, lun = 0;
    uint32_t capabilityError = 0;  // non-zero: the capability query fails with this error
};

// An ASPI host adapter.
struct WinAdapter {
    std::string identifier;          // HA_Identifier, at most 16 bytes, zero padded (give spaces explicitly)
    std::map<int, Device*> targets;  // by target id, logical unit 0
    // The library carries requests inside SendASPI32Command, returns the final status and never
    // signals the event.
    bool finishAtSubmit = false;
    bool honoursAbort = true;  // SC_ABORT_SRB withdraws a pending request
};

struct WinAspiLibrary {
    bool installed = true;  // WNASPI32.DLL can be loaded
    // What GetASPI32SupportInfo answers; unset: status 01h and the adapter count, E8h with none.
    std::optional<uint32_t> supportInfo;
    std::vector<WinAdapter> adapters;
};

class WinSystem {
public:
    explicit WinSystem(VirtualClock& driveClock);
    ~WinSystem();
    WinSystem(const WinSystem&) = delete;
    WinSystem& operator=(const WinSystem&) = delete;

    // --- The machine ---
    WinVersion version;
    std::vector<WinLetter> letters;
    WinRegistry registry;
    WinAspiLibrary aspi;
    unsigned oemCodePage = 437;
    // Answers of MessageBoxA in order; when they run out, defaultBoxAnswer (-1: no box, as Wine
    // without a display answers).
    std::deque<int> boxAnswers;
    int defaultBoxAnswer = -1;
    unsigned minTimerPeriod = 1;  // finest period timeBeginPeriod grants
    unsigned defaultTimerResolution = 10;
    uint32_t timerBase = 0;    // timeGetTime at system time 0 (set near 2^32 to see the wrap)
    int failAllocationAt = 0;  // this GlobalAlloc (counted from 1) fails; 0 none

    WinLetter& AddLetter(char letter, Device* drive);
    WinAdapter& AddAdapter(const std::string& identifier);

    // Makes this machine the one the emulated Win32 calls reach.
    void Install();
    static WinSystem* Current();

    VirtualClock& SystemClock() { return sys_; }

    // --- What the program did ---
    struct FileOpen {
        std::string path;
        uint32_t access;
        bool opened;
    };
    struct PassThrough {
        char letter;
        std::vector<uint8_t> cdb;
        uint8_t dataIn;
        uint32_t length;
        uint32_t timeOutValue;  // seconds, as sent
        uint8_t pathId, targetId, lun;
        uint8_t senseRoom;  // SenseInfoLength as sent
        bool carried;       // DeviceIoControl succeeded
    };
    struct Mcn {
        char letter;
        uintptr_t handle;
        bool suspend;
        bool ok;
    };
    struct AspiRequest {
        int ha, target, lun;
        uint8_t flags;
        std::vector<uint8_t> cdb;
        uint32_t length;
        uint8_t senseLen;
        uint8_t submitStatus;  // what SendASPI32Command returned
    };
    struct Box {
        std::string text, caption;
        unsigned style;
        bool owner;
        int answer;
    };
    std::vector<FileOpen> fileOpens;
    std::vector<PassThrough> passThroughs;
    std::vector<Mcn> mcnRequests;
    std::vector<AspiRequest> aspiRequests;
    std::vector<int> aspiProcOrdinals;  // GetProcAddress by ordinal on the library
    std::vector<unsigned> timerPeriodsAsked;
    std::vector<uint32_t> sleeps;
    std::vector<uint32_t> eventWaits;  // the limit of every WaitForSingleObject
    std::vector<Box> boxes;
    std::string console;         // standard output as it reaches the console (text mode: LF as CR LF)
    int unboundedWaits = 0;      // WaitForSingleObject with INFINITE
    int hungWaits = 0;           // of those, waits nothing would ever end
    int reusedWhilePending = 0;  // a request block submitted again while the library held it
    int freedWhilePending = 0;   // memory freed while the library held a request block in it
    int signalsToClosedEvents = 0;
    int versionQueries = 0;
    int timerReadings = 0;  // timeGetTime calls

    int McnSuspended(char letter) const;  // notifications suspended on that drive (count)
    int OpenFiles() const;                // file handles not closed
    int LiveEvents() const;
    int LiveBlocks() const;  // global memory not freed
    int PendingAspi() const { return static_cast<int>(pending_.size()); }
    const std::vector<unsigned>& ActiveTimerPeriods() const { return activePeriods_; }

    // --- The Win32 calls (the binding in win_api.cpp forwards to these) ---
    uintptr_t CreateFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags);
    int DeviceIoControl(uintptr_t h, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                        uint32_t* returned);
    int CloseHandle(uintptr_t h);
    uint32_t LastError() const { return lastError_; }
    int GetVersionEx(uint8_t* info);
    uintptr_t GlobalAlloc(unsigned flags, size_t bytes);
    void* GlobalLock(uintptr_t mem);
    int GlobalUnlock(uintptr_t mem);
    uintptr_t GlobalFree(uintptr_t mem);
    uintptr_t LoadLibrary(const char* name);
    // 1 GetASPI32SupportInfo, 2 SendASPI32Command, 0 none (last error set).
    int ProcEntry(uintptr_t module, const char* name);
    uintptr_t CreateEvent(bool manualReset, bool initialState);
    uint32_t WaitForSingleObject(uintptr_t h, uint32_t ms);
    void Sleep(uint32_t ms);
    unsigned TimeBeginPeriod(unsigned ms);
    unsigned TimeEndPeriod(unsigned ms);
    uint32_t TimeGetTime();
    int MessageBox(void* owner, const char* text, const char* caption, unsigned type);
    unsigned OemCodePage() const { return oemCodePage; }
    void WriteStdout(const char* text, size_t len);
    uint32_t AspiSupportInfo();
    uint32_t AspiSend(void* srb);

private:
    struct Object;
    struct Pending;

    Object* Find(uintptr_t h, int kind);
    uintptr_t NewHandle();
    const WinLetter* Letter(char l) const;
    int Fail(uint32_t error);

    // Time passes on the system clock; completions due by then are delivered.
    void Pass(uint64_t ms);
    void SyncDrive();
    void CatchUp();
    void Deliver();
    void Complete(Pending& p);
    void Signal(uintptr_t event);

    int PassThroughDirect(const WinLetter& l, const Object& file, uint8_t* in, uint32_t inSize, uint8_t* out,
                          uint32_t outSize, uint32_t* returned);
    uint32_t AspiHaInquiry(uint8_t* b);
    uint32_t AspiExec(uint8_t* b);
    uint32_t AspiAbort(uint8_t* b);

    VirtualClock& drive_;
    VirtualClock sys_;
    std::map<uintptr_t, std::unique_ptr<Object>> objects_;
    std::vector<uintptr_t> closedEvents_;
    std::vector<std::unique_ptr<Pending>> pending_;
    std::vector<unsigned> activePeriods_;
    std::map<char, int> mcnCount_;
    uintptr_t nextHandle_ = 0x100;
    uint32_t lastError_ = 0;
    int allocations_ = 0;
};

}  // namespace emu
