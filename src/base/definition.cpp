// SPDX-License-Identifier: MIT
#include "base/definition.h"

#include <cstdio>
#include <cstring>

#include "base/records.h"
#include "base/variant.h"

#ifndef FWTOOL_RW_KEY
#error "FWTOOL_RW_KEY (write-guard key of the built-in entry) must be set by the build"
#endif

// Holds a table of firmware entries in parallel arrays, matches a connected drive against it and
// copies the chosen entry into the current-entry globals. SetDefData must fill the table first;
// ChkInq then returns an index, which SelDefEntry takes. The entries come from the built-in one,
// from an array registered beforehand, or from a hook that runs last. All of this is global state
// shared with the rest of the program.
char gFwFileA[kDefEntries][128];
char gEnterKeyA[kDefEntries][64];
char gVenderA[kDefEntries][8];
char gProductIdA[kDefEntries][16];
char gRevisionA[kDefEntries][4];
char gReleaseA[kDefEntries][10];
int gUpgTypeA[kDefEntries];
char gRefCpuA[kDefEntries][8];
char gOemMarkA[kDefEntries][12];
char gFileTypeA[kDefEntries][4];
int gFwSizeA[kDefEntries];
int gModelA[kDefEntries];
int gCautionA[kDefEntries];
uint32_t gRelDateA[kDefEntries];
uint32_t gRwKeyA[kDefEntries];
// Has 16 rows, but entries fill at most the first kDefEntries of them.
char gOemStr[16][16];

// Number of entries in use; ChkInq searches no further than this.
int gRefNum;
uint16_t gFwVer;
uint8_t gSelOemStr;
// Set to 1 by ChkInq when the OEM string matched at the alternative place. A later search does not
// clear it; ResetDefinitionState does.
int gKernel;

char gFwFile[128];
char gEnterKey[128];
// Wider than the 8-byte table field, so the copy stays zero-terminated even when that field is
// full.
char gVender[16];
char gProductId[16];
char gRevision[4];
char gRelease[10];
char gRefCpu[16];
char gOemMark[12];
char gFileType[4];
uint32_t gRwKey;
int gFwSize;
int gCaution;
int gModel;
int gUpgType;

namespace {
DefinitionHook gHook = nullptr;
// Borrowed pointer: the entries are read again at each SetDefData, not when they are registered.
const DefEntry* gEntries = nullptr;
int gEntryCount = 0;

// Copies whole fields by the width of the destination, so each DefEntry text field must be at
// least as wide as its array here. Padding and zero fill carry over unchanged, without a
// terminator being added.
void WriteEntry(int i, const DefEntry& e) {
    memcpy(gFwFileA[i], e.file, sizeof gFwFileA[i]);
    memcpy(gEnterKeyA[i], e.enterKey, sizeof gEnterKeyA[i]);
    memcpy(gVenderA[i], e.vendor, sizeof gVenderA[i]);
    memcpy(gProductIdA[i], e.productId, sizeof gProductIdA[i]);
    memcpy(gRevisionA[i], e.revision, sizeof gRevisionA[i]);
    memcpy(gReleaseA[i], e.release, sizeof gReleaseA[i]);
    gUpgTypeA[i] = e.upgType;
    memcpy(gRefCpuA[i], e.refCpu, sizeof gRefCpuA[i]);
    memcpy(gOemMarkA[i], e.oemMark, sizeof gOemMarkA[i]);
    memcpy(gFileTypeA[i], e.fileType, sizeof gFileTypeA[i]);
    gFwSizeA[i] = e.fwSize;
    gModelA[i] = e.model;
    gCautionA[i] = e.caution;
    gRelDateA[i] = e.relDate;
    gRwKeyA[i] = e.rwKey;
    memcpy(gOemStr[i], e.oem, sizeof gOemStr[i]);
}

void ClearTable() {
    memset(gFwFileA, 0, sizeof gFwFileA);
    memset(gEnterKeyA, 0, sizeof gEnterKeyA);
    memset(gVenderA, 0, sizeof gVenderA);
    memset(gProductIdA, 0, sizeof gProductIdA);
    memset(gRevisionA, 0, sizeof gRevisionA);
    memset(gReleaseA, 0, sizeof gReleaseA);
    memset(gUpgTypeA, 0, sizeof gUpgTypeA);
    memset(gRefCpuA, 0, sizeof gRefCpuA);
    memset(gOemMarkA, 0, sizeof gOemMarkA);
    memset(gFileTypeA, 0, sizeof gFileTypeA);
    memset(gFwSizeA, 0, sizeof gFwSizeA);
    memset(gModelA, 0, sizeof gModelA);
    memset(gCautionA, 0, sizeof gCautionA);
    memset(gRelDateA, 0, sizeof gRelDateA);
    memset(gRwKeyA, 0, sizeof gRwKeyA);
    memset(gOemStr, 0, sizeof gOemStr);
}
}  // namespace

