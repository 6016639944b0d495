// SPDX-License-Identifier: MIT
// tcmu-drive: the project's emulated rewritable drive behind the kernel's target_core_user ring, so that
// a real kernel (tcm_loop, the SCSI midlayer, sr and sg) carries every command between the program and
// the drive. Runs in the peer guest as root; statically linked.
//
//   tcmu-drive --uio /dev/uio0 --report FILE [--state FILE] [--expect IMAGE] [--reflash MS]
//              [--drive rom [--reflash-not-ready MS] [--flaw ADDR]] [--kernel] [--block-ms MS]
//              [--inject WHAT ...]
//   tcmu-drive --exec PROGRAM [ARGS...]
//
// WHAT is OP:N:ACTION: the N-th command with operation code OP (hex) seen on the ring gets ACTION (N "*":
// every such command):
//   hang          never answered (the kernel's time-out, abort and reset paths take over)
//   die           the handler exits at once, the command unanswered (the drive's process dies)
//   fail=KKAAQQ   CHECK CONDITION with that sense key, ASC and ASCQ, the drive not asked
//   delay=MS      answered by the drive after MS milliseconds more
//   drop          answered GOOD without the drive taking it
//   short         carried out by the drive and answered GOOD with half the data it read
// OP may also be "3b/7" (WRITE BUFFER mode 7, the download blocks) or "3b/5" (the switch back).
//
// --exec runs PROGRAM with SIGINT and SIGQUIT at their defaults: a background job of a shell script
// starts with them ignored, and the signal cases need them as an operator's terminal gives them.
//
// After every command the handler writes FILE (the report): what the drive really holds. With --state,
// the drive's flash survives the handler: a new handler started on the same state is the same unit
// after a power cycle.
//
// --kernel starts the rewritable drive in kernel mode, taking downloads at once (for a download tool that
// sends only the blocks). The report's download_us is the time from the arrival of the last download's
// first block (WRITE BUFFER mode 7 at offset 0) to the answer of its latest block, download_blocks how
// many blocks that download has had: the same span for any program that sends them. --block-ms sets the
// drive's own time per 32 KiB block (default 5).
//
// --drive rom serves the emulated read-only drive (a KRM-610 at 1.05, the bench's: fwtool-sim --rom-drive
// default) instead; its report says "factory" while its ROM is as it left the factory, "sent" when it
// holds the --expect image (the image the HEX file builds; the unit's own bytes 400h..44Fh aside), and it
// keeps no state. --reflash-not-ready MS: its update command is answered at once and it writes its ROM
// for MS, answering NOT READY 02/04/01 meanwhile; --flaw ADDR: every re-flash writes that ROM byte (hex)
// with its lowest bit flipped; --rom-rev X.YZ: the revision it leaves the factory with (1.06: the drive
// that takes the patch file).
//
// The ring layout is the kernel's user-space ABI of target_core_user (mailbox version 2), written here
// from its documented description; offsets are spelt out below.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emu/clock.h"
#include "emu/rom_drive.h"
#include "emu/rw_drive.h"

