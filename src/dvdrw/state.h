// SPDX-License-Identifier: MIT
// Drive state checks of the rewritable updater.
#pragma once

// 0: no disc in the way; -1: refused (message shown).
int ChkDiscInsertion();
// 0: the drive runs its kernel (gKernel = 1); -1: it does not, or INQUIRY failed.
int ChkKrnlMode();
// 0: the kernel must be written; 1: the drive's kernel equals the kernel image; -1: INQUIRY failed.
int ChkKrnlVer();

// A drive reports each unit attention once; more in a row than this means it is not settling.
constexpr int kMaxUnitAttentions = 16;
