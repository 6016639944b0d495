// SPDX-License-Identifier: MIT
// Switching a rewritable drive between its normal firmware and its kernel.
#pragma once
#include <cstdint>

// Key derivations the drive firmware verifies before it switches.
uint32_t KeyDerivation1(uint32_t key);
uint32_t KeyDerivation2(uint32_t key);
uint32_t KeyDerivation3(uint32_t key);

// Fills the 256-byte parameter block for a switch into the kernel (toKernel) or back to normal firmware,
// from the family table of the model code and, for keyed families, the key chosen by the drive's kernel
// OEM mark (gRwInfo bytes 24..31).
void FillSwitchBlock(uint8_t* block, int model, bool toKernel);

int MoveToKrnlModeRW(int model);
int MoveToNrmlModeRW(int model);