namespace {

// ---- The ring (target_core_user ABI) ----------------------------------------------------------------
// Mailbox at offset 0 of the mapping:
//   u16 version @0, u16 flags @2, u32 cmdr_off @4, u32 cmdr_size @8, u32 cmd_head @12 (kernel writes),
//   u32 cmd_tail @64 (we write; on its own cache line).
// Entry header (8 bytes): u32 len_op (low 3 bits the operation, the rest the entry length), u16 cmd_id,
//   u8 kflags, u8 uflags.
// Request (its u64 members naturally aligned): u32 iov_cnt @8, u32 iov_bidi_cnt @12, u32 iov_dif_cnt @16,
//   u64 cdb_off @24 (an offset into the mapping), two u64 pads, iovec[] @48 (u64 base as an offset into
//   the mapping, u64 length).
// Response (same entry): u8 scsi_status @8, u32 read_len @12, 96 bytes of sense @16.
constexpr uint32_t kMbFlagsAt = 2, kMbCmdrOffAt = 4, kMbCmdrSizeAt = 8, kMbHeadAt = 12, kMbTailAt = 64;
constexpr uint16_t kCapReadLen = 1u << 1;
constexpr uint32_t kOpPad = 0, kOpCmd = 1;
constexpr uint32_t kOpMask = 0x7;
constexpr uint8_t kUflagReadLen = 0x2;
constexpr uint32_t kIovCntAt = 8, kCdbOffAt = 24, kIovAt = 48;
constexpr uint32_t kStatusAt = 8, kReadLenAt = 12, kSenseAt = 16, kSenseMax = 96;

template <typename T>
T Get(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void Put(uint8_t* p, T v) {
    memcpy(p, &v, sizeof v);
}

// Volatile access to the words the kernel and we share.
uint32_t LoadShared(const uint8_t* p) { return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_ACQUIRE); }
void StoreShared(uint8_t* p, uint32_t v) { __atomic_store_n(reinterpret_cast<uint32_t*>(p), v, __ATOMIC_RELEASE); }

// SCSI command length by group code (SPC); the kernel copies this many bytes into the ring.
int CdbLength(uint8_t op) {
    switch (op >> 5) {
        case 0: return 6;
        case 4: return 16;
        case 5: return 12;
        default: return 10;
    }
}

// Which commands move data to the drive: the ring does not say, the command set does (SPC, MMC).
bool DataOut(uint8_t op) {
    switch (op) {
        case 0x3B:  // WRITE BUFFER
        case 0x15:  // MODE SELECT (6)
        case 0x55:  // MODE SELECT (10)
        case 0x2A:  // WRITE (10)
        case 0xAA:  // WRITE (12)
        case 0xA3:  // SEND KEY
        case 0xBF:  // SEND DVD STRUCTURE
        case 0x5D:  // SEND CUE SHEET
        case 0x54:  // SEND OPC INFORMATION
            return true;
        default:
            return false;
    }
}

struct Injection {
    int op = -1;
    int mode = -1;  // WRITE BUFFER mode, -1 any
    int nth = 0;  // 0: every one
    enum Kind { kHang, kDie, kFail, kDelay, kDrop, kShort } kind = kHang;
    emu::Sense sense{};
    int delayMs = 0;
    int seen = 0;
};

bool ParseInjection(const std::string& text, Injection* out) {
    // OP[/MODE]:N:ACTION
    size_t a = text.find(':');
    size_t b = text.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    std::string op = text.substr(0, a), n = text.substr(a + 1, b - a - 1), act = text.substr(b + 1);
    size_t slash = op.find('/');
    out->op = static_cast<int>(strtol(op.substr(0, slash).c_str(), nullptr, 16));
    if (slash != std::string::npos) out->mode = atoi(op.c_str() + slash + 1);
    out->nth = n == "*" ? 0 : atoi(n.c_str());
    if (out->nth < 1 && n != "*") return false;
    if (act == "hang") out->kind = Injection::kHang;
    else if (act == "die") out->kind = Injection::kDie;
    else if (act == "drop") out->kind = Injection::kDrop;
    else if (act == "short") out->kind = Injection::kShort;
    else if (act.rfind("fail=", 0) == 0 && act.size() == 11) {
        unsigned long s = strtoul(act.c_str() + 5, nullptr, 16);
        out->kind = Injection::kFail;
        out->sense = {static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
    } else if (act.rfind("delay=", 0) == 0) {
        out->kind = Injection::kDelay;
        out->delayMs = atoi(act.c_str() + 6);
    } else {
        return false;
    }
    return true;
}

uint64_t WallMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t WallUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAtomically(const std::string& path, const void* data, size_t len) {
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return;
    fwrite(data, 1, len, f);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

// The drive's persistent state (its flash), one "key=value" a line; spaces kept as they are.
std::string SaveConfig(const emu::RwDriveConfig& c) {
    std::ostringstream o;
    o << "revision=" << c.revision << "\nbyte36=" << c.byte36 << "\ndate=" << c.dateText << "\nnoem="
      << c.normalOem << "\nkrev=" << c.kernelRev << "\nkdate=" << c.kernelDate << "\nnormalValid="
      << (c.normalValid ? 1 : 0) << "\n";
    return o.str();
}

void LoadConfig(const std::string& text, emu::RwDriveConfig* c) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "revision") c->revision = v;
        else if (k == "byte36" && !v.empty()) c->byte36 = v[0];
        else if (k == "date") c->dateText = v;
        else if (k == "noem") c->normalOem = v;
        else if (k == "krev") c->kernelRev = v;
        else if (k == "kdate") c->kernelDate = v;
        else if (k == "normalValid") c->normalValid = v == "1";
    }
}

