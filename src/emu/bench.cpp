/*
 * Parses the options of fwtool-sim, runs the program against emulated drives and reports how the
 * drives ended up. ParseBenchArgs fills a BenchOptions. RunBench writes the firmware images, puts
 * a FaultyDevice in front of each drive, picks the device layer for the chosen transport, wraps it
 * in a TracingLayer and calls FwMain once per run. The drives live through all runs, so a later
 * run meets the firmware an earlier one left. The definition hooks take no arguments and read
 * their entry through two file-level pointers, which are set only around the run loop. Much of the
 * set-up is process-wide, the current folder included, so two benches cannot run side by side.
 */
#include "emu/bench.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "command/cmdapi.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/host.h"
#include "driver/variant.h"
#include "emu/ide_bench.h"
#include "emu/sg_bench.h"
#include "emu/sim_host.h"
#include "emu/sim_layer.h"
#include "emu/trace.h"
#ifdef FWTOOL_WIN_TRANSPORTS
#include "emu/win_api.h"
#include "emu/win_bench.h"
#include "win/layer.h"
#endif

namespace emu {

namespace {

// Both point into the caller's BenchOptions and are null outside RunBench's loop. The install
// functions dereference them without a check, so they may run only as hooks between those two
// points.
const BenchEntry* gBenchEntry = nullptr;
const BenchRomEntry* gBenchRomEntry = nullptr;

// Fills a fixed-width field: a short text is padded with zero bytes, a long one is cut. A text of
// exactly the width gets no terminator here, as with the eight characters of "KALMORE " in a width
// of 8.
void CopyField(char* dst, const std::string& src, size_t width) {
    memset(dst, 0, width);
    memcpy(dst, src.data(), std::min(width, src.size()));
}

// Replaces the built-in entry with the bench's own.
void InstallBenchEntry() {
    const BenchEntry& e = *gBenchEntry;
    // One less than the array size, so the last byte of the field is not touched even by a file
    // name that is too long.
    CopyField(gFwFileA[0], e.file, sizeof gFwFileA[0] - 1);
    CopyField(gVenderA[0], e.vendor, 8);
    CopyField(gProductIdA[0], e.product, 16);
    // The whole field is cleared, not just the eight bytes copied next. CopyField with a width of
    // 8 would leave whatever the built-in entry had behind them.
    memset(gOemStr[0], 0, sizeof gOemStr[0]);
    memcpy(gOemStr[0], e.oem.data(), std::min<size_t>(8, e.oem.size()));
    gUpgTypeA[0] = e.upgType;
    gFwSizeA[0] = static_cast<int>(e.size);
    gModelA[0] = e.model;
    gCautionA[0] = e.caution;
    gRelDateA[0] = e.relDate;
    gRwKeyA[0] = e.key;
}

// Gives WriteRomEntry, which takes its entry as a parameter, the argumentless form that
// SetDefinitionHook is handed.
void InstallRomEntry() { WriteRomEntry(*gBenchRomEntry); }

// A new, empty folder under the temporary directory (create_directory fails on one that exists).
bool FreshFolder(std::filesystem::path* out) {
    std::random_device rd;
    // A failed attempt simply draws another number, whether the name was taken or the folder could
    // not be created. After 100 failures the caller gets false and *out is unchanged.
    for (int tries = 0; tries < 100; ++tries) {
        char name[32];
        snprintf(name, sizeof name, "fwtool-sim-%08x", static_cast<unsigned>(rd()));
        std::filesystem::path p = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            *out = p;
            return true;
        }
    }
    return false;
}

// Binary mode keeps the line ends exactly as they stand in the text, on Windows too. A failed open
// puts the stream in its fail state, so the one test after the write also catches a missing
// folder. *error is set only on failure.
bool WriteText(const std::filesystem::path& p, const std::string& text, std::string* error) {
    std::ofstream f(p, std::ios::binary);
    f << text;
    if (!f) *error = "cannot write " + p.string();
    return static_cast<bool>(f);
}

// Same error handling as WriteText, for raw bytes. An empty vector gives an empty file.
bool WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& data, std::string* error) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) *error = "cannot write " + p.string();
    return static_cast<bool>(f);
}

// fwtool-sim's options. A bad option or value is thrown as BadArg; ParseBenchArgs turns it into its error
// text.
struct BadArg {
    std::string why;
};

// Leaves a parser from any depth. Being [[noreturn]], it lets Answer and ParseDisc end on it
// without returning a value.
[[noreturn]] void Usage(const std::string& why) { throw BadArg{why}; }

