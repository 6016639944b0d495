// SPDX-License-Identifier: MIT
#include "emu/win_system.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "emu/win_bytes.h"
#include "emu/win_system_impl.h"

namespace emu {

using namespace winbytes;

namespace {
// Runs the time, waiting, handle, memory, library and console calls of the emulated system. Time
// is virtual and moves only when a call makes it: Pass advances the system clock, lets the drive
// clock follow and has Deliver complete the pending requests that are due. Files, events, memory
// blocks and the loaded module share one table, objects_, under handles from NewHandle, and Find
// gives out an object only if it is of the kind expected. The pointer here refers to the installed
// instance without owning it.
WinSystem* gCurrent = nullptr;

bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop stops at the end of the shorter name; both must have ended, or a mere prefix would
    // match.
    return *a == *b;
}
}  // namespace

// Time the drive clock has already run is added to the system clock, so the drive's past is not
// taken for a lead.
WinSystem::WinSystem(VirtualClock& driveClock) : drive_(driveClock) { sys_.Advance(drive_.NowMs()); }

WinSystem::~WinSystem() {
    // Cleared only if this instance is the installed one; destroying another leaves the current
    // one in place.
    if (gCurrent == this) gCurrent = nullptr;
}

void WinSystem::Install() { gCurrent = this; }
WinSystem* WinSystem::Current() { return gCurrent; }

// Without a drive the letter is a plain disk. The reference is to the stored element, so changes
// made through it count.
WinLetter& WinSystem::AddLetter(char letter, Device* drive) {
    WinLetter l;
    l.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    l.drive = drive;
    l.kind = drive ? WinLetter::Kind::Optical : WinLetter::Kind::Disk;
    letters.push_back(l);
    return letters.back();
}

WinAdapter& WinSystem::AddAdapter(const std::string& identifier) {
    WinAdapter a;
    a.identifier = identifier;
    aspi.adapters.push_back(a);
    return aspi.adapters.back();
}

// Returning 0 lets a caller store the error and return FALSE in one statement.
int WinSystem::Fail(uint32_t error) {
    lastError_ = error;
    return 0;
}

uintptr_t WinSystem::NewHandle() {
    uintptr_t h = nextHandle_;
    // Values only count up, so a closed handle's value is not given out again; Signal relies on
    // this to recognise closed events.
    nextHandle_ += 4;
    return h;
}

WinSystem::Object* WinSystem::Find(uintptr_t h, int kind) {
    auto it = objects_.find(h);
    // A handle of another kind is treated like an unknown one, so an event passed as a memory
    // block is simply invalid.
    if (it == objects_.end() || static_cast<int>(it->second->kind) != kind) return nullptr;
    return it->second.get();
}

const WinLetter* WinSystem::Letter(char l) const {
    for (const WinLetter& x : letters)
        if (x.letter == l) return &x;
    return nullptr;
}

int WinSystem::McnSuspended(char letter) const {
    auto it = mcnCount_.find(letter);
    return it == mcnCount_.end() ? 0 : it->second;
}

int WinSystem::OpenFiles() const {
    return static_cast<int>(std::count_if(objects_.begin(), objects_.end(),
                                          [](const auto& o) { return o.second->kind == Object::kFile; }));
}

int WinSystem::LiveEvents() const {
    return static_cast<int>(std::count_if(objects_.begin(), objects_.end(),
                                          [](const auto& o) { return o.second->kind == Object::kEvent; }));
}

int WinSystem::LiveBlocks() const {
    return static_cast<int>(std::count_if(objects_.begin(), objects_.end(),
                                          [](const auto& o) { return o.second->kind == Object::kMemory; }));
}

// --- Time ---

void WinSystem::CatchUp() {
    // Only a lagging drive clock is moved. One that is ahead stays there, since the subtraction is
    // unsigned and would wrap.
    if (drive_.NowMs() < sys_.NowMs()) drive_.Advance(sys_.NowMs() - drive_.NowMs());
}

void WinSystem::SyncDrive() { CatchUp(); }

void WinSystem::Pass(uint64_t ms) {
    sys_.Advance(ms);
    CatchUp();
    Deliver();
}

// Completes due requests one at a time, earliest first; at equal times the one earlier in the list
// goes first. The search starts afresh after each, so requests that became due meanwhile are
// included.
void WinSystem::Deliver() {
    for (;;) {
        Pending* due = nullptr;
        for (auto& p : pending_)
            if (!p->never && p->completeAt <= sys_.NowMs() && (!due || p->completeAt < due->completeAt))
                due = p.get();
        if (!due) return;
        Complete(*due);
        // Looked up again by address, because a position found before Complete would not survive a
        // change to the list.
        pending_.erase(
            std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.get() == due; }));
    }
}

