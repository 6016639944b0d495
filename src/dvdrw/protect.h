// SPDX-License-Identifier: MIT
// Write-protect release: the challenge exchange that lets a protected drive enter its kernel.
#pragma once
#include <cstdint>

constexpr int kChallengeLen = 1024;

// The response rule the drive firmware checks: one byte of the response block, at a position and from a
// source byte both chosen by the challenge.
uint32_t ResponsePosition(const uint8_t* challenge);
uint8_t ResponseValue(const uint8_t* challenge);

// 0 when the drive has been switched into kernel mode; otherwise the failing status (-1 for INQUIRY).
int CancelProtect();
