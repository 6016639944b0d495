// SPDX-License-Identifier: MIT
// --list --json (and --rehearse, --jobs): the run as one JSON document on standard output, self-contained
// as smartctl's are: {"format_version": [1, 0], "drives": [...], "messages": [...], "exit_status": N}, one
// object per drive, the tool's own lines of the run (what it said on standard error besides the listing's
// text) with their severity, and the exit code (schema: fwtool(1), and docs/fwtool-list.schema.json).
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

// The document's format: the major number changes when a key changes its meaning or goes, the minor one
// when keys are added.
inline constexpr int kJsonFormatMajor = 1;
inline constexpr int kJsonFormatMinor = 0;

enum class Severity { kInformation, kWarning, kError };

// One line the tool said of the run ("no drive found"), without the program's name and the line feed.
struct RunMessage {
    Severity severity = Severity::kError;
    std::string text;
};

// The run's messages, in the order they were said.
class RunMessages {
public:
    // Takes the lines of text as the tool writes them ("fwtool: ...\n", perhaps several); blank lines are
    // dropped, and the "fwtool: " each line starts with.
    void Add(Severity severity, const std::string& lines);
    void Add(const std::vector<RunMessage>& more) { all_.insert(all_.end(), more.begin(), more.end()); }
    const std::vector<RunMessage>& All() const { return all_; }

private:
    std::vector<RunMessage> all_;
};

// A node another fwtool holds, not even identified: a target, busy, and why.
ListedDrive BusyListed(const std::string& node, const std::string& why);

struct BackupDocument;
// --backup --json: {"format_version": [1, 0], "backup": {node, identification {vendor, product,
// revision, date}, size, path, sha256} or null when nothing was kept, "messages": [...], "exit_status": N}.
std::string BackupJson(const BackupDocument* kept, const std::vector<RunMessage>& messages, int exitStatus);

// The document, ending in a line feed.
std::string ListingJson(const std::vector<ListedDrive>& drives, const std::vector<RunMessage>& messages, int exitStatus);

}  // namespace tool