// Drops empty pieces: "a,,b," gives "a" and "b", and an empty text gives an empty list. Callers
// that need at least one piece must therefore check for it, as ParseFail does.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t e = s.find(sep, start);
        if (e == std::string::npos) e = s.size();
        if (e > start) out.push_back(s.substr(start, e - start));
        start = e + 1;
    }
    return out;
}

// Underscores stand for spaces, so vendor=KALMORE_ yields "KALMORE " without quoting. An
// underscore itself cannot be given in a field read this way.
std::string Text(const std::string& v) {
    std::string t = v;
    for (char& c : t)
        if (c == '_') c = ' ';
    return t;
}

// With base 0 the prefix decides: 0x200000 is hexadecimal, 010 is octal 8 and 10 is decimal. With
// base 16 the 0x prefix is optional.
unsigned long Num(const std::string& v, int base, const char* what) {
    char* end = nullptr;
    unsigned long n = strtoul(v.c_str(), &end, base);
    // The end pointer must reach the terminator, so trailing characters as in "12x" are refused.
    // The empty text needs its own test, because there the end pointer already stands on the
    // terminator and the value would pass as 0.
    if (v.empty() || *end) Usage(std::string("bad number for ") + what + ": " + v);
    return n;
}

// 6 and 7 are the Win32 message box results IDYES and IDNO; 0 means that no answer is given.
int Answer(const std::string& v) {
    if (v == "yes") return 6;
    if (v == "no") return 7;
    if (v == "none") return 0;
    Usage("answer must be yes, no or none: " + v);
}

// Takes "N", "N:timeout" or "N:sense", where N is the decimal command number and the sense is
// hexadecimal. Parts after the second are ignored.
void ParseFail(const std::string& v, FaultPlan* f) {
    auto parts = Split(v, ':');
    if (parts.empty()) Usage("--fail needs a command number");
    f->failAt = static_cast<int>(Num(parts[0], 10, "fail"));
    // The sense that stands when only a command number is given: key 02, ASC 04, ASCQ 00.
    f->failSense = {0x02, 0x04, 0x00};
    if (parts.size() > 1) {
        if (parts[1] == "timeout") {
            f->failTimeout = true;
        } else {
            unsigned long s = Num(parts[1], 16, "sense");
            // One byte each for key, ASC and ASCQ, highest first: "3:052400" makes command 3 fail
            // with 05/24/00. Digits above the lowest 24 bits are dropped.
            f->failSense = {static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
        }
    }
}

// key=value pairs of an option's comma list; flags without a value get "1".
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& settings) {
    // A list of pairs and not a map: order and repeats are kept, so in the parsers that assign
    // straight from it the last of two equal keys wins.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : Split(settings, ',')) {
        // Only the first equals sign separates, so a value may contain further ones. "rev=" gives
        // an empty value and not "1". A value cannot hold a comma, since Split has already cut
        // there.
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            out.emplace_back(item, "1");
        else
            out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return out;
}

RwDriveConfig::Disc ParseDisc(const std::string& v) {
    using D = RwDriveConfig::Disc;
    if (v == "none") return D::None;
    if (v == "loaded") return D::Loaded;
    if (v == "becoming") return D::BecomingReady;
    if (v == "init") return D::NeedsInit;
    Usage("disc must be none, loaded, becoming or init: " + v);
}

// Starts from the default BenchDrive, so settings not named keep their defaults. Flags such as
// kernel, nonormal, attention and protect act by being present and their value is not read. Sizes
// take any base by prefix, while family and key are read as hexadecimal.
BenchDrive ParseDrive(const std::string& settings) {
    BenchDrive d;
    RwDriveConfig& c = d.config;
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "pos") d.position = static_cast<int>(Num(v, 10, "pos"));
        else if (k == "flash") c.flashSize = static_cast<uint32_t>(Num(v, 0, "flash"));
        else if (k == "vendor") c.vendor = Text(v);
        else if (k == "product") c.product = Text(v);
        else if (k == "rev") c.revision = v;
        else if (k == "byte36") c.byte36 = Text(v).empty() ? ' ' : Text(v)[0];
        else if (k == "date") c.dateText = Text(v);
        else if (k == "family") c.family = static_cast<uint16_t>(Num(v, 16, "family"));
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
        else if (k == "rgn") c.regionScheme = static_cast<uint8_t>(Num(v, 10, "rgn"));
        else if (k == "reflash") c.reflashMs = static_cast<uint32_t>(Num(v, 10, "reflash"));
        else if (k == "fail") ParseFail(v, &d.faults);
        else if (k == "power-loss") d.faults.powerLossAt = static_cast<int>(Num(v, 10, "power-loss"));
        else if (k == "disc") c.disc = ParseDisc(v);
        else Usage("unknown drive setting: " + k);
    }
    return d;
}

