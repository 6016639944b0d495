// SPDX-License-Identifier: MIT
// The emulated read-only drive, driven through Execute() the way a host does.
#include "emu/rom_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/faults.h"
#include "emu/rom_image.h"
#include "support/packet_host.h"

namespace {

using emu::Completion;
using emu::Device;
using test::InquiryText;
using test::IsCheck;
using Disc = emu::RomDriveConfig::Disc;

using test::Cdb10;
using test::kHostWaits;
using test::Send;

// ---- CDBs built here, byte by byte -----------------------------------------------------------------

Completion EntExtMode(Device& dev) { return Send(dev, Cdb10(0x3B, 0x01, 0x30, 0, 0)); }
// Starts the re-flash from what has been staged. The default time-out leaves room for the 8000 ms
// the re-flash takes here; tests pass a shorter one to give up while the drive is still writing,
// or 0 to wait without limit.
Completion ExecUpdate(Device& dev, uint32_t timeoutMs = 30000) {
    return Send(dev, Cdb10(0x3B, 0x01, 0x42, 0, 0), 0, nullptr, 0, timeoutMs);
}
// Sends one block to the staging area; the ROM itself is untouched until ExecUpdate(). src must
// have len readable bytes. Direction 2 is host to drive, 1 in the reads below is drive to host.
Completion HexXfer(Device& dev, uint32_t off, const uint8_t* src, uint32_t len) {
    std::vector<uint8_t> data(src, src + len);
    return Send(dev, Cdb10(0x3B, 0x01, 0xFF, off, len), 2, data.data(), len);
}
// The length asked for is out.size(), so the caller sizes the vector before the call.
Completion RomXfer(Device& dev, uint32_t off, std::vector<uint8_t>& out) {
    const uint32_t len = static_cast<uint32_t>(out.size());
    return Send(dev, Cdb10(0x3C, 0x01, 0x80, off, len), 1, out.data(), len, 5000);
}
// An empty result means the read was refused, so callers test for empty before using the bytes.
// The EEh fill makes bytes the drive never delivered stand out from erased flash, which reads FFh.
std::vector<uint8_t> ReadRom(Device& dev, uint32_t off, uint32_t len) {
    std::vector<uint8_t> d(len, 0xEE);
    if (RomXfer(dev, off, d).status != Completion::kGood) return {};
    return d;
}
// TEST UNIT READY: six zero bytes and no data, used to see pending unit attentions and the disc
// state.
Completion Tur(Device& dev) { return Send(dev, {0x00, 0, 0, 0, 0, 0}); }

// A range past the end gives "<short>", which fails the comparison in the caller instead of
// reading outside the vector. NUL bytes inside the range are kept, because the length is passed
// explicitly.
std::string Text(const std::vector<uint8_t>& d, size_t off, size_t len) {
    if (off + len > d.size()) return "<short>";
    return std::string(reinterpret_cast<const char*>(d.data() + off), len);
}

// What the host sends: the image and the 16 bytes after it (host tag, then whatever follows).
std::vector<uint8_t> Transfer(const std::vector<uint8_t>& image, const std::string& tail) {
    // The result is exactly 10h longer than the image, which the final 1010h block relies on: for
    // a 21000h image it starts at 20000h and ends at 21010h, the end of the buffer. A short tail
    // is padded with zeros, a long one is cut at 16 bytes.
    std::vector<uint8_t> buf(image);
    buf.resize(image.size() + 16, 0);
    std::copy(tail.begin(), tail.begin() + std::min<size_t>(tail.size(), 16), buf.begin() + image.size());
    return buf;
}

// The blocks of a whole image: 8000h from offset 0 while below size - 1000h, then the final 1010h.
void SendBlocks(Device& dev, const std::vector<uint8_t>& buf, uint32_t size, uint32_t skip = 0xFFFFFFFF) {
    // For size 21000h, last is 20000h: blocks go to 0, 8000h, 10000h and 18000h, then the final
    // one to 20000h. For size 20000h, last is 1F000h and the block at 18000h still goes out whole,
    // so 1F000h to 1FFFFh is sent twice with the same bytes.
    const uint32_t last = size - 0x1000;
    uint32_t off = 0;
    do {
        // skip names the offset of one block to leave out. The default is no multiple of 8000h, so
        // it matches none.
        if (off != skip) {
            // A failed ASSERT leaves this helper but not the test that called it, which runs on
            // with an incomplete staging area.
            ASSERT_EQ(HexXfer(dev, off, buf.data() + off, 0x8000).status, Completion::kGood) << off;
        }
        off += 0x8000;
    } while (off < last);
    ASSERT_EQ(HexXfer(dev, last, buf.data() + last, 0x1010).status, Completion::kGood);
}

// The serial this drive was built with, as the 50h bytes at 400h hold it.
std::vector<uint8_t> SerialBytes(const char* text) {
    // text must fit in 50h bytes, since memcpy copies its whole length unchecked. The rest stays
    // zero.
    std::vector<uint8_t> s(0x50, 0);
    std::memcpy(s.data(), text, std::strlen(text));
    return s;
}

// ---- Fixture: one drive on a virtual clock ---------------------------------------------------------

class RomDriveTest : public testing::Test {
protected:
    // Built on first use, so a test can fill in cfg beforehand. Once the drive exists, a test that
    // changes cfg calls drive.reset() so that the next Drive() builds a new one; the clock runs on
    // across such rebuilds.
    emu::ReadOnlyDrive& Drive() {
        if (!drive) drive = std::make_unique<emu::ReadOnlyDrive>(clock, cfg);
        return *drive;
    }
    // The drive's whole ROM, read as the host reads it.
    std::vector<uint8_t> WholeRom(Device& dev) {
        // Reads are capped at 8000h, so a 21000h ROM takes four full reads and one of 1000h. One
        // refused read makes the whole result empty, which is why most callers assert the size
        // before they index into it.
        std::vector<uint8_t> rom;
        for (uint32_t off = 0; off < cfg.romSize; off += 0x8000) {
            const std::vector<uint8_t> part =
                ReadRom(dev, off, std::min<uint32_t>(0x8000, cfg.romSize - off));
            if (part.empty()) return {};
            rom.insert(rom.end(), part.begin(), part.end());
        }
        return rom;
    }
    // The complete sequence in the order the drive demands: update mode, all blocks, update
    // command. Each step asserts GOOD, so a test that calls this also checks that the image was
    // accepted.
    void Update(Device& dev, const std::vector<uint8_t>& img, const std::string& tail = "WIN ") {
        ASSERT_EQ(EntExtMode(dev).status, Completion::kGood);
        SendBlocks(dev, Transfer(img, tail), static_cast<uint32_t>(img.size()));
        ASSERT_EQ(ExecUpdate(dev).status, Completion::kGood);
    }