uint32_t BuiltInRwKey() { return static_cast<uint32_t>(FWTOOL_RW_KEY); }

// Rebuilds the table from scratch and clears most of the current entry, so SelDefEntry has to run
// again afterwards. gRwKey and gCaution keep their values here.
int SetDefData() {
    memset(gFwFile, 0, sizeof gFwFile);
    memset(gEnterKey, 0, sizeof gEnterKey);
    memset(gVender, 0, sizeof gVender);
    memset(gProductId, 0, sizeof gProductId);
    memset(gRevision, 0, sizeof gRevision);
    memset(gRelease, 0, sizeof gRelease);
    gUpgType = 0;
    memset(gRefCpu, 0, sizeof gRefCpu);
    memset(gOemMark, 0, sizeof gOemMark);
    memset(gFileType, 0, sizeof gFileType);
    gFwSize = 0;
    gModel = 0;

    ClearTable();

    gFwVer = 0x122;
    // The version prints as three hex digits, so 0x122 gives "A0814001.122".
    snprintf(gFwFileA[0], sizeof gFwFileA[0], "A0814001.%03x", static_cast<unsigned>(gFwVer));
    memcpy(gOemStr[0], "GENERAL ", 8);
    memcpy(gVenderA[0], "KALMORE ", 8);
    // Exactly 16 characters fill the field and leave no room for a terminator, so it must be
    // compared or printed by width.
    memcpy(gProductIdA[0], "DVD-RW  KRW-340S", 16);
    gUpgTypeA[0] = 1;
    memcpy(gFileTypeA[0], "BIN", 3);
    gFwSizeA[0] = 0x200000;
    gModelA[0] = 0x100D;
    gCautionA[0] = 0;
    gRelDateA[0] = 0x20080725;
    gRwKeyA[0] = BuiltInRwKey();
    gRefNum = 1;
    if (gEntries) {
        // A definition given for the run replaces the built-in entry.
        ClearTable();
        for (int i = 0; i < gEntryCount; ++i) WriteEntry(i, gEntries[i]);
        gRefNum = gEntryCount;
    }
    // Runs after the table is complete, so the hook can override any entry. The count is read
    // after it, so a hook that changes gRefNum also changes the result.
    if (gHook) gHook();
    return gRefNum;
}

void SetDefinitionHook(DefinitionHook hook) { gHook = hook; }

void SetDefinitionEntries(const DefEntry* entries, int n) {
    // Entries beyond the table's size are dropped silently: 10 given entries become 8.
    if (n > kDefEntries) n = kDefEntries;
    gEntries = n > 0 ? entries : nullptr;
    gEntryCount = n > 0 ? n : 0;
}

// Reads the table, not the registered array, so it also shows what a hook changed. i must be a
// valid table index.
void GetDefEntry(int i, DefEntry* e) {
    memcpy(e->file, gFwFileA[i], sizeof e->file);
    memcpy(e->enterKey, gEnterKeyA[i], sizeof e->enterKey);
    memcpy(e->vendor, gVenderA[i], sizeof e->vendor);
    memcpy(e->productId, gProductIdA[i], sizeof e->productId);
    memcpy(e->revision, gRevisionA[i], sizeof e->revision);
    memcpy(e->release, gReleaseA[i], sizeof e->release);
    e->upgType = gUpgTypeA[i];
    memcpy(e->refCpu, gRefCpuA[i], sizeof e->refCpu);
    memcpy(e->oemMark, gOemMarkA[i], sizeof e->oemMark);
    memcpy(e->fileType, gFileTypeA[i], sizeof e->fileType);
    e->fwSize = gFwSizeA[i];
    e->model = gModelA[i];
    e->caution = gCautionA[i];
    e->relDate = gRelDateA[i];
    e->rwKey = gRwKeyA[i];
    memcpy(e->oem, gOemStr[i], sizeof e->oem);
}