class Handler {
public:
    Handler(uint8_t* map, size_t mapSize, int fd) : map_(map), mapSize_(mapSize), fd_(fd) {
        cmdrOff_ = Get<uint32_t>(map_ + kMbCmdrOffAt);
        cmdrSize_ = Get<uint32_t>(map_ + kMbCmdrSizeAt);
        readLenCap_ = (Get<uint16_t>(map_ + kMbFlagsAt) & kCapReadLen) != 0;
        scan_ = respond_ = LoadShared(map_ + kMbTailAt);
    }

    std::string reportPath, statePath, expectPath;
    std::vector<Injection> injections;
    uint32_t reflashMs = 3000;
    uint32_t blockMs = 5;
    bool readOnly = false;
    bool startInKernel = false;
    uint32_t romNotReadyMs = 0;
    std::optional<uint32_t> romFlaw;
    std::string romRevision;  // empty: the bench's 1.05

    int Run() {
        emu::RwDriveConfig cfg;
        cfg.reflashMs = reflashMs;
        cfg.blockMs = blockMs;
        if (!statePath.empty()) {
            std::string saved = ReadText(statePath);
            if (!saved.empty()) {
                LoadConfig(saved, &cfg);
                flashed_ = ReadBytes(statePath + ".flash");
            }
        }
        if (!expectPath.empty()) expect_ = ReadBytes(expectPath);
        cfg.startInKernel = startInKernel;
        clock_.realTime = true;
        drive_ = new emu::RewritableDrive(clock_, cfg);
        if (readOnly) {
            // The bench's KRM-610: its CPU string is the one the bench's HEX files and definition carry.
            emu::RomDriveConfig rc;
            rc.romCpu = std::string("KLM-CPU2", 8) + std::string(8, '\0');
            rc.reflashNotReadyMs = romNotReadyMs;
            rc.flawAt = romFlaw;
            if (!romRevision.empty()) rc.revision = romRevision;
            rom_ = new emu::ReadOnlyDrive(clock_, rc);
            romFactory_ = rom_->RomBytes();
        }
        start_ = WallMs();
        Report();
        for (;;) {
            Drain();
            // Wait for the kernel's next notice (uio counts interrupts; a read blocks until one comes).
            uint32_t count;
            pollfd p{fd_, POLLIN, 0};
            int r = poll(&p, 1, 1000);
            if (r > 0 && read(fd_, &count, 4) != 4 && errno != EINTR) {
                perror("tcmu-drive: read uio");
                return 1;
            }
        }
    }

private:
    // Every entry between our scan position and the kernel's head.
    void Drain() {
        for (;;) {
            uint32_t head = LoadShared(map_ + kMbHeadAt);
            if (scan_ == head) return;
            uint8_t* e = map_ + cmdrOff_ + scan_;
            uint32_t lenOp = Get<uint32_t>(e);
            uint32_t len = lenOp & ~kOpMask;
            if (len == 0 || len > cmdrSize_) {
                fprintf(stderr, "tcmu-drive: broken entry at %u\n", scan_);
                exit(3);
            }
            if ((lenOp & kOpMask) == kOpCmd) Command(e);
            scan_ = (scan_ + len) % cmdrSize_;
        }
    }

