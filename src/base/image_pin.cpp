// SPDX-License-Identifier: MIT
#include "base/image_pin.h"

#include "base/definition.h"

namespace {

// Passes the bytes of an image file to the installed pin and returns its verdict; PinBegin,
// PinBytes and PinEnd run in that order, sharing gPinSlot.
const ImagePin* gPin = nullptr;
int gPinSlot = -1;  // the image being taken, -1 when none

}  // namespace

void SetImagePin(const ImagePin* pin) {
    gPin = pin;
    gPinSlot = -1;
}

bool PinBegin(int slot) {
    gPinSlot = -1;
    if (!gPin || !gPin->pins(slot, gSelOemStr)) return false;
    gPinSlot = slot;
    gPin->begin();
    return true;
}

void PinBytes(const uint8_t* data, uint32_t len) {
    if (gPinSlot >= 0 && len != 0) gPin->bytes(data, len);
}

bool PinEnd(const char* file) {
    int slot = gPinSlot;
    // Cleared before the verdict, so bytes arriving later are dropped until the next PinBegin
    // succeeds.
    gPinSlot = -1;
    return slot < 0 || gPin->fits(slot, gSelOemStr, file);
}

bool PinnedImageFits(int slot, const uint8_t* data, uint32_t len, const char* file) {
    if (!PinBegin(slot)) return true;
    if (!data) {
        gPinSlot = -1;
        return false;
    }
    PinBytes(data, len);
    return PinEnd(file);
}
