#include "tool/pins.h"

#include <openssl/evp.h>

#include "base/frozen.h"
#include "base/image_pin.h"

namespace tool {

namespace {

PinnedImages* gPinned = nullptr;
EVP_MD_CTX* gCtx = nullptr;  // the image being taken

std::string Hex(const unsigned char* md, unsigned len) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s += kHex[md[i] >> 4];
        s += kHex[md[i] & 15];
    }
    return s;
}

bool Pins(int slot, int entry) { return gPinned && !gPinned->PinOf(slot, entry).empty(); }

void Begin() {
    if (!gCtx) gCtx = EVP_MD_CTX_new();
    if (gCtx) EVP_DigestInit_ex(gCtx, EVP_sha256(), nullptr);
}

void Bytes(const uint8_t* data, uint32_t len) {
    if (gCtx) EVP_DigestUpdate(gCtx, data, len);
}

bool Fits(int slot, int entry, const char* file) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // A digest that cannot be made is no match.
    std::string sha = gCtx && EVP_DigestFinal_ex(gCtx, md, &len) == 1 ? Hex(md, len) : "(none)";
    return !gPinned || gPinned->Judge(slot, entry, file, sha);
}

const ImagePin kPin = {Pins, Begin, Bytes, Fits};

}  // namespace

PinnedImages::PinnedImages(std::vector<EntryPins> pins, FILE* err, std::string program, std::string folder)
    : pins_(std::move(pins)), err_(err), program_(std::move(program)), folder_(std::move(folder)) {}

PinnedImages::~PinnedImages() {
    if (!installed_) return;
    SetImagePin(nullptr);
    gPinned = nullptr;
    EVP_MD_CTX_free(gCtx);
    gCtx = nullptr;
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
