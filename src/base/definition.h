// SPDX-License-Identifier: MIT
// Update definition: which image may be written to which drives.
#pragma once
#include <cstdint>

constexpr int kDefEntries = 8;

// Per-entry arrays.
extern char gFwFileA[kDefEntries][128];
extern char gEnterKeyA[kDefEntries][64];
extern char gVenderA[kDefEntries][8];
extern char gProductIdA[kDefEntries][16];
extern char gRevisionA[kDefEntries][4];
extern char gReleaseA[kDefEntries][10];
extern int gUpgTypeA[kDefEntries];
extern char gRefCpuA[kDefEntries][8];
extern char gOemMarkA[kDefEntries][12];
extern char gFileTypeA[kDefEntries][4];
extern int gFwSizeA[kDefEntries];
extern int gModelA[kDefEntries];
extern int gCautionA[kDefEntries];
extern uint32_t gRelDateA[kDefEntries];
extern uint32_t gRwKeyA[kDefEntries];
extern char gOemStr[16][16];

extern int gRefNum;
extern uint16_t gFwVer;
extern uint8_t gSelOemStr;
extern int gKernel;

// Current entry.
extern char gFwFile[128];
extern char gEnterKey[128];
extern char gVender[16];
extern char gProductId[16];
extern char gRevision[4];
extern char gRelease[10];
extern char gRefCpu[16];
extern char gOemMark[12];
extern char gFileType[4];
extern uint32_t gRwKey;
extern int gFwSize;
extern int gCaution;
extern int gModel;
extern int gUpgType;

// Fills the built-in entry (or the entries given with SetDefinitionEntries); returns the number of
// entries written.
int SetDefData();
// Index of the entry that applies to the drive with this INQUIRY data (and gRwInfo), or -1.
int ChkInq(const uint8_t* inq);
// Makes entry i the current entry.
void SelDefEntry(int i);

// Write-guard key of the built-in entry, a build setting.
uint32_t BuiltInRwKey();

// Called at the end of SetDefData when set: lets an emulated machine install entries of its own.
using DefinitionHook = void (*)();
void SetDefinitionHook(DefinitionHook hook);

// One entry of the table, as a definition file gives it: each text field exactly as the table holds it
// (padded or zero-filled to its width, not terminated when full).
struct DefEntry {
    char file[128];
    char enterKey[64];
    char vendor[8];
    char productId[16];
    char revision[4];
    char release[10];
    int upgType;
    char refCpu[8];
    char oemMark[12];
    char fileType[4];
    int fwSize;
    int model;
    int caution;
    uint32_t relDate;
    uint32_t rwKey;
    char oem[16];
};

// Entries that SetDefData writes from now on in place of the built-in one (n entries, at most
// kDefEntries; the array must outlive their use). n 0: the built-in entry again.
void SetDefinitionEntries(const DefEntry* entries, int n);
// Entry i of the table as it stands.
void GetDefEntry(int i, DefEntry* e);

void ResetDefinitionState();
