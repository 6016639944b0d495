// SPDX-License-Identifier: MIT
// fwtool-sim's options, read with CLI11. They act in the order given (an option's callback runs as it is
// read): the first --drive or --rom-drive replaces the default drive, --fail and --power-loss apply to the
// first drive as it stands then, --drives N replaces the list.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "dvdrom/verdict.h"
#include "sim/bench.h"

namespace sim {

namespace {

// fwtool-sim's options. A bad option or value is thrown as BadArg; ParseBenchArgs turns it into its error
// text (a CLI11 callback may throw it: it passes through the parser).
struct BadArg {
    // The finished message for the user; ParseBenchArgs hands it to its caller unchanged.
    std::string why;
};

// Does not return, which is why functions such as Answer and ParseDisc can end in a call to it
// without a return value, and why code after a failed check can rely on that check.
[[noreturn]] void Usage(const std::string& why) { throw BadArg{why}; }

// Empty pieces are dropped: "a,,b" gives a and b, and an empty text gives an empty list. Callers
// therefore check for an empty result before they use the first piece, and can't tell "5:" from
// "5".
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes s.size() so that the last piece, which has no separator after it, is
    // handled like the others: e becomes s.size(), and start = e + 1 then ends the loop.
    while (start <= s.size()) {
        size_t e = s.find(sep, start);
        if (e == std::string::npos) e = s.size();
        if (e > start) out.push_back(s.substr(start, e - start));
        start = e + 1;
    }
    return out;
}

// Commas separate settings, and a blank would need quoting in a shell, so an underscore stands for
// a blank: "MOSSE___" becomes MOSSE and three blanks. There is no escape, so a text passed through
// here can't hold an underscore.
std::string Text(const std::string& v) {
    std::string t = v;
    for (char& c : t)
        if (c == '_') c = ' ';
    return t;
}

// A number of at most max (a 32-bit field unless told). strtoul alone would take "-1" as the largest
// value and skip leading blanks; a value out of range is refused, never wrapped into the field.
unsigned long Num(const std::string& v, int base, const char* what, unsigned long max = 0xFFFFFFFFul) {
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    // The first character must be a hex digit in every base, which shuts out signs, blanks and the
    // empty text. A letter in a decimal number passes here but is caught below: for "f" in base 10
    // strtoul stops at once and *end is 'f'. The cast is needed because isxdigit is undefined for
    // negative char values.
    const bool digitFirst = !v.empty() && isxdigit(static_cast<unsigned char>(v[0]));
    unsigned long n = strtoul(v.c_str(), &end, base);
    // The whole text must be used up, so "12ms" is refused. With base 0 the prefix chooses the
    // base: "0x10" is 16, "010" is 8 and "10" is ten.
    if (!digitFirst || *end) Usage(std::string("bad number for ") + what + ": " + v);
    // ERANGE is needed beside the comparison: where unsigned long has 32 bits, an overflowing
    // number comes back as 0xFFFFFFFF, which equals the default max and would pass.
    if (errno == ERANGE || n > max)
        Usage(std::string("number out of range for ") + what + " (at most " + std::to_string(max) + "): " + v);
    return n;
}

// Limits of the bench's numbers: the program's device table has 256 records; WRITE BUFFER's offsets are 24
// bits, so no image or flash of the bench is larger than 16 MiB; command counts and message ids are ints.
constexpr unsigned long kMaxDrives = 256;
constexpr unsigned long kMaxBytes = 0x1000000;
constexpr unsigned long kMaxInt = INT_MAX;
constexpr unsigned long kMaxRuns = 100;

// The results are those of the Windows MessageBox call: 6 is IDYES, 7 is IDNO, and 0 is what it
// returns when no box could be shown.
int Answer(const std::string& v) {
    if (v == "yes") return 6;
    if (v == "no") return 7;
    if (v == "none") return 0;
    Usage("answer must be yes, no or none: " + v);
}

// Reads N[:SENSE] for both the --fail option and the fail= setting of a drive list. N is decimal;
// the second part is a word or a hex sense.
void ParseFail(const std::string& v, emu::FaultPlan* f) {
    auto parts = Split(v, ':');
    if (parts.empty()) Usage("--fail needs a command number");
    f->failAt = static_cast<int>(Num(parts[0], 10, "fail", kMaxInt));
    // The default, 02/04/00, is set before the second part is read, so it stands for a plain N and
    // also beside timeout and short. A later --fail without a sense goes back to it.
    f->failSense = {0x02, 0x04, 0x00};
    if (parts.size() > 1) {
        if (parts[1] == "timeout") {
            f->failTimeout = true;
        } else if (parts[1] == "short") {
            f->failShort = true;
        } else {
            // Key, ASC and ASCQ are packed from high to low: 030C00 gives 03, 0C and 00. The limit
            // of 0xFFFFFF keeps the key within its byte. Fewer digits fill from the right, so 400
            // means 00/04/00.
            unsigned long s = Num(parts[1], 16, "sense", 0xFFFFFF);
            f->failSense = {static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
        }
    }
}

// A drive fault by name: "blocks-not-taken", "old-date", "late-revision" with an optional :MS (default
// 5000), or "update-fails" with an optional :SENSE (default 03/0C/00,
// a write error).
void ParseDriveFault(const std::string& v, emu::FaultPlan* f) {
    // The number of parts is tested with the name, so a value after a fault that takes none, as in
    // old-date:5, falls through to the error text instead of being ignored. Faults of different
    // kinds add up when the option is repeated, as each branch sets its own field.
    auto parts = Split(v, ':');
    if (!parts.empty() && parts[0] == emu::kFaultBlocksNotTaken && parts.size() == 1) {
        f->blocksNotTaken = true;
    } else if (!parts.empty() && parts[0] == emu::kFaultUpdateFails && parts.size() <= 2) {
        unsigned long s = parts.size() > 1 ? Num(parts[1], 16, "sense", 0xFFFFFF) : 0x030C00;
        f->updateFails = {static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
        // In SCSI sense key 0 means no sense, that is no error, so 000C00 could not describe a
        // failed update.
        if (f->updateFails.key == 0) Usage("--fault update-fails needs a sense with a sense key");
    } else if (!parts.empty() && parts[0] == emu::kFaultOldDate && parts.size() == 1) {
        f->keepsOldDate = true;
    } else if (!parts.empty() && parts[0] == emu::kFaultLateRevision && parts.size() <= 2) {
        // Base 0 lets the time be given in hex too: late-revision:0x1388 is the same 5000 ms as
        // the default.
        f->staleIdentityMs = parts.size() > 1 ? static_cast<uint32_t>(Num(parts[1], 0, "ms")) : 5000;
    } else {
        Usage(std::string("--fault must be ") + emu::kFaultBlocksNotTaken + ", " + emu::kFaultUpdateFails +
              "[:SENSE], " + emu::kFaultOldDate + " or " + emu::kFaultLateRevision + "[:MS]: " + v);
    }
}

// key=value pairs of an option's comma list; flags without a value get "1".
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& settings) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : Split(settings, ',')) {
        // Only the first '=' divides, so a value may contain more of them: "oem=A=B" gives oem and
        // "A=B". "vendor=" gives an empty value, not "1", and an item that starts with '=' has an
        // empty key, which the parsers refuse as unknown.
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            out.emplace_back(item, "1");
        else
            out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return out;
}

// Shared by rewritable and read-only drives, so a new disc state added here is accepted in both
// kinds of list.
emu::RwDriveConfig::Disc ParseDisc(const std::string& v) {
    using D = emu::RwDriveConfig::Disc;
    if (v == "none") return D::None;
    if (v == "loaded") return D::Loaded;
    if (v == "becoming") return D::BecomingReady;
    if (v == "init") return D::NeedsInit;
    Usage("disc must be none, loaded, becoming or init: " + v);
}

// Starts from a default BenchDrive, so a setting that is not named keeps its default. Faults given
// in the list go into this drive's own plan, which is how a drive other than the first gets one.
BenchDrive ParseDrive(const std::string& settings) {
    BenchDrive d;
    emu::RwDriveConfig& c = d.config;
    // A value with a colon arrives whole, since Pairs cuts at commas and the first '=':
    // fail=5:030C00 calls ParseFail with "5:030C00". A new key needs its branch before the final
    // else, which refuses what is left over.
    for (const auto& [k, v] : Pairs(settings)) {
        // Positions run from 0 to 255, one for each of the 256 device records. The base depends on
        // the key: times are decimal, family and key are hex with or without 0x, and flash goes by
        // its prefix, so flash=0x100000 and flash=1048576 are equal.
        if (k == "pos") d.position = static_cast<int>(Num(v, 10, "pos", kMaxDrives - 1));
        else if (k == "flash") c.flashSize = static_cast<uint32_t>(Num(v, 0, "flash", kMaxBytes));
        else if (k == "vendor") c.vendor = Text(v);
        else if (k == "product") c.product = Text(v);
        else if (k == "rev") c.revision = v;
        else if (k == "byte36") c.byte36 = Text(v).empty() ? ' ' : Text(v)[0];
        else if (k == "date") c.dateText = Text(v);
        else if (k == "family") c.family = static_cast<uint16_t>(Num(v, 16, "family", 0xFFFF));
        else if (k == "key") c.modelKey = static_cast<uint32_t>(Num(v, 16, "key"));
        else if (k == "hwid") c.hwId = Text(v);
        else if (k == "koem") c.kernelOem = Text(v);
        else if (k == "noem") c.normalOem = Text(v);
        else if (k == "krev") c.kernelRev = v;
        else if (k == "kdate") c.kernelDate = Text(v);
        else if (k == "kernel") c.startInKernel = true;
        else if (k == "nonormal") c.normalValid = false;
        else if (k == "attention") c.unitAttention = true;
        else if (k == "protect") c.writeProtected = true;
        else if (k == "rgn") c.regionScheme = static_cast<uint8_t>(Num(v, 10, "rgn", 0xFF));
        else if (k == "reflash") c.reflashMs = static_cast<uint32_t>(Num(v, 10, "reflash"));
        else if (k == "switch") c.kernelSwitchMs = static_cast<uint32_t>(Num(v, 10, "switch"));
        else if (k == "block") c.blockMs = static_cast<uint32_t>(Num(v, 10, "block"));
        else if (k == "fail") ParseFail(v, &d.faults);
        else if (k == "power-loss") d.faults.powerLossAt = static_cast<int>(Num(v, 10, "power-loss", kMaxInt));
        else if (k == "disc") c.disc = ParseDisc(v);
        else Usage("unknown drive setting: " + k);
    }
    return d;
}

// A CPU text of at most eight characters stands zero-filled in its 16-byte field, as the entry holds it.
std::string CpuField(const std::string& v) {
    std::string t = Text(v);
    // "AB12" becomes its four characters and twelve zero bytes, 16 in all. The test comes first so
    // that 16 - t.size() can't wrap below zero; a text of nine or more characters is returned
    // without fill.
    return t.size() <= 8 ? t + std::string(16 - t.size(), '\0') : t;
}

// The counterpart of ParseDrive: it starts from BenchDrive::ReadOnly() and fills the rom
// configuration, not config. Position, faults and disc follow the same rules in both, so a change
// to one of these usually belongs in both functions.
BenchDrive ParseRomDrive(const std::string& settings) {
    BenchDrive d = BenchDrive::ReadOnly();
    emu::RomDriveConfig& c = d.rom;
    for (const auto& [k, v] : Pairs(settings)) {
        // The option must have a value, so this word lets a read-only drive be added with nothing
        // changed. It sets no field and may stand beside other settings.
        if (k == "default") continue;
        if (k == "pos") d.position = static_cast<int>(Num(v, 10, "pos", kMaxDrives - 1));
        else if (k == "vendor") c.vendor = Text(v);
        else if (k == "product") c.product = Text(v);
        else if (k == "rev") c.revision = v;
        else if (k == "date") c.dateText = Text(v);
        else if (k == "row") c.modelRow = static_cast<int>(Num(v, 10, "row", kMaxInt));
        else if (k == "tag16") c.tagAt16 = true;
        else if (k == "model") c.romModel = Text(v);
        else if (k == "cpu") c.romCpu = CpuField(v);
        else if (k == "serial") c.serial = Text(v);
        else if (k == "reflash") c.reflashMs = static_cast<uint32_t>(Num(v, 10, "reflash"));
        else if (k == "reflash-not-ready") c.reflashNotReadyMs = static_cast<uint32_t>(Num(v, 10, "reflash-not-ready"));
        else if (k == "attention") c.unitAttention = true;
        else if (k == "patch") c.needsPatch = Num(v, 10, "patch") != 0;
        else if (k == "fail") ParseFail(v, &d.faults);
        else if (k == "power-loss") d.faults.powerLossAt = static_cast<int>(Num(v, 10, "power-loss", kMaxInt));
        else if (k == "disc") c.disc = ParseDisc(v);
        else Usage("unknown read-only drive setting: " + k);
    }
    return d;
}

// Writes into the entry it is given, so a second --rom-entry adds to the first and fields not
// named keep their values.
void ParseRomEntry(const std::string& settings, BenchRomEntry* e) {
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "model") e->model = static_cast<int>(Num(v, 0, "model", kMaxInt));
        else if (k == "file") e->file = v;
        else if (k == "vendor") e->vendor = Text(v);
        else if (k == "product") e->product = Text(v);
        else if (k == "rev") e->revision = v;
        else if (k == "key") e->enterKey = Text(v);
        else if (k == "cpu") {
            // Blank-filled to 8 bytes, as a definition file's entry holds it.
            e->refCpu = Text(v).substr(0, 8);
            // The text is first cut to eight characters and then filled, so the result has exactly
            // eight: "AB" gets six blanks. This differs from CpuField, which fills with zero bytes
            // and does not cut.
            e->refCpu.resize(8, ' ');
        }
        else if (k == "size") e->size = static_cast<uint32_t>(Num(v, 0, "size", kMaxBytes));
        else Usage("unknown read-only entry setting: " + k);
    }
    // As a definition file's entry: no size whose blocks would carry bytes past the image.
    if (!RomSizeSendsOnlyTheImage(e->size)) {
        // The check runs after the whole list, on the size the entry then has, so it also covers a
        // size left from before. The message shows it in hex to match the limits it names; even a
        // full 32-bit value takes 11 bytes with its end mark, so the buffer is large enough.
        char size[16];
        snprintf(size, sizeof size, "%#x", static_cast<unsigned>(e->size));
        Usage(std::string("--rom-entry size=") + size +
              ": the transfer's 32 KiB blocks would send bytes past the image (a size lies from 0x10 below "
              "a multiple of 0x8000 to 0x1000 above it)");
    }
}