void WinSystem::Signal(uintptr_t event) {
    if (event == 0) return;
    if (Object* e = Find(event, Object::kEvent)) {
        e->signalled = true;
    } else if (std::find(closedEvents_.begin(), closedEvents_.end(), event) != closedEvents_.end()) {
        // A signal to an event that was closed too early is counted rather than lost silently.
        ++signalsToClosedEvents;
    }
}

uint32_t WinSystem::WaitForSingleObject(uintptr_t h, uint32_t ms) {
    constexpr uint32_t kInfinite = 0xFFFFFFFFu, kWaitFailed = 0xFFFFFFFFu, kTimeout = 0x102;
    eventWaits.push_back(ms);
    // Requests already due are delivered first, so a wait of 0 ms sees their signals. It also
    // means that what stays pending lies in the future, and completeAt - now below cannot wrap.
    Deliver();
    Object* e = Find(h, Object::kEvent);
    if (!e) {
        lastError_ = 6;
        return kWaitFailed;
    }
    if (ms == kInfinite) ++unboundedWaits;
    auto take = [&]() {
        // An auto-reset event is used up by the wait it satisfies; a manual one stays signalled.
        if (!e->manual) e->signalled = false;
        return 0u;
    };
    if (e->signalled) return take();
    // The first completion that signals this event.
    const Pending* first = nullptr;
    for (auto& p : pending_)
        if (p->event == h && !p->never && (!first || p->completeAt < first->completeAt)) first = p.get();
    uint64_t now = sys_.NowMs();
    if (first && (ms == kInfinite || first->completeAt <= now + ms)) {
        // Time jumps straight to the completion: at 1000 with a completion at 1040, a wait of 500
        // ms returns at 1040, not at 1500.
        Pass(first->completeAt - now);
        if (e->signalled) return take();
    }
    if (ms == kInfinite) {
        // Nothing will ever signal it: the caller would wait for ever.
        ++hungWaits;
        lastError_ = 6;
        return kWaitFailed;
    }
    // Only the rest of the timeout is spent: after a jump from 1000 to 1040, a 500 ms wait has 460
    // left.
    uint64_t left = now + ms - sys_.NowMs();
    Pass(left);
    if (e->signalled) return take();
    return kTimeout;
}

void WinSystem::Sleep(uint32_t ms) {
    sleeps.push_back(ms);
    Pass(ms);
}

unsigned WinSystem::TimeBeginPeriod(unsigned ms) {
    timerPeriodsAsked.push_back(ms);
    if (ms == 0 || ms < minTimerPeriod) return 97;  // TIMERR_NOCANDO
    activePeriods_.push_back(ms);
    return 0;
}

unsigned WinSystem::TimeEndPeriod(unsigned ms) {
    // The value must equal one that was begun, and one entry is removed per call, so begins and
    // ends have to pair up.
    auto it = std::find(activePeriods_.begin(), activePeriods_.end(), ms);
    if (it == activePeriods_.end()) return 97;
    activePeriods_.erase(it);
    return 0;
}

uint32_t WinSystem::TimeGetTime() {
    ++timerReadings;
    Deliver();
    unsigned res = defaultTimerResolution;
    // The finest active period wins. At 1237 ms a resolution of 10 reads 1230, and one of 1 reads
    // 1237, before timerBase is added.
    for (unsigned p : activePeriods_) res = std::min(res, p);
    if (res == 0) res = 1;
    uint64_t now = sys_.NowMs();
    uint32_t reading = timerBase + static_cast<uint32_t>(now - now % res);
    Pass(1);  // a reading is not free: a loop of them lets time go by
    return reading;
}

// --- Objects ---

int WinSystem::CloseHandle(uintptr_t h) {
    auto it = objects_.find(h);
    // Memory and modules are not closed this way; blocks go through GlobalFree.
    if (it == objects_.end() || it->second->kind == Object::kMemory || it->second->kind == Object::kModule)
        return Fail(6);
    if (it->second->kind == Object::kEvent) closedEvents_.push_back(h);
    objects_.erase(it);
    return 1;
}

uintptr_t WinSystem::CreateEvent(bool manualReset, bool initialState) {
    auto o = std::make_unique<Object>();
    o->kind = Object::kEvent;
    o->manual = manualReset;
    o->signalled = initialState;
    uintptr_t h = NewHandle();
    objects_[h] = std::move(o);
    return h;
}