// Returns the first entry that fits, so table order decides between several. The result depends on
// gRwInfo as well as on the INQUIRY data, so gRwInfo must be filled before the call for models
// under the OEM rule.
int ChkInq(const uint8_t* inq) {
    // Standard INQUIRY data holds the vendor in bytes 8 to 15 and the product in bytes 16 to 31.
    const uint8_t* id = inq + 8;
    for (int i = 0; i < gRefNum && i < kDefEntries; ++i) {
        bool applies;
        if (RealMode()) {
            // The real-mode build knows only the first of the two shared identifications.
            applies = (memcmp(id, gVenderA[i], 8) == 0 && memcmp(id + 8, gProductIdA[i], 16) == 0) ||
                      memcmp(id, "KALMORE DVD-RW  KRW-340 ", 24) == 0;
        } else {
            // The shared identifications fit every entry, whatever vendor and product it names;
            // the OEM check below then has to tell such entries apart.
            applies = (memcmp(id, gVenderA[i], 8) == 0 && memcmp(id + 8, gProductIdA[i], 16) == 0) ||
                      memcmp(id, "KALMORE DVD-RW  KRW-340 ", 24) == 0 ||
                      memcmp(id, "KALMORE DVD-RW  KRW-340S", 24) == 0;
        }
        if (!applies) continue;
        // The high byte of the model gives its class: the built-in 0x100D yields 0x1000 and so
        // comes under the OEM rule. Other classes are accepted on identification alone.
        int cls = gModelA[i] & 0xFF00;
        bool oemRule = RealMode() ? cls == 0x1000 : (cls == 0x1000 || cls == 0x4000);
        if (!oemRule) return i;
        if (memcmp(gRwInfo + 32, gOemStr[i], 8) == 0) return i;
        // Only a blank first OEM field allows the fallback to the field at 24. A different,
        // non-blank string there rules the entry out and the search goes on.
        if (memcmp(gRwInfo + 32, "        ", 8) == 0 && memcmp(gRwInfo + 24, gOemStr[i], 8) == 0) {
            gKernel = 1;
            return i;
        }
    }
    return -1;
}

// Expects an index that ChkInq found; its -1 must be handled before this call, as i is not
// checked.
void SelDefEntry(int i) {
    gSelOemStr = static_cast<uint8_t>(i);
    memset(gFwFile, 0, sizeof gFwFile);
    memcpy(gFwFile, gFwFileA[i], sizeof gFwFileA[i]);
    // Destinations wider than their table field are cleared first, so no tail of the former entry
    // remains.
    memset(gEnterKey, 0, sizeof gEnterKey);
    memcpy(gEnterKey, gEnterKeyA[i], sizeof gEnterKeyA[i]);
    memset(gVender, 0, sizeof gVender);
    memcpy(gVender, gVenderA[i], sizeof gVenderA[i]);
    memcpy(gProductId, gProductIdA[i], sizeof gProductId);
    memcpy(gRevision, gRevisionA[i], sizeof gRevision);
    memcpy(gRelease, gReleaseA[i], sizeof gRelease);
    memset(gRefCpu, 0, sizeof gRefCpu);
    memcpy(gRefCpu, gRefCpuA[i], sizeof gRefCpuA[i]);
    memcpy(gOemMark, gOemMarkA[i], sizeof gOemMark);
    memcpy(gFileType, gFileTypeA[i], sizeof gFileType);
    gRwKey = gRwKeyA[i];
    gFwSize = gFwSizeA[i];
    gCaution = gCautionA[i];
    gModel = gModelA[i];
    gUpgType = gUpgTypeA[i];
}

// SetDefData clears the current entry but fills the table again, so the table is cleared after it.
// The globals it sets or leaves alone are zeroed last. A registered hook or entry array stays
// registered and also runs or loads during this call.
void ResetDefinitionState() {
    SetDefData();
    ClearTable();
    gRefNum = 0;
    gFwVer = 0;
    gSelOemStr = 0;
    gKernel = 0;
    gCaution = 0;
    gRwKey = 0;
}