// The cpu text goes through CpuField as it does for a drive, so the same text given to --rom-drive
// and --rom-image yields the same bytes, zero fill included.
void ParseRomImage(const std::string& settings, emu::RomImageFields* f) {
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "row") f->modelRow = static_cast<int>(Num(v, 10, "row", kMaxInt));
        else if (k == "tag16") f->tagAt16 = true;
        else if (k == "model") f->model = Text(v);
        else if (k == "cpu") f->cpu = CpuField(v);
        else if (k == "rev") f->revision = v;
        else if (k == "date") f->dateText = Text(v);
        else if (k == "size") f->size = static_cast<uint32_t>(Num(v, 0, "size", kMaxBytes));
        else if (k == "seed") f->seed = static_cast<uint32_t>(Num(v, 0, "seed"));
        else Usage("unknown read-only image setting: " + k);
    }
}

// The base of model differs from ParseRomEntry: model=10 is 16 here, but ten there.  reldate is
// read as hex as well, so its digits stay readable in the number: 20250807 becomes 0x20250807.
void ParseEntry(const std::string& settings, BenchEntry* e) {
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "model") e->model = static_cast<int>(Num(v, 16, "model", kMaxInt));
        else if (k == "upg") e->upgType = static_cast<int>(Num(v, 10, "upg", kMaxInt));
        else if (k == "caution") e->caution = static_cast<int>(Num(v, 10, "caution", kMaxInt));
        else if (k == "file") e->file = v;
        else if (k == "vendor") e->vendor = Text(v);
        else if (k == "product") e->product = Text(v);
        else if (k == "oem") e->oem = Text(v);
        else if (k == "reldate") e->relDate = static_cast<uint32_t>(Num(v, 16, "reldate"));
        else if (k == "size") e->size = static_cast<uint32_t>(Num(v, 0, "size", kMaxBytes));
        else if (k == "key") e->key = static_cast<uint32_t>(Num(v, 16, "key"));
        else Usage("unknown entry setting: " + k);
    }
}