// A CPU text of at most eight characters stands zero-filled in its 16-byte field, as the entry holds it.
std::string CpuField(const std::string& v) {
    std::string t = Text(v);
    // "KLM-CPU2" has 8 characters and gets 8 zero bytes, 16 in all. A text of nine or more
    // characters is returned as it is, without padding.
    return t.size() <= 8 ? t + std::string(16 - t.size(), '\0') : t;
}

// The read-only counterpart of ParseDrive, with the same syntax for pos, fail, power-loss and
// disc. Unlike the plain flags, patch is read as a number: patch or patch=1 turns it on, patch=0
// turns it off.
BenchDrive ParseRomDrive(const std::string& settings) {
    BenchDrive d = BenchDrive::ReadOnly();
    RomDriveConfig& c = d.rom;
    for (const auto& [k, v] : Pairs(settings)) {
        // Because --rom-drive insists on a value, "--rom-drive default" is the way to ask for an
        // unchanged drive.
        if (k == "default") continue;
        if (k == "pos") d.position = static_cast<int>(Num(v, 10, "pos"));
        else if (k == "vendor") c.vendor = Text(v);
        else if (k == "product") c.product = Text(v);
        else if (k == "rev") c.revision = v;
        else if (k == "date") c.dateText = Text(v);
        else if (k == "row") c.modelRow = static_cast<int>(Num(v, 10, "row"));
        else if (k == "tag16") c.tagAt16 = true;
        else if (k == "model") c.romModel = Text(v);
        else if (k == "cpu") c.romCpu = CpuField(v);
        else if (k == "serial") c.serial = Text(v);
        else if (k == "reflash") c.reflashMs = static_cast<uint32_t>(Num(v, 10, "reflash"));
        else if (k == "attention") c.unitAttention = true;
        else if (k == "patch") c.needsPatch = Num(v, 10, "patch") != 0;
        else if (k == "fail") ParseFail(v, &d.faults);
        else if (k == "power-loss") d.faults.powerLossAt = static_cast<int>(Num(v, 10, "power-loss"));
        else if (k == "disc") c.disc = ParseDisc(v);
        else Usage("unknown read-only drive setting: " + k);
    }
    return d;
}

// Changes the entry in place, so several --rom-entry options add up. The cpu text is cut to the
// eight characters that WriteRomEntry copies.
void ParseRomEntry(const std::string& settings, BenchRomEntry* e) {
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "model") e->model = static_cast<int>(Num(v, 0, "model"));
        else if (k == "file") e->file = v;
        else if (k == "vendor") e->vendor = Text(v);
        else if (k == "product") e->product = Text(v);
        else if (k == "rev") e->revision = v;
        else if (k == "key") e->enterKey = Text(v);
        else if (k == "cpu") e->refCpu = Text(v).substr(0, 8);
        else if (k == "size") e->size = static_cast<uint32_t>(Num(v, 0, "size"));
        else Usage("unknown read-only entry setting: " + k);
    }
}

// Changes the fields in place, like ParseRomEntry. The cpu text goes through CpuField just as in
// ParseRomDrive, so the same text gives the same bytes in image and drive.
void ParseRomImage(const std::string& settings, RomImageFields* f) {
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "row") f->modelRow = static_cast<int>(Num(v, 10, "row"));
        else if (k == "tag16") f->tagAt16 = true;
        else if (k == "model") f->model = Text(v);
        else if (k == "cpu") f->cpu = CpuField(v);
        else if (k == "rev") f->revision = v;
        else if (k == "date") f->dateText = Text(v);
        else if (k == "size") f->size = static_cast<uint32_t>(Num(v, 0, "size"));
        else if (k == "seed") f->seed = static_cast<uint32_t>(Num(v, 0, "seed"));
        else Usage("unknown read-only image setting: " + k);
    }
}

