// SPDX-License-Identifier: MIT
// Read-only-drive (DVD-ROM) firmware as the drive's ROM holds it, and the Intel HEX text that carries
// it to the host: the bench's firmware files, the patch file, and the emulated drive's factory ROM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// Identification codes the drive firmware stores in its ROM, byte for byte (16 bytes, no terminator).
inline constexpr char kModelCode9[] = "KALMORE-DVDROM09";
inline constexpr char kModelCode11[] = "KALMORE-DVDROM11";
inline constexpr char kModelCodeAlt[] = "KALMORE-DVDROMAL";
inline constexpr char kCpuCode[] = "KLM-CPU-V850E/16";
inline constexpr size_t kRomCodeLen = 16;

// The vendor tag that marks an identification block.
inline constexpr char kRomVendorTag[] = "KALMORE ";
inline constexpr size_t kRomVendorTagLen = 8;

// Fixed places in every ROM.
inline constexpr size_t kRomRevAt = 0x80, kRomRevLen = 4;            // firmware revision, "1.05"
inline constexpr size_t kRomDateAt = 0x84, kRomDateLen = 10;         // date text, space padded
inline constexpr size_t kRomSerialAt = 0x400, kRomSerialLen = 0x50;  // the drive's own, per unit

// The patch file's block: image offsets 20000h..20FFFh; bytes 4..15 carry the key a drive at the
// patched revision asks for after the host tag.
inline constexpr uint32_t kPatchAt = 0x20000, kPatchLen = 0x1000;
inline constexpr char kPatchMagic[] = "PTCH";
inline constexpr char kPatchKey[] = "G6PATCH-1.06";
inline constexpr size_t kPatchKeyLen = 12;
inline constexpr char kPatchFileName[] = "G6PATCH.HEX";

// Where one ROM layout keeps its identification: the block the host reads and, inside the ROM, the
// 16-byte model string followed by the 16-byte CPU string.
struct RomIdLayout {
    uint32_t blockAt;  // 1000h, 1C000h or 1F000h
    uint32_t modelAt;  // model string; the CPU string follows at modelAt + 16
};

// Layout of a model-code row: rows 0 to 8 at 1000h (tag at byte 0, or at byte 16 with tagAt16),
// row 10 at 1C000h (tag at byte 16), rows 9 and 11 at 1F000h (a fixed code at byte 0). Rows outside
// 0..11 take the layout of rows 0 to 7.
RomIdLayout RomLayoutFor(int modelRow, bool tagAt16);

// What MakeRomImage writes. Text longer than its field is cut, shorter is space-padded.
struct RomImageFields {
    int modelRow = 0;
    bool tagAt16 = false;  // rows 0 to 8; row 8's host check reads the model at 1010h, so it wants this
    std::string model = "KALMORE KRM-610 ";  // rows 0 to 8 and 10; starts with the vendor tag
    std::string cpu = "KLM-CPU-S2      ";
    std::string codeModel;  // rows 9 and 11; empty: the row's own code (kModelCode9 / kModelCode11)
    std::string codeCpu;    // rows 9 and 11; empty: kCpuCode
    std::string revision = "1.08";
    std::string dateText = "08/02/20";
    uint32_t size = 0x21000;
    uint32_t seed = 0;  // another build of the firmware: every body byte changes
};

// The 32 bytes MakeRomImage writes at the layout's modelAt: model string, then CPU string.
std::string RomIdText(const RomImageFields& fields);

// Builds a ROM image of fields.size bytes. Every byte outside the fields carries a pattern that
// depends on its offset (and the seed), so a block at the wrong place shows; the pattern never
// forms the vendor tag or a model code, so only the row's own block is recognised. Fields that would
// not fit into a short image are left out.
std::vector<uint8_t> MakeRomImage(const RomImageFields& fields);

// The body byte MakeRomImage puts at an offset outside the fields.
uint8_t RomBodyByte(uint32_t offset, uint32_t seed = 0);

// The 4096 bytes of the patch block: magic, key, then a pattern.
std::vector<uint8_t> MakePatchBlock();

struct HexOptions {
    uint32_t base = 0;           // HEX address of image byte 0
    unsigned recordLen = 32;     // data bytes per record, 1 to 255 (other values are taken as the nearest)
    uint32_t gapRun = 0;         // 0: every byte is written; n: runs of n or more FFh bytes are left out
    bool linearRecords = false;  // a type 04 record (upper address bits) after every type 02 record
    bool badChecksums = false;   // every record's checksum is off by one
    bool lowerCase = false;      // hexadecimal digits a to f in lower case
    bool crlf = true;            // line ends CR LF; false: LF
};

// Intel HEX text of the image: data records (type 00) that never cross a 64 KiB boundary, a type 02
// extended segment record before the first data of every 64 KiB segment, an end record (type 01).
// Throws std::length_error when base + image size goes past the 1 MiB that segment records address.
std::string WriteHex(const std::vector<uint8_t>& image, const HexOptions& options = {});

// The patch file G6PATCH.HEX: the patch block at kPatchAt.
std::string MakePatchHex(const HexOptions& options = {});

}  // namespace emu