uintptr_t WinSystem::GlobalAlloc(unsigned flags, size_t bytes) {
    // Each call is counted, the failing one too, so exactly one allocation is refused and the next
    // can succeed.
    if (++allocations_ == failAllocationAt) return static_cast<uintptr_t>(Fail(8));
    auto o = std::make_unique<Object>();
    o->kind = Object::kMemory;
    // A request for 0 bytes still gets a block with an address of its own.
    o->size = bytes ? bytes : 1;
    o->data.reset(new uint8_t[o->size]);
    // Without GMEM_ZEROINIT the block holds whatever was there before.
    memset(o->data.get(), (flags & 0x40) ? 0x00 : 0xCD, o->size);
    uintptr_t h = NewHandle();
    objects_[h] = std::move(o);
    return h;
}

void* WinSystem::GlobalLock(uintptr_t mem) {
    Object* o = Find(mem, Object::kMemory);
    if (!o) {
        lastError_ = 6;
        return nullptr;
    }
    ++o->locks;
    return o->data.get();
}

int WinSystem::GlobalUnlock(uintptr_t mem) {
    Object* o = Find(mem, Object::kMemory);
    if (!o) return Fail(6);
    if (o->locks > 0) --o->locks;
    // A return of 0 means either fully unlocked or failed; clearing the error lets the caller tell
    // them apart.
    lastError_ = 0;
    return o->locks > 0;
}

// Follows the Win32 convention: 0 on success, the handle itself on failure. The lock count is not
// consulted.
uintptr_t WinSystem::GlobalFree(uintptr_t mem) {
    Object* o = Find(mem, Object::kMemory);
    if (!o) {
        lastError_ = 6;
        return mem;
    }
    const uint8_t* lo = o->data.get();
    const uint8_t* hi = lo + o->size;
    // Requests whose srb lies inside the block are dropped before the memory goes, so Deliver
    // cannot complete them into it later.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if ((*it)->srb >= lo && (*it)->srb < hi) {
            ++freedWhilePending;  // the library would write into freed memory
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    objects_.erase(mem);
    return 0;
}

uintptr_t WinSystem::LoadLibrary(const char* name) {
    if (!aspi.installed || !name || !(SameName(name, "WNASPI32.DLL") || SameName(name, "WNASPI32"))) {
        Fail(126);
        return 0;
    }
    // Loading again returns the same handle; there is at most one module object and no load count.
    for (auto& [h, o] : objects_)
        if (o->kind == Object::kModule) return h;
    auto o = std::make_unique<Object>();
    o->kind = Object::kModule;
    uintptr_t h = NewHandle();
    objects_[h] = std::move(o);
    return h;
}

int WinSystem::ProcEntry(uintptr_t module, const char* name) {
    if (!Find(module, Object::kModule)) return Fail(6);
    uintptr_t n = reinterpret_cast<uintptr_t>(name);
    // Values below 0x10000 are ordinals, not string pointers, and must not be dereferenced. Both
    // ways of asking lead to the same entry numbers, 1 and 2.
    if (n < 0x10000) {
        aspiProcOrdinals.push_back(static_cast<int>(n));
        if (n == 1 || n == 2) return static_cast<int>(n);
        return Fail(127);
    }
    if (strcmp(name, "GetASPI32SupportInfo") == 0) return 1;
    if (strcmp(name, "SendASPI32Command") == 0) return 2;
    return Fail(127);
}

int WinSystem::GetVersionEx(uint8_t* info) {
    ++versionQueries;
    if (!info) return Fail(87);
    uint32_t size = U32(info);
    if (size != 148 && size != 156) return Fail(87);  // OSVERSIONINFOA or OSVERSIONINFOEXA
    PutU32(info + 4, version.major);
    PutU32(info + 8, version.minor);
    // Windows 9x keeps major and minor in the high word of the build number.
    uint32_t build = version.platform == 1
                         ? (version.major << 24 | version.minor << 16 | (version.build & 0xFFFF))
                         : version.build;
    PutU32(info + 12, build);
    PutU32(info + 16, version.platform);
    memset(info + 20, 0, 128);
    // At most 127 bytes are copied into the zeroed 128, so the text always stays terminated.
    memcpy(info + 20, version.csd.data(), std::min<size_t>(127, version.csd.size()));
    return 1;
}

int WinSystem::MessageBox(void* owner, const char* text, const char* caption, unsigned type) {
    int answer = defaultBoxAnswer;
    // Queued answers are used up in order; after that the default applies.
    if (!boxAnswers.empty()) {
        answer = boxAnswers.front();
        boxAnswers.pop_front();
    }
    boxes.push_back({text ? text : "", caption ? caption : "", type, owner != nullptr, answer});
    return answer;
}

void WinSystem::WriteStdout(const char* text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n') console += '\r';
        console += text[i];
    }
}

}  // namespace emu
