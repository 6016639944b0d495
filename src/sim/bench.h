// SPDX-License-Identifier: MIT
// A whole bench run: emulated drives, generated images, the unchanged program, and what came of it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emu/faults.h"
#include "emu/rom_drive.h"
#include "emu/rom_image.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"

namespace sim {

// A definition entry the bench installs in place of the built-in one.
struct BenchEntry {
    int model = 0x100D;
    int upgType = 1;
    int caution = 0;
    std::string file = "A0814001.122";
    std::string vendor = "KALMORE ";
    std::string product = "DVD-RW  KRW-340S";
    std::string oem = "GENERAL ";
    uint32_t relDate = 0x20080725;
    uint32_t size = 0x200000;
    uint32_t key = FWTOOL_DRIVE_KEY;
};

// The CPU string of the bench's read-only family: eight characters, zero-filled to the field width, as a
// definition entry holds it.
std::string BenchRomCpu();

// The read-only entry the bench installs for its read-only drives (the built-in entry is a rewritable one).
struct BenchRomEntry {
    int model = 0;
    std::string file = "KRM610.HEX";
    std::string vendor = "KALMORE ";
    std::string product = "DVD-ROM KRM-610 ";
    std::string revision = "1.08";
    std::string enterKey = "KALMORE KRM-610 ";
    std::string refCpu = BenchRomCpu().substr(0, 8);
    uint32_t size = 0x21000;
};

// Writes entry 0 of the definition from a read-only entry (as the bench installs it).
void WriteRomEntry(const BenchRomEntry& e);

struct BenchDrive {
    int position = -1;  // IDE position 0..3 with Via::kIde; -1: the drive's place in the list
    bool readOnly = false;
    emu::RwDriveConfig config;  // a rewritable drive
    emu::RomDriveConfig rom = DefaultRom();  // a read-only drive
    emu::FaultPlan faults;

    static emu::RomDriveConfig DefaultRom();
    static BenchDrive ReadOnly();
};

// How the program reaches the drives.
enum class Via {
    kDirect,  // straight in, with the pass-through's rules
    kAspi,    // straight in, with ASPI's rules (asynchronous update command)
    kIde,     // the register-level layer on an emulated PC's IDE channels, with the real-mode rules
    kSpti,     // Windows build: the real Windows layer over the pass-through of an emulated Windows XP
    kWinAspi,  // Windows build: the real Windows layer over ASPI of an emulated Windows 98
    kSg,       // Linux build: the real SG_IO layer, the drives at /dev/sr0, /dev/sr1 ... (Win32 rules)
};

struct BenchOptions {
    std::vector<BenchDrive> drives = {BenchDrive{}};
    Via via = Via::kDirect;
    bool customEntry = false;  // false: the built-in definition stands
    BenchEntry entry;
    bool makeImages = true;    // write the images into imagesDir before the run
    emu::RwImageFields image;       // the normal image
    emu::RwImageFields kernelImage = KernelImageDefaults();  // written too when the entry updates the kernel
    BenchRomEntry romEntry;     // installed when the drives are read-only ones (and no --entry is given)
    emu::RomImageFields romImage = RomImageDefaults();  // the HEX file's image
    emu::HexOptions hex;             // how the HEX file is written
    bool makePatch = true;      // write G6PATCH.HEX too
    std::string imagesDir;     // empty: a fresh temporary folder, removed afterwards
    int defaultAnswer = 6;     // 6 yes, 7 no, 0 no answer
    std::map<int, int> answers;  // per message id
    std::function<void(int id)> onQuestion;  // told of each question before it is answered (tests change files there)
    // told of each command before the drive carries it out (tests change files there)
    std::function<void(const emu::Packet& p)> onCommand;
    unsigned codePage = 437;
    bool realTime = false;
    std::string traceFile;
    std::string summaryFile;   // fwtool-sim writes the key=value summary there (WriteSummary)
    int runs = 1;              // program runs on the same drives; power returns between them
    FILE* console = stdout;    // null: keep the text in BenchResult::console
    FILE* boxes = stderr;      // null: boxes are not rendered

    static emu::RwImageFields KernelImageDefaults();
    static emu::RomImageFields RomImageDefaults();
    bool ReadOnlyRun() const;
};

struct BenchDriveState {
    bool readOnly = false;
    bool kernel = false;  // kernel mode (rewritable) or update mode (read-only)
    std::string revision;
    std::string date;  // rewritable: the date text of the normal firmware
    bool normalValid = false;
    bool powered = false;
    uint64_t bytesWritten = 0;
    uint32_t commands = 0;      // commands the drive carried out
    uint32_t wireCommands = 0;  // commands that reached its connector (discovery probes and failed ones too)
    std::vector<uint8_t> rom;   // read-only drives: what the ROM holds after the run
};

struct BenchResult {
    std::vector<int> exitCodes;  // one per run
    std::string console;         // when BenchOptions::console is null
    std::vector<std::string> trace;
    uint64_t virtualMs = 0;
    uint64_t waitedMs = 0;
    uint32_t commands = 0;
    uint64_t portAccesses = 0;  // --via ide: IDE register accesses of both channels, data port included
    std::vector<BenchDriveState> drives;
    std::string error;  // set when the bench itself could not run
};

// Runs the program as configured; false when the bench could not be set up (result->error says why).
bool RunBench(const BenchOptions& options, BenchResult* result);

// fwtool-sim's --help text.
const char* BenchHelp();

// Applies fwtool-sim's options (as its --help gives them, --help itself excepted) in order to *options;
// false when an option is unknown, lacks its value or has a bad one (*error says which).
bool ParseBenchArgs(const std::vector<std::string>& args, BenchOptions* options, std::string* error);

// The summary fwtool-sim writes to standard error, for a reader.
void PrintSummary(const BenchResult& result, FILE* out);

// The same for programs, one key=value a line:
//   runs=N, run.I.exit=CODE (I from 1), virtual_ms=, waited_ms=, commands=, drives=N, and for each drive
//   drive.I.kind=rewritable|read-only, drive.I.mode=normal|kernel|update, drive.I.revision=X.YZ,
//   drive.I.date= (rewritable: the date text of its normal firmware),
//   drive.I.valid=0|1 (normal firmware bootable, ROM valid), drive.I.powered=0|1, drive.I.bytes_written=,
//   drive.I.commands= (carried out), drive.I.wire_commands= (reached its connector).
void WriteSummary(const BenchResult& result, FILE* out);
// Reads what WriteSummary wrote into *result (exit codes, times, commands, drives); false when a line is
// not key=value, a count disagrees with its entries, or runs or drives are missing.
bool ReadSummary(const std::string& text, BenchResult* result);

}  // namespace sim
