// SPDX-License-Identifier: MIT
// The emulated rewritable drive and the fault injector, driven through Execute() the way a host does.
#include "emu/rw_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/faults.h"
#include "emu/rw_image.h"
#include "support/packet_host.h"

namespace {

using emu::Completion;
using emu::Device;
using test::InquiryText;
using test::IsCheck;
using Disc = emu::RwDriveConfig::Disc;

using test::Cdb10;
using test::kHostWaits;
using test::Send;

// ---- CDBs built here, byte by byte -----------------------------------------------------------------

Completion WriteBuf(Device& dev, uint8_t mode, uint8_t id, uint32_t off, const uint8_t* src, uint32_t len,
                    uint32_t timeoutMs = kHostWaits) {
    // Copied because Send is handed a writable pointer while src is const. A null src is fine with
    // length 0, which goes out as a command without a data phase.
    std::vector<uint8_t> data(src, src + len);
    return Send(dev, Cdb10(0x3B, mode, id, off, len), len ? 2 : 0, len ? data.data() : nullptr, len,
                timeoutMs);
}

Completion ReadBuf(Device& dev, uint8_t mode, uint8_t id, std::vector<uint8_t>& out) {
    // The length in the CDB is the size of the caller's vector, so the command and the host buffer
    // agree and out must be sized beforehand.
    return Send(dev, Cdb10(0x3C, mode, id, 0, static_cast<uint32_t>(out.size())), 1, out.data(),
                static_cast<uint32_t>(out.size()));
}

Completion Tur(Device& dev) { return Send(dev, {0x00, 0, 0, 0, 0, 0}); }

// A mode-switch parameter block: family text, key bytes as they travel (least significant first).
std::vector<uint8_t> Block(const char* ident, std::array<uint8_t, 4> key = {0, 0, 0, 0}) {
    // Whatever is not set stays zero. That matters to the drive: the families without a key refuse
    // a block with a stray byte, even at offset 255.
    std::vector<uint8_t> b(256, 0);
    // Takes 16 characters without a terminator, so ident must have at least that many. Null leaves
    // the field zero, which is the block family 2001h expects.
    if (ident != nullptr) std::memcpy(b.data(), ident, 16);
    std::memcpy(b.data() + 16, key.data(), 4);
    return b;
}

Completion ToKernel(Device& dev, const std::vector<uint8_t>& block) {
    return WriteBuf(dev, 0x04, 0xFF, 0, block.data(), 256, 10000);
}
// The default wait of 180 s outlasts the default re-flash of 45 s. Tests that want the host to
// give up first pass 30000.
Completion ToNormal(Device& dev, const std::vector<uint8_t>& block, uint32_t timeoutMs = 180000) {
    return WriteBuf(dev, 0x05, 0xFF, 0, block.data(), 256, timeoutMs);
}

// Keys of the default drive (key 4B4D0D22h, kernel OEM "GENERAL "): derivation 1 both ways, FCBA07C4h.
const std::array<uint8_t, 4> kGeneralKey = {0xC4, 0x07, 0xBA, 0xFC};
const char kN28[] = "KALMORE  KRW-N28";

// Sends image bytes [from, to) in 32 KiB blocks, each at its own offset.
void SendNormal(Device& dev, const std::vector<uint8_t>& img, uint32_t from, uint32_t to) {
    // Works in whole blocks, so from and to should be multiples of 8000h and img must reach to the
    // end of the last one. The full 200000h bytes are 64 blocks.
    for (uint32_t off = from; off < to; off += 0x8000) {
        // A failed ASSERT leaves just this helper; the calling test goes on with its next
        // statement.
        ASSERT_EQ(WriteBuf(dev, 0x07, 0xF0, off, img.data() + off, 0x8000).status, Completion::kGood)
            << "block at " << off;
    }
}

// ---- Fixture: one drive on a virtual clock ---------------------------------------------------------

class RwDriveTest : public testing::Test {
protected:
    RwDriveTest() { cfg.modelKey = 0x4B4D0D22; }
    // Built on first use, so a test can still change cfg in its body. To apply another
    // configuration later, tests call drive.reset() and the next Drive() builds a new one.
    emu::RewritableDrive& Drive() {
        if (!drive) drive = std::make_unique<emu::RewritableDrive>(clock, cfg);
        return *drive;
    }
    // Fits the default family and kernel OEM mark only. Tests that change either, such as those
    // with "PARTS   ", send their own block through ToKernel.
    void EnterKernel() { ASSERT_EQ(ToKernel(Drive(), Block(kN28, kGeneralKey)).status, Completion::kGood); }

    // Declared before drive and so destroyed after it, as the drive is constructed with this clock
    // and with cfg.
    emu::VirtualClock clock;
    emu::RwDriveConfig cfg;
    std::unique_ptr<emu::RewritableDrive> drive;
    // The default image: 2 MiB, revision 1.22. The drive starts with 1.10, so the revision tells
    // which firmware is running.
    const std::vector<uint8_t> image = emu::MakeRwImage({});
};

// ---- Identification ---------------------------------------------------------------------------------

TEST_F(RwDriveTest, InquiryCarriesNormalFirmwareThenKernelFields) {
    // EEh marks bytes the drive did not write.
    std::vector<uint8_t> d(96, 0xEE);
    Completion c = Send(Drive(), {0x12, 0, 0, 0, 0x60, 0}, 1, d.data(), 96);
    ASSERT_EQ(c.status, Completion::kGood);
    EXPECT_EQ(c.transferred, 96u);
    EXPECT_EQ(d[0], 0x05);
    EXPECT_EQ(d[1], 0x80);
    EXPECT_EQ(d[3], 0x21);
    // The additional length counts the bytes after this one: 96 - 5 = 91.
    EXPECT_EQ(d[4], 91);
    // From byte 8: vendor 8, product 16, revision 4, then 11 characters with the date, 39 in all.
    // In kernel mode just the last two change.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&d[8]), 39), "KALMORE DVD-RW  KRW-340S1.10 07/12/01  ");
    EnterKernel();
    EXPECT_EQ(InquiryText(Drive(), 8, 39), "KALMORE DVD-RW  KRW-340S0000 07/10/15  ");
}

TEST_F(RwDriveTest, InquiryNeverMovesMoreThanAskedOrOffered) {
    std::vector<uint8_t> d(96, 0xEE);
    // The CDB allows 96 bytes but the host offers 36; the smaller figure wins. Byte 36 must keep
    // its EEh. The next call turns the two limits round.
    Completion c = Send(Drive(), {0x12, 0, 0, 0, 0x60, 0}, 1, d.data(), 36);  // host buffer of 36
    EXPECT_EQ(c.transferred, 36u);
    EXPECT_EQ(d[35], '0');  // last byte of the revision
    EXPECT_EQ(d[36], 0xEE);
    c = Send(Drive(), {0x12, 0, 0, 0, 0x08, 0}, 1, d.data(), 96);  // allocation length 8
    EXPECT_EQ(c.transferred, 8u);
    // The three numbers are sense key, ASC and ASCQ. 5/24h is an illegal request with an invalid
    // field in the CDB, here the request for a vital product data page.
    EXPECT_TRUE(IsCheck(Send(Drive(), {0x12, 0x01, 0x80, 0, 0x60, 0}, 1, d.data(), 96), Drive(), 5, 0x24, 0));
}

TEST_F(RwDriveTest, InformationBlockBlanksTheNormalMarkInKernelMode) {
    // Five characters, to show that a short mark is filled up with blanks to eight.
    cfg.normalOem = "PARTS";
    cfg.kernelOem = "PARTS   ";
    std::vector<uint8_t> d(48, 0xEE);
    ASSERT_EQ(ReadBuf(Drive(), 2, 0xF1, d).transferred, 48u);
    // Product 16, hardware 8, then the kernel's mark at 24 and the normal firmware's at 32. Only
    // the second of the two turns blank in kernel mode.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data()), 40), "DVD-RW  KRW-340SK340S-A1PARTS   PARTS   ");
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 40, d.end()), std::vector<uint8_t>(8, 0));
    // For this mark the key is the model key itself, 4B4D0D22h, sent with the least significant
    // byte first.
    ASSERT_EQ(ToKernel(Drive(), Block(kN28, {0x22, 0x0D, 0x4D, 0x4B})).status, Completion::kGood);
    ASSERT_EQ(ReadBuf(Drive(), 2, 0xF1, d).status, Completion::kGood);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data() + 24), 16), "PARTS           ");
}

