// SPDX-License-Identifier: MIT
// Definition files (fwtool --definition FILE, fwimage check --definition FILE): the update definition
// given as TOML, one [[entry]] table per entry, in place of the built-in one. The format is fwtool(5).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/definition.h"

namespace tool {

// The image files an entry pins by their SHA-256 (keys sha256 and kernel-sha256): 64 lower-case hex
// digits, empty when it pins none.
struct EntryPins {
    std::string image, kernel;
};

// Reads the entries of one definition file's text (name is how errors name it) and appends them to
// entries. False on the first fault, with error "NAME:LINE: what is wrong"; entries then unchanged.
// pins (optional) gets each entry's pins beside it.
bool ParseDefinition(std::string_view text, const std::string& name, std::vector<DefEntry>* entries,
                     std::string* error, std::vector<EntryPins>* pins = nullptr);

// Reads the files in order (at most kDefEntries entries in all, every entry of one drive family). False
// with error "FILE:LINE: what is wrong" (or "FILE: reason" when it cannot be read).
bool ReadDefinitionFiles(const std::vector<std::string>& files, std::vector<DefEntry>* entries, std::string* error,
                         std::vector<EntryPins>* pins = nullptr);

// The entries a run uses: those of the files, or the built-in one when no file is named; with imageName
// not empty, every entry names that file instead of its own. False (error set) when the files are wrong
// or the name does not fit an entry.
bool RunDefinition(const std::vector<std::string>& files, const std::string& imageName, std::vector<DefEntry>* entries,
                   std::string* error, std::vector<EntryPins>* pins = nullptr);

}  // namespace tool
