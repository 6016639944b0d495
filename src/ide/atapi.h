// SPDX-License-Identifier: MIT
// ATA/ATAPI register-level protocol: ATAPI PACKET commands by programmed I/O on the task-file registers
// of an IDE channel, polled (no device interrupt, no DMA), every wait bounded by the tick deadline
// gTimeout measured from the start of the command's PacketWrite.
//
// Task-file image (7 bytes, filled by the request builders): features, sector count, sector number,
// byte-count limit low, byte-count limit high, device/head, command. The command byte is not used:
// PacketWrite always issues PACKET (A0h).
#pragma once
#include <cstdint>

namespace ide {

// Channel I/O bases and register offsets.
constexpr uint16_t kPrimaryBase = 0x1F0, kSecondaryBase = 0x170;
constexpr uint16_t kRegData = 0, kRegError = 1, kRegFeatures = 1, kRegIntReason = 2, kRegSectorCount = 2,
                   kRegSectorNumber = 3, kRegByteCountLow = 4, kRegByteCountHigh = 5, kRegDevice = 6,
                   kRegStatus = 7, kRegCommand = 7;
constexpr uint16_t kAltStatusOffset = 0x206;  // 3F6h primary, 376h secondary

// Status bits and Interrupt Reason bits.
constexpr uint8_t kStsBsy = 0x80, kStsDrq = 0x08, kStsErr = 0x01;
constexpr uint8_t kIrrCoD = 0x01, kIrrIo = 0x02;

constexpr uint8_t kCmdPacket = 0xA0, kCmdDeviceReset = 0x08;

// Register shadows: the last value each read routine saw. After a runner returns, AtaSts and AtaErr
// hold the command's final Status and Error.
extern uint8_t AtaSts, AtaAltSts, AtaErr, AtapiIrr;
// Bytes the last AtapiPioIn took in, as the drive's byte counts gave them.
extern uint32_t AtapiInBytes;

void AtaDselWrite(uint8_t value, uint16_t base);
uint8_t AtaDselRead(uint16_t base);
void AtaStsRead(uint16_t base);
// Alternate Status; a floating bus there (7Fh or FFh) is answered from Status instead.
void AtaAltstRead(uint16_t base);
void AtaErrRead(uint16_t base);
void AtapiIrrRead(uint16_t base);
uint16_t ReadBcnt(uint16_t base);
// 0 when the device is not busy, -1 when it is.
int ChkAtaFree(uint16_t base);
// Alternate Status: 0 when BSY = 0 and DRQ = 1, else -1.
int PktDrqChk(uint16_t base);
// "Still busy?": 0 while BSY = 1, -1 once it is clear (Alternate Status, and Status for the second).
int AtaBsyChk(uint16_t base);
int AtaBsyChk2(uint16_t base);
// Writes image bytes 0..5 to base + 1 .. base + 6.
void SetAtaTaskf(const uint8_t* image, uint16_t base);
// count bytes in 16-bit words (an odd count takes one more word, whose high byte is dropped); returns count.
uint32_t PioInOdd(uint32_t count, uint8_t* buffer, uint16_t port);
// count bytes out in 16-bit words (an odd count ends with a word whose high byte is 0); returns count.
uint32_t PioOut(uint32_t count, const uint8_t* buffer, uint16_t port);

// Selects the device, issues PACKET and sends the 12-byte packet: 0 sent, 2 failed (no device, PACKET
// refused, or the deadline passed first). Restarts the tick counter.
int PacketWrite(const uint8_t* image, const uint8_t* packet, uint16_t base);

// Whole commands, one per data direction: 0 good, -1 failed. The data phases move at most length bytes
// between the drive and buffer (owned by the caller); a drive that offers or asks for more is stopped
// there with DEVICE RESET and the command fails. Each leaves Device/Head as it found it.
int AtapiPioIn(const uint8_t* image, const uint8_t* packet, uint8_t* buffer, uint32_t length, uint16_t base);
int AtapiPioOut(const uint8_t* image, const uint8_t* packet, const uint8_t* buffer, uint32_t length,
                uint16_t base);
int AtapiNoXfr(const uint8_t* image, const uint8_t* packet, uint16_t base);

void ResetAtapiState();

}  // namespace ide
