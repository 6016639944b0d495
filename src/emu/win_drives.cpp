// SPDX-License-Identifier: MIT
// The drive letters of the emulated machine: opening "\\.\X:" and the device control requests a CD/DVD
// drive letter answers (SCSI capabilities and address, SCSI pass-through direct, media-change
// notification control).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "emu/win_bytes.h"
#include "emu/win_system.h"
#include "emu/win_system_impl.h"

namespace emu {

using namespace winbytes;

namespace {

// Opens drive letters as devices and answers the control requests made on the resulting handles.
// CreateFile turns a device path into an Object that keeps the letter and the access asked for;
// DeviceIoControl finds that object again, looks up its letter and either fills in the reply
// itself or passes a SCSI command on to PassThroughDirect. That method checks the caller's
// structure, runs the command on the drive and brings the system clock up to the drive's. Failures
// go through Fail, which stores the error code and returns 0.
constexpr uint32_t kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u;
constexpr uint32_t kIoctlPassThroughDirect = 0x4D014, kIoctlGetCapabilities = 0x41010,
                   kIoctlGetAddress = 0x41018, kIoctlMcnControl = 0x2D0944;
constexpr uint32_t kErrInvalidFunction = 1, kErrFileNotFound = 2, kErrAccessDenied = 5, kErrInvalidHandle = 6,
                   kErrNotSupported = 50, kErrInvalidParameter = 87, kErrSemTimeout = 121,
                   kErrInsufficientBuffer = 122, kErrIoDevice = 1117;

// SCSI_PASS_THROUGH_DIRECT: 44 bytes with 32-bit pointers (56 with 64-bit ones).
struct SptdLayout {
    static constexpr size_t kLength = 0, kScsiStatus = 2, kPathId = 3, kTargetId = 4, kLun = 5,
                            kCdbLength = 6, kSenseInfoLength = 7, kDataIn = 8, kDataTransferLength = 12,
                            kTimeOutValue = 16;
    // The five ULONG-sized slots before it end at 20, which suits a 4-byte pointer; with 8-byte
    // pointers the field moves to 24.
    static constexpr size_t kDataBuffer = AlignUp(20, kPtr);
    static constexpr size_t kSenseInfoOffset = kDataBuffer + kPtr;
    // The sense offset is a 4-byte field even with 64-bit pointers, so the CDB starts at 28 or 36.
    static constexpr size_t kCdb = kSenseInfoOffset + 4;
    // The tail is padded to pointer alignment: 28 + 16 = 44 stays as it is, while 36 + 16 = 52
    // becomes 56.
    static constexpr size_t kSize = AlignUp(kCdb + 16, kPtr);
};
static_assert(kPtr != 4 || SptdLayout::kSize == 44);

}  // namespace

// Returns the all-ones handle on failure, not 0, with the reason left in the last error. The
// unnamed parameters have no effect.
uintptr_t WinSystem::CreateFile(const char* path, uint32_t access, uint32_t, uint32_t disposition, uint32_t) {
    constexpr uintptr_t kInvalid = static_cast<uintptr_t>(-1);
    std::string p = path ? path : "";
    // Logged before the checks, so refused opens are kept too; the flag turns true only at the
    // successful end.
    fileOpens.push_back({p, access, false});
    // Exactly six characters: the four-character prefix, a letter and a colon. A trailing
    // backslash makes seven and is refused as file not found.
    bool devicePath = p.size() == 6 && p.compare(0, 4, "\\\\.\\") == 0 &&
                      std::isalpha(static_cast<unsigned char>(p[4])) && p[5] == ':';
    if (!devicePath) {
        Fail(kErrFileNotFound);
        return kInvalid;
    }
    // AddLetter stores letters in upper case and Letter compares exactly, so the path's letter has
    // to be folded first.
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[4])));
    const WinLetter* l = Letter(letter);
    if (!l) {
        Fail(kErrFileNotFound);
        return kInvalid;
    }
    if (l->kind == WinLetter::Kind::Denied) {
        Fail(kErrAccessDenied);
        return kInvalid;
    }
    if (disposition != 3) {  // a device opens only as OPEN_EXISTING
        Fail(kErrInvalidParameter);
        return kInvalid;
    }
    auto o = std::make_unique<Object>();
    o->kind = Object::kFile;
    o->letter = letter;
    // The access is kept because the control requests judge it later: pass-through wants read and
    // write, notification control wants neither.
    o->access = access;
    uintptr_t h = NewHandle();
    objects_[h] = std::move(o);
    fileOpens.back().opened = true;
    return h;
}