// model, reldate and key are hexadecimal, which lets a date be typed as it reads: reldate=20080725
// becomes 0x20080725, the form of the default. upg and caution are decimal, and size goes by its
// prefix.
void ParseEntry(const std::string& settings, BenchEntry* e) {
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "model") e->model = static_cast<int>(Num(v, 16, "model"));
        else if (k == "upg") e->upgType = static_cast<int>(Num(v, 10, "upg"));
        else if (k == "caution") e->caution = static_cast<int>(Num(v, 10, "caution"));
        else if (k == "file") e->file = v;
        else if (k == "vendor") e->vendor = Text(v);
        else if (k == "product") e->product = Text(v);
        else if (k == "oem") e->oem = Text(v);
        else if (k == "reldate") e->relDate = static_cast<uint32_t>(Num(v, 16, "reldate"));
        else if (k == "size") e->size = static_cast<uint32_t>(Num(v, 0, "size"));
        else if (k == "key") e->key = static_cast<uint32_t>(Num(v, 16, "key"));
        else Usage("unknown entry setting: " + k);
    }
}

// Serves both --image and --kernel-image; the two differ only in the defaults already in *f. kind
// uses just the first character, and "kind=" gives a blank.
void ParseImage(const std::string& settings, RwImageFields* f) {
    for (const auto& [k, v] : Pairs(settings)) {
        if (k == "ident") f->ident = Text(v);
        else if (k == "ver") f->ver = Text(v);
        else if (k == "hwid") f->hwId = Text(v);
        else if (k == "koem") f->krnlOem = Text(v);
        else if (k == "noem") f->nrmlOem = Text(v);
        else if (k == "kind") f->kind = v.empty() ? ' ' : v[0];
        else if (k == "date") f->date = Text(v);
        else if (k == "krev") f->krnlRev = v;
        else if (k == "size") f->size = static_cast<uint32_t>(Num(v, 0, "size"));
        else Usage("unknown image setting: " + k);
    }
}

}  // namespace

// The switch has no default label, so a compiler that checks enum switches can point out a Via
// added without a name.
const char* ViaName(Via via) {
    switch (via) {
        case Via::kDirect: return "direct";
        case Via::kAspi: return "aspi";
        case Via::kIde: return "ide";
        case Via::kSpti: return "spti";
        case Via::kWinAspi: return "win-aspi";
        case Via::kSg: return "sg";
    }
    return "?";
}

// Applies the options to *options from left to right. On false, those before the bad one have
// already taken effect, so the caller should not go on to use the options.
bool ParseBenchArgs(const std::vector<std::string>& args, BenchOptions* options, std::string* error) {
    BenchOptions& o = *options;
    bool drivesGiven = false;
    size_t argc = args.size();
    // Moves the loop's own index onto the value, so that the loop's increment then lands on the
    // next option. The next word is taken whatever it looks like, even if it starts with dashes.
    auto value = [&](size_t& i) -> std::string {
        if (i + 1 >= argc) Usage(args[i] + " needs a value");
        return args[++i];
    };
    try {
        for (size_t i = 0; i < argc; ++i) {
            const std::string& a = args[i];
            if (a == "--drive") {
                // The first drive option replaces the default drive and later ones append.
                // --rom-drive shares the flag, so a mix keeps its command-line order: "--drive A
                // --rom-drive B" gives drive 0 and drive 1.
                if (!drivesGiven) o.drives.clear();
                drivesGiven = true;
                o.drives.push_back(ParseDrive(value(i)));
            } else if (a == "--rom-drive") {
                if (!drivesGiven) o.drives.clear();
                drivesGiven = true;
                o.drives.push_back(ParseRomDrive(value(i)));
            } else if (a == "--rom-entry") {
                ParseRomEntry(value(i), &o.romEntry);
            } else if (a == "--rom-image") {
                ParseRomImage(value(i), &o.romImage);
            } else if (a == "--via") {
                std::string v = value(i);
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
            } else if (a == "--drives") {
                // Replaces the whole list, including drives given earlier. The flag is set so that
                // a --drive after "--drives 3" adds a fourth one instead of starting over.
                o.drives.assign(Num(value(i), 10, "--drives"), BenchDrive{});
                drivesGiven = true;
            } else if (a == "--entry") {
                // Giving --entry at all switches to the bench's entry; fields not named keep the
                // defaults of BenchEntry.
                o.customEntry = true;
                ParseEntry(value(i), &o.entry);
            } else if (a == "--image") {
                ParseImage(value(i), &o.image);
            } else if (a == "--kernel-image") {
                ParseImage(value(i), &o.kernelImage);
            } else if (a == "--images") {
                o.imagesDir = value(i);
            } else if (a == "--no-generate") {
                o.makeImages = false;
            } else if (a == "--answer") {
                std::string v = value(i);
                // "no" changes the default answer, while "12=no" changes only the answer to
                // message 12.
                size_t eq = v.find('=');
                if (eq == std::string::npos)
                    o.defaultAnswer = Answer(v);
                else
                    o.answers[static_cast<int>(Num(v.substr(0, eq), 10, "--answer"))] = Answer(v.substr(eq + 1));
            } else if (a == "--fail") {
                // The fault goes to the drive that is first at this moment. The first --drive or
                // --rom-drive clears the default list together with its faults, so --fail and
                // --power-loss belong after the drive options.
                if (o.drives.empty()) Usage("--fail needs a drive");
                ParseFail(value(i), &o.drives[0].faults);
            } else if (a == "--power-loss") {
                if (o.drives.empty()) Usage("--power-loss needs a drive");
                o.drives[0].faults.powerLossAt = static_cast<int>(Num(value(i), 10, "--power-loss"));
            } else if (a == "--runs") {
                o.runs = static_cast<int>(Num(value(i), 10, "--runs"));
            } else if (a == "--trace") {
                o.traceFile = value(i);
            } else if (a == "--codepage") {
                o.codePage = static_cast<unsigned>(Num(value(i), 10, "--codepage"));
            } else if (a == "--realtime") {
                o.realTime = true;
            } else {
                Usage("unknown option " + a);
            }
        }
        // Checked after the loop so that the two options may come in either order. Without a named
        // folder the run would use a new temporary one, which has no images in it.
        if (!o.makeImages && o.imagesDir.empty()) Usage("--no-generate needs --images DIR");
    } catch (const BadArg& bad) {
        *error = bad.why;
        return false;
    }
    return true;
}

