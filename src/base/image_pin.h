// SPDX-License-Identifier: MIT
// Images pinned by their digest: a definition entry may name the one image file it takes (fwtool and
// fwimage check read such definitions). The loaders hand the bytes of an image file, as the read the
// image's seal is taken from reads them, to the pin installed here; the pin says whether they are the
// entry's image. Without a pin (the other programs) every image is taken.
#pragma once
#include <cstdint>

struct ImagePin {
    // The current entry pins the image of slot (FrozenSlot: kernel, normal, HEX).
    bool (*pins)(int slot, int entry);
    void (*begin)();
    void (*bytes)(const uint8_t* data, uint32_t len);
    // The bytes given since begin are the pinned image; when they are not, the pin says so itself
    // (file names the image).
    bool (*fits)(int slot, int entry, const char* file);
};

// Installs pin (null: none); it must outlive its use.
void SetImagePin(const ImagePin* pin);

// Starts taking the bytes of the image of slot for the current entry's pin: false when it pins nothing
// (the bytes are then not taken and PinEnd says yes).
bool PinBegin(int slot);
// Bytes of the image begun, in file order; nothing when none is begun.
void PinBytes(const uint8_t* data, uint32_t len);
// Ends the image begun: true when it is not pinned or is the pinned image.
bool PinEnd(const char* file);

// An image file read whole into data (len bytes; data null: not read whole, which no pin can take) is
// the current entry's pinned image of slot, or not pinned.
bool PinnedImageFits(int slot, const uint8_t* data, uint32_t len, const char* file);