int WinSystem::DeviceIoControl(uintptr_t h, uint32_t code, void* in, uint32_t inSize, void* out,
                               uint32_t outSize, uint32_t* returned) {
    Object* f = Find(h, Object::kFile);
    if (!f) return Fail(kErrInvalidHandle);
    const WinLetter* l = Letter(f->letter);
    if (!l) return Fail(kErrInvalidHandle);
    if (returned) *returned = 0;
    // A disk letter can be opened but gets "not supported" for the four known requests. This test
    // also guarantees that PassThroughDirect has a drive to call.
    bool scsi = l->kind == WinLetter::Kind::Optical && l->drive != nullptr;
    auto* ob = static_cast<uint8_t*>(out);
    switch (code) {
        case kIoctlGetCapabilities: {
            if (!scsi) return Fail(kErrNotSupported);
            // A configured error is reported before the buffer is looked at, so it wins over a
            // buffer that is too small.
            if (l->capabilityError) return Fail(l->capabilityError);
            if (!ob || outSize < 24) return Fail(kErrInsufficientBuffer);
            memset(ob, 0, 24);  // IO_SCSI_CAPABILITIES
            PutU32(ob + 0, 24);
            PutU32(ob + 4, 0x10000);  // maximum transfer length
            PutU32(ob + 8, 17);       // physical pages
            PutU32(ob + 16, 1);       // alignment mask
            ob[23] = 1;               // the adapter uses PIO
            if (returned) *returned = 24;
            return 1;
        }
        case kIoctlGetAddress: {
            if (!scsi || !l->scsiAddress) return Fail(kErrNotSupported);
            if (!ob || outSize < 8) return Fail(kErrInsufficientBuffer);
            PutU32(ob, 8);  // SCSI_ADDRESS
            ob[4] = l->port;
            ob[5] = l->path;
            ob[6] = l->target;
            ob[7] = l->lun;
            if (returned) *returned = 8;
            return 1;
        }
        case kIoctlPassThroughDirect:
            if (!scsi) return Fail(kErrNotSupported);
            return PassThroughDirect(*l, *f, static_cast<uint8_t*>(in), inSize, ob, outSize, returned);
        case kIoctlMcnControl: {
            if (!scsi) return Fail(kErrNotSupported);
            if (!in || inSize != 1) return Fail(kErrInvalidParameter);
            bool suspend = *static_cast<uint8_t*>(in) != 0;
            // Only a handle opened without read or write access may change the notifications.
            bool ok = (f->access & (kGenericRead | kGenericWrite)) == 0;
            // Recorded before the access check takes effect, so a refused request is logged as
            // well, with its outcome.
            mcnRequests.push_back({l->letter, h, suspend, ok});
            if (!ok) return Fail(kErrAccessDenied);
            // Suspensions nest per letter, not per handle: suspend, suspend, resume leaves 1. A
            // resume at 0 succeeds and stays at 0, so the count never goes negative here.
            int& n = mcnCount_[l->letter];
            if (suspend)
                ++n;
            else if (n > 0)
                --n;
            return 1;
        }
        default:
            return Fail(kErrInvalidFunction);
    }
}

