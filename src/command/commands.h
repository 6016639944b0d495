// SPDX-License-Identifier: MIT
// Standard packet commands. Each builder fills one request block and returns ExecCmdApi's result.
#pragma once
#include <cstdint>

int TestUnitReady(int dev);
int RequestSense(int dev, uint8_t* buffer18);
int Inquiry(int dev, uint8_t* buffer96);
int InqCmd(int dev, uint8_t* buffer96);    // real-mode rules: INQUIRY carrying gTimeout
int RdSigDos(int dev, uint8_t* buffer48);  // real-mode rules: signature block
int StartStopUnit(int dev, int immed, int powerCondition, int loEj, int start);
int ReadBuffer(int dev, uint8_t mode, uint8_t bufferId, int32_t offset, int length, uint8_t* buffer);
int ReportKey(int dev, uint8_t keyClass, uint8_t keyFormat, uint8_t agid, int length, uint8_t* buffer);
int WriteBuffer(int dev, uint8_t mode, uint8_t bufferId, int32_t offset, int length, uint8_t* buffer);
