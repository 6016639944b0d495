// --list --json: the listing as one JSON document on standard output, {"drives": [...]}, one object per
// drive (schema: fwtool(1), and docs/fwtool-list.schema.json).
#pragma once
#include <string>
#include <vector>

namespace tool {

enum class Verdict { kUpdate, kCurrent, kRefused, kBusy };

// What --list (and --rehearse) found of one drive.
struct ListedDrive {
    std::string node;
    bool identified = false;  // vendor, product, revision and date are known
    std::string vendor, product, revision, date;
    bool target = false;  // the definition applies: the run would take it
    Verdict verdict = Verdict::kRefused;
    std::string to;      // the revision an update would give (the image's); empty when no image was read
    std::string reason;  // refused, busy
    std::string disc;    // "none", "loaded", "not ready"; empty when not read
    bool image = false;
    std::string imagePath, imageSha256;
    bool rehearsed = false;
    int rehearsalExit = 0;
    bool rehearsalUpdateMode = false;
    std::string rehearsalRevision;
};

// The document, ending in a line feed.
std::string ListingJson(const std::vector<ListedDrive>& drives);

}  // namespace tool
