// SPDX-License-Identifier: MIT
// Definition files as the Linux tool and fwimage read them: every key into its field, each fault named
// with its line, the limit of 8 entries in all, and the installed examples, which write out the built-in
// entry and the bench's read-only KRM-610 entry byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/definition.h"
#include "dvdrom/verdict.h"
#include "run/fwtool.h"
#include "sim/bench.h"
#include "support/temp_folder.h"
#include "tool/definition_file.h"

namespace {

namespace fs = std::filesystem;

const fs::path kShare = fs::path(FWTOOL_SOURCE_DIR) / "share/definitions";

const std::string kRw =
    "[[entry]]\n"                        // 1
    "file = \"A0814001.123\"\n"          // 2
    "vendor = \"KALMORE\"\n"             // 3
    "product = \"DVD-RW  KRW-340S\"\n"   // 4
    "oem = \"GENERAL\"\n"                // 5
    "model = 0x100D\n"                   // 6
    "upgrade = 0\n"                      // 7
    "size = 0x200000\n"                  // 8
    "release-date = 2008-11-04\n"        // 9
    "caution = true\n"                   // 10
    "rw-key = 0x12345678\n"              // 11
    "release = \"R1.23\"\n"              // 12
    "oem-mark = \"GEN-MARK\"\n"          // 13
    "file-type = \"BIN\"\n";             // 14

const std::string kRo =
    "[[entry]]\n"                         // 1
    "file = \"KRM610.HEX\"\n"             // 2
    "vendor = \"KALMORE\"\n"              // 3
    "product = \"DVD-ROM KRM-610\"\n"     // 4
    "model = 0x000A\n"                    // 5
    "size = 0x21000\n"                    // 6
    "revision = \"1.08\"\n"               // 7
    "model-key = \"KALMORE KRM-610\"\n"   // 8
    "cpu = \"KLM-CPU\"\n";                // 9

std::vector<DefEntry> Parse(const std::string& text, std::string* error) {
    std::vector<DefEntry> entries;
    error->clear();
    tool::ParseDefinition(text, "d.toml", &entries, error);
    return entries;
}

std::string Bytes(const char* p, size_t n) { return std::string(p, n); }

TEST(DefinitionFile, EveryKeyOfARewritableEntryLandsInItsField) {
    std::string error;
    std::vector<DefEntry> e = Parse(kRw, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Bytes(e[0].file, 128), "A0814001.123" + std::string(116, '\0'));
    EXPECT_EQ(Bytes(e[0].vendor, 8), "KALMORE ");
    EXPECT_EQ(Bytes(e[0].productId, 16), "DVD-RW  KRW-340S");
    EXPECT_EQ(Bytes(e[0].oem, 16), "GENERAL " + std::string(8, '\0'));
    EXPECT_EQ(e[0].model, 0x100D);
    EXPECT_EQ(e[0].upgType, 0);
    EXPECT_EQ(e[0].fwSize, 0x200000);
    EXPECT_EQ(e[0].relDate, 0x20081104u);
    EXPECT_EQ(e[0].caution, 1);
    EXPECT_EQ(e[0].rwKey, 0x12345678u);
    EXPECT_EQ(Bytes(e[0].release, 10), std::string("R1.23\0\0\0\0\0", 10));
    EXPECT_EQ(Bytes(e[0].oemMark, 12), std::string("GEN-MARK\0\0\0\0", 12));
    EXPECT_EQ(Bytes(e[0].fileType, 4), std::string("BIN\0", 4));
    // Nothing of the read-only family.
    EXPECT_EQ(Bytes(e[0].revision, 4), std::string(4, '\0'));
    EXPECT_EQ(Bytes(e[0].enterKey, 64), std::string(64, '\0'));
    EXPECT_EQ(Bytes(e[0].refCpu, 8), std::string(8, '\0'));
}

TEST(DefinitionFile, EveryKeyOfAReadOnlyEntryLandsInItsField) {
    std::string error;
    std::vector<DefEntry> e = Parse(kRo, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Bytes(e[0].file, 11), std::string("KRM610.HEX\0", 11));
    EXPECT_EQ(Bytes(e[0].productId, 16), "DVD-ROM KRM-610 ");
    EXPECT_EQ(e[0].model, 0x000A);
    EXPECT_EQ(e[0].fwSize, 0x21000);
    EXPECT_EQ(Bytes(e[0].revision, 4), "1.08");
    EXPECT_EQ(Bytes(e[0].enterKey, 64), "KALMORE KRM-610 " + std::string(48, '\0'));
    EXPECT_EQ(Bytes(e[0].refCpu, 8), "KLM-CPU ");
    // The keys a read-only entry need not give: upgrade 1, no date, no OEM string, no key.
    EXPECT_EQ(e[0].upgType, 1);
    EXPECT_EQ(e[0].relDate, 0u);
    EXPECT_EQ(Bytes(e[0].oem, 16), std::string(16, '\0'));
    EXPECT_EQ(e[0].rwKey, 0u);
    EXPECT_EQ(e[0].caution, 0);
}

// Line n of a text replaced (or, with an empty replacement, removed).
std::string Edit(const std::string& text, int line, const std::string& with) {
    std::string out;
    size_t at = 0;
    for (int n = 1; at < text.size(); ++n) {
        size_t end = text.find('\n', at);
        std::string l = text.substr(at, end - at);
        if (n == line) {
            if (!with.empty()) out += with + "\n";
        } else {
            out += l + "\n";
        }
        at = end + 1;
    }
    return out;
}

TEST(DefinitionFile, EachFaultIsNamedWithItsLine) {
    struct Case {
        const std::string* base;
        int line;
        std::string with;
        std::string error;
    };
    const Case cases[] = {
        // too long
        {&kRw, 3, "vendor = \"KALMORE DRIVES\"", "d.toml:3: 'vendor' is 14 bytes long; at most 8 fit"},
        {&kRw, 4, "product = \"DVD-RW  KRW-340SX\"", "d.toml:4: 'product' is 17 bytes long; at most 16 fit"},
        {&kRw, 5, "oem = \"GENERAL-1\"", "d.toml:5: 'oem' is 9 bytes long; at most 8 fit"},
        {&kRw, 12, "release = \"RELEASE 1.23\"", "d.toml:12: 'release' is 12 bytes long; at most 10 fit"},
        {&kRw, 14, "file-type = \"IMAGE\"", "d.toml:14: 'file-type' is 5 bytes long; at most 4 fit"},
        {&kRw, 2, "file = \"" + std::string(128, 'A') + "\"", "d.toml:2: 'file' is 128 bytes long; at most 127 fit"},
        {&kRo, 8, "model-key = \"KALMORE KRM-610 DVD\"", "d.toml:8: 'model-key' is 19 bytes long; at most 16 fit"},
        {&kRo, 9, "cpu = \"KLM-CPU-S2\"", "d.toml:9: 'cpu' is 10 bytes long; at most 8 fit"},
        // unknown key
        {&kRw, 7, "upgrades = 1", "d.toml:7: unknown key 'upgrades'"},
        {&kRw, 14, "file-type = \"BIN\"\n[other]", "d.toml:15: unknown key 'other' (entries are [[entry]] tables)"},
        // type wrong
        {&kRw, 6, "model = \"0x100D\"", "d.toml:6: 'model' must be an integer"},
        {&kRw, 8, "size = 2.0", "d.toml:8: 'size' must be an integer"},
        {&kRw, 9, "release-date = \"2008-07-25\"", "d.toml:9: 'release-date' must be a date (2008-07-25)"},
        {&kRw, 9, "release-date = 2008-07-25T10:00:00", "d.toml:9: 'release-date' must be a date (2008-07-25)"},
        {&kRw, 10, "caution = 0", "d.toml:10: 'caution' must be true or false"},
        {&kRw, 3, "vendor = 7", "d.toml:3: 'vendor' must be a string"},
        {&kRo, 7, "revision = 1.08", "d.toml:7: 'revision' must be a string"},
        // values out of range or of the wrong form
        {&kRw, 11, "rw-key = 0x100000000", "d.toml:11: 'rw-key' must be between 0x0000 and 0xFFFFFFFF"},
        {&kRw, 6, "model = 0x200D", "d.toml:6: model 0x200D is neither a read-only (0x0...) nor a rewritable (0x1...) code"},
        {&kRw, 8, "size = 0", "d.toml:8: 'size' must be between 0x0001 and 0x800000"},
        {&kRo, 6, "size = 0x400000", "d.toml:6: 'size' must be between 0x1001 and 0x200000"},
        {&kRo, 7, "revision = \"108 \"", "d.toml:7: 'revision' must be of the form x.yz (1.08)"},
        {&kRw, 3, "vendor = \"\"", "d.toml:3: 'vendor' is empty"},
        {&kRw, 3, "vendor = \"KALM\\u00d6RE\"", "d.toml:3: 'vendor' must be printable ASCII"},
        {&kRw, 2, "file = \"fw/A0814001.123\"", "d.toml:2: 'file' is a name in the image folder, not a path (name a path with --image)"},
        // a key of the other family
        {&kRw, 7, "cpu = \"KLM-CPU\"", "d.toml:7: key 'cpu' is for read-only entries (model 0x100D is rewritable)"},
        {&kRo, 3, "rw-key = 1", "d.toml:3: key 'rw-key' is for rewritable entries (model 0x000A is read-only)"},
        // a required key missing: named at its entry's header
        {&kRw, 2, "", "d.toml:1: entry lacks the key 'file'"},
        {&kRw, 5, "", "d.toml:1: entry lacks the key 'oem'"},
        {&kRw, 6, "", "d.toml:1: entry lacks the key 'model'"},
        {&kRw, 9, "", "d.toml:1: entry lacks the key 'release-date'"},
        {&kRw, 11, "", "d.toml:1: entry lacks the key 'rw-key'"},
        {&kRo, 9, "", "d.toml:1: entry lacks the key 'cpu'"},
        {&kRo, 7, "", "d.toml:1: entry lacks the key 'revision'"},
        // not TOML, or no entry at all
        {&kRw, 4, "product = \"DVD-RW", "d.toml:4: Error while parsing string"},
        {&kRw, 1, "[entry]", "d.toml:1: 'entry' must be [[entry]] tables"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<DefEntry> e = Parse(Edit(*c.base, c.line, c.with), &error);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.with;
        EXPECT_TRUE(e.empty());
    }
    std::string error;
    EXPECT_TRUE(Parse("# nothing\n", &error).empty());
    EXPECT_EQ(error, "d.toml:1: no [[entry]] table");
}

// A read-only entry's size: the transfer sends 32 KiB blocks while the offset is below size - 1000h, then
// the last 1000h bytes and the 16 after them. A size whose blocks would send more past the image than
// those 16 is refused at its line, with how many bytes they would be.
TEST(DefinitionFile, ReadOnlySizeWhoseBlocksSendBytesPastTheImageIsRefused) {
    struct Case {
        const char* size;
        const char* past;  // nullptr: accepted
    };
    const Case cases[] = {
        {"0x1001", "0x6FFF"},  // one block of 32 KiB for an image of 4 KiB and a byte
        {"0x1010", "0x6FF0"},
        {"0x2000", "0x6000"},
        {"0x7FEF", "0x0011"},  // the block ends 17 bytes past the image
        {"0x9001", "0x6FFF"},
        {"0x15000", "0x3000"},  // 3000h bytes of host tag and whatever follows it
        {"0x1FFEF", "0x0011"},
        {"0x21001", "0x6FFF"},
        {"0x1FFF0", nullptr},  // the block ends 16 bytes past the image: the bytes the final block carries anyway
        {"0x7FF0", nullptr},
        {"0x8000", nullptr},
        {"0x8FFF", nullptr},   // the block ends inside the final one
        {"0x9000", nullptr},   // 1000h + 8000h: the block ends where the final one starts
        {"0x20000", nullptr},
        {"0x20010", nullptr},
        {"0x21000", nullptr},  // the KRM-610's
        {"0x1F9000", nullptr},
        {"0x200000", nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<DefEntry> e = Parse(Edit(kRo, 6, std::string("size = ") + c.size), &error);
        if (c.past == nullptr) {
            EXPECT_EQ(error, "") << c.size;
            ASSERT_EQ(e.size(), 1u) << c.size;
            EXPECT_TRUE(RomSizeSendsOnlyTheImage(static_cast<uint32_t>(e[0].fwSize))) << c.size;
            continue;
        }
        EXPECT_EQ(error, std::string("d.toml:6: 'size' ") + c.size + ": the transfer's 32 KiB blocks would send " +
                             c.past + " bytes past the image (at most 0x10: the last 32 KiB block must end inside the "
                             "final 0x1010 bytes, so the size lies from 0x10 below a multiple of 0x8000 to 0x1000 "
                             "above it)")
            << c.size;
        EXPECT_TRUE(e.empty()) << c.size;
    }
    // A rewritable entry's image is sent by another rule: any size up to the buffer.
    std::string error;
    EXPECT_EQ(Parse(Edit(kRw, 8, "size = 0x15000"), &error).size(), 1u);
    EXPECT_EQ(error, "");
}

// The read-only entries the program and the bench hold themselves pass the same rule: the built-in table's,
// the bench's default entry and drive, and the installed example.
TEST(DefinitionFile, BuiltInAndBenchReadOnlySizesSendOnlyTheImage) {
    int readOnly = 0;
    ResetAllState();
    const int n = SetDefData();
    for (int i = 0; i < n; ++i) {
        if ((gModelA[i] & 0xF000) != 0) continue;
        ++readOnly;
        EXPECT_TRUE(RomSizeSendsOnlyTheImage(static_cast<uint32_t>(gFwSizeA[i]))) << "built-in entry " << i;
    }
    sim::BenchRomEntry bench;
    ++readOnly;
    EXPECT_TRUE(RomSizeSendsOnlyTheImage(bench.size)) << std::hex << bench.size;
    EXPECT_TRUE(RomSizeSendsOnlyTheImage(sim::BenchOptions{}.romEntry.size));
    EXPECT_TRUE(RomSizeSendsOnlyTheImage(sim::BenchDrive::DefaultRom().romSize));
    std::vector<DefEntry> installed;
    std::string error;
    ASSERT_TRUE(tool::ReadDefinitionFiles({(kShare / "krm-610-1.08.toml").string()}, &installed, &error)) << error;
    for (const DefEntry& e : installed) {
        ++readOnly;
        EXPECT_TRUE(RomSizeSendsOnlyTheImage(static_cast<uint32_t>(e.fwSize)));
    }
    EXPECT_GE(readOnly, 2);
    ResetAllState();
}

// Up to 8 entries in all, over every file; the ninth is named where it starts.
TEST(DefinitionFile, AtMostEightEntriesInAll) {
    test::TempFolder folder("fwtool-def");
    auto write = [&](const std::string& name, int entries) {
        std::string text;
        for (int i = 0; i < entries; ++i) text += kRw;
        std::ofstream(folder.Path() / name) << text;
        return (folder.Path() / name).string();
    };
    std::string five = write("five.toml", 5), three = write("three.toml", 3), four = write("four.toml", 4);
    std::vector<DefEntry> entries;
    std::string error;
    EXPECT_TRUE(tool::ReadDefinitionFiles({five, three}, &entries, &error)) << error;
    EXPECT_EQ(entries.size(), 8u);
    entries.clear();
    EXPECT_FALSE(tool::ReadDefinitionFiles({five, four}, &entries, &error));
    // The fourth entry of four.toml starts at its line 3 * 14 + 1.
    EXPECT_EQ(error, four + ":43: more than 8 entries in all");
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(tool::ReadDefinitionFiles({folder.Path().string() + "/none.toml"}, &entries, &error));
    EXPECT_EQ(error, folder.Path().string() + "/none.toml: No such file or directory");
}

// One run updates drives of one family (the first entry's decides the updater for every drive).
TEST(DefinitionFile, EntriesOfOneFamilyOnly) {
    std::string error;
    EXPECT_TRUE(Parse(kRw + kRw, &error).size() == 2) << error;
    EXPECT_TRUE(Parse(kRw + kRo, &error).empty());
    EXPECT_EQ(error, "d.toml:15: a read-only entry after rewritable ones (one run updates drives of one family)");
}

// The whole table as SetDefData leaves it.
std::vector<uint8_t> Table() {
    std::vector<uint8_t> t;
    auto add = [&t](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        t.insert(t.end(), b, b + n);
    };
    add(gFwFileA, sizeof gFwFileA);
    add(gEnterKeyA, sizeof gEnterKeyA);
    add(gVenderA, sizeof gVenderA);
    add(gProductIdA, sizeof gProductIdA);
    add(gRevisionA, sizeof gRevisionA);
    add(gReleaseA, sizeof gReleaseA);
    add(gUpgTypeA, sizeof gUpgTypeA);
    add(gRefCpuA, sizeof gRefCpuA);
    add(gOemMarkA, sizeof gOemMarkA);
    add(gFileTypeA, sizeof gFileTypeA);
    add(gFwSizeA, sizeof gFwSizeA);
    add(gModelA, sizeof gModelA);
    add(gCautionA, sizeof gCautionA);
    add(gRelDateA, sizeof gRelDateA);
    add(gRwKeyA, sizeof gRwKeyA);
    add(gOemStr, sizeof gOemStr);
    add(&gRefNum, sizeof gRefNum);
    return t;
}

std::vector<uint8_t> TableFrom(const fs::path& file) {
    std::vector<DefEntry> entries;
    std::string error;
    EXPECT_TRUE(tool::ReadDefinitionFiles({file.string()}, &entries, &error)) << error;
    ResetAllState();
    SetDefinitionEntries(entries.data(), static_cast<int>(entries.size()));
    SetDefData();
    std::vector<uint8_t> t = Table();
    SetDefinitionEntries(nullptr, 0);
    ResetAllState();
    return t;
}

TEST(DefinitionFile, InstalledExampleIsTheBuiltInEntry) {
    ResetAllState();
    SetDefData();
    std::vector<uint8_t> builtIn = Table();
    ResetAllState();
    EXPECT_EQ(TableFrom(kShare / "krw-340s-1.22.toml"), builtIn);
}

TEST(DefinitionFile, InstalledReadOnlyExampleIsTheBenchKrm610Entry) {
    ResetAllState();
    SetDefData();
    sim::WriteRomEntry(sim::BenchRomEntry{});
    std::vector<uint8_t> bench = Table();
    ResetAllState();
    std::vector<uint8_t> example = TableFrom(kShare / "krm-610-1.08.toml");
    ASSERT_EQ(example.size(), bench.size());
    for (size_t i = 0; i < bench.size(); ++i) ASSERT_EQ(example[i], bench[i]) << "table byte " << i;
}

}  // namespace