// ---- Disc, unit attention, region --------------------------------------------------------------------

struct DiscCase {
    Disc disc;
    uint8_t key, asc, ascq;     // normal firmware (key 0: GOOD)
    uint8_t kKey, kAsc, kAscq;  // kernel
};

TEST_F(RwDriveTest, TestUnitReadyFollowsTheDiscInBothModes) {
    // The kernel tells only whether a disc is there: 3Ah without one, 04h/02h for every other
    // state, even for a disc the normal firmware finds ready.
    const DiscCase cases[] = {
        {Disc::None, 2, 0x3A, 0, 2, 0x3A, 0},
        {Disc::Loaded, 0, 0, 0, 2, 0x04, 2},
        {Disc::BecomingReady, 2, 0x04, 1, 2, 0x04, 2},
        {Disc::NeedsInit, 2, 0x04, 2, 2, 0x04, 2},
    };
    for (const DiscCase& dc : cases) {
        SCOPED_TRACE(static_cast<int>(dc.disc));
        cfg.disc = dc.disc;
        // Drops the drive of the previous case, so the next Drive() is built with the new disc and
        // starts out in normal mode.
        drive.reset();
        Completion c = Tur(Drive());
        if (dc.key == 0) {
            EXPECT_EQ(c.status, Completion::kGood);
        } else {
            EXPECT_TRUE(IsCheck(c, Drive(), dc.key, dc.asc, dc.ascq));
        }
        EnterKernel();
        EXPECT_TRUE(IsCheck(Tur(Drive()), Drive(), dc.kKey, dc.kAsc, dc.kAscq));
    }
}

TEST_F(RwDriveTest, UnitAttentionIsReportedOnceAndOnlyByTestUnitReady) {
    cfg.unitAttention = true;
    cfg.disc = Disc::Loaded;
    // INQUIRY is answered while the attention is pending and must not use it up: the TEST UNIT
    // READY after it still gets 6/28h.
    EXPECT_EQ(InquiryText(Drive(), 32, 4), "1.10");
    EXPECT_TRUE(IsCheck(Tur(Drive()), Drive(), 6, 0x28, 0));
    EXPECT_EQ(Tur(Drive()).status, Completion::kGood);
    // Stopping the disc keeps it in the drive and ready.
    EXPECT_EQ(Send(Drive(), {0x1B, 0, 0, 0, 0, 0}).status, Completion::kGood);
    EXPECT_EQ(Tur(Drive()).status, Completion::kGood);
}

TEST_F(RwDriveTest, RequestSenseReturnsTheFailureBeforeIt) {
    EXPECT_TRUE(IsCheck(Tur(Drive()), Drive(), 2, 0x3A, 0));
    std::vector<uint8_t> s(18, 0xEE);
    Completion c = Send(Drive(), {0x03, 0, 0, 0, 18, 0}, 1, s.data(), 18);
    ASSERT_EQ(c.status, Completion::kGood);
    EXPECT_EQ(c.transferred, 18u);
    // 70h is current sense data in fixed format: the key stands in byte 2, ASC in 12 and ASCQ in
    // 13.
    EXPECT_EQ(s[0], 0x70);
    EXPECT_EQ(s[2], 0x02);
    EXPECT_EQ(s[12], 0x3A);
    EXPECT_EQ(s[13], 0x00);
}

TEST_F(RwDriveTest, ReportKeyGivesTheRegionSchemeInNormalModeOnly) {
    for (uint8_t scheme : {uint8_t{1}, uint8_t{0}}) {
        cfg.regionScheme = scheme;
        drive.reset();
        std::vector<uint8_t> d(8, 0xEE);
        // Bytes 8 and 9 are the allocation length, 8. The reply starts with its own length without
        // those two bytes, 0006h, and carries the scheme in byte 6.
        Completion c = Send(Drive(), {0xA4, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x08, 0}, 1, d.data(), 8);
        ASSERT_EQ(c.status, Completion::kGood);
        EXPECT_EQ(c.transferred, 8u);
        EXPECT_EQ(d[0], 0x00);
        EXPECT_EQ(d[1], 0x06);
        EXPECT_EQ(d[6], scheme);
        // Key class 1 is not offered.
        EXPECT_TRUE(IsCheck(Send(Drive(), {0xA4, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x08, 0x08, 0}, 1, d.data(), 8),
                            Drive(), 5, 0x24, 0));
        EnterKernel();
        // Here the opcode itself is unknown, 20h. The normal firmware knows the command and
        // objects to a field, 24h.
        EXPECT_TRUE(IsCheck(Send(Drive(), {0xA4, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x08, 0}, 1, d.data(), 8),
                            Drive(), 5, 0x20, 0));
    }
}

// ---- Mode switches: keys and family blocks ---------------------------------------------------------

