// SPDX-License-Identifier: MIT
#include "tool/json.h"

#include <nlohmann/json.hpp>

#include "tool/backup.h"

namespace tool {

namespace {

// These names are the document's values, which its readers compare. A value outside the
// enumeration comes out as "refused".
const char* VerdictName(Verdict v) {
    switch (v) {
        case Verdict::kUpdate: return "update";
        case Verdict::kCurrent: return "current";
        case Verdict::kRefused: return "refused";
        case Verdict::kBusy: return "busy";
    }
    return "refused";
}

// A value outside the enumeration is reported as the gravest, "error".
const char* SeverityName(Severity s) {
    switch (s) {
        case Severity::kInformation: return "information";
        case Severity::kWarning: return "warning";
        case Severity::kError: return "error";
    }
    return "error";
}

// Null says the drive was not identified; an empty string says it was, and the field is blank.
nlohmann::json TextOrNull(bool known, const std::string& s) { return known ? nlohmann::json(s) : nlohmann::json(); }

}  // namespace

// A node left alone as busy still counts as a target, and its reason is written because the
// verdict is kBusy.
ListedDrive BusyListed(const std::string& node, const std::string& why) {
    ListedDrive L;
    L.node = node;
    L.target = true;
    L.verdict = Verdict::kBusy;
    L.reason = why;
    return L;
}

// One message for each line that is not empty, all of the same severity. "fwtool: a\n\nb" adds "a"
// and "b"; the last line needs no line feed.
void RunMessages::Add(Severity severity, const std::string& lines) {
    size_t at = 0;
    while (at < lines.size()) {
        size_t nl = lines.find('\n', at);
        std::string line = lines.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? lines.size() : nl + 1;
        // Searching backwards from position 0 tests the start of the line only; 8 is the length of
        // the prefix.
        if (line.rfind("fwtool: ", 0) == 0) line.erase(0, 8);
        if (!line.empty()) all_.push_back({severity, line});
    }
}

namespace {

// A document of the tool: its own keys, the format, the tool's lines of the run and the exit code.
std::string Document(nlohmann::json doc, const std::vector<RunMessage>& messages, int exitStatus) {
    // Text from the drive is made printable ASCII by Field; anything else is escaped, never refused.
    nlohmann::json said = nlohmann::json::array();
    for (const RunMessage& m : messages) said.push_back({{"severity", SeverityName(m.severity)}, {"text", m.text}});
    // Two numbers in braces make an array, whereas pairs that start with a string, as in the
    // messages above, make an object.
    doc["format_version"] = {kJsonFormatMajor, kJsonFormatMinor};
    doc["messages"] = std::move(said);
    doc["exit_status"] = exitStatus;
    // Escapes everything outside ASCII and puts a replacement character for invalid UTF-8, where
    // the default handler would throw. The library sorts an object's keys, so the order of
    // assignment does not show in the output.
    return doc.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string ListingJson(const std::vector<ListedDrive>& drives, const std::vector<RunMessage>& messages, int exitStatus) {
    // Made an array at once, so a run without drives gives "drives": [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const ListedDrive& d : drives) {
        nlohmann::json o;
        o["node"] = d.node;
        o["vendor"] = TextOrNull(d.identified, d.vendor);
        o["product"] = TextOrNull(d.identified, d.product);
        o["revision"] = TextOrNull(d.identified, d.revision);
        o["date"] = TextOrNull(d.identified, d.date);
        o["target"] = d.target;
        o["verdict"] = VerdictName(d.verdict);
        // From here on a key that does not apply is mostly left out, unlike the four
        // identification fields above, which are present as null.
        if (!d.to.empty()) o["to"] = d.to;
        // Tied to the verdict, not to the text: a refused or busy drive has the key even when its
        // reason is empty.
        if (d.verdict == Verdict::kRefused || d.verdict == Verdict::kBusy) o["reason"] = d.reason;
        if (!d.disc.empty()) o["disc"] = d.disc;
        if (d.image) o["image"] = {{"path", d.imagePath}, {"sha256", d.imageSha256}};
        if (d.ran) {
            nlohmann::json r = {{"result", d.result}, {"revision", d.resultRevision}, {"mode", d.resultMode},
                                {"written", d.written}};
            if (!d.resultReason.empty()) r["reason"] = d.resultReason;
            o["outcome"] = std::move(r);
        }
        if (d.rehearsed)
            o["rehearsal"] = {{"exit", d.rehearsalExit},
                              {"mode", d.rehearsalUpdateMode ? "update" : "normal"},
                              {"revision", d.rehearsalRevision}};
        list.push_back(std::move(o));
    }
    nlohmann::json doc;
    doc["drives"] = std::move(list);
    return Document(std::move(doc), messages, exitStatus);
}

std::string BackupJson(const BackupDocument* kept, const std::vector<RunMessage>& messages, int exitStatus) {
    nlohmann::json doc;
    // The key is present even when nothing was kept: a null kept gives "backup": null, with the
    // messages and exit status beside it.
    doc["backup"] = nullptr;
    if (kept)
        doc["backup"] = {{"node", kept->node},
                         {"identification",
                          {{"vendor", kept->vendor}, {"product", kept->product}, {"revision", kept->revision},
                           {"date", kept->date}}},
                         {"size", kept->size},
                         {"path", kept->path},
                         {"sha256", kept->sha256}};
    return Document(std::move(doc), messages, exitStatus);
}

}  // namespace tool