    void Command(uint8_t* e) {
        const uint64_t arrived = WallUs();
        const uint16_t id = Get<uint16_t>(e + 4);
        const uint32_t iovCnt = Get<uint32_t>(e + kIovCntAt);
        const uint64_t cdbOff = Get<uint64_t>(e + kCdbOffAt);
        uint8_t cdb[16] = {};
        const int cdbLen = CdbLength(map_[cdbOff]);
        memcpy(cdb, map_ + cdbOff, static_cast<size_t>(cdbLen));
        // The data buffer: the iovecs in order (offsets into the mapping).
        std::vector<std::pair<uint64_t, uint64_t>> iov;
        uint64_t total = 0;
        for (uint32_t i = 0; i < iovCnt; ++i) {
            uint64_t base = Get<uint64_t>(e + kIovAt + 16 * i), n = Get<uint64_t>(e + kIovAt + 16 * i + 8);
            if (base > mapSize_ || n > mapSize_ - base) {
                fprintf(stderr, "tcmu-drive: data outside the mapping\n");
                exit(3);
            }
            iov.emplace_back(base, n);
            total += n;
        }
        const bool out = DataOut(cdb[0]);
        std::vector<uint8_t> data(total);
        if (out) {
            size_t at = 0;
            for (auto& [base, n] : iov) memcpy(data.data() + at, map_ + base, n), at += n;
        }
        ++commands_;
        if (cdb[0] == 0x3B) ++writeBuffers_;
        const bool block = cdb[0] == 0x3B && (cdb[1] & 0x1F) == 7;
        if (block && cdb[3] == 0 && cdb[4] == 0 && cdb[5] == 0) dlFirstUs_ = arrived, dlBlocks_ = 0;

        Injection* inj = Match(cdb);
        emu::Completion c;
        if (inj && inj->kind == Injection::kHang) {
            Log(cdb, cdbLen, "not answered");
            Report();
            return;
        }
        if (inj && inj->kind == Injection::kDie) {
            Log(cdb, cdbLen, "handler dies");
            Report();
            _exit(9);
        }
        if (inj && inj->kind == Injection::kFail) {
            c.status = emu::Completion::kCheckCondition;
            c.sense = inj->sense;
        } else if (inj && inj->kind == Injection::kDrop) {
            c.status = emu::Completion::kGood;
            c.transferred = 0;
            if (cdb[0] == 0x3B) ++dropped_;
        } else {
            if (inj && inj->kind == Injection::kDelay) std::this_thread::sleep_for(std::chrono::milliseconds(inj->delayMs));
            // The drive's clock follows the wall clock between commands; within one it sleeps for real.
            uint64_t wall = WallMs() - start_;
            if (wall > clock_.NowMs()) {
                clock_.realTime = false;
                clock_.Advance(wall - clock_.NowMs());
                clock_.realTime = true;
            }
            emu::Packet p;
            p.cdb = cdb;
            p.cdbLen = cdbLen;
            p.dir = total == 0 ? 0 : out ? 2 : 1;
            p.data = data.data();
            p.len = static_cast<uint32_t>(total);
            p.timeoutMs = 0;  // the kernel keeps the host's time-out
            c = rom_ ? rom_->Execute(p) : drive_->Execute(p);
            if (inj && inj->kind == Injection::kShort && !out && c.status == emu::Completion::kGood) {
                c.transferred /= 2;
                Log(cdb, cdbLen, "answered with half its data");
            }
        }
        if (c.status == emu::Completion::kTimeout || c.status == emu::Completion::kNoDevice) {
            Log(cdb, cdbLen, "drive gave no answer");
            Report();
            return;
        }
        if (!out && c.status == emu::Completion::kGood) {
            size_t at = 0;
            for (auto& [base, n] : iov) {
                size_t k = std::min<size_t>(n, c.transferred > at ? c.transferred - at : 0);
                memcpy(map_ + base, data.data() + at, k);
                at += n;
            }
        }
        Respond(id, c, out ? 0 : c.transferred);
        if (block) dlLastUs_ = WallUs(), ++dlBlocks_;
        Report();
    }