struct KeyCase {
    const char* kernelOem;
    uint32_t modelKey;
    std::array<uint8_t, 4> intoKernel, backToNormal;  // key bytes as sent
};

TEST_F(RwDriveTest, KeyedFamilyWantsTheKeyOfItsKernelOemMark) {
    // Three patterns: "PARTS   " takes the model key unchanged, "MOSSE   " has a key for each
    // direction, and the other marks use one derived key both ways.
    const KeyCase cases[] = {
        {"GENERAL ", 0x4B4D0D22, {0xC4, 0x07, 0xBA, 0xFC}, {0xC4, 0x07, 0xBA, 0xFC}},
        {"ZENTAR  ", 0x4B4D0D22, {0xC4, 0x07, 0xBA, 0xFC}, {0xC4, 0x07, 0xBA, 0xFC}},
        {"ZENTAR2 ", 0x4B4D0D22, {0xC4, 0x07, 0xBA, 0xFC}, {0xC4, 0x07, 0xBA, 0xFC}},
        {"MOSSE   ", 0x4B4D0D22, {0x61, 0xC2, 0x20, 0x5D}, {0xB5, 0xA8, 0xA0, 0xDD}},
        {"PARTS   ", 0x4B4D0D22, {0x22, 0x0D, 0x4D, 0x4B}, {0x22, 0x0D, 0x4D, 0x4B}},
        {"VOLK    ", 0x4B4D0D22, {0xB5, 0xA8, 0xA0, 0xDD}, {0xB5, 0xA8, 0xA0, 0xDD}},
        {"GENERAL ", 0x12345678, {0xE8, 0xAA, 0x17, 0x40}, {0xE8, 0xAA, 0x17, 0x40}},
        {"MOSSE   ", 0x12345678, {0xD7, 0x1C, 0x2E, 0x0A}, {0x25, 0x38, 0x0B, 0x5E}},
        {"HARLEN  ", 0x12345678, {0x25, 0x38, 0x0B, 0x5E}, {0x25, 0x38, 0x0B, 0x5E}},
    };
    for (uint16_t family : {uint16_t{0x100D}, uint16_t{0x1048}}) {
        for (const KeyCase& k : cases) {
            SCOPED_TRACE(std::string(k.kernelOem) + " family " + std::to_string(family));
            cfg.family = family;
            cfg.kernelOem = k.kernelOem;
            cfg.modelKey = k.modelKey;
            drive.reset();
            std::array<uint8_t, 4> wrong = k.intoKernel;
            // Flips the lowest bit of the key; the way back flips the highest one. Between them
            // the comparison is tried at both ends of the four bytes.
            wrong[0] ^= 0x01;
            EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28, wrong)), Drive(), 5, 0x26, 0));
            EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28)), Drive(), 5, 0x26, 0));  // no key at all
            EXPECT_FALSE(Drive().InKernelMode());
            ASSERT_EQ(ToKernel(Drive(), Block(kN28, k.intoKernel)).status, Completion::kGood);
            EXPECT_TRUE(Drive().InKernelMode());
            wrong = k.backToNormal;
            wrong[3] ^= 0x80;
            EXPECT_TRUE(IsCheck(ToNormal(Drive(), Block(kN28, wrong)), Drive(), 5, 0x26, 0));
            EXPECT_TRUE(Drive().InKernelMode());
            ASSERT_EQ(ToNormal(Drive(), Block(kN28, k.backToNormal)).status, Completion::kGood);
            EXPECT_FALSE(Drive().InKernelMode());
            EXPECT_EQ(InquiryText(Drive(), 32, 4), "1.10");  // nothing staged: the old firmware runs
        }
    }
}

TEST_F(RwDriveTest, MosseDirectionsTakeDifferentKeys) {
    cfg.kernelOem = "MOSSE   ";
    // The key of the way back is refused on the way in.
    EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28, {0xB5, 0xA8, 0xA0, 0xDD})), Drive(), 5, 0x26, 0));
    ASSERT_EQ(ToKernel(Drive(), Block(kN28, {0x61, 0xC2, 0x20, 0x5D})).status, Completion::kGood);
    // The reverse refusal. In the first one the drive was still in normal mode; here the key that
    // has just opened the kernel is refused for leaving it.
    EXPECT_TRUE(IsCheck(ToNormal(Drive(), Block(kN28, {0x61, 0xC2, 0x20, 0x5D})), Drive(), 5, 0x26, 0));
}

struct FamilyCase {
    uint16_t family;
    const char* intoKernel;  // null: an all-zero block
    const char* backToNormal;
};

TEST_F(RwDriveTest, UnkeyedFamiliesWantTheirTextAndNoKey) {
    // Only family 1041h has different texts for the two directions. Family 2001h identifies itself
    // by a block that is zero throughout.
    const FamilyCase cases[] = {
        {0x1003, "KALMORE KRW-Q501", "KALMORE KRW-Q501"},
        {0x1004, "KALMORE DVD-R220", "KALMORE DVD-R220"},
        {0x1005, "KALMORE  KRW-230", "KALMORE  KRW-230"},
        {0x1041, "KALMORE  KRW-230", "KALMORE  KRW-N21"},
        {0x2001, nullptr, nullptr},
    };
    for (const FamilyCase& f : cases) {
        SCOPED_TRACE(f.family);
        cfg.family = f.family;
        drive.reset();
        // One non-zero key byte is enough for a refusal, even next to the right text.
        EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(f.intoKernel, {1, 0, 0, 0})), Drive(), 5, 0x26, 0));
        EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28, kGeneralKey)), Drive(), 5, 0x26, 0));
        std::vector<uint8_t> tail = Block(f.intoKernel);
        tail[255] = 0x01;  // bytes past the key must be zero too
        EXPECT_TRUE(IsCheck(ToKernel(Drive(), tail), Drive(), 5, 0x26, 0));
        ASSERT_EQ(ToKernel(Drive(), Block(f.intoKernel)).status, Completion::kGood);
        EXPECT_TRUE(Drive().InKernelMode());
        // The null test has to come first, because strcmp needs two strings. Just family 1041h
        // gets past both conditions.
        if (f.intoKernel != nullptr && std::strcmp(f.intoKernel, f.backToNormal) != 0) {
            EXPECT_TRUE(IsCheck(ToNormal(Drive(), Block(f.intoKernel)), Drive(), 5, 0x26, 0));
        }
        ASSERT_EQ(ToNormal(Drive(), Block(f.backToNormal)).status, Completion::kGood);
        EXPECT_FALSE(Drive().InKernelMode());
    }
}

