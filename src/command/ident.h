// Drive identification: the drive records and the revision display that derives the drive's values.
#pragma once
#include <cstdint>

#include "base/records.h"  // gInq, gRwInfo: set here

extern uint16_t gVer;     // drive firmware version, 0XYZh for X.YZ
extern uint32_t gFwDate;  // drive firmware date, 0xYYYYMMDD; 0 when not derived
extern int gKrnlUpg;      // the kernel part must be updated first
extern int gProtect;      // the drive needs the write-protect release
extern int gReqUpg;       // the drive's firmware is newer than this program supports
extern int gPatch;        // the read-only drive needs the patch file

// mode 0 before an update ("Current Revision"), 1 after it ("New Revision").
// Returns 0, the failing INQUIRY status, or -1 when a flag forbids the update.
int ShowInq(int mode);
// Version code 0XYZh of the revision text "X.YZ".
uint16_t VersionCode(const uint8_t* text);
// Sets gKrnlUpg, gProtect and gReqUpg from the per-model tables, for the drive in gInq at version gVer.
void DeriveModelFlags();

// Reads a group of up to two hexadecimal digits after optional white space from a fixed field (BCD stays BCD).
uint32_t HexPair(const uint8_t* field);
// Month "Jan".."Dec" as BCD 01h..12h; 0 when the three letters name no month.
uint32_t MonthBcd(const uint8_t* name);

void ResetIdentState();