    Injection* Match(const uint8_t* cdb) {
        for (Injection& inj : injections) {
            if (inj.op != cdb[0]) continue;
            if (inj.mode >= 0 && (cdb[1] & 0x1F) != inj.mode) continue;
            if (++inj.seen == inj.nth || inj.nth == 0) return &inj;
        }
        return nullptr;
    }

    // A response goes into the oldest entry not yet handed back (out-of-order completion: the entry
    // carries the id of the command it answers).
    void Respond(uint16_t id, const emu::Completion& c, uint32_t readLen) {
        for (;;) {
            uint8_t* e = map_ + cmdrOff_ + respond_;
            uint32_t lenOp = Get<uint32_t>(e);
            if ((lenOp & kOpMask) != kOpPad) break;
            respond_ = (respond_ + (lenOp & ~kOpMask)) % cmdrSize_;
        }
        uint8_t* e = map_ + cmdrOff_ + respond_;
        uint32_t len = Get<uint32_t>(e) & ~kOpMask;
        Put<uint32_t>(e, len | kOpCmd);
        Put<uint16_t>(e + 4, id);
        e[7] = 0;
        memset(e + kStatusAt, 0, 8 + kSenseMax);
        if (c.status == emu::Completion::kCheckCondition) {
            e[kStatusAt] = 0x02;  // CHECK CONDITION
            uint8_t s[18];
            emu::FixedSense(c.sense, s);
            memcpy(e + kSenseAt, s, sizeof s);
        } else if (readLenCap_) {
            e[7] = kUflagReadLen;
            Put<uint32_t>(e + kReadLenAt, readLen);
        }
        respond_ = (respond_ + len) % cmdrSize_;
        StoreShared(map_ + kMbTailAt, respond_);
        uint32_t one = 1;
        if (write(fd_, &one, 4) != 4) perror("tcmu-drive: notify");
    }

    void Log(const uint8_t* cdb, int n, const char* what) {
        fprintf(stderr, "tcmu-drive: cdb=");
        for (int i = 0; i < n; ++i) fprintf(stderr, "%02x", cdb[i]);
        fprintf(stderr, " %s\n", what);
    }

    // The read-only drive's ROM: as it left the factory, the expected image (but for the unit's own bytes,
    // which no update replaces), or something else.
    const char* RomHolds() {
        const std::vector<uint8_t>& rom = rom_->RomBytes();
        if (rom == romFactory_) return "factory";
        if (expect_.size() != rom.size()) return "other";
        bool same = std::equal(rom.begin(), rom.begin() + emu::kRomSerialAt, expect_.begin()) &&
                    std::equal(rom.begin() + emu::kRomSerialAt + emu::kRomSerialLen, rom.end(),
                               expect_.begin() + emu::kRomSerialAt + emu::kRomSerialLen);
        return same ? "sent" : "other";
    }

    // What the drive holds, for the case's verdict.
    void Report() {
        if (rom_) {
            std::ostringstream o;
            o << "mode=" << (rom_->InUpdateMode() ? "update" : "normal") << "\nrevision=" << rom_->Revision()
              << "\ntaken=" << rom_->BytesWritten() << "\nholds=" << RomHolds()
              << "\ncommands=" << commands_ << "\nwrite_buffers=" << writeBuffers_ << "\n";
            std::string r = o.str();
            if (!reportPath.empty()) WriteAtomically(reportPath, r.data(), r.size());
            return;
        }
        const emu::RwDriveConfig& cfg = drive_->Config();
        const std::vector<uint8_t>& now = drive_->FlashedNormal().empty() ? flashed_ : drive_->FlashedNormal();
        const char* holds = now.empty() ? "factory" : (!expect_.empty() && now == expect_) ? "sent" : "other";
        std::ostringstream o;
        o << "mode=" << (drive_->InKernelMode() ? "kernel" : "normal") << "\nrevision=" << drive_->Revision()
          << "\ntaken=" << drive_->BytesWritten() << "\nholds=" << holds << "\nnormal_valid="
          << (drive_->NormalValid() ? 1 : 0) << "\ncommands=" << commands_ << "\nwrite_buffers=" << writeBuffers_
          << "\ndropped=" << dropped_ << "\ndownload_us=" << (dlLastUs_ - dlFirstUs_)
          << "\ndownload_blocks=" << dlBlocks_ << "\n";
        std::string r = o.str();
        if (!reportPath.empty()) WriteAtomically(reportPath, r.data(), r.size());
        if (!statePath.empty()) {
            std::string s = SaveConfig(cfg);
            if (&now != &flashed_ && now != flashed_) {
                flashed_ = now;
                WriteAtomically(statePath + ".flash", flashed_.data(), flashed_.size());
            }
            WriteAtomically(statePath, s.data(), s.size());
        }
    }

