// SPDX-License-Identifier: MIT
// Firmware files as the loaders open them: a regular file only, opened without waiting on it, and its
// size in 64 bits in every build (a file of 4 GiB and more is never taken for a small one).
#pragma once
#include <cstdint>
#include <cstdio>

// The open file and its size; null (nothing to close) when path names no regular file, cannot be
// opened, or its size cannot be told.
FILE* OpenImageFile(const char* path, uint64_t* size);
// Size of an open file in bytes; false when it cannot be told. Leaves the file at its start.
bool FileSize64(FILE* f, uint64_t* size);
