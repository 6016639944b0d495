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
    // --jobs --json: what the run came to (result: updated, current, declined, refused, failed,
    // interrupted, not-reached), the revision and mode the drive was last seen in, whether it was written.
    bool ran = false;
    std::string result, resultReason, resultRevision, resultMode;
    bool written = false;
    bool rehearsed = false;
    int rehearsalExit = 0;
    bool rehearsalUpdateMode = false;
    std::string rehearsalRevision;
};

// A node another fwtool holds, not even identified: a target, busy, and why.
ListedDrive BusyListed(const std::string& node, const std::string& why);

// The document, ending in a line feed.
std::string ListingJson(const std::vector<ListedDrive>& drives);

}  // namespace tool
