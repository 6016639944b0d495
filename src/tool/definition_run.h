// SPDX-License-Identifier: MIT
// --definition and --image in the run of the Linux tool: the entries installed in the ground for the run
// (and taken away after it), message 67 for a file that cannot be used, the image named by its path.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "base/definition.h"
#include "linux/linux_host.h"
#include "tool/definition_file.h"

namespace tool {

// Holds the entries the run's SetDefData writes; the built-in entry is back when it goes.
class DefinitionScope {
public:
    DefinitionScope() = default;
    DefinitionScope(const DefinitionScope&) = delete;
    DefinitionScope& operator=(const DefinitionScope&) = delete;
    ~DefinitionScope();
    // Reads the files (none: the built-in entry) and installs their entries, each naming imageName when it
    // is not empty. False with error set; nothing installed then.
    bool Install(const std::vector<std::string>& files, const std::string& imageName, std::string* error);
    // False (error set) when an installed rewritable entry updates the kernel part but the image's name
    // gives no other name for the kernel image (no eighth character, or a '0' there already).
    bool KernelImageNamed(const std::string& imageName, std::string* error) const;
    // The images the installed entries pin, one per entry.
    const std::vector<EntryPins>& Pins() const { return pins_; }

private:
    std::vector<DefEntry> entries_;
    std::vector<EntryPins> pins_;
};

// Message 67 on standard output, in the language of the run.
void ShowDefinitionIllegal(const lnx::LinuxHostIo& hostIo);

// Splits --image PATH into the folder the run reads from and the file's name there. False (the usage
// error written to err) when PATH names no file name the definition can hold.
bool ImageByPath(const std::string& path, std::string* dir, std::string* name, FILE* err);

}  // namespace tool