    // Declared before drive because members are destroyed in reverse order: the clock and the
    // configuration handed to the drive outlive it.
    emu::VirtualClock clock;
    emu::RomDriveConfig cfg;
    std::unique_ptr<emu::ReadOnlyDrive> drive;
    const std::vector<uint8_t> image = emu::MakeRomImage({});  // 1.08, 08/02/20, row 0
};

// ---- Identification ---------------------------------------------------------------------------------

TEST_F(RomDriveTest, InquiryReadsRevisionAndDateFromTheRom) {
    // EEh appears nowhere in the expected answer, so a field the drive left unfilled would show.
    std::vector<uint8_t> d(96, 0xEE);
    Completion c = Send(Drive(), {0x12, 0, 0, 0, 0x60, 0}, 1, d.data(), 96);
    ASSERT_EQ(c.status, Completion::kGood);
    EXPECT_EQ(c.transferred, 96u);
    // Device type 5 is a CD/DVD drive, and the top bit of byte 1 marks removable media.
    EXPECT_EQ(d[0], 0x05);
    EXPECT_EQ(d[1], 0x80);
    // The 39 characters are vendor (8), product (16), revision (4) and 11 more holding the date.
    // INQUIRY puts a space between revision and date; the ROM at 80h stores the two without one,
    // as the next check shows.
    EXPECT_EQ(Text(d, 8, 39), "KALMORE DVD-ROM KRM-610 1.05 07/03/15  ");
    EXPECT_EQ(Text(ReadRom(Drive(), 0x80, 14), 0, 14), "1.0507/03/15  ");
    EXPECT_EQ(ReadRom(Drive(), 0x400, 0x50), SerialBytes("KRM610-SN-0000000001"));
    // Byte 1 set to 1 asks for a vital product data page, here 80h. The drive refuses it as an
    // invalid field in the CDB (5/24h).
    EXPECT_TRUE(IsCheck(Send(Drive(), {0x12, 0x01, 0x80, 0, 0x60, 0}, 1, d.data(), 96), Drive(), 5, 0x24, 0));
}

// The host's search for the identification: blocks at 1000h (tag at 0, then at 16), 1C000h (tag at
// 16), 1F000h (a known code at 0), first match wins.
struct Found {
    // 1 to 4 tell which place matched, in the order the host tries them; -1 means one of the reads
    // failed, so a refused read is not mistaken for an unknown ROM.
    int order = 0;  // 0: nothing recognised
    std::string model, cpu;
};

// All three reads are done before any comparison, so one refused read fails the search even if an
// earlier block would have matched.
Found FindIdentification(Device& dev) {
    const std::vector<uint8_t> a = ReadRom(dev, 0x1000, 64), b = ReadRom(dev, 0x1C000, 64),
                               c = ReadRom(dev, 0x1F000, 32);
    if (a.empty() || b.empty() || c.empty()) return {-1, "", ""};
    // The tag includes its trailing space, so a code such as "KALMORE-DVDROM09" does not pass for
    // it. The CPU name is the 16 bytes right after the 16-byte model, wherever the model was
    // found.
    if (Text(a, 0, 8) == "KALMORE ") return {1, Text(a, 0, 16), Text(a, 16, 16)};
    if (Text(a, 16, 8) == "KALMORE ") return {2, Text(a, 16, 16), Text(a, 32, 16)};
    if (Text(b, 16, 8) == "KALMORE ") return {3, Text(b, 16, 16), Text(b, 32, 16)};
    // Codes are compared over all 16 characters: an unknown ending gives order 0 rather than a
    // match on the common prefix.
    const std::string code = Text(c, 0, 16);
    if (code == "KALMORE-DVDROM09" || code == "KALMORE-DVDROM11" || code == "KALMORE-DVDROMAL")
        return {4, code, Text(c, 16, 16)};
    return {};
}

// One ROM layout and what the host's search must report for it. Model and CPU are padded with
// spaces to 16 characters because FindIdentification() compares and returns fixed-width fields.
struct RowCase {
    int row;
    bool tagAt16;
    const char* code;  // rows 9 and 11
    int order;
    const char* model;
    const char* cpu;
};

TEST_F(RomDriveTest, EachLayoutIsFoundWhereTheHostLooks) {
    const RowCase cases[] = {
        {0, false, "", 1, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {7, true, "", 2, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {8, true, "", 2, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {8, false, "", 1, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {9, false, "", 4, "KALMORE-DVDROM09", "KLM-CPU-V850E/16"},
        {10, false, "", 3, "KALMORE KRM-610 ", "KLM-CPU-S2      "},
        {11, false, "", 4, "KALMORE-DVDROM11", "KLM-CPU-V850E/16"},
        {11, false, "KALMORE-DVDROMAL", 4, "KALMORE-DVDROMAL", "KLM-CPU-V850E/16"},
    };
    for (const RowCase& rc : cases) {
        SCOPED_TRACE("row " + std::to_string(rc.row) + (rc.tagAt16 ? " tag at 16" : ""));
        cfg.modelRow = rc.row;
        cfg.tagAt16 = rc.tagAt16;
        cfg.romCodeModel = rc.code;
        // Without this, Drive() would hand back the drive built for the previous row.
        drive.reset();
        const Found f = FindIdentification(Drive());
        EXPECT_EQ(f.order, rc.order);
        EXPECT_EQ(f.model, rc.model);
        EXPECT_EQ(f.cpu, rc.cpu);
    }
}

struct ReadCase {
    uint8_t mode, id;
    uint32_t off, len;
    bool good;
};

TEST_F(RomDriveTest, RomReadsStayInsideTheRom) {
    // The ROM ends at 21000h, so 20FF0h + 10h just fits while 11h is one byte too many. 8000h is
    // the longest read taken, and 8001h is refused even at offset 0. Another mode or buffer id is
    // refused whatever the range.
    const ReadCase cases[] = {
        {1, 0x80, 0x20FF0, 0x10, true}, {1, 0x80, 0x20FF0, 0x11, false}, {1, 0x80, 0x18000, 0x8000, true},
        {1, 0x80, 0, 0x8001, false},    {1, 0x80, 0x21000, 1, false},    {1, 0x81, 0, 0x40, false},
        {2, 0x80, 0, 0x40, false},      {2, 0xF1, 0, 0x30, false},
    };
    const std::vector<uint8_t> rom = Drive().RomBytes();
    for (const ReadCase& rc : cases) {
        SCOPED_TRACE(std::to_string(rc.mode) + "/" + std::to_string(rc.id) + " at " + std::to_string(rc.off) +
                     " len " + std::to_string(rc.len));
        // One byte more than the longest good read, so d[rc.len] below exists even for 8000h and
        // shows that the drive wrote nothing past the length asked for.
        std::vector<uint8_t> d(0x8001, 0xEE);
        Completion c = Send(Drive(), Cdb10(0x3C, rc.mode, rc.id, rc.off, rc.len), 1, d.data(), rc.len);
        if (rc.good) {
            ASSERT_EQ(c.status, Completion::kGood);
            EXPECT_EQ(c.transferred, rc.len);
            EXPECT_TRUE(std::equal(d.begin(), d.begin() + rc.len, rom.begin() + rc.off));
            EXPECT_EQ(d[rc.len], 0xEE);
        } else {
            EXPECT_TRUE(IsCheck(c, Drive(), 5, 0x24, 0));
            // A refused read moves no data at all; it is not shortened to the part that would fit.
            EXPECT_EQ(c.transferred, 0u);
        }
    }
}

// ---- The update ---------------------------------------------------------------------------------------

TEST_F(RomDriveTest, FullUpdateRunsTheNewFirmwareAndKeepsTheSerial) {
    ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
    EXPECT_TRUE(Drive().InUpdateMode());
    const uint64_t t0 = clock.NowMs();
    SendBlocks(Drive(), Transfer(image, "WIN "), 0x21000);
    // The final block is 1010h, or 4112 bytes: 4112 * 30 / 32768 is about 3.8, rounded up to 4 ms.
    // With its command that makes 5, and the total is 4 * 31 + 5 = 129 ms.
    EXPECT_EQ(clock.NowMs() - t0, 4u * 31 + 1 + 4);  // 1 ms a command, 30 ms per 32 KiB (rounded up)
    EXPECT_EQ(Drive().BytesWritten(), 4u * 0x8000 + 0x1010);
    EXPECT_EQ(Drive().Revision(), "1.05");  // nothing is written before the update command
    const uint64_t t1 = clock.NowMs();
    ASSERT_EQ(ExecUpdate(Drive()).status, Completion::kGood);
    EXPECT_EQ(clock.NowMs() - t1, 8000u);
    EXPECT_EQ(Drive().HostTag(), "WIN ");
    EXPECT_FALSE(Drive().InUpdateMode());
    EXPECT_EQ(InquiryText(Drive(), 32, 15), "1.08 08/02/20  ");
    const std::vector<uint8_t> rom = WholeRom(Drive());
    ASSERT_EQ(rom.size(), image.size());
    // The ROM must equal the image except for 400h to 44Fh, so the comparison is split around the
    // serial.
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + 0x400, image.begin()));
    EXPECT_EQ(std::vector<uint8_t>(rom.begin() + 0x400, rom.begin() + 0x450),
              SerialBytes("KRM610-SN-0000000001"));
    // Guards the check above: if the image held the same serial, that check would pass even with
    // the drive's own bytes overwritten.
    EXPECT_NE(std::vector<uint8_t>(image.begin() + 0x400, image.begin() + 0x450),
              SerialBytes("KRM610-SN-0000000001"));
    EXPECT_TRUE(std::equal(rom.begin() + 0x450, rom.end(), image.begin() + 0x450));
    // Out of update mode again: blocks are sequence errors.
    EXPECT_TRUE(IsCheck(HexXfer(Drive(), 0, image.data(), 0x8000), Drive(), 5, 0x2C, 0));
}

TEST_F(RomDriveTest, UpdateCommandsNeedUpdateMode) {
    // 5/2Ch is a command sequence error: the CDB is well formed but comes at the wrong time. The
    // malformed ones below get 5/24h instead.
    EXPECT_TRUE(IsCheck(HexXfer(Drive(), 0, image.data(), 0x8000), Drive(), 5, 0x2C, 0));
    EXPECT_TRUE(IsCheck(ExecUpdate(Drive()), Drive(), 5, 0x2C, 0));
    EXPECT_EQ(Drive().BytesWritten(), 0u);
    // Entering update mode takes exactly its CDB.
    EXPECT_TRUE(IsCheck(Send(Drive(), Cdb10(0x3B, 0x01, 0x30, 0x10, 0)), Drive(), 5, 0x24, 0));
    EXPECT_TRUE(IsCheck(Send(Drive(), Cdb10(0x3B, 0x02, 0x30, 0, 0)), Drive(), 5, 0x24, 0));
    EXPECT_FALSE(Drive().InUpdateMode());
    // Announcing update mode twice keeps what was staged in between.
    ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
    const std::vector<uint8_t> buf = Transfer(image, "WIN2");
    // Block 0 goes out before the second announcement and is skipped afterwards, so the update can
    // succeed only if the staged block survived that announcement.
    ASSERT_EQ(HexXfer(Drive(), 0, buf.data(), 0x8000).status, Completion::kGood);
    ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
    SendBlocks(Drive(), buf, 0x21000, 0);
    ASSERT_EQ(ExecUpdate(Drive()).status, Completion::kGood);
    EXPECT_EQ(Drive().Revision(), "1.08");
    EXPECT_EQ(Drive().HostTag(), "WIN2");
}

// cdbLen is the length written in the CDB and hostLen the size of the buffer the host offers. They
// are separate so that a case can make them disagree.
struct BlockCase {
    const char* what;
    uint8_t mode, id;
    uint32_t off, cdbLen, hostLen;
    bool good;
};

TEST_F(RomDriveTest, BlocksComeInTwoSizesOnly) {
    // Staging holds the ROM size plus the 10h tail, 21010h here. 19010h + 8000h ends exactly
    // there, and 19011h is one byte over. An 8000h block may thus start off an 8000h boundary, but
    // the 1010h block is taken at 20000h and refused at 1F000h.
    const BlockCase cases[] = {
        {"32 KiB ending at the staging end", 1, 0xFF, 0x19010, 0x8000, 0x8000, true},
        {"32 KiB past the staging end", 1, 0xFF, 0x19011, 0x8000, 0x8000, false},
        {"final block at its place", 1, 0xFF, 0x20000, 0x1010, 0x1010, true},
        {"final block elsewhere", 1, 0xFF, 0x1F000, 0x1010, 0x1010, false},
        {"16 KiB", 1, 0xFF, 0, 0x4000, 0x4000, false},
        {"no data", 1, 0xFF, 0, 0, 0, false},
        {"CDB and host disagree", 1, 0xFF, 0, 0x8000, 0x4000, false},
        {"other buffer mode", 7, 0xFF, 0, 0x8000, 0x8000, false},
        {"other buffer id", 1, 0xFE, 0, 0x8000, 0x8000, false},
    };
    // Must come first: outside update mode the blocks would fail with 5/2Ch and the table would
    // not reach the size checks.
    ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
    std::vector<uint8_t> data(0x8000, 0x5A);
    uint64_t accepted = 0;
    for (const BlockCase& bc : cases) {
        SCOPED_TRACE(bc.what);
        Completion c = Send(Drive(), Cdb10(0x3B, bc.mode, bc.id, bc.off, bc.cdbLen), bc.hostLen ? 2 : 0,
                            bc.hostLen ? data.data() : nullptr, bc.hostLen);
        if (bc.good) {
            EXPECT_EQ(c.status, Completion::kGood);
            accepted += bc.hostLen;
        } else {
            EXPECT_TRUE(IsCheck(c, Drive(), 5, 0x24, 0));
        }
    }
    // Refused blocks add nothing to the count, leaving 8000h + 1010h = 9010h.
    EXPECT_EQ(Drive().BytesWritten(), accepted);
}

TEST_F(RomDriveTest, IncompleteStagingIsRefused) {
    const std::vector<uint8_t> old = Drive().RomBytes();
    ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
    const std::vector<uint8_t> buf = Transfer(image, "WIN ");
    // Three full blocks, the final one and the repeat of block 0 make 4 * 8000h + 1010h = 21010h
    // bytes, as many as a complete transfer. The refusal therefore has to come from the gap at
    // 10000h, not from a byte count.
    SendBlocks(Drive(), buf, 0x21000, 0x10000);
    ASSERT_EQ(HexXfer(Drive(), 0, buf.data(), 0x8000).status, Completion::kGood);  // a block twice
    EXPECT_TRUE(IsCheck(ExecUpdate(Drive()), Drive(), 5, 0x2C, 0));
    EXPECT_EQ(Drive().RomBytes(), old);
    // The refusal neither ends update mode nor drops the staged blocks, which is what lets the
    // single missing block finish the job.
    EXPECT_TRUE(Drive().InUpdateMode());
    // The missing block completes what is staged.
    ASSERT_EQ(HexXfer(Drive(), 0x10000, buf.data() + 0x10000, 0x8000).status, Completion::kGood);
    ASSERT_EQ(ExecUpdate(Drive()).status, Completion::kGood);
    EXPECT_EQ(Drive().Revision(), "1.08");
}

// driveRow sets the layout of the drive and also the starting layout of the image; change then
// alters the image alone. The lambdas capture nothing, so they convert to this plain function
// pointer.
struct ImageCase {
    const char* what;
    int driveRow;
    void (*change)(emu::RomImageFields&);
    bool accepted;
};

TEST_F(RomDriveTest, ImageForAnotherModelIsRefused) {
    const ImageCase cases[] = {
        {"other model", 0, [](emu::RomImageFields& f) { f.model = "KALMORE KRM-620 "; }, false},
        {"other CPU", 0, [](emu::RomImageFields& f) { f.cpu = "KLM-CPU-S3      "; }, false},
        {"tag at 16", 0, [](emu::RomImageFields& f) { f.tagAt16 = true; }, false},
        {"layout of row 10", 0, [](emu::RomImageFields& f) { f.modelRow = 10; }, false},
        {"third code on row 9", 9, [](emu::RomImageFields& f) { f.codeModel = "KALMORE-DVDROMAL"; }, false},
        {"code of row 11 on row 9", 9, [](emu::RomImageFields& f) { f.modelRow = 11; }, false},
        {"another build, same model", 0, [](emu::RomImageFields& f) { f.seed = 7; }, true},
        {"row 9 image on row 9", 9, [](emu::RomImageFields&) {}, true},
    };
    for (const ImageCase& ic : cases) {
        SCOPED_TRACE(ic.what);
        cfg.modelRow = ic.driveRow;
        drive.reset();
        emu::RomImageFields f;
        // The image starts out matching the drive, so a refusal can be put down to what change()
        // alters.
        f.modelRow = ic.driveRow;
        ic.change(f);
        const std::vector<uint8_t> old = Drive().RomBytes();
        ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
        SendBlocks(Drive(), Transfer(emu::MakeRomImage(f), "WIN "), 0x21000);
        Completion c = ExecUpdate(Drive());
        if (ic.accepted) {
            EXPECT_EQ(c.status, Completion::kGood);
            EXPECT_EQ(Drive().Revision(), "1.08");
        } else {
            // 5/26h, an invalid field in the parameter list: the staging is complete but its
            // content does not suit this drive. An incomplete one gives 5/2Ch.
            EXPECT_TRUE(IsCheck(c, Drive(), 5, 0x26, 0));
            // The check comes before the erase, so a refused image leaves the old firmware intact
            // and running, and the drive still waits in update mode for another one.
            EXPECT_EQ(Drive().RomBytes(), old);
            EXPECT_TRUE(Drive().InUpdateMode());
            EXPECT_EQ(InquiryText(Drive(), 32, 4), "1.05");
        }
    }
}

TEST_F(RomDriveTest, HostTagIsRecordedButNotRequired) {
    // The zero tag is built with a count because a literal would stop at its first NUL. Of these
    // four tags just "WIN " and "WIN2" are recorded; the update goes through with each of them.
    const struct {
        std::string sent, recorded;
    } cases[] = {{"WIN ", "WIN "}, {"WIN2", "WIN2"}, {std::string(4, '\0'), ""}, {"DOS ", ""}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.recorded);
        drive.reset();
        Update(Drive(), image, tc.sent);
        EXPECT_EQ(Drive().HostTag(), tc.recorded);
        EXPECT_EQ(Drive().Revision(), "1.08");
    }
}

TEST_F(RomDriveTest, ReflashOutlastingTheHostTimesOutAndEndsLater) {
    ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
    SendBlocks(Drive(), Transfer(image, "WIN "), 0x21000);
    // Times below count from here, with the re-flash due to end at 8000. The update command gives
    // up at 5000, the first INQUIRY at 6000, and the second waits until 8000 and takes 1 ms
    // itself, hence 8001.
    const uint64_t t0 = clock.NowMs();
    EXPECT_EQ(ExecUpdate(Drive(), 5000).status, Completion::kTimeout);
    EXPECT_EQ(clock.NowMs() - t0, 5000u);
    EXPECT_TRUE(Drive().Busy());
    // Still writing: a command that cannot wait 3 s more times out too.
    std::vector<uint8_t> d(96);
    EXPECT_EQ(Send(Drive(), {0x12, 0, 0, 0, 0x60, 0}, 1, d.data(), 96, 1000).status, Completion::kTimeout);
    EXPECT_EQ(clock.NowMs() - t0, 6000u);
    // The revision stays the old one until the re-flash has ended.
    EXPECT_EQ(Drive().Revision(), "1.05");
    // One that waits long enough is taken once the ROM is written and sees the new firmware.
    EXPECT_EQ(InquiryText(Drive(), 32, 4, 5000), "1.08");
    EXPECT_EQ(clock.NowMs() - t0, 8001u);
    EXPECT_FALSE(Drive().Busy());
    EXPECT_FALSE(Drive().InUpdateMode());
}

// The completion of a command the host gave up on is kept until the drive is done with it, once.
TEST_F(RomDriveTest, LateCompletionIsTheUpdateCommandsOwnEnd) {
    for (bool fails : {false, true}) {
        // A Sense left at its default means the re-flash succeeds; any sense set here becomes the
        // one the update command ends with.
        cfg.updateFails = fails ? emu::Sense{0x03, 0x0C, 0x00} : emu::Sense{};
        drive.reset();
        Completion late;
        EXPECT_FALSE(Drive().LateCompletion(&late));
        ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
        SendBlocks(Drive(), Transfer(image, "WIN "), 0x21000);
        // 1 ms is too short for the re-flash, so the host gives up while the drive works on.
        // Advancing the clock by 8000 more then passes the end of the writing.
        EXPECT_EQ(ExecUpdate(Drive(), 1).status, Completion::kTimeout);
        EXPECT_FALSE(Drive().LateCompletion(&late)) << "still writing";
        clock.Advance(8000);
        ASSERT_TRUE(Drive().LateCompletion(&late));
        // Fetching the completion uses it up, so it must be read into late the first time.
        EXPECT_FALSE(Drive().LateCompletion(&late)) << "given once";
        if (fails) {
            // Accepted, then the re-flash failed: the ROM is erased and the boot code waits in update mode.
            EXPECT_EQ(late.status, Completion::kCheckCondition);
            EXPECT_EQ(late.sense.key, 0x03);
            EXPECT_EQ(late.sense.asc, 0x0C);
            EXPECT_EQ(late.sense.ascq, 0x00);
            EXPECT_EQ(Drive().Revision(), "0000");
            EXPECT_FALSE(Drive().RomValid());
            EXPECT_TRUE(Drive().InUpdateMode());
        } else {
            EXPECT_EQ(late.status, Completion::kGood);
            EXPECT_EQ(Drive().Revision(), "1.08");
        }
    }
}

// Every block answered GOOD and none kept: the re-flash writes the firmware the ROM already held.
TEST_F(RomDriveTest, BlocksNotTakenLeaveTheOldFirmware) {
    cfg.blocksNotTaken = true;
    // Taken before the update, since the final comparison covers the whole ROM including the
    // serial.
    const std::vector<uint8_t> before = WholeRom(Drive());
    Update(Drive(), image);
    EXPECT_EQ(Drive().Revision(), "1.05");
    EXPECT_TRUE(Drive().RomValid());
    EXPECT_FALSE(Drive().InUpdateMode());
    EXPECT_EQ(WholeRom(Drive()), before);
    EXPECT_EQ(Drive().HostTag(), "") << "nothing of the tail was kept either";
}

TEST_F(RomDriveTest, HostWithoutTimeOutWaitsTheWholeReflash) {
    // Longer than the default 30000 ms of ExecUpdate(), so GOOD at exactly 95000 shows that a
    // time-out of 0 sets no limit.
    cfg.reflashMs = 95000;
    ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
    SendBlocks(Drive(), Transfer(image, ""), 0x21000);
    const uint64_t t0 = clock.NowMs();
    EXPECT_EQ(ExecUpdate(Drive(), 0).status, Completion::kGood);
    EXPECT_EQ(clock.NowMs() - t0, 95000u);
    EXPECT_EQ(Drive().Revision(), "1.08");
}

// ---- The patched revision ----------------------------------------------------------------------------

struct PatchCase {
    const char* what;
    const char* revision;
    const char* product;
    int forced;  // -1: the drive decides; 0, 1: needsPatch set
    bool keySent;
    bool accepted;
};

TEST_F(RomDriveTest, PatchedRevisionWantsTheKeyAfterTheHostTag) {
    const PatchCase cases[] = {
        {"1.06 without the key", "1.06", "DVD-ROM KRM-610 ", -1, false, false},
        {"1.06 with the key", "1.06", "DVD-ROM KRM-610 ", -1, true, true},
        {"1.05 without the key", "1.05", "DVD-ROM KRM-610 ", -1, false, true},
        {"1.06 of another product", "1.06", "DVD-ROM KRM-620 ", -1, false, true},
        {"told it needs none", "1.06", "DVD-ROM KRM-610 ", 0, false, true},
        {"told it needs the key", "1.05", "DVD-ROM KRM-610 ", 1, false, false},
    };
    // The patch block lies just past a 20000h image, so the host tag covers its magic and the key
    // follows the tag.
    const std::vector<uint8_t> patch = emu::MakePatchBlock();
    // The tail is 16 bytes: the 4-byte tag, then bytes 4 to 15 of the patch block. The first 4
    // bytes of the block are left out because the tag takes their place.
    const std::string withKey = "WIN " + std::string(patch.begin() + 4, patch.begin() + 16);
    emu::RomImageFields f;
    f.size = 0x20000;
    const std::vector<uint8_t> img = emu::MakeRomImage(f);
    for (const PatchCase& pc : cases) {
        SCOPED_TRACE(pc.what);
        cfg.romSize = 0x20000;
        cfg.revision = pc.revision;
        cfg.product = pc.product;
        // cfg outlives each case, so a value forced by one would otherwise carry over into a later
        // case that leaves the decision to the drive.
        cfg.needsPatch.reset();
        if (pc.forced >= 0) cfg.needsPatch = pc.forced == 1;
        drive.reset();
        ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
        SendBlocks(Drive(), Transfer(img, pc.keySent ? withKey : "WIN "), 0x20000);
        Completion c = ExecUpdate(Drive());
        if (pc.accepted) {
            EXPECT_EQ(c.status, Completion::kGood);
            EXPECT_EQ(Drive().Revision(), "1.08");
        } else {
            EXPECT_TRUE(IsCheck(c, Drive(), 5, 0x26, 0));
            // A missing key is refused like an image for another model: same sense, old firmware
            // kept, update mode still on.
            EXPECT_EQ(Drive().Revision(), pc.revision);
            EXPECT_TRUE(Drive().InUpdateMode());
        }
    }
}

TEST_F(RomDriveTest, PatchIsNoLongerWantedOnceTheRevisionMovesOn) {
    // Has to be set before the first Drive() call, which builds the drive from cfg.
    cfg.revision = "1.06";
    EXPECT_TRUE(Drive().NeedsPatch());
    const std::vector<uint8_t> patch = emu::MakePatchBlock();
    Update(Drive(), image, "WIN " + std::string(patch.begin() + 4, patch.begin() + 16));
    EXPECT_EQ(Drive().Revision(), "1.08");
    // needsPatch is left unset here, so the drive decides by itself, and its answer changes with
    // the firmware it now runs.
    EXPECT_FALSE(Drive().NeedsPatch());
    // The next update goes through without the key.
    emu::RomImageFields f;
    f.revision = "1.09";
    // Update() asserts GOOD for the update command, so this fails if the key were still wanted.
    Update(Drive(), emu::MakeRomImage(f), "WIN ");
    EXPECT_EQ(Drive().Revision(), "1.09");
}

// ---- Power ------------------------------------------------------------------------------------------

TEST_F(RomDriveTest, PowerLossAtTheUpdateCommandLeavesAnErasedRom) {
    emu::FaultPlan plan;
    plan.powerLossAt = 7;  // update mode, five blocks, the update command
    // Commands go through dev so that the plan can count them; Drive() is used directly just to
    // look at the state behind it.
    emu::FaultyDevice dev(Drive(), clock, plan, &Drive());
    ASSERT_EQ(EntExtMode(dev).status, Completion::kGood);
    SendBlocks(dev, Transfer(image, "WIN "), 0x21000);
    EXPECT_EQ(ExecUpdate(dev).status, Completion::kNoDevice);
    EXPECT_FALSE(Drive().PoweredOn());
    dev.Restore();
    // 6/29h is the unit attention for a power-on or reset, reported to the first TEST UNIT READY
    // after the power returns.
    EXPECT_TRUE(IsCheck(Tur(dev), dev, 6, 0x29, 0));
    EXPECT_EQ(InquiryText(dev, 32, 15), "0000 00/00/00  ");
    EXPECT_TRUE(Drive().InUpdateMode());
    EXPECT_FALSE(Drive().RomValid());
    // 0 and not -1: the erased ROM can still be read, but holds no identification.
    EXPECT_EQ(FindIdentification(dev).order, 0);
    const std::vector<uint8_t> head = ReadRom(dev, 0, 0x8000);
    ASSERT_EQ(head.size(), 0x8000u);
    // Erased flash reads FFh. The serial at 400h survives the erase, so the comparison stops there
    // and the serial is checked on its own.
    EXPECT_TRUE(std::all_of(head.begin(), head.begin() + 0x400, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(std::vector<uint8_t>(head.begin() + 0x400, head.begin() + 0x450),
              SerialBytes("KRM610-SN-0000000001"));
    // The boot code takes a new image at once, without being asked into update mode.
    SendBlocks(dev, Transfer(image, "WIN "), 0x21000);
    ASSERT_EQ(ExecUpdate(dev).status, Completion::kGood);
    EXPECT_EQ(InquiryText(dev, 32, 4), "1.08");
    EXPECT_TRUE(Drive().RomValid());
    EXPECT_EQ(FindIdentification(dev).order, 1);
}

TEST_F(RomDriveTest, PowerLossMidReflashKeepsTheSectorsWritten) {
    ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
    SendBlocks(Drive(), Transfer(image, "WIN "), 0x21000);
    // 3000 ms pass while the host waits and 1000 more on the clock, which makes 4000 of the 8000
    // ms. Half of 21000h is the 10800h named below.
    EXPECT_EQ(ExecUpdate(Drive(), 3000).status, Completion::kTimeout);
    clock.Advance(1000);  // half of the 8 s: 10800h bytes, 10000h in whole sectors
    Drive().PowerLoss();
    EXPECT_EQ(Send(Drive(), {0x12, 0, 0, 0, 0x60, 0}, 1, nullptr, 0).status, Completion::kNoDevice);
    Drive().PowerOn();
    // A partly written ROM is treated like an erased one: no usable revision, and the drive starts
    // in update mode.
    EXPECT_EQ(Drive().Revision(), "0000");
    EXPECT_TRUE(Drive().InUpdateMode());
    const std::vector<uint8_t> rom = WholeRom(Drive());
    ASSERT_EQ(rom.size(), 0x21000u);
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + 0x400, image.begin()));
    // 400h to 44Fh is left out because the image's serial bytes are not the drive's. Everything
    // from 10000h on must still be erased, including the part sector the power loss interrupted.
    EXPECT_TRUE(std::equal(rom.begin() + 0x450, rom.begin() + 0x10000, image.begin() + 0x450));
    EXPECT_TRUE(std::all_of(rom.begin() + 0x10000, rom.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(RomDriveTest, PowerLossBeforeTheUpdateCommandKeepsTheOldFirmware) {
    emu::FaultPlan plan;
    // Update mode is the first command and the blocks follow, so the fourth command is the block
    // at 10000h.
    plan.powerLossAt = 4;  // the third block
    emu::FaultyDevice dev(Drive(), clock, plan, &Drive());
    ASSERT_EQ(EntExtMode(dev).status, Completion::kGood);
    const std::vector<uint8_t> buf = Transfer(image, "WIN ");
    EXPECT_EQ(HexXfer(dev, 0, buf.data(), 0x8000).status, Completion::kGood);
    EXPECT_EQ(HexXfer(dev, 0x8000, buf.data() + 0x8000, 0x8000).status, Completion::kGood);
    EXPECT_EQ(HexXfer(dev, 0x10000, buf.data() + 0x10000, 0x8000).status, Completion::kNoDevice);
    dev.Restore();
    // Staging does not touch the ROM, so the drive comes back with its old firmware and outside
    // update mode.
    EXPECT_TRUE(Drive().RomValid());
    EXPECT_FALSE(Drive().InUpdateMode());
    EXPECT_EQ(InquiryText(dev, 32, 4), "1.05");
    // Update mode and what was staged are gone.
    EXPECT_TRUE(IsCheck(HexXfer(dev, 0x10000, buf.data() + 0x10000, 0x8000), dev, 5, 0x2C, 0));
    ASSERT_EQ(EntExtMode(dev).status, Completion::kGood);
    // Block 0 was accepted before the power loss and is skipped now. The 5/2Ch for the update
    // command shows that the earlier copy did not survive.
    SendBlocks(dev, buf, 0x21000, 0);
    EXPECT_TRUE(IsCheck(ExecUpdate(dev), dev, 5, 0x2C, 0));
}

TEST_F(RomDriveTest, DriveWithAnInvalidRomBootsIntoUpdateMode) {
    // An invalid ROM at power-on has the same effect as a re-flash cut short: no announcement is
    // needed before the blocks.
    cfg.romValid = false;
    EXPECT_TRUE(Drive().InUpdateMode());
    // Vendor and product are still reported without a valid ROM; the revision reads "0000".
    EXPECT_EQ(InquiryText(Drive(), 8, 28), "KALMORE DVD-ROM KRM-610 0000");
    SendBlocks(Drive(), Transfer(image, ""), 0x21000);
    ASSERT_EQ(ExecUpdate(Drive()).status, Completion::kGood);
    EXPECT_EQ(Drive().Revision(), "1.08");
}

TEST_F(RomDriveTest, WeakCellShowsInTheReadBack) {
    // The update command still ends with GOOD although one byte went wrong, so a host finds the
    // error only by reading the ROM back.
    cfg.flawAt = 0x9123;
    Update(Drive(), image);
    const std::vector<uint8_t> rom = WholeRom(Drive());
    ASSERT_EQ(rom.size(), image.size());
    size_t differing = 0;
    // Each comparison adds 0 or 1. The count starts at 450h because the serial bytes before it
    // differ from the image by design.
    for (size_t i = 0x450; i < rom.size(); ++i) differing += rom[i] != image[i];
    EXPECT_EQ(differing, 1u);
    EXPECT_EQ(rom[0x9123], image[0x9123] ^ 0x01);
}

// ---- Standard commands --------------------------------------------------------------------------------

TEST_F(RomDriveTest, DiscStatesAndUnitAttentionAsTestUnitReadySeesThem) {
    // Sense key 0 stands for GOOD. The others are key 2, not ready: 3Ah no disc, 04h/01h becoming
    // ready, 04h/02h waiting for a start command.
    const struct {
        Disc disc;
        uint8_t key, asc, ascq;
    } cases[] = {{Disc::None, 2, 0x3A, 0},
                 {Disc::Loaded, 0, 0, 0},
                 {Disc::BecomingReady, 2, 0x04, 1},
                 {Disc::NeedsInit, 2, 0x04, 2}};
    for (const auto& dc : cases) {
        SCOPED_TRACE(static_cast<int>(dc.disc));
        cfg.disc = dc.disc;
        cfg.unitAttention = true;
        drive.reset();
        // INQUIRY is answered in spite of the pending unit attention and does not clear it. The
        // first TEST UNIT READY reports it as 6/28h, and only the second sees the disc state.
        EXPECT_EQ(InquiryText(Drive(), 32, 4), "1.05");
        EXPECT_TRUE(IsCheck(Tur(Drive()), Drive(), 6, 0x28, 0));
        const Completion c = Tur(Drive());
        if (dc.key == 0) {
            EXPECT_EQ(c.status, Completion::kGood);
        } else {
            EXPECT_TRUE(IsCheck(c, Drive(), dc.key, dc.asc, dc.ascq));
        }
        // Stopping the disc is accepted, in update mode too.
        EXPECT_EQ(Send(Drive(), {0x1B, 0, 0, 0, 0, 0}).status, Completion::kGood);
        ASSERT_EQ(EntExtMode(Drive()).status, Completion::kGood);
        EXPECT_EQ(Send(Drive(), {0x1B, 0, 0, 0, 0, 0}).status, Completion::kGood);
    }
}

TEST_F(RomDriveTest, OtherCommandsAreUnknownAndSenseTellsTheLastFailure) {
    std::vector<uint8_t> d(48);
    // A4h and 28h are REPORT KEY and READ(10); the drive knows neither and answers 5/20h, invalid
    // operation code.
    EXPECT_TRUE(IsCheck(Send(Drive(), {0xA4, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x08, 0}, 1, d.data(), 8),
                        Drive(), 5, 0x20, 0));
    EXPECT_TRUE(
        IsCheck(Send(Drive(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 1, d.data(), 8), Drive(), 5, 0x20, 0));
    // The packet is filled in by hand to give a READ BUFFER, whose CDB has ten bytes, a length of
    // six. The opcode is known, so the sense is 5/24h and not 5/20h.
    emu::Packet shortCdb;
    const uint8_t cdb[6] = {0x3C, 0x01, 0x80, 0, 0, 0};
    shortCdb.cdb = cdb;
    shortCdb.cdbLen = 6;
    EXPECT_TRUE(IsCheck(Drive().Execute(shortCdb), Drive(), 5, 0x24, 0));
    std::vector<uint8_t> s(18, 0xEE);
    Completion c = Send(Drive(), {0x03, 0, 0, 0, 18, 0}, 1, s.data(), 18);
    ASSERT_EQ(c.status, Completion::kGood);
    EXPECT_EQ(c.transferred, 18u);
    // Fixed-format sense: 70h in byte 0, the key in byte 2, the additional code in byte 12. 24h
    // belongs to the short CDB; the 20h of the two commands before it has been replaced.
    EXPECT_EQ(s[0], 0x70);
    EXPECT_EQ(s[2], 0x05);
    EXPECT_EQ(s[12], 0x24);
    // Three refused commands and REQUEST SENSE: refused ones count too, and the IsCheck() calls in
    // between add none.
    EXPECT_EQ(Drive().CommandCount(), 4u);
}

}  // namespace
