// SPDX-License-Identifier: MIT
// Frozen images: the digest of every 32 KiB block of an image as the first accepted load read it. Each
// block is checked against its digest just before it is sent, so no byte reaches the drive that was not
// in the file when the file was checked, whichever way the block came back into memory.
#pragma once
#include <cstdint>

#include "base/blake2s.h"

enum FrozenSlot { kFrozenKernel = 0, kFrozenNormal = 1, kFrozenHex = 2, kFrozenSlots };
constexpr uint32_t kFrozenBlock = 0x8000;
// A normal or HEX image of up to the image buffer of the pass-through path, 8 MiB (256 blocks); the
// freestanding build (the DOS program, whose entries' images are 2 MiB) keeps 64 digests, 2 KiB of its
// data. A kernel part of 128 KiB (4).
#if __STDC_HOSTED__
constexpr uint32_t kFrozenMaxBlocks = 256;
#else
constexpr uint32_t kFrozenMaxBlocks = 64;
#endif
constexpr uint32_t kFrozenKernelBlocks = 4;

bool Frozen(int slot);
uint32_t FrozenSize(int slot);
// Starts the table of slot for an image of size bytes; false when the table cannot hold it.
bool FreezeBegin(int slot, uint32_t size);
// Seals block index (offset index * kFrozenBlock) from its len bytes; the slot is frozen once its last
// block is sealed.
void FreezeBlock(int slot, uint32_t index, const uint8_t* block, uint32_t len);
// Seals a whole image held in memory; false when the table cannot hold it.
bool FreezeImage(int slot, const uint8_t* image, uint32_t size);
// The len bytes at block are the frozen block at offset (a block boundary), whole.
bool FrozenBlockIntact(int slot, uint32_t offset, const uint8_t* block, uint32_t len);
// Every frozen block that [offset, offset + len) touches is intact in the image held whole at image.
bool FrozenRangeIntact(int slot, const uint8_t* image, uint32_t offset, uint32_t len);
// Forgets the digests of one slot, or (-1) of all, and the image held in it.
void ThawImages(int slot = -1);

// An image held for the whole run in memory that nobody writes (outside the image buffer; processes started
// after it was held share it): sealed at once from its size bytes at image, for the file name of fileSize
// bytes. A later seal of the slot, or its thaw, lets it go. False when the table cannot hold it (or the
// build holds none: the DOS program).
bool HoldImage(int slot, const char* name, const uint8_t* image, uint32_t size, uint32_t fileSize);
// The image held in slot for the file name, and its file's size (when fileSize is given); nullptr when the
// slot holds no image, or one of another file.
const uint8_t* HeldImage(int slot, const char* name, uint32_t* fileSize);