// Serves both --image and --kernel-image; the caller chooses which set of fields is filled. kind
// takes the first character as it stands, without Text, so an underscore there stays one, while an
// empty value gives a blank.
void ParseImage(const std::string& settings, emu::RwImageFields* f) {
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "ident") f->ident = Text(v);
        else if (k == "ver") f->ver = Text(v);
        else if (k == "hwid") f->hwId = Text(v);
        else if (k == "koem") f->krnlOem = Text(v);
        else if (k == "noem") f->nrmlOem = Text(v);
        else if (k == "kind") f->kind = v.empty() ? ' ' : v[0];
        else if (k == "date") f->date = Text(v);
        else if (k == "krev") f->krnlRev = v;
        else if (k == "size") f->size = static_cast<uint32_t>(Num(v, 0, "size", kMaxBytes));
        else Usage("unknown image setting: " + k);
    }
}

// Limits and defaults are written out here by hand: 256 drives, 100 runs, senses 020400 and
// 030C00, 5000 ms. Nothing ties them to the parsers above, so a changed default or a new key must
// be changed in this text too.
const char kHelp[] =
    "usage: fwtool-sim [options]\n"
    "Runs fwtool on emulated drives. Without options: one KRW-340S at 1.10 is updated from a freshly\n"
    "generated A0814001.122 (1.22, 08/07/25), every question answered Yes.\n"
    "\n"
    "  --drive LIST       add an emulated drive (repeat for several); LIST is a comma list of pos=N flash=N\n"
    "                     vendor=TEXT product=TEXT rev=X.YZ byte36=C date=TEXT family=HEX key=HEX\n"
    "                     hwid=TEXT koem=TEXT noem=TEXT krev=TEXT kdate=TEXT kernel nonormal\n"
    "                     disc=none|loaded|becoming|init attention rgn=N protect reflash=MS\n"
    "                     switch=MS (hand-over to and from the kernel) block=MS (per 32 KiB written)\n"
    "                     fail=N[:SENSE] power-loss=N   (SENSE: six hex digits kkaaqq, or 'timeout')\n"
    "                     (use _ for a space inside TEXT, e.g. koem=MOSSE___)\n"
    "  --drives N         N drives with the default settings (before any --drive), at most 256\n"
    "  --rom-drive LIST   add an emulated read-only drive (KRM-610 at 1.05); LIST: default, or vendor= product= rev=\n"
    "                     date= row=N tag16 model=TEXT cpu=TEXT serial=TEXT reflash=MS disc=... attention\n"
    "                     reflash-not-ready=MS (the update command answered at once, then NOT READY that long)\n"
    "                     patch=0|1 fail=N[:SENSE] power-loss=N   (a bench entry for read-only drives and\n"
    "                     the HEX file KRM610.HEX with G6PATCH.HEX are installed for them)\n"
    "  --rom-entry LIST   that entry: model=N file=NAME product=TEXT rev=X.YZ key=TEXT cpu=TEXT size=N\n"
    "  --rom-image LIST   the HEX file's image: row=N tag16 model=TEXT cpu=TEXT rev=X.YZ date=TEXT size=N seed=N\n"
    "  --via WAY          direct (pass-through rules, the default), aspi (ASPI rules) or ide (the register-level\n"
    "                     build with the real-mode rules on an emulated PC; drives at IDE positions 0, 1, ...\n"
    "                     or as pos=N in their LIST); on Linux also sg (the Linux build's SG_IO layer, drives\n"
    "                     at /dev/sr0, /dev/sr1 ..., with the Windows build's rules); in fwtool-sim.exe also\n"
    "                     spti (the Windows layer over the pass-through of an emulated Windows XP, drives\n"
    "                     from E:) or win-aspi (the Windows layer over ASPI of an emulated Windows 98, two\n"
    "                     drives per IDE adapter)\n"
    "  --entry LIST       install a definition entry of another family instead of the built-in one:\n"
    "                     model=HEX upg=N caution=N file=NAME vendor=TEXT product=TEXT oem=TEXT\n"
    "                     reldate=HEX size=N key=HEX\n"
    "  --image LIST       fields of the generated normal image: ident= ver= hwid= koem= noem= kind=\n"
    "                     date= krev= size=\n"
    "  --kernel-image LIST  fields of the generated kernel image (written when the entry has upg=0)\n"
    "  --images DIR       folder of the image files (generated there unless --no-generate)\n"
    "  --no-generate      use the image files already in --images DIR\n"
    "  --answer A         yes, no or none (no box can be shown) for every question, or ID=A for message ID\n"
    "                     (a Yes that is not given for message 47 holds for two retries of a drive, then No)\n"
    "  --fail N[:SENSE]   the first drive's command N fails (default sense 020400, or 'timeout'; 'short':\n"
    "                     a command with data in is answered GOOD with half the bytes asked for)\n"
    "  --fault KIND       a fault of the first drive itself: blocks-not-taken (every firmware block is\n"
    "                     answered GOOD and none is kept) or update-fails[:SENSE] (the update command is\n"
    "                     accepted, then the re-flash fails; default sense 030C00; read-only drives),\n"
    "                     old-date (the re-flash takes the image's revision, the drive reports its old\n"
    "                     date) or late-revision[:MS] (the old revision and date for MS, default 5000,\n"
    "                     after the re-flash); old-date: rewritable drives\n"
    "  --power-loss N     the first drive loses power at command N\n"
    "  --runs N           run the program N times (1 to 100) on the same drives (power returns in between)\n"
    "  --trace FILE       write the command trace\n"
    "  --codepage N       code page the host reports (932: Japanese texts)\n"
    "  --realtime         let waits and drive times pass on the wall clock\n"
    "  --summary FILE     also write the summary to FILE, one key=value a line (for programs)\n"
    "  --help             this text\n"
    "  --version          the version and the licence\n"
    "Console text goes to standard output unchanged; boxes and the summary go to standard error.\n";

}  // namespace

