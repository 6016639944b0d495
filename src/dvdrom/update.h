// SPDX-License-Identifier: MIT
// Update sequence of one read-only drive, the current target gDevId.
#pragma once
#include <cstddef>
#include <cstdint>

// Identification strings of models 9 and 11 and the alternative model string, as the drives store them.
extern const uint8_t gModelCode9[16];
extern const uint8_t gModelCode11[16];
extern const uint8_t gModelCodeAlt[16];
extern const uint8_t gCpuCode[16];

// Where an image keeps the model and CPU strings its model code is checked against. Model codes outside
// the table take the row of models 0 to 7.
struct ImageIdAt {
    uint32_t modelAt;
    size_t modelLen;
    uint32_t cpuAt;
    size_t cpuLen;
};
ImageIdAt ImageIdFor(int model);
// Whether an image of size bytes is for the current entry's model by its own model and CPU strings (no
// drive needed): -1 when it is, otherwise the message the read-only checks refuse it with (model code,
// or CPU type).
int ImageRefusal(const uint8_t* image, size_t size);
// The model and CPU strings ImageRefusal looks for in the image (the lengths are ImageIdFor's).
void ImageIdWanted(const uint8_t** model, const uint8_t** cpu);

extern uint8_t gRomModel[16];
extern uint8_t gRomCpu[16];

// 0 updated; 1 this drive left alone; -1 stop the run; another value: the failing command's status.
int UpdateDvdrom();
int ChkDrvFirm2();
int GetDrvInfRom();
int ChkCurFirm2();
int RomVerify(uint32_t length);
int FwXfer();
int FwUpdate();

// Version number of an x.yz text: x << 8 | y << 4 | z.
uint16_t VersionOf(const char* text);
