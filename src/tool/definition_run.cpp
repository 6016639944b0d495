// SPDX-License-Identifier: MIT
#include "tool/definition_run.h"

#include "base/host.h"
#include "base/messages.h"
#include "base/runstate.h"
#include "base/variant.h"

namespace tool {

// Puts a run's definition entries in force, takes them out again, and checks the names the run
// takes its images from. Install fills entries_ and hands their address on, so the vector stays
// unchanged until the destructor withdraws them. KernelImageNamed reads those same entries and
// therefore has something to check only after a successful Install.
DefinitionScope::~DefinitionScope() {
    if (!entries_.empty()) SetDefinitionEntries(nullptr, 0);
}

bool DefinitionScope::Install(const std::vector<std::string>& files, const std::string& imageName, std::string* error) {
    std::vector<DefEntry> entries;
    std::vector<EntryPins> pins;
    // Reading goes into locals, so a failure leaves the members and the installed entries as they
    // were.
    if (!RunDefinition(files, imageName, &entries, error, &pins)) return false;
    entries_ = std::move(entries);
    pins_ = std::move(pins);
    SetDefinitionEntries(entries_.data(), static_cast<int>(entries_.size()));
    return true;
}

bool DefinitionScope::KernelImageNamed(const std::string& imageName, std::string* error) const {
    if (imageName.empty()) return true;  // the entries' own names were checked where they were read
    for (const DefEntry& e : entries_) {
        bool kernelPart = (e.model & 0xF000) == 0x1000 && e.upgType == 0;
        // "ABCDEFG1.bin" passes and gives "ABCDEFG0.bin" for the kernel; "ABCDEFG0.bin" is refused
        // because both images would share one name.
        if (kernelPart && (imageName.size() < 8 || imageName[7] == '0')) {
            *error = "--image " + imageName +
                     ": the definition also updates the kernel part, whose image is named by the eighth character "
                     "of this name replaced by '0'; this name has " +
                     (imageName.size() < 8 ? "no eighth character" : "a '0' there already");
            return false;
        }
    }
    return true;
}

void ShowDefinitionIllegal(const lnx::LinuxHostIo& hostIo) {
    lnx::LinuxHost host(hostIo);
    Variant variant = gVariant;
    unsigned page = gCdPage;
    gVariant = Variant::kWin32;
    gCdPage = host.CodePage();
    SetHost(&host);
    // The message is shown under a temporary variant, code page and host; output is finished and
    // the host detached before the local object goes.
    ShowMsgId(67, 0);
    host.FinishOutput();
    SetHost(nullptr);
    gVariant = variant;
    gCdPage = page;
}

bool ImageByPath(const std::string& path, std::string* dir, std::string* name, FILE* err) {
    // "/a.bin" splits into "/" and "a.bin", while "fw/" leaves an empty name and is refused below.
    size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const char* why = nullptr;
    if (name->empty() || *name == "." || *name == "..")
        why = "names a folder, not a file";
    else if (name->size() > sizeof(DefEntry::file) - 1)
        why = "has a file name longer than 127 bytes";
    if (!why) return true;
    fprintf(err, "fwtool: --image %s %s\nTry 'fwtool --help' for more information.\n", path.c_str(), why);
    return false;
}

}  // namespace tool
