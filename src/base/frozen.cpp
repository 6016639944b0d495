// SPDX-License-Identifier: MIT
#include "base/frozen.h"

#include <cstring>

namespace {

// Keeps a digest for each 32 KiB block of an image and later tells whether a block still matches
// it. FreezeBegin opens a slot, FreezeBlock seals the blocks in order, and the slot counts as
// frozen only once the last one is in. The check functions fail for a slot that is not frozen. The
// normal and HEX slots share one digest array, so at most one of them can be in use at a time.
struct Table {
    uint32_t size;
    uint32_t sealed;  // blocks sealed so far
    bool frozen;
    uint8_t (*digest)[kBlake2sLen];
};
// A target is either a rewritable drive (normal and kernel image) or a read-only one (HEX image): the
// normal and the HEX image share their digests, which keeps the DOS program's data small.
uint8_t gImageDigests[kFrozenMaxBlocks][kBlake2sLen];
uint8_t gKernelDigests[kFrozenKernelBlocks][kBlake2sLen];
// The order follows FrozenSlot: kernel, normal, HEX.
Table gTables[kFrozenSlots] = {{0, 0, false, gKernelDigests}, {0, 0, false, gImageDigests}, {0, 0, false, gImageDigests}};

#if __STDC_HOSTED__
// Keeps only the pointer to the image, so that memory must outlive the hold. A null image means
// that nothing is held.
struct Held {
    const uint8_t* image;
    uint32_t fileSize;
    char name[128];
};
Held gHeld[kFrozenSlots];
void LetGo(int slot) { gHeld[slot].image = nullptr; }
#else
void LetGo(int) {}
#endif

uint32_t Capacity(int slot) { return slot == kFrozenKernel ? kFrozenKernelBlocks : kFrozenMaxBlocks; }
// Rounds up: 0x9000 bytes make 2 blocks.
uint32_t Blocks(uint32_t size) { return (size + kFrozenBlock - 1) / kFrozenBlock; }
bool Valid(int slot) { return slot >= 0 && slot < kFrozenSlots; }

// The last block may be short: with size 0x9000, block 1 has 0x1000 bytes. index must lie inside
// the image, or the unsigned subtraction wraps.
uint32_t BlockLen(const Table& t, uint32_t index) {
    uint32_t off = index * kFrozenBlock;
    return t.size - off < kFrozenBlock ? t.size - off : kFrozenBlock;
}

}  // namespace

bool Frozen(int slot) { return Valid(slot) && gTables[slot].frozen; }
uint32_t FrozenSize(int slot) { return Valid(slot) ? gTables[slot].size : 0; }

bool FreezeBegin(int slot, uint32_t size) {
    if (!Valid(slot)) return false;
    // Starting one of the two sharing slots overwrites the other's digests, so the other is thawed
    // first.
    if (slot != kFrozenKernel) ThawImages(slot == kFrozenNormal ? kFrozenHex : kFrozenNormal);
    LetGo(slot);
    Table& t = gTables[slot];
    t.frozen = false;
    t.sealed = 0;
    t.size = 0;
    // A refused size leaves the slot thawed, with its former contents already given up.
    if (size == 0 || Blocks(size) > Capacity(slot)) return false;
    t.size = size;
    return true;
}

void FreezeBlock(int slot, uint32_t index, const uint8_t* block, uint32_t len) {
    if (!Valid(slot)) return;
    Table& t = gTables[slot];
    // Blocks are sealed in order, each whole: anything else leaves the image unfrozen.
    if (t.size == 0 || index != t.sealed || index >= Blocks(t.size) || len != BlockLen(t, index)) return;
    Blake2sDigest(block, len, t.digest[index]);
    // A block sent again or out of turn changes nothing, and sealing can still go on with the
    // expected index.
    t.frozen = ++t.sealed == Blocks(t.size);
}

bool FreezeImage(int slot, const uint8_t* image, uint32_t size) {
    if (!FreezeBegin(slot, size)) return false;
    const Table& t = gTables[slot];
    for (uint32_t i = 0; i < Blocks(size); ++i) FreezeBlock(slot, i, image + i * kFrozenBlock, BlockLen(t, i));
    return Frozen(slot);
}

bool FrozenBlockIntact(int slot, uint32_t offset, const uint8_t* block, uint32_t len) {
    // The offset must be inside the image before BlockLen is asked, since that subtracts it from
    // the size.
    if (!Frozen(slot) || offset % kFrozenBlock != 0 || offset >= gTables[slot].size) return false;
    const Table& t = gTables[slot];
    uint32_t index = offset / kFrozenBlock;
    if (len != BlockLen(t, index)) return false;
    uint8_t d[kBlake2sLen];
    Blake2sDigest(block, len, d);
    return memcmp(d, t.digest[index], kBlake2sLen) == 0;
}

bool FrozenRangeIntact(int slot, const uint8_t* image, uint32_t offset, uint32_t len) {
    if (!Frozen(slot) || len == 0) return false;
    const Table& t = gTables[slot];
    if (offset >= t.size) return false;
    // Compares with the bytes remaining, because offset + len could overflow. The range is cut at
    // the image's end.
    uint32_t end = len > t.size - offset ? t.size : offset + len;
    // Starts at the block holding offset: 2 bytes at 0x7FFF end at 0x8001, so blocks 0 and 1 are
    // both checked.
    for (uint32_t i = offset / kFrozenBlock; i * kFrozenBlock < end; ++i) {
        uint32_t at = i * kFrozenBlock;
        if (!FrozenBlockIntact(slot, at, image + at, BlockLen(t, i))) return false;
    }
    return true;
}

// Old digests stay in memory, but the cleared flag makes every check refuse them.
void ThawImages(int slot) {
    for (int i = 0; i < kFrozenSlots; ++i)
        if (slot < 0 || slot == i) {
            gTables[i].size = gTables[i].sealed = 0;
            gTables[i].frozen = false;
            LetGo(i);
        }
}

#if __STDC_HOSTED__
bool HoldImage(int slot, const char* name, const uint8_t* image, uint32_t size, uint32_t fileSize) {
    // The name is tested first, so one that is too long leaves the slot untouched. The fields are
    // set only after FreezeImage, because its FreezeBegin lets go of any held image.
    if (!name || strlen(name) >= sizeof gHeld[0].name || !FreezeImage(slot, image, size)) return false;
    Held& h = gHeld[slot];
    h.image = image;
    h.fileSize = fileSize;
    strcpy(h.name, name);
    return true;
}

// Needs the slot still frozen and the name identical; fileSize is written only on a match.
const uint8_t* HeldImage(int slot, const char* name, uint32_t* fileSize) {
    if (!Valid(slot) || !Frozen(slot) || !gHeld[slot].image || !name || strcmp(gHeld[slot].name, name) != 0)
        return nullptr;
    if (fileSize) *fileSize = gHeld[slot].fileSize;
    return gHeld[slot].image;
}
#else
bool HoldImage(int, const char*, const uint8_t*, uint32_t, uint32_t) { return false; }
const uint8_t* HeldImage(int, const char*, uint32_t*) { return nullptr; }
#endif