TEST_F(RwDriveTest, SwitchesOutOfPlaceAreRefused) {
    // Back to normal while the normal firmware runs.
    EXPECT_TRUE(IsCheck(ToNormal(Drive(), Block(kN28, kGeneralKey)), Drive(), 5, 0x2C, 0));
    // A block of the wrong length, or at another buffer id.
    std::vector<uint8_t> b = Block(kN28, kGeneralKey);
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x04, 0xFF, 0, b.data(), 255), Drive(), 5, 0x24, 0));
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x04, 0xF0, 0, b.data(), 256), Drive(), 5, 0x24, 0));
    EXPECT_FALSE(Drive().InKernelMode());
    // Into kernel mode twice: the kernel stays.
    EnterKernel();
    EnterKernel();
    EXPECT_TRUE(Drive().InKernelMode());
}

TEST_F(RwDriveTest, KernelSwitchTakesItsTime) {
    cfg.kernelSwitchMs = 700;
    // Creates the drive before the clock is read, so the interval below covers commands alone.
    Drive();
    const uint64_t t0 = clock.NowMs();
    EnterKernel();
    // Exactly 700: the switch time takes the place of the 1 ms that an ordinary command costs and
    // is not added to it.
    EXPECT_EQ(clock.NowMs() - t0, 700u);
    EXPECT_EQ(Tur(Drive()).status, Completion::kCheckCondition);
    EXPECT_EQ(clock.NowMs() - t0, 701u);  // commandMs 1
}

// ---- Downloads and the re-flash --------------------------------------------------------------------

TEST_F(RwDriveTest, FullUpdateRunsTheNewFirmware) {
    emu::RwImageFields f;
    f.nrmlOem = "NEWOEM";
    const std::vector<uint8_t> img = emu::MakeRwImage(f);
    EnterKernel();
    const uint64_t t0 = clock.NowMs();
    SendNormal(Drive(), img, 0, 0x200000);
    // 64 blocks of 31 ms each make 1984 ms.
    EXPECT_EQ(clock.NowMs() - t0, 64u * 31);  // 1 ms command + 30 ms per 32 KiB
    EXPECT_EQ(Drive().BytesWritten(), 0x200000u);
    EXPECT_FALSE(Drive().NormalValid());  // the first block erased the boot record
    const uint64_t t1 = clock.NowMs();
    // The download is only staged until now. This command writes it to the flash and starts it,
    // which is why it takes the 45 s.
    ASSERT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey)).status, Completion::kGood);
    EXPECT_EQ(clock.NowMs() - t1, 45000u);
    EXPECT_FALSE(Drive().InKernelMode());
    EXPECT_TRUE(Drive().NormalValid());
    EXPECT_EQ(Drive().Revision(), "1.22");
    EXPECT_EQ(InquiryText(Drive(), 32, 15), "1.22 08/07/25  ");
    std::vector<uint8_t> info(48);
    ASSERT_EQ(ReadBuf(Drive(), 2, 0xF1, info).status, Completion::kGood);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[32]), 8), "NEWOEM  ");
    EXPECT_EQ(Drive().FlashedNormal(), img);
}

TEST_F(RwDriveTest, BlockAtTheWrongOffsetShowsInTheFlash) {
    EnterKernel();
    SendNormal(Drive(), image, 0, 0x200000);
    // Block 5 sent again, but where block 6 belongs.
    ASSERT_EQ(WriteBuf(Drive(), 0x07, 0xF0, 0x30000, image.data() + 0x28000, 0x8000).status,
              Completion::kGood);
    // Accepted all the same, so the status tells nothing about displaced data. It takes a look at
    // the flash to find it.
    ASSERT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey)).status, Completion::kGood);
    const std::vector<uint8_t>& flash = Drive().FlashedNormal();
    ASSERT_EQ(flash.size(), image.size());
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x30000, image.begin()));
    EXPECT_FALSE(std::equal(flash.begin() + 0x30000, flash.begin() + 0x38000, image.begin() + 0x30000));
}

TEST_F(RwDriveTest, IncompleteStagingKeepsTheKernel) {
    EnterKernel();
    // Leaves out the last of the 64 blocks, the one at 1F8000h.
    SendNormal(Drive(), image, 0, 0x1F8000);
    // Brings the total to 64 transfers and 200000h bytes. A drive that merely counted them would
    // accept the set, so coverage has to be tracked by offset.
    ASSERT_EQ(WriteBuf(Drive(), 0x07, 0xF0, 0, image.data(), 0x8000).status, Completion::kGood);  // again
    EXPECT_TRUE(IsCheck(ToNormal(Drive(), Block(kN28, kGeneralKey)), Drive(), 5, 0x2C, 0));
    EXPECT_TRUE(Drive().InKernelMode());
    EXPECT_EQ(InquiryText(Drive(), 32, 4), "0000");
    // The missing block completes what is staged.
    SendNormal(Drive(), image, 0x1F8000, 0x200000);
    ASSERT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey)).status, Completion::kGood);
    EXPECT_EQ(Drive().Revision(), "1.22");
}

struct ImageCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(emu::RwImageFields&);
    bool accepted;
};

TEST_F(RwDriveTest, ImageForAnotherDriveKeepsTheKernel) {
    const ImageCase cases[] = {
        {"other product", [](emu::RwImageFields& f) { f.ident = "KALMORE DVD-RW  KRW-341S"; }, false},
        {"other hardware", [](emu::RwImageFields& f) { f.hwId = "K340S-B1"; }, false},
        {"kernel image", [](emu::RwImageFields& f) { f.kind = 'K'; }, false},
        {"other kernel OEM", [](emu::RwImageFields& f) { f.krnlOem = "MOSSE   "; }, false},
        {"kind P", [](emu::RwImageFields& f) { f.kind = 'P'; }, true},
    };
    for (const ImageCase& ic : cases) {
        SCOPED_TRACE(ic.what);
        drive.reset();
        emu::RwImageFields f;
        ic.change(f);
        const std::vector<uint8_t> img = emu::MakeRwImage(f);
        EnterKernel();
        SendNormal(Drive(), img, 0, 0x200000);
        Completion c = ToNormal(Drive(), Block(kN28, kGeneralKey));
        if (ic.accepted) {
            EXPECT_EQ(c.status, Completion::kGood);
            EXPECT_EQ(Drive().Revision(), "1.22");
        } else {
            // A complete image of the wrong identity gives 26h, an invalid parameter. An
            // incomplete one gives 2Ch. Neither changes the firmware or leaves kernel mode.
            EXPECT_TRUE(IsCheck(c, Drive(), 5, 0x26, 0));
            EXPECT_TRUE(Drive().InKernelMode());
            EXPECT_EQ(Drive().Revision(), "1.10");
        }
    }
}