// Writes every field of entry 0 that the rewritable entry also sets, plus the revision, enter key
// and CPU fields.
void WriteRomEntry(const BenchRomEntry& e) {
    CopyField(gFwFileA[0], e.file, sizeof gFwFileA[0] - 1);
    CopyField(gVenderA[0], e.vendor, 8);
    CopyField(gProductIdA[0], e.product, 16);
    CopyField(gRevisionA[0], e.revision, 4);
    CopyField(gEnterKeyA[0], e.enterKey, sizeof gEnterKeyA[0]);
    CopyField(gRefCpuA[0], e.refCpu, 8);
    memset(gOemStr[0], 0, sizeof gOemStr[0]);
    // BenchRomEntry has no members for the upgrade type, caution, release date and key. They are
    // given fixed values so that nothing from the entry being replaced remains.
    gUpgTypeA[0] = 1;
    gFwSizeA[0] = static_cast<int>(e.size);
    gModelA[0] = e.model;
    gCautionA[0] = 0;
    gRelDateA[0] = 0;
    gRwKeyA[0] = 0;
}

// Eight characters and eight zero bytes, 16 in all. The explicit lengths keep the zeros as part of
// the string. DefaultRom and RomImageDefaults both take the text from here, so the default drive
// and the default image agree.
std::string BenchRomCpu() { return std::string("KLM-CPU2", 8) + std::string(8, '\0'); }

RomDriveConfig BenchDrive::DefaultRom() {
    RomDriveConfig c;
    c.romCpu = BenchRomCpu();
    return c;
}

BenchDrive BenchDrive::ReadOnly() {
    BenchDrive d;
    d.readOnly = true;
    return d;
}

RomImageFields BenchOptions::RomImageDefaults() {
    RomImageFields f;
    f.cpu = BenchRomCpu();
    return f;
}

// One read-only drive among rewritable ones is enough to make this true.
bool BenchOptions::ReadOnlyRun() const {
    for (const BenchDrive& d : drives)
        if (d.readOnly) return true;
    return false;
}

// Fields not set here keep the defaults of RwImageFields. The image is written only for an entry
// with upgrade type 0.
RwImageFields BenchOptions::KernelImageDefaults() {
    RwImageFields k;
    k.kind = 'K';
    k.ver = "0001 ";
    k.krnlRev = "0001";
    k.date = "08/07/25";
    k.size = 0x20000;
    return k;
}

