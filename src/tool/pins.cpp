// SPDX-License-Identifier: MIT
#include "tool/pins.h"

#include <memory>

#include "base/frozen.h"
#include "base/image_pin.h"
#include "tool/digest.h"

namespace tool {

namespace {

PinnedImages* gPinned = nullptr;
std::unique_ptr<Sha256Parts> gSha;  // the image being taken

bool Pins(int slot, int entry) { return gPinned && !gPinned->PinOf(slot, entry).empty(); }

void Begin() {
    if (!gSha) gSha = std::make_unique<Sha256Parts>();
    gSha->Finish();  // whatever an image left unended
}

void Bytes(const uint8_t* data, uint32_t len) {
    if (gSha) gSha->Add(data, len);
}

bool Fits(int slot, int entry, const char* file) {
    // A digest that cannot be made is no match.
    std::string sha = gSha ? gSha->Finish() : "";
    return !gPinned || gPinned->Judge(slot, entry, file, sha.empty() ? "(none)" : sha);
}

const ImagePin kPin = {Pins, Begin, Bytes, Fits};

}  // namespace

PinnedImages::PinnedImages(std::vector<EntryPins> pins, FILE* err, std::string program, std::string folder)
    : pins_(std::move(pins)), err_(err), program_(std::move(program)), folder_(std::move(folder)) {}

PinnedImages::~PinnedImages() {
    if (!installed_) return;
    SetImagePin(nullptr);
    gPinned = nullptr;
    gSha.reset();
}

bool PinnedImages::Any() const {
    for (const EntryPins& p : pins_)
        if (!p.image.empty() || !p.kernel.empty()) return true;
    return false;
}

void PinnedImages::Install() {
    if (!Any()) return;
    gPinned = this;
    installed_ = true;
    SetImagePin(&kPin);
}

const std::string& PinnedImages::PinOf(int slot, int entry) const {
    static const std::string kNone;
    if (entry < 0 || entry >= static_cast<int>(pins_.size())) return kNone;
    return slot == kFrozenKernel ? pins_[static_cast<size_t>(entry)].kernel : pins_[static_cast<size_t>(entry)].image;
}

bool PinnedImages::Judge(int slot, int entry, const std::string& file, const std::string& sha256) {
    const std::string& pin = PinOf(slot, entry);
    if (pin.empty() || pin == sha256) return true;
    refusal_ = "sha256 " + sha256 + " is not the definition's " + pin;
    std::string path = folder_.empty() ? file : folder_ + "/" + file;
    fprintf(err_, "%s: %s: %s\n", program_.c_str(), path.c_str(), refusal_.c_str());
    fflush(err_);
    return false;
}

std::string PinnedImages::TakeRefusal() {
    if (!gPinned) return "";
    std::string r = gPinned->refusal_;
    gPinned->refusal_.clear();
    return r;
}

}  // namespace tool