TEST_F(RwDriveTest, ImageWithTheDrivesOwnKernelOemMarkIsAccepted) {
    cfg.kernelOem = "PARTS   ";
    const std::array<uint8_t, 4> key = {0x22, 0x0D, 0x4D, 0x4B};  // unchanged both ways
    emu::RwImageFields f;
    // The mark in the image has to match the drive's. In the previous test a drive with the
    // default mark refuses an image marked for another one.
    f.krnlOem = "PARTS   ";
    const std::vector<uint8_t> img = emu::MakeRwImage(f);
    ASSERT_EQ(ToKernel(Drive(), Block(kN28, key)).status, Completion::kGood);
    SendNormal(Drive(), img, 0, 0x200000);
    ASSERT_EQ(ToNormal(Drive(), Block(kN28, key)).status, Completion::kGood);
    EXPECT_EQ(Drive().Revision(), "1.22");
}

TEST_F(RwDriveTest, KernelImageIsCommittedWithTheNormalOne) {
    emu::RwImageFields k;
    k.kind = 'K';
    k.krnlRev = "0102";
    k.date = "08/06/30";
    k.size = 0x20000;
    const std::vector<uint8_t> kernelImg = emu::MakeRwImage(k);
    EnterKernel();
    // Stops at 18000h, after three of the four blocks that make up a kernel image of 20000h bytes.
    for (uint32_t off = 0; off < 0x18000; off += 0x8000)
        ASSERT_EQ(WriteBuf(Drive(), 0x07, 0xFE, off, kernelImg.data() + off, 0x8000).status,
                  Completion::kGood);
    SendNormal(Drive(), image, 0, 0x200000);
    // Three of four kernel blocks: refused.
    EXPECT_TRUE(IsCheck(ToNormal(Drive(), Block(kN28, kGeneralKey)), Drive(), 5, 0x2C, 0));
    ASSERT_EQ(WriteBuf(Drive(), 0x07, 0xFE, 0x18000, kernelImg.data() + 0x18000, 0x8000).status,
              Completion::kGood);
    // Both areas are complete now, so one switch commits the normal image and the kernel image
    // together.
    ASSERT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey)).status, Completion::kGood);
    EXPECT_EQ(Drive().Revision(), "1.22");
    EnterKernel();
    EXPECT_EQ(InquiryText(Drive(), 32, 13), "0102 08/06/30");
}

TEST_F(RwDriveTest, KernelAloneIsReflashedUnderTheOldNormalFirmware) {
    emu::RwImageFields k;
    k.kind = 'K';
    k.krnlRev = "0102";
    k.size = 0x20000;
    const std::vector<uint8_t> kernelImg = emu::MakeRwImage(k);
    // Takes the device as a parameter, so the same four blocks can go straight to the drive or
    // through the fault injector.
    auto sendKernel = [&](Device& dev) {
        for (uint32_t off = 0; off < 0x20000; off += 0x8000)
            ASSERT_EQ(WriteBuf(dev, 0x07, 0xFE, off, kernelImg.data() + off, 0x8000).status,
                      Completion::kGood);
    };
    EnterKernel();
    sendKernel(Drive());
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey)).status, Completion::kGood);
    EXPECT_EQ(clock.NowMs() - t0, 45000u);
    EXPECT_EQ(InquiryText(Drive(), 32, 4), "1.10");
    EXPECT_TRUE(Drive().NormalValid());
    EnterKernel();
    EXPECT_EQ(InquiryText(Drive(), 32, 4), "0102");

    // The same re-flash cut by a power loss: the flash was being rewritten, nothing boots but the kernel.
    drive.reset();
    emu::FaultPlan plan;
    plan.powerLossAt = 6;  // kernel switch, four blocks, the switch back
    // Passing the drive as the last argument lets the injector cut the drive's own power, not just
    // the connection.
    emu::FaultyDevice dev(Drive(), clock, plan, &Drive());
    ASSERT_EQ(ToKernel(dev, Block(kN28, kGeneralKey)).status, Completion::kGood);
    sendKernel(dev);
    EXPECT_TRUE(Drive().NormalValid());
    EXPECT_EQ(ToNormal(dev, Block(kN28, kGeneralKey)).status, Completion::kNoDevice);
    dev.Restore();
    EXPECT_TRUE(Drive().InKernelMode());
    // Although only a kernel was staged, the cut re-flash leaves the normal firmware invalid as
    // well.
    EXPECT_FALSE(Drive().NormalValid());
    EXPECT_EQ(InquiryText(dev, 32, 4), "0000");  // the old kernel: the new one was never committed

    // And cut after the host has given up on it, while the drive is still writing.
    drive.reset();
    EnterKernel();
    sendKernel(Drive());
    // The host gives up after 30 s of 45. The drive carries on by itself, so the power loss that
    // follows hits the middle of the writing.
    EXPECT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey), 30000).status, Completion::kTimeout);
    Drive().PowerLoss();
    Drive().PowerOn();
    EXPECT_TRUE(Drive().InKernelMode());
    EXPECT_FALSE(Drive().NormalValid());
}

struct DownloadCase {
    const char* what;
    uint8_t id;
    // The length in the CDB and the length the host really offers are kept apart so that one case
    // can make them disagree.
    uint32_t off, cdbLen, hostLen;
};

TEST_F(RwDriveTest, DownloadOutsideItsAreaIsRefused) {
    // The two "past" cases miss by one byte: 1F8001h + 8000h = 200001h for the normal area and
    // 18001h + 8000h = 20001h for the kernel's.
    const DownloadCase cases[] = {
        {"block over 32 KiB", 0xF0, 0, 0x8001, 0x8001},
        {"past the normal area", 0xF0, 0x1F8001, 0x8000, 0x8000},
        {"past the kernel area", 0xFE, 0x18001, 0x8000, 0x8000},
        {"kernel area far off", 0xFE, 0x20000, 0x10, 0x10},
        {"CDB and host disagree", 0xF0, 0, 0x8000, 0x4000},
        {"unknown buffer", 0x77, 0, 0x8000, 0x8000},
    };
    EnterKernel();
    std::vector<uint8_t> data(0x8001, 0x5A);
    for (const DownloadCase& dc : cases) {
        SCOPED_TRACE(dc.what);
        // Calls Send directly, because WriteBuf puts the same length into the CDB and the
        // transfer.
        Completion c = Send(Drive(), Cdb10(0x3B, 0x07, dc.id, dc.off, dc.cdbLen), 2, data.data(), dc.hostLen);
        EXPECT_TRUE(IsCheck(c, Drive(), 5, 0x24, 0));
        EXPECT_EQ(c.transferred, 0u);
    }
    EXPECT_EQ(Drive().BytesWritten(), 0u);
    EXPECT_TRUE(Drive().NormalValid());  // nothing was written
}

