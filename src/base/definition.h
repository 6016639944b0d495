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

// Fills the built-in entry; returns the number of entries written (1).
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

void ResetDefinitionState();
