// SPDX-License-Identifier: MIT
// Drive identification: the drive records and the revision display that derives the drive's values.
#pragma once
#include <cstddef>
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

// One field of INQUIRY data as the drive sent it (not terminated, not trimmed).
struct InqField {
    const uint8_t* at;
    size_t len;
};

// A read-only view of INQUIRY data (gInq, or a copy of what a drive returned: at least 36 bytes): where
// each field is, for every reader outside the command layer.
class InquiryView {
public:
    InquiryView(const uint8_t* data, size_t len) : d_(data), n_(len) {}
    InqField Vendor() const { return {d_ + 8, 8}; }
    InqField Product() const { return {d_ + 16, 16}; }
    InqField Revision() const { return {d_ + 32, 4}; }
    // "07/12/01", or with a four-digit year; empty when the data stops before it.
    InqField Date() const { return n_ < 47 ? InqField{d_ + 37, 0} : InqField{d_ + 37, d_[39] == '/' ? 8u : 10u}; }
    // The drive runs its kernel (its revision starts "000").
    bool KernelMode() const { return d_[32] == '0' && d_[33] == '0' && d_[34] == '0'; }

private:
    const uint8_t* d_;
    size_t n_;
};

// The view of gInq.
inline InquiryView CurrentInquiry() { return InquiryView(gInq, sizeof gInq); }