TEST_F(RwDriveTest, NormalFirmwareTakesNoDownloadsAndNoUnknownCommands) {
    // 2Ch, not 24h: the buffers exist, but they are open in kernel mode only. The refusal must
    // also leave the boot record alone.
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x07, 0xF0, 0, image.data(), 0x8000), Drive(), 5, 0x2C, 0));
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x07, 0xFE, 0, image.data(), 0x8000), Drive(), 5, 0x2C, 0));
    EXPECT_EQ(Drive().BytesWritten(), 0u);
    EXPECT_TRUE(Drive().NormalValid());
    std::vector<uint8_t> d(8);
    EXPECT_TRUE(
        IsCheck(Send(Drive(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 1, d.data(), 8), Drive(), 5, 0x20, 0));
    EXPECT_TRUE(
        IsCheck(Send(Drive(), {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 8, 0}, 1, d.data(), 8), Drive(), 5, 0x20, 0));
}

TEST_F(RwDriveTest, ReflashOutlastingTheHostTimesOutAndTheDriveComesUpLater) {
    EnterKernel();
    SendNormal(Drive(), image, 0, 0x200000);
    uint64_t t0 = clock.NowMs();
    EXPECT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey), 30000).status, Completion::kTimeout);
    EXPECT_EQ(clock.NowMs() - t0, 30000u);
    // Still writing: a command that cannot wait 15 s more times out too.
    std::vector<uint8_t> d(96);
    EXPECT_EQ(Send(Drive(), {0x12, 0, 0, 0, 0x60, 0}, 1, d.data(), 96, 5000).status, Completion::kTimeout);
    // 30 s and 5 s have passed of 45. The timed-out INQUIRY neither stops the re-flash nor delays
    // it.
    EXPECT_EQ(clock.NowMs() - t0, 35000u);
    EXPECT_TRUE(Drive().InKernelMode());
    // One that waits long enough is taken once the re-flash is over and sees the new firmware.
    EXPECT_EQ(InquiryText(Drive(), 32, 4, 20000), "1.22");
    // The INQUIRY waits out the remaining 10 s and then takes its own 1 ms: 45000 + 1.
    EXPECT_EQ(clock.NowMs() - t0, 45001u);
    EXPECT_FALSE(Drive().InKernelMode());
}

TEST_F(RwDriveTest, ReflashWithinTheHostsPatienceIsGood) {
    // Longer than the default 45 s but below the 180 s the host allows, so the switch reports GOOD
    // at the moment the writing ends.
    cfg.reflashMs = 120000;
    EnterKernel();
    SendNormal(Drive(), image, 0, 0x200000);
    const uint64_t t0 = clock.NowMs();
    EXPECT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey), 180000).status, Completion::kGood);
    EXPECT_EQ(clock.NowMs() - t0, 120000u);
    EXPECT_EQ(InquiryText(Drive(), 32, 4), "1.22");
}

TEST_F(RwDriveTest, ReflashEndsWhileTheHostWaitsElsewhere) {
    EnterKernel();
    SendNormal(Drive(), image, 0, 0x200000);
    EXPECT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey), 30000).status, Completion::kTimeout);
    // 30000 + 15000 reaches the 45 s exactly. No command is needed to finish the re-flash: the
    // state queries below see it as soon as the clock has moved.
    clock.Advance(15000);  // the host's own wait
    EXPECT_FALSE(Drive().InKernelMode());
    EXPECT_EQ(Drive().Revision(), "1.22");
}

// ---- Write-protect exchange ------------------------------------------------------------------------

class RwProtectTest : public RwDriveTest {
protected:
    // Runs after the base constructor and before the first Drive(), so each drive in these tests
    // is built locked.
    RwProtectTest() { cfg.writeProtected = true; }

    // Arms the exchange, reads the challenge and echoes its first 256 bytes.
    std::vector<uint8_t> ArmAndEcho() {
        // The order is fixed: arm through buffer F3h, read 1024 bytes from F2h, send the first 256
        // back to F2h. The 1024-byte answer then goes to that same buffer. EXPECT is used because
        // ASSERT cannot stand in a function that returns a value.
        std::vector<uint8_t> c(1024);
        EXPECT_EQ(WriteBuf(Drive(), 0x01, 0xF3, 0, nullptr, 0).status, Completion::kGood);
        EXPECT_EQ(ReadBuf(Drive(), 0x02, 0xF2, c).transferred, 1024u);
        EXPECT_EQ(WriteBuf(Drive(), 0x01, 0xF2, 0, c.data(), 256).status, Completion::kGood);
        return c;
    }
    // The answer to a challenge: one byte at a position the challenge selects.
    static std::vector<uint8_t> Response(const std::vector<uint8_t>& c, uint8_t delta = 0) {
        std::vector<uint8_t> r(1024, 0x00);
        // The low ten bits of the first two bytes, so the position stays within the 1024: 12h 34h
        // gives 1234h & 3FFh = 234h.
        const size_t pos = ((c[0] << 8) | c[1]) & 0x3FF;
        // c[3] is at most 255, so the index ends at 259, inside the challenge.
        const uint8_t s = c[4 + c[3]];
        const uint8_t rot = static_cast<uint8_t>((s << 3) | (s >> 5));
        // For s = 81h the rotation by three gives 0Ch, the XOR A9h and the sum E5h, all modulo
        // 256. A delta other than 0 spoils exactly this byte.
        r[pos] = static_cast<uint8_t>(((rot ^ 0xA5) + 0x3C) + delta);
        return r;
    }
};

TEST_F(RwProtectTest, LockedDriveRefusesTheKernelSwitch) {
    EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28, kGeneralKey)), Drive(), 7, 0x27, 0));
    EXPECT_FALSE(Drive().InKernelMode());
    // A wrong key is still a wrong key.
    EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28)), Drive(), 5, 0x26, 0));
}

TEST_F(RwProtectTest, RightResponseUnlocksUntilThePowerCycle) {
    const std::vector<uint8_t> c = ArmAndEcho();
    std::vector<uint8_t> r = Response(c);
    ASSERT_EQ(WriteBuf(Drive(), 0x01, 0xF2, 0, r.data(), 1024).status, Completion::kGood);
    EnterKernel();
    // Leaving kernel mode does not lock the drive again; only the power cycle below does.
    ASSERT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey)).status, Completion::kGood);
    EnterKernel();      // still unlocked
    Drive().PowerOn();  // a power cycle locks it again
    EXPECT_FALSE(Drive().InKernelMode());
    EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28, kGeneralKey)), Drive(), 7, 0x27, 0));
}