// False means that the set-up failed. A program run that ends with a non-zero exit code still
// counts as a bench that worked, and the code is found in exitCodes. The objects are declared in
// order of dependence: clock, drives, wires, layers, host. Each is handed references to earlier
// ones, so keep that order, which also makes them go away in reverse.
bool RunBench(const BenchOptions& o, BenchResult* r) {
    namespace fs = std::filesystem;
    *r = BenchResult{};
#ifndef FWTOOL_SG_TRANSPORT
    // Via has this value in every build, and a caller may fill BenchOptions without going through
    // ParseBenchArgs.
    if (o.via == Via::kSg) {
        r->error = "the SG_IO transport is in the Linux build";
        return false;
    }
#endif
    fs::path dir = o.imagesDir;
    // Remembered because dir is about to be filled in; only a folder made here is removed at the
    // end.
    bool tempDir = dir.empty();
    if (tempDir && !FreshFolder(&dir)) {
        r->error = "cannot create a folder for the images";
        return false;
    }
    // A custom entry takes precedence: with --entry the rewritable image and InstallBenchEntry are
    // used even if a read-only drive is attached.
    bool romRun = o.ReadOnlyRun() && !o.customEntry;
    std::string file = o.customEntry ? o.entry.file : "A0814001.122";
    int upgType = o.customEntry ? o.entry.upgType : 1;
    if (o.makeImages && romRun) {
        fs::create_directories(dir);
        // Read-only images are written as hex text, whereas the rewritable ones below are raw
        // bytes.
        if (!WriteText(dir / o.romEntry.file, WriteHex(MakeRomImage(o.romImage), o.hex), &r->error)) return false;
        if (o.makePatch && !WriteText(dir / kPatchFileName, MakePatchHex(o.hex), &r->error)) return false;
    } else if (o.makeImages) {
        fs::create_directories(dir);
        if (!WriteFile(dir / file, MakeRwImage(o.image), &r->error)) return false;
        // Upgrade type 0 also gets a kernel image, named like the normal one with its eighth
        // character set to 0: A0814001.122 goes with A0814000.122. A name of seven characters or
        // fewer has no such position, and no kernel image is written.
        if (upgType == 0 && file.size() > 7) {
            std::string kname = file;
            kname[7] = '0';
            if (!WriteFile(dir / kname, MakeRwImage(o.kernelImage), &r->error)) return false;
        }
    }

    VirtualClock clock;
    clock.realTime = o.realTime;
    // Held through pointers so that the addresses given to the wires stay valid while the vectors
    // grow. Each kind keeps the order of o.drives within its own vector, while wires and attached
    // have one element per drive at the same index. The result loop at the end relies on both.
    std::vector<std::unique_ptr<RewritableDrive>> drives;
    std::vector<std::unique_ptr<ReadOnlyDrive>> romDrives;
    std::vector<std::unique_ptr<FaultyDevice>> wires;
    std::vector<SimDrive> attached;
    for (const BenchDrive& d : o.drives) {
        // Two interfaces of the same drive object: one carries commands, the other lets the fault
        // plan cut and restore its power.
        Device* dev;
        PowerControl* power;
        if (d.readOnly) {
            romDrives.push_back(std::make_unique<ReadOnlyDrive>(clock, d.rom));
            dev = romDrives.back().get();
            power = romDrives.back().get();
        } else {
            drives.push_back(std::make_unique<RewritableDrive>(clock, d.config));
            dev = drives.back().get();
            power = drives.back().get();
        }
        wires.push_back(std::make_unique<FaultyDevice>(*dev, clock, d.faults, power));
        // The layers are built on the wired end, so commands pass through the FaultyDevice and its
        // fault plan before they reach the drive.
        attached.push_back({dev, wires.back().get()});
    }

    FILE* traceSink = nullptr;
    // Opened before the current folder changes below, so a relative trace path counts from the
    // caller's folder. Without a trace file the sink stays null.
    if (!o.traceFile.empty() && !(traceSink = fopen(o.traceFile.c_str(), "w"))) {
        r->error = "cannot write the trace " + o.traceFile;
        return false;
    }
    TraceLog trace(traceSink);
    // The lines are needed in memory for BenchResult::trace, whether or not a file is written.
    trace.keepLines = true;
    SimDeviceLayer layer(attached, o.via == Via::kAspi ? SimFlavour::kAspi : SimFlavour::kPassThrough);
    // The Windows build: the real Windows layer on an emulated Windows machine, whose clock the host reads.
    bool windows = o.via == Via::kSpti || o.via == Via::kWinAspi;
#ifdef FWTOOL_WIN_TRANSPORTS
    std::unique_ptr<WinBench> winBench;
    win::WinDeviceLayer winLayer;
    if (windows) {
        std::vector<Device*> wired;
        for (const SimDrive& a : attached) wired.push_back(a.wired);
        winBench = std::make_unique<WinBench>(
            clock, o.via == Via::kSpti ? WinTransport::kPassThrough : WinTransport::kAspi, wired);
        winBench->Machine().Install();
        win::SetWin32(&EmulatedWin32());
        // Only one clock may sleep for real. The host is given the machine's system clock below,
        // so the flag moves there and is switched off on the drives' clock; with both set, each
        // would sleep for its own Advance calls.
        winBench->Machine().SystemClock().realTime = o.realTime;
        clock.realTime = false;
    }
    VirtualClock& hostClock = winBench ? winBench->Machine().SystemClock() : clock;
#else
    if (windows) {
        r->error = "the Windows transports are in the Windows build (fwtool-sim.exe)";
        return false;
    }
    VirtualClock& hostClock = clock;
#endif
    SimHost host(hostClock, trace);
    host.defaultAnswer = o.defaultAnswer;
    host.answerById = o.answers;
    host.codePage = o.codePage;
    host.console = o.console;
    host.boxes = o.boxes;
    // The register-level build: the drives sit at IDE positions of an emulated PC.
    std::unique_ptr<IdeBench> ide;
    std::vector<int> positions;
    if (o.via == Via::kIde) {
        std::vector<IdeBenchDrive> placed;
        for (size_t i = 0; i < o.drives.size(); ++i) {
            // A negative position means none was given, and the drive's index is used. Two drives,
            // the second with pos=2, sit at positions 0 and 2.
            int pos = o.drives[i].position >= 0 ? o.drives[i].position : static_cast<int>(i);
            if (pos > 3) {
                r->error = "an IDE channel pair has four positions";
                return false;
            }
            // Kept at the drive's index, because the run loop needs the position again when it
            // powers a drive back on.
            positions.push_back(pos);
            placed.push_back({pos, attached[i].wired});
        }
        ide = MakeIdeBench(clock, placed, &trace);
        ide->host.console = o.console;
    }
    // Starts with the layer for direct and aspi or the IDE one; the Windows and SG blocks below
    // replace it. o.via has a single value, so at most one of these applies.
    DeviceLayer* chosen = ide ? static_cast<DeviceLayer*>(&ide->layer) : &layer;
#ifdef FWTOOL_WIN_TRANSPORTS
    if (winBench) chosen = &winLayer;
#endif
#ifdef FWTOOL_SG_TRANSPORT
    // The Linux build's layer: each SG_IO request goes to a drive through its wire.
    std::unique_ptr<BenchSgOs> sgOs;
    std::unique_ptr<SgDeviceLayer> sgLayer;
    if (o.via == Via::kSg) {
        std::vector<Device*> wired;
        for (const SimDrive& a : attached) wired.push_back(a.wired);
        sgOs = std::make_unique<BenchSgOs>(wired);
        sgLayer = std::make_unique<SgDeviceLayer>(*sgOs);
        chosen = sgLayer.get();
    }
#endif
    DeviceLayer& active = *chosen;
    Host& activeHost = ide ? static_cast<Host&>(ide->host) : host;
    // Wraps whichever layer was chosen, so the trace is taken at the same place for each
    // transport.
    TracingLayer traced(active, trace);

    // FwMain is given no path, only a program name, so the image folder is made the current one.
    // The old folder is kept to be restored afterwards.
    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    gBenchEntry = &o.entry;
    gBenchRomEntry = &o.romEntry;
    for (int run = 0; run < o.runs; ++run) {
        // Each run must start like a fresh process although all runs share this one. The variant,
        // hook, layer and host are set after the reset, and again for each run, so that the reset
        // cannot undo them. The drives are left as they are.
        ResetAllState();
#ifdef FWTOOL_WIN_TRANSPORTS
        win::ResetWinState();
#endif
        gVariant = ide ? Variant::kRealMode : Variant::kWin32;
        // Without a custom entry or a read-only run the hook is null and the built-in definition
        // stands.
        SetDefinitionHook(o.customEntry ? InstallBenchEntry : romRun ? InstallRomEntry : nullptr);
        SetDeviceLayer(&traced);
        SetHost(&activeHost);
        // A writable array, since argv elements are plain char pointers; the list ends with a null
        // pointer as for main.
        char arg0[] = "fwtool";
        char* argv[] = {arg0, nullptr};
        r->exitCodes.push_back(FwMain(1, argv));
        if (o.console) fflush(o.console);
        for (size_t i = 0; i < wires.size(); ++i) {
            // Drives that still have power are left alone. This happens after the last run as
            // well, so the states collected below are those after power has returned. The IDE
            // bench must also be told, by position, that the drive is back.
            if (!wires[i]->PowerLost()) continue;
            wires[i]->Restore();
            if (ide) ide->pc.PowerOn(positions[i]);
        }
    }
    // The hook goes first, so that it can no longer be called once the pointers it reads are null.
    SetDefinitionHook(nullptr);
    gBenchEntry = nullptr;
    gBenchRomEntry = nullptr;
    // Has to come before the removal below: Windows does not delete a folder that is some
    // process's current one.
    fs::current_path(cwd);
    if (tempDir) fs::remove_all(dir);
    if (traceSink) fclose(traceSink);

    r->console = ide ? ide->host.captured : host.captured;
    r->trace = trace.lines;
    // Read from the drives' clock, which under the Windows transports is not the clock the host
    // uses.
    r->virtualMs = clock.NowMs();
    // Real-mode pauses are timer ticks of 1.030 ms.
    r->waitedMs = ide ? ide->host.waitedTicks * 1030 / 1000 : host.waitedMs;
    // Only after the captured text and the waited ticks have been read from its host above.
    ide.reset();
    r->commands = trace.Commands();
    // Separate positions in the two drive vectors. For a rewritable, a read-only and a rewritable
    // drive, the loop reads drives[0], romDrives[0] and drives[1].
    size_t rw = 0, ro = 0;
    for (const BenchDrive& bd : o.drives) {
        BenchDriveState s;
        s.readOnly = bd.readOnly;
        // The current drive's state has not been added yet, so the size of r->drives is this
        // drive's index and picks its wire. The count is the wire's own and is kept apart from the
        // drive's count in s.commands.
        s.wireCommands = static_cast<uint32_t>(wires[r->drives.size()]->Count());
        if (bd.readOnly) {
            ReadOnlyDrive* d = romDrives[ro++].get();
            s.powered = d->PoweredOn();
            // Read-only drives share the result fields: update mode is reported as kernel and a
            // valid ROM as normalValid. PrintSummary looks at readOnly to choose the matching
            // words.
            s.kernel = d->InUpdateMode();
            s.revision = d->Revision();
            s.normalValid = d->RomValid();
            s.bytesWritten = d->BytesWritten();
            s.commands = d->CommandCount();
            r->drives.push_back(s);
            continue;
        }
        RewritableDrive* d = drives[rw++].get();
        s.powered = d->PoweredOn();
        s.kernel = d->InKernelMode();
        s.revision = d->Revision();
        s.normalValid = d->NormalValid();
        s.bytesWritten = d->BytesWritten();
        s.commands = d->CommandCount();
        r->drives.push_back(s);
    }
    return true;
}