    uint8_t* map_;
    size_t mapSize_;
    int fd_;
    uint32_t cmdrOff_ = 0, cmdrSize_ = 0;
    bool readLenCap_ = false;
    uint32_t scan_ = 0, respond_ = 0;
    emu::VirtualClock clock_;
    emu::RewritableDrive* drive_ = nullptr;
    emu::ReadOnlyDrive* rom_ = nullptr;
    std::vector<uint8_t> romFactory_;
    uint64_t start_ = 0;
    std::vector<uint8_t> expect_, flashed_;
    uint64_t commands_ = 0, writeBuffers_ = 0, dropped_ = 0;
    uint64_t dlFirstUs_ = 0, dlLastUs_ = 0, dlBlocks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--exec") == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        return 127;
    }
    std::string uio = "/dev/uio0";
    std::vector<std::string> injections;
    std::string report, state, expect;
    uint32_t reflash = 3000, blockMs = 5;
    bool readOnly = false;
    bool startInKernel = false;
    uint32_t romNotReadyMs = 0;
    std::optional<uint32_t> romFlaw;
    std::string romRevision;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--kernel") {
            startInKernel = true;
            continue;
        }
        if (!v) break;
        if (a == "--uio") uio = v;
        else if (a == "--report") report = v;
        else if (a == "--state") state = v;
        else if (a == "--expect") expect = v;
        else if (a == "--reflash") reflash = static_cast<uint32_t>(atoi(v));
        else if (a == "--block-ms") blockMs = static_cast<uint32_t>(atoi(v));
        else if (a == "--inject") injections.push_back(v);
        else if (a == "--drive") readOnly = std::string(v) == "rom";
        else if (a == "--reflash-not-ready") romNotReadyMs = static_cast<uint32_t>(atoi(v));
        else if (a == "--flaw") romFlaw = static_cast<uint32_t>(strtoul(v, nullptr, 16));
        else if (a == "--rom-rev") romRevision = v;
        else {
            fprintf(stderr, "tcmu-drive: unknown option %s\n", a.c_str());
            return 2;
        }
        ++i;
    }
    int fd = open(uio.c_str(), O_RDWR);
    if (fd < 0) {
        perror(uio.c_str());
        return 1;
    }
    std::string name = uio.substr(uio.rfind('/') + 1);
    size_t size = strtoul(ReadText("/sys/class/uio/" + name + "/maps/map0/size").c_str(), nullptr, 0);
    if (size == 0) {
        fprintf(stderr, "tcmu-drive: no map size for %s\n", name.c_str());
        return 1;
    }
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        perror("tcmu-drive: mmap");
        return 1;
    }
    Handler h(static_cast<uint8_t*>(m), size, fd);
    h.reportPath = report;
    h.statePath = state;
    h.expectPath = expect;
    h.reflashMs = reflash;
    h.readOnly = readOnly;
    h.startInKernel = startInKernel;
    h.blockMs = blockMs;
    h.romNotReadyMs = romNotReadyMs;
    h.romFlaw = romFlaw;
    h.romRevision = romRevision;
    for (const std::string& t : injections) {
        Injection inj;
        if (!ParseInjection(t, &inj)) {
            fprintf(stderr, "tcmu-drive: bad injection %s\n", t.c_str());
            return 2;
        }
        h.injections.push_back(inj);
    }
    return h.Run();
}