TEST_F(RwProtectTest, ResponseIsCheckedAtTheChosenByteOnly) {
    // Wrong value at the chosen position: refused, still locked.
    std::vector<uint8_t> c = ArmAndEcho();
    std::vector<uint8_t> r = Response(c, 1);
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x01, 0xF2, 0, r.data(), 1024), Drive(), 5, 0x26, 0));
    EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28, kGeneralKey)), Drive(), 7, 0x27, 0));
    // Every other byte is filler: the right byte among random ones passes.
    c = ArmAndEcho();
    r = Response(c);
    const size_t pos = ((c[0] << 8) | c[1]) & 0x3FF;
    for (size_t i = 0; i < r.size(); ++i)
        if (i != pos) r[i] = static_cast<uint8_t>(i * 37 + 11);
    ASSERT_EQ(WriteBuf(Drive(), 0x01, 0xF2, 0, r.data(), 1024).status, Completion::kGood);
    EnterKernel();
}

TEST_F(RwProtectTest, EveryChallengeIsNew) {
    const std::vector<uint8_t> a = ArmAndEcho();
    const std::vector<uint8_t> b = ArmAndEcho();
    EXPECT_NE(a, b);
    // The answer to the first challenge does not fit the second.
    std::vector<uint8_t> r = Response(a);
    // Refused with 26h, as a wrong value. The second exchange is in order up to this point, so it
    // is not a sequence error.
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x01, 0xF2, 0, r.data(), 1024), Drive(), 5, 0x26, 0));
}

TEST_F(RwProtectTest, WrongEchoEndsTheExchange) {
    std::vector<uint8_t> c(1024);
    ASSERT_EQ(WriteBuf(Drive(), 0x01, 0xF3, 0, nullptr, 0).status, Completion::kGood);
    ASSERT_EQ(ReadBuf(Drive(), 0x02, 0xF2, c).status, Completion::kGood);
    std::vector<uint8_t> echo(c.begin(), c.begin() + 256);
    // Spoils the last of the 256 bytes, so the drive has to compare the whole echo and not just
    // its beginning.
    echo[255] ^= 0xFF;
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x01, 0xF2, 0, echo.data(), 256), Drive(), 5, 0x26, 0));
    // The right response no longer counts: the exchange has to start again.
    std::vector<uint8_t> r = Response(c);
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x01, 0xF2, 0, r.data(), 1024), Drive(), 5, 0x2C, 0));
    EXPECT_TRUE(IsCheck(ToKernel(Drive(), Block(kN28, kGeneralKey)), Drive(), 7, 0x27, 0));
}

TEST_F(RwProtectTest, StepsOutOfOrderAreSequenceErrors) {
    std::vector<uint8_t> c(1024);
    // On a protected drive the buffer exists, so reading it too early is a sequence error, 2Ch.
    // The unprotected drive answers 24h instead.
    EXPECT_TRUE(IsCheck(ReadBuf(Drive(), 0x02, 0xF2, c), Drive(), 5, 0x2C, 0));  // not armed
    ASSERT_EQ(WriteBuf(Drive(), 0x01, 0xF3, 0, nullptr, 0).status, Completion::kGood);
    std::vector<uint8_t> zeros(1024, 0);
    EXPECT_TRUE(
        IsCheck(WriteBuf(Drive(), 0x01, 0xF2, 0, zeros.data(), 256), Drive(), 5, 0x2C, 0));  // no challenge
    // Armed again after the refusal, so that the last case lacks nothing but the echo.
    ASSERT_EQ(WriteBuf(Drive(), 0x01, 0xF3, 0, nullptr, 0).status, Completion::kGood);
    ASSERT_EQ(ReadBuf(Drive(), 0x02, 0xF2, c).status, Completion::kGood);
    std::vector<uint8_t> r = Response(c);
    // The answer itself is computed correctly. It is refused because the 256-byte echo was
    // skipped.
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x01, 0xF2, 0, r.data(), 1024), Drive(), 5, 0x2C, 0));  // no echo
}

TEST_F(RwDriveTest, UnprotectedDriveKnowsNoExchange) {
    EXPECT_TRUE(IsCheck(WriteBuf(Drive(), 0x01, 0xF3, 0, nullptr, 0), Drive(), 5, 0x24, 0));
    std::vector<uint8_t> c(1024);
    EXPECT_TRUE(IsCheck(ReadBuf(Drive(), 0x02, 0xF2, c), Drive(), 5, 0x24, 0));
    // Without write protection the family block and key are all the switch needs.
    EnterKernel();
}

// ---- Power -------------------------------------------------------------------------------------------

TEST_F(RwDriveTest, PowerLossMidTransferBootsTheKernel) {
    EnterKernel();
    // Ten of the 64 blocks. The first of them has already erased the boot record, so the old
    // firmware cannot start again.
    SendNormal(Drive(), image, 0, 0x50000);
    Drive().PowerLoss();
    EXPECT_EQ(Tur(Drive()).status, Completion::kNoDevice);
    EXPECT_EQ(Send(Drive(), {0x12, 0, 0, 0, 0x60, 0}, 1, nullptr, 0).status, Completion::kNoDevice);
    Drive().PowerOn();
    EXPECT_TRUE(Drive().InKernelMode());
    EXPECT_FALSE(Drive().NormalValid());
    // The power-on attention, 29h, is reported once. The next TEST UNIT READY shows the real
    // state, no disc.
    EXPECT_TRUE(IsCheck(Tur(Drive()), Drive(), 6, 0x29, 0));
    EXPECT_TRUE(IsCheck(Tur(Drive()), Drive(), 2, 0x3A, 0));
    EXPECT_EQ(InquiryText(Drive(), 32, 4), "0000");
    // What was staged is gone and nothing can boot yet.
    EXPECT_TRUE(IsCheck(ToNormal(Drive(), Block(kN28, kGeneralKey)), Drive(), 5, 0x2C, 0));
    // A whole new transfer recovers the drive.
    SendNormal(Drive(), image, 0, 0x200000);
    ASSERT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey)).status, Completion::kGood);
    EXPECT_EQ(Drive().Revision(), "1.22");
}

TEST_F(RwDriveTest, PowerLossBeforeTheFirstBlockKeepsTheOldFirmware) {
    EnterKernel();
    Drive().PowerLoss();
    Drive().PowerOn();
    // Kernel mode does not outlast a power cycle by itself. The drive comes up in it only when the
    // normal firmware is not valid.
    EXPECT_FALSE(Drive().InKernelMode());
    EXPECT_EQ(InquiryText(Drive(), 32, 4), "1.10");
}