// The text has static storage: the pointer stays valid for the whole run and is not to be freed.
const char* BenchHelp() { return kHelp; }

// Fills *options on top of what the caller put there. On false, *error holds the message and
// *options may be half changed, because options before the bad one have already acted; it should
// not be used then. On true, *error is left as it was.
bool ParseBenchArgs(const std::vector<std::string>& args, BenchOptions* options, std::string* error) {
    BenchOptions& o = *options;
    bool drivesGiven = false;
    // Clears the list once, before the first drive is added, so that the default drive goes and
    // drives given later stay. After --drives the flag is already set: "--drives 2 --drive pos=5"
    // gives three drives, while "--drive pos=5 --drives 2" gives two default ones.
    auto firstDrive = [&]() {
        if (!drivesGiven) o.drives.clear();
        drivesGiven = true;
    };
    CLI::App app("fwtool-sim");
    app.set_help_flag();  // fwtool-sim answers --help itself, before any option acts
    app.allow_extras();   // reported below as unknown, in fwtool-sim's words
    // trigger_on_parse is what makes the order of options count and lets one be repeated with its
    // own value each time. Without it CLI11 would hold the callbacks back until the end of
    // parsing, and --fail could no longer act on the list as it stands at that point. The
    // callbacks refer to locals of this function, so app must not outlive it.
    auto on = [&](const char* name, std::function<void(const std::string&)> act) {
        app.add_option_function<std::string>(name, std::move(act))->trigger_on_parse();
    };
    auto flag = [&](const char* name, std::function<void()> act) {
        app.add_flag_callback(name, std::move(act))->trigger_on_parse();
    };
    on("--drive", [&](const std::string& v) {
        firstDrive();
        o.drives.push_back(ParseDrive(v));
    });
    on("--rom-drive", [&](const std::string& v) {
        firstDrive();
        o.drives.push_back(ParseRomDrive(v));
    });
    on("--rom-entry", [&](const std::string& v) { ParseRomEntry(v, &o.romEntry); });
    on("--rom-image", [&](const std::string& v) { ParseRomImage(v, &o.romImage); });
    // Names of transports that are not built in have no branch, so they end in the same error as a
    // misspelt one; the error text therefore says which build has which.
    on("--via", [&](const std::string& v) {
        if (v == "direct") o.via = Via::kDirect;
        else if (v == "aspi") o.via = Via::kAspi;
        else if (v == "ide") o.via = Via::kIde;
#ifdef FWTOOL_WIN_TRANSPORTS
        else if (v == "spti") o.via = Via::kSpti;
        else if (v == "win-aspi") o.via = Via::kWinAspi;
#endif
#ifdef FWTOOL_SG_TRANSPORT
        else if (v == "sg") o.via = Via::kSg;
#endif
        else Usage("--via must be direct, aspi, ide, sg, spti or win-aspi (sg in the Linux build, spti "
                   "and win-aspi in fwtool-sim.exe): " + v);
    });
    on("--drives", [&](const std::string& v) {
        // assign replaces the whole list, so faults set earlier go with the old drives: after
        // "--fail 3 --drives 2" no drive has that fault. 0 is accepted and leaves no drive, which
        // is why the fault options test for an empty list.
        o.drives.assign(Num(v, 10, "--drives", kMaxDrives), BenchDrive{});
        drivesGiven = true;
    });
    on("--entry", [&](const std::string& v) {
        // Marks the entry as replacing the built-in one. Repeated --entry options build up the
        // same entry, since ParseEntry changes just the fields named.
        o.customEntry = true;
        ParseEntry(v, &o.entry);
    });
    on("--image", [&](const std::string& v) { ParseImage(v, &o.image); });
    on("--kernel-image", [&](const std::string& v) { ParseImage(v, &o.kernelImage); });
    on("--images", [&](const std::string& v) { o.imagesDir = v; });
    flag("--no-generate", [&]() { o.makeImages = false; });
    on("--answer", [&](const std::string& v) {
        // "no" sets the default answer to 7, while "47=no" sets 7 for message 47 alone. Giving the
        // same ID again replaces its answer.
        size_t eq = v.find('=');
        if (eq == std::string::npos)
            o.defaultAnswer = Answer(v);
        else
            o.answers[static_cast<int>(Num(v.substr(0, eq), 10, "--answer", kMaxInt))] = Answer(v.substr(eq + 1));
    });
    on("--fail", [&](const std::string& v) {
        if (o.drives.empty()) Usage("--fail needs a drive");
        // The fault belongs to the drive, not to the run: in "--fail 5 --drive pos=1" it lands on
        // the default drive, which the --drive then removes. To fault a listed drive, --fail must
        // come after it.
        ParseFail(v, &o.drives[0].faults);
    });
    on("--fault", [&](const std::string& v) {
        if (o.drives.empty()) Usage("--fault needs a drive");
        ParseDriveFault(v, &o.drives[0].faults);
    });
    on("--power-loss", [&](const std::string& v) {
        if (o.drives.empty()) Usage("--power-loss needs a drive");
        o.drives[0].faults.powerLossAt = static_cast<int>(Num(v, 10, "--power-loss", kMaxInt));
    });
    on("--runs", [&](const std::string& v) {
        o.runs = static_cast<int>(Num(v, 10, "--runs", kMaxRuns));
        // Num has an upper limit only, so 0 gets this far and has to be refused here.
        if (o.runs < 1) Usage("--runs must be at least 1: " + v);
    });
    on("--trace", [&](const std::string& v) { o.traceFile = v; });
    on("--summary", [&](const std::string& v) { o.summaryFile = v; });
    on("--codepage", [&](const std::string& v) {
        o.codePage = static_cast<unsigned>(Num(v, 10, "--codepage", 0xFFFF));
    });
    flag("--realtime", [&]() { o.realTime = true; });
    // BadArg comes from the callbacks and the two checks after parsing. ArgumentMismatch must be
    // caught before ParseError, its base class, or its own wording would be lost: the text is cut
    // at the first colon to keep the option's name, giving "--drive needs a value".
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        // Stray words without dashes end up here as well as unknown options. Only the first is
        // named.
        if (!app.remaining().empty()) Usage("unknown option " + app.remaining().front());
        // Tested after parsing because --images may come after --no-generate.
        if (!o.makeImages && o.imagesDir.empty()) Usage("--no-generate needs --images DIR");
    } catch (const BadArg& bad) {
        *error = bad.why;
        return false;
    } catch (const CLI::ArgumentMismatch& e) {
        // An option at the end, or before another option, without its value.
        std::string what = e.what();
        *error = what.substr(0, what.find(':')) + " needs a value";
        return false;
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return false;
    }
    return true;
}

}  // namespace sim