// Runs one SCSI command synchronously. The return value tells whether the command was carried out,
// not whether the drive liked it: a check condition still returns 1 and shows in the status and
// sense fields.
int WinSystem::PassThroughDirect(const WinLetter& l, const Object& file, uint8_t* in, uint32_t inSize,
                                 uint8_t* out, uint32_t outSize, uint32_t* returned) {
    using L = SptdLayout;
    // Both rights are needed, hence the comparison with the full mask; a handle opened for reading
    // alone gives 0x80000000 instead of 0xC0000000 and is refused.
    if ((file.access & (kGenericRead | kGenericWrite)) != (kGenericRead | kGenericWrite))
        return Fail(kErrAccessDenied);
    if (!in || !out || inSize < L::kSize || outSize < L::kSize) return Fail(kErrInvalidParameter);
    if (U16(in + L::kLength) != L::kSize) return Fail(kErrInvalidParameter);
    uint8_t cdbLen = in[L::kCdbLength];
    uint8_t senseRoom = in[L::kSenseInfoLength];
    uint8_t dataIn = in[L::kDataIn];
    uint32_t len = U32(in + L::kDataTransferLength);
    uint32_t seconds = U32(in + L::kTimeOutValue);
    auto* data = reinterpret_cast<uint8_t*>(Ptr(in + L::kDataBuffer));
    uint32_t senseOff = U32(in + L::kSenseInfoOffset);
    // The upper limit keeps the copy below within the 16-byte cdb array.
    if (cdbLen == 0 || cdbLen > 16 || dataIn > 2) return Fail(kErrInvalidParameter);
    if (senseRoom != 0 && (senseOff < L::kSize || senseOff + senseRoom > outSize))
        return Fail(kErrInvalidParameter);
    if (len != 0 && !data) return Fail(kErrInvalidParameter);

    uint8_t cdb[16];
    memcpy(cdb, in + L::kCdb, cdbLen);
    passThroughs.push_back({l.letter, std::vector<uint8_t>(cdb, cdb + cdbLen), dataIn, len, seconds,
                            in[L::kPathId], in[L::kTargetId], in[L::kLun], senseRoom, false});
    // All inputs are in locals by now, so the output may be the same buffer or overlap it. Fields
    // not rewritten below go back to the caller unchanged.
    if (out != in) memmove(out, in, L::kSize);

    Packet p;
    // The packet borrows the local array, which lives only until this method returns.
    p.cdb = cdb;
    p.cdbLen = cdbLen;
    p.dir = dataIn == 1 ? 1 : dataIn == 0 ? 2 : 0;  // SCSI_IOCTL_DATA_IN / _OUT / _UNSPECIFIED
    p.data = data;
    p.len = len;
    p.timeoutMs = seconds * 1000u;
    // Brings a lagging drive clock up to system time first, so that the drive sees the time that
    // went by between commands.
    SyncDrive();
    Completion c = l.drive->Execute(p);
    // The caller was blocked for as long as the drive took.
    if (drive_.NowMs() > sys_.NowMs()) sys_.Advance(drive_.NowMs() - sys_.NowMs());
    // Moving the system clock directly completes nothing by itself; requests that came due during
    // the command are delivered here.
    Deliver();

    // The two failing cases return before the transfer length is updated, and their log entry
    // keeps carried as false.
    switch (c.status) {
        case Completion::kTimeout:
            return Fail(kErrSemTimeout);
        case Completion::kNoDevice:
            return Fail(kErrIoDevice);
        case Completion::kGood:
            out[L::kScsiStatus] = 0;
            out[L::kSenseInfoLength] = 0;
            break;
        case Completion::kCheckCondition: {
            uint8_t sense[18];
            l.drive->SenseBytes(sense);
            // Sense data is cut to the room offered: 14 bytes of room get the first 14 of 18, and
            // the length field then says 14.
            uint8_t n = std::min<uint8_t>(senseRoom, 18);
            if (n) memcpy(out + senseOff, sense, n);
            out[L::kScsiStatus] = 0x02;  // CHECK CONDITION
            out[L::kSenseInfoLength] = n;
            break;
        }
    }
    // The caller never reads back more than it asked for: 4096 transferred for a request of 2048
    // is reported as 2048.
    PutU32(out + L::kDataTransferLength, std::min(c.transferred, len));
    passThroughs.back().carried = true;
    if (returned) *returned = static_cast<uint32_t>(L::kSize);
    return 1;
}

}  // namespace emu