TEST_F(RwDriveTest, PowerLossDuringTheReflashBootsTheKernel) {
    EnterKernel();
    SendNormal(Drive(), image, 0, 0x200000);
    EXPECT_EQ(ToNormal(Drive(), Block(kN28, kGeneralKey), 30000).status, Completion::kTimeout);
    Drive().PowerLoss();
    Drive().PowerOn();
    EXPECT_TRUE(Drive().InKernelMode());
    EXPECT_FALSE(Drive().NormalValid());
    // The revision changes when the re-flash completes, not when it begins. 1.10 is still reported
    // although that firmware can no longer boot.
    EXPECT_EQ(Drive().Revision(), "1.10");
}

TEST_F(RwDriveTest, DriveWithoutNormalFirmwareStartsInKernelMode) {
    cfg.normalValid = false;
    EXPECT_TRUE(Drive().InKernelMode());
    EXPECT_EQ(InquiryText(Drive(), 32, 4), "0000");
    // Nothing is staged and there is no old firmware to go back to, so even the right key gives
    // 2Ch.
    EXPECT_TRUE(IsCheck(ToNormal(Drive(), Block(kN28, kGeneralKey)), Drive(), 5, 0x2C, 0));
}

// ---- Fault injection ---------------------------------------------------------------------------------

class FaultyDeviceTest : public RwDriveTest {};

TEST_F(FaultyDeviceTest, FailAtInjectsTheSenseWithoutReachingTheDrive) {
    emu::FaultPlan plan;
    // Commands are counted from 1, so the TEST UNIT READY below passes and the kernel switch gets
    // the injected sense.
    plan.failAt = 2;
    plan.failSense = {0x03, 0x0C, 0x00};
    emu::FaultyDevice dev(Drive(), clock, plan, &Drive());
    EXPECT_TRUE(IsCheck(Tur(dev), dev, 2, 0x3A, 0));  // the drive's own answer
    EXPECT_TRUE(IsCheck(ToKernel(dev, Block(kN28, kGeneralKey)), dev, 3, 0x0C, 0));
    EXPECT_FALSE(Drive().InKernelMode());
    // Only the first command arrived. The injected failure was answered in front of the drive,
    // which therefore stayed in normal mode.
    EXPECT_EQ(Drive().CommandCount(), 1u);
    // The fault strikes once: the same command, now the third, goes through.
    EXPECT_EQ(ToKernel(dev, Block(kN28, kGeneralKey)).status, Completion::kGood);
    EXPECT_TRUE(Drive().InKernelMode());
}

TEST_F(FaultyDeviceTest, FailTimeoutCostsTheWholeTimeOut) {
    emu::FaultPlan plan;
    plan.failAt = 1;
    plan.failTimeout = true;
    emu::FaultyDevice dev(Drive(), clock, plan);
    std::vector<uint8_t> d(96);
    EXPECT_EQ(Send(dev, {0x12, 0, 0, 0, 0x60, 0}, 1, d.data(), 96, 7000).status, Completion::kTimeout);
    // The host's full 7 s pass on the clock, even though the drive never saw the command.
    EXPECT_EQ(clock.NowMs(), 7000u);
    EXPECT_EQ(Drive().CommandCount(), 0u);
    EXPECT_TRUE(IsCheck(Tur(dev), dev, 2, 0x3A, 0));
}

struct PowerCase {
    const char* what;
    int powerLossAt;  // 1: kernel switch, 2..65: the 64 blocks, 66: the switch back
    bool bootsKernel;
};

TEST_F(FaultyDeviceTest, PowerLossAtCommandNDecidesHowTheDriveComesBack) {
    // At command 2 the block is lost before the drive takes it, so the boot record survives. By
    // command 12 ten blocks have arrived and the old firmware is gone.
    const PowerCase cases[] = {
        {"at the kernel switch", 1, false},
        {"at the first block", 2, false},
        {"mid-transfer", 12, true},
        {"at the switch back (re-flash)", 66, true},
    };
    for (const PowerCase& pc : cases) {
        SCOPED_TRACE(pc.what);
        drive.reset();
        emu::FaultPlan plan;
        plan.powerLossAt = pc.powerLossAt;
        emu::FaultyDevice dev(Drive(), clock, plan, &Drive());
        std::vector<Completion::Status> got;
        got.push_back(ToKernel(dev, Block(kN28, kGeneralKey)).status);
        for (uint32_t off = 0; off < 0x200000; off += 0x8000)
            got.push_back(WriteBuf(dev, 0x07, 0xF0, off, image.data() + off, 0x8000).status);
        got.push_back(ToNormal(dev, Block(kN28, kGeneralKey)).status);
        got.push_back(Tur(dev).status);
        // The kernel switch, 64 blocks, the switch back and a final TEST UNIT READY.
        ASSERT_EQ(got.size(), 67u);
        for (size_t i = 0; i < got.size(); ++i) {
            // i counts from 0 and commands from 1. From the fatal command on, every one of them
            // must find no device.
            const bool off = static_cast<int>(i) + 1 >= pc.powerLossAt;
            EXPECT_EQ(got[i] == Completion::kNoDevice, off) << "command " << i + 1;
        }
        EXPECT_FALSE(Drive().PoweredOn());
        EXPECT_EQ(Drive().Revision(), "1.10");
        dev.Restore();
        EXPECT_EQ(Drive().InKernelMode(), pc.bootsKernel);
        EXPECT_EQ(Drive().NormalValid(), !pc.bootsKernel);
        // Shows that the drive really lost its power: after Restore it reports 29h before anything
        // else.
        EXPECT_TRUE(IsCheck(Tur(dev), dev, 6, 0x29, 0));
        EXPECT_EQ(InquiryText(dev, 32, 4), pc.bootsKernel ? "0000" : "1.10");
    }
}

TEST_F(FaultyDeviceTest, PowerLossWithoutADriveStillCutsTheWire) {
    emu::FaultPlan plan;
    plan.powerLossAt = 2;
    // No drive is passed, so the injector has nothing to switch off and can only stop passing
    // commands on.
    emu::FaultyDevice dev(Drive(), clock, plan);
    EXPECT_EQ(Tur(dev).status, Completion::kCheckCondition);
    EXPECT_EQ(Tur(dev).status, Completion::kNoDevice);
    EXPECT_EQ(Tur(dev).status, Completion::kNoDevice);
    EXPECT_EQ(Drive().CommandCount(), 1u);
    dev.Restore();
    // 3Ah and not the power-on attention: the drive kept running behind the cut connection.
    EXPECT_TRUE(IsCheck(Tur(dev), dev, 2, 0x3A, 0));
}

}  // namespace
