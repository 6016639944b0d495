// SPDX-License-Identifier: MIT
// The images a definition's entries pin by their SHA-256, checked on the bytes the loaders read for the
// seal (base/image_pin.h): fwtool's and fwimage check's side of the pin.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "tool/definition_file.h"

namespace tool {

class PinnedImages {
public:
    // pins: one per installed entry. A refused image is said on err as "PROGRAM: FOLDER/FILE: sha256 ...
    // is not the definition's ..." (folder empty: the file as the loader names it).
    PinnedImages(std::vector<EntryPins> pins, FILE* err, std::string program, std::string folder);
    ~PinnedImages();  // no pin is installed any more
    PinnedImages(const PinnedImages&) = delete;
    PinnedImages& operator=(const PinnedImages&) = delete;

    // Installs these pins for the loaders (when any entry pins an image).
    void Install();
    bool Any() const;
    // The pin of entry for the image of slot (FrozenSlot), empty when none.
    const std::string& PinOf(int slot, int entry) const;
    // Judges an image's digest against entry's pin of slot: true when it fits or none is set; when it does
    // not, says so on err and keeps the reason.
    bool Judge(int slot, int entry, const std::string& file, const std::string& sha256);

    // The reason the last image was refused by its pin ("sha256 X is not the definition's Y"), cleared by
    // the call; empty when none was refused since.
    static std::string TakeRefusal();

private:
    std::vector<EntryPins> pins_;
    FILE* err_;
    std::string program_, folder_;
    std::string refusal_;
    bool installed_ = false;
};

}  // namespace tool
