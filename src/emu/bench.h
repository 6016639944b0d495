// A whole bench run: emulated drives, generated images, the unchanged program, and what came of it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "emu/faults.h"
#include "emu/rw_drive.h"
#include "emu/rw_image.h"

namespace emu {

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

struct BenchDrive {
    RwDriveConfig config;
    FaultPlan faults;
};

struct BenchOptions {
    std::vector<BenchDrive> drives = {BenchDrive{}};
    bool customEntry = false;  // false: the built-in definition stands
    BenchEntry entry;
    bool makeImages = true;    // write the images into imagesDir before the run
    RwImageFields image;       // the normal image
    RwImageFields kernelImage = KernelImageDefaults();  // written too when the entry updates the kernel
    std::string imagesDir;     // empty: a fresh temporary folder, removed afterwards
    int defaultAnswer = 6;     // 6 yes, 7 no, 0 no answer
    std::map<int, int> answers;  // per message id
    unsigned codePage = 437;
    bool realTime = false;
    std::string traceFile;
    int runs = 1;              // program runs on the same drives; power returns between them
    FILE* console = stdout;    // null: keep the text in BenchResult::console
    FILE* boxes = stderr;      // null: boxes are not rendered

    static RwImageFields KernelImageDefaults();
};

struct BenchDriveState {
    bool kernel = false;
    std::string revision;
    bool normalValid = false;
    bool powered = false;
    uint64_t bytesWritten = 0;
    uint32_t commands = 0;
};

struct BenchResult {
    std::vector<int> exitCodes;  // one per run
    std::string console;         // when BenchOptions::console is null
    std::vector<std::string> trace;
    uint64_t virtualMs = 0;
    uint64_t waitedMs = 0;
    uint32_t commands = 0;
    std::vector<BenchDriveState> drives;
    std::string error;  // set when the bench itself could not run
};

// Runs the program as configured; false when the bench could not be set up (result->error says why).
bool RunBench(const BenchOptions& options, BenchResult* result);

// The summary fwtool-sim writes to standard error.
void PrintSummary(const BenchResult& result, FILE* out);

}  // namespace emu