// Runs and drives are numbered from one here, while the vectors and the options' faults count from
// zero. Times are kept in milliseconds and shown in seconds, so 12345 prints as 12.345 s.
void PrintSummary(const BenchResult& r, FILE* out) {
    fprintf(out, "\n--- fwtool-sim summary ---\n");
    for (size_t i = 0; i < r.exitCodes.size(); ++i) fprintf(out, "run %zu: exit code %d\n", i + 1, r.exitCodes[i]);
    fprintf(out, "virtual time: %.3f s (program pauses %.3f s)\n", static_cast<double>(r.virtualMs) / 1000.0,
            static_cast<double>(r.waitedMs) / 1000.0);
    fprintf(out, "commands: %u\n", r.commands);
    for (size_t i = 0; i < r.drives.size(); ++i) {
        const BenchDriveState& d = r.drives[i];
        if (d.readOnly)
            fprintf(out, "drive %zu: read-only, %s, firmware %s%s, %llu bytes written, %u commands received\n", i + 1,
                    d.kernel ? "update mode" : "normal operation", d.revision.c_str(), d.normalValid ? "" : " (ROM invalid)",
                    static_cast<unsigned long long>(d.bytesWritten), d.wireCommands);
        else
            fprintf(out, "drive %zu: %s, normal firmware %s%s, %llu bytes written, %u commands received\n", i + 1,
                    d.kernel ? "kernel mode" : "normal mode", d.revision.c_str(), d.normalValid ? "" : " (not bootable)",
                    static_cast<unsigned long long>(d.bytesWritten), d.wireCommands);
    }
}

}  // namespace emu
