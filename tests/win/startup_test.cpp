// SPDX-License-Identifier: MIT
// Start-up of the Windows command interface on the emulated machine: transport by Windows version,
// buffers, the Intel and IEEE 1394 checks and the auto-insert registry walk.
#include "win/startup.h"

#include <cstring>

#include "command/cmdapi.h"
#include "win/aspi.h"
#include "win_fixture.h"

namespace wintest {
namespace {

using emu::WinRegistry;
using emu::WinVersion;

constexpr const char* kIntelMsg = "Detect the Intel's IDE driver.";
constexpr const char* kIeeeMsg = "Detect the IEEE1394 interface.";

class StartupTest : public WinFixture {};

// ---- Transport by version ----------------------------------------------------------------------

struct VersionCase {
    const char* name;
    WinVersion version;
    // The expected gIf: 1 for ASPI, 0 for the SCSI pass-through.
    int aspi;
};

class TransportByVersion : public StartupTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(TransportByVersion, ChoosesAspiOnlyForWindows95To98AndMe) {
    sys.version = GetParam().version;
    // Without an adapter the ASPI start-up would fail, so one is added even for the versions that
    // do not look at it.
    sys.AddAdapter("ESDI_506");
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(gIf, GetParam().aspi);
    // The version is asked for once per Init, whichever transport is chosen.
    EXPECT_EQ(sys.versionQueries, 1);
    if (GetParam().aspi) {
        EXPECT_EQ(sys.aspiProcOrdinals, (std::vector<int>{1, 2}));  // the two entries, by ordinal
    } else {
        EXPECT_TRUE(sys.aspiProcOrdinals.empty());
    }
}

// The fourth version field is the platform: 1 for the Windows 95 line, 2 for NT. Version 4.3 on
// platform 1 and 4.10 on platform 2 each match just half of the condition, and both must get the
// pass-through.
INSTANTIATE_TEST_SUITE_P(Versions, TransportByVersion,
                         ::testing::Values(VersionCase{"Win95", WinVersion::Win95(), 1},
                                           VersionCase{"Win98", WinVersion::Win98(), 1},
                                           VersionCase{"WinMe", WinVersion::WinMe(), 1},
                                           VersionCase{"Win9xMinor3", WinVersion{4, 3, 1111, 1, ""}, 0},
                                           VersionCase{"Win2000", WinVersion::Win2000(), 0},
                                           VersionCase{"WinXP", WinVersion::WinXP(), 0},
                                           VersionCase{"Win7", WinVersion::Win7(), 0},
                                           VersionCase{"NtWithMinor10", WinVersion{4, 10, 1381, 2, ""}, 0}),
                         CaseName<VersionCase>);

TEST_F(StartupTest, PassThroughBuffersAreZeroedAndSizedAndGoBackAtTheEnd) {
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gTimeout, 1000);
    // Two megabytes for data, eight for text and 512 bytes for parameters.
    EXPECT_EQ(gBuffSize, 0x200000u);
    EXPECT_EQ(gTextSize, 0x800000u);
    EXPECT_EQ(gParamSize, 0x200u);
    ASSERT_NE(pBuff, nullptr);
    ASSERT_NE(pText, nullptr);
    ASSERT_NE(pParam, nullptr);
    // Without GMEM_ZEROINIT the emulated memory holds CDh.
    EXPECT_EQ(pBuff[0], 0);
    // Checking the last byte shows that the block really reaches the announced size and is cleared
    // to its end.
    EXPECT_EQ(pText[gTextSize - 1], 0);
    EXPECT_EQ(pParam[gParamSize - 1], 0);
    EXPECT_EQ(sys.LiveBlocks(), 3);
    Close();
    EXPECT_EQ(sys.LiveBlocks(), 0);
    // The pointer is cleared as well, so that nothing can use the freed buffer through it.
    EXPECT_EQ(pBuff, nullptr);
}

TEST_F(StartupTest, AspiBuffersAreTwoMegabytesEachAndGoBackAtTheEnd) {
    sys.version = WinVersion::Win98();
    sys.AddAdapter("ESDI_506");
    sys.AddAdapter("aic78xx");
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gBuffSize, 0x200000u);
    // On ASPI the text and parameter buffers have the same size as the data buffer, unlike on the
    // pass-through, so code must go by gTextSize and gParamSize.
    EXPECT_EQ(gTextSize, 0x200000u);
    EXPECT_EQ(gParamSize, 0x200000u);
    EXPECT_NE(win::pSrb, nullptr);
    EXPECT_EQ(pText[gTextSize - 1], 0);
    EXPECT_EQ(sys.LiveBlocks(), 5);  // four buffers and the adapter inquiries
    EXPECT_EQ(win::gHaCnt, 2);
    Close();
    EXPECT_EQ(sys.LiveBlocks(), 0);
}

// The transport, and which allocation of the run fails, counted from 1.
struct AllocCase {
    bool aspi;
    int failAt;
};

class AllocationFailure : public StartupTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(AllocationFailure, LeavesNoTargetAndFreesWhatWasObtained) {
    ProbeDrive& d = Drive();
    if (GetParam().aspi) {
        sys.version = WinVersion::Win98();
        sys.AddAdapter("ESDI_506").targets[0] = &d;
    } else {
        sys.AddLetter('E', &d);
    }
    // Set before Init, so the count covers the blocks that Init asks for.
    sys.failAllocationAt = GetParam().failAt;
    EXPECT_EQ(Init(), -1);
    // Enum may be called after a failed Init. It must find nothing and send the attached drive no
    // command, since the buffers are incomplete.
    EXPECT_EQ(Enum(), 0);
    EXPECT_TRUE(d.got.empty());
    // Close has to cope with a partly finished start-up and give back just what was obtained.
    Close();
    EXPECT_EQ(sys.LiveBlocks(), 0);
}

// Three blocks on the pass-through and five on ASPI, the same numbers the two buffer tests count
// as live, so each allocation fails once.
INSTANTIATE_TEST_SUITE_P(Blocks, AllocationFailure,
                         ::testing::Values(AllocCase{false, 1}, AllocCase{false, 2}, AllocCase{false, 3},
                                           AllocCase{true, 1}, AllocCase{true, 2}, AllocCase{true, 3},
                                           AllocCase{true, 4}, AllocCase{true, 5}));

// ---- Intel IDE driver on the pass-through --------------------------------------------------------

struct IntelCase {
    // Which of the two registry keys exist, how often the Intel message must appear and the value
    // gIntel must have.
    bool accelerator, ultraAta;
    int messages, intel;
};

class IntelKeys : public StartupTest, public ::testing::WithParamInterface<IntelCase> {};

TEST_P(IntelKeys, AnnounceEachKeyAndOnlyTheUltraAtaDriverCounts) {
    if (GetParam().accelerator)
        sys.registry.AddKey(WinRegistry::kLocalMachine, "SOFTWARE\\INTEL\\Intel Application Accelerator");
    if (GetParam().ultraAta)
        sys.registry.AddKey(WinRegistry::kLocalMachine, "SOFTWARE\\Intel\\Intel Ultra ATA Storage Driver");
    sys.registry.limitedUser = true;  // keys that are only read open for a limited user too
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Count(Console(), kIntelMsg), GetParam().messages);
    EXPECT_EQ(gIntel, GetParam().intel);
    // Each key opened for the check is closed again before Init returns.
    EXPECT_EQ(sys.registry.OpenKeys(), 0);
    for (const auto& o : sys.registry.opens) EXPECT_EQ(o.sam, win::kKeyRead) << o.path;
}

// Each key found prints the message once, so both together print it twice. The accelerator key
// alone leaves gIntel at 0.
INSTANTIATE_TEST_SUITE_P(Keys, IntelKeys,
                         ::testing::Values(IntelCase{false, false, 0, 0}, IntelCase{true, false, 1, 0},
                                           IntelCase{false, true, 1, 1}, IntelCase{true, true, 2, 1}));

// ---- ASPI start-up -------------------------------------------------------------------------------

struct AspiStartCase {
    const char* name;
    bool installed;
    // Wider than the 32-bit answer it stands in for, so -1 cannot be mistaken for a real value.
    int64_t supportInfo;  // -1: the library's own answer
    int result;
};

class AspiStart : public StartupTest, public ::testing::WithParamInterface<AspiStartCase> {};

// Each start-up failure has its own result, and Enum must find nothing after any of them although
// a drive is attached.
TEST_P(AspiStart, ReportsWhyNoTargetCanBeFound) {
    sys.version = WinVersion::Win98();
    ProbeDrive& d = Drive();
    sys.AddAdapter("ESDI_506").targets[0] = &d;
    sys.aspi.installed = GetParam().installed;
    if (GetParam().supportInfo >= 0) sys.aspi.supportInfo = static_cast<uint32_t>(GetParam().supportInfo);
    EXPECT_EQ(Init(), GetParam().result);
    EXPECT_EQ(Enum(), GetParam().result == 0 ? 1 : 0);
}

// The support information holds a status in its second byte and the adapter count in its lowest.
// Status E4h gives 2 and E8h gives 3; 0x0100 has status 01h, completed, but a count of 0, and also
// gives 3. A missing library gives 1.
INSTANTIATE_TEST_SUITE_P(Results, AspiStart,
                         ::testing::Values(AspiStartCase{"Ready", true, -1, 0},
                                           AspiStartCase{"NoLibrary", false, -1, 1},
                                           AspiStartCase{"NoAdaptersStatus", true, 0xE400, 2},
                                           AspiStartCase{"WineWithoutAdapters", true, 0xE800, 3},
                                           AspiStartCase{"CountZero", true, 0x0100, 3}),
                         CaseName<AspiStartCase>);

// Adapter names in scan order, how often each message must appear, and the resulting gIntel and
// gIEEE.
struct AdapterCase {
    const char* name;
    std::vector<std::string> adapters;
    int intelMessages, intel, ieeeMessages, ieee;
};

class AspiAdapters : public StartupTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(AspiAdapters, MarkTheIntelDriverAndTheIeee1394Adapter) {
    sys.version = WinVersion::Win98();
    for (const auto& a : GetParam().adapters) sys.AddAdapter(a);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Count(Console(), kIntelMsg), GetParam().intelMessages);
    EXPECT_EQ(gIntel, GetParam().intel);
    EXPECT_EQ(Count(Console(), kIeeeMsg), GetParam().ieeeMessages);
    EXPECT_EQ(gIEEE, GetParam().ieee);
    // Names are kept as 16-byte fields filled up with zeros and need not end in one, so they are
    // compared with memcmp over the full width and the copy stops at 16.
    for (size_t i = 0; i < GetParam().adapters.size(); ++i) {
        char expect[16] = {};
        memcpy(expect, GetParam().adapters[i].data(), std::min<size_t>(16, GetParam().adapters[i].size()));
        EXPECT_EQ(memcmp(win::gHaName[i], expect, 16), 0) << i;
    }
}

// gIEEE is the number of the adapter found, or -1 for none, so 0 is a valid hit. The name is
// matched in either case, and one that is all spaces or all zeros counts too. Two Intel adapters
// still give a single message.
INSTANTIATE_TEST_SUITE_P(Names, AspiAdapters,
                         ::testing::Values(AdapterCase{"TwoIntel", {"intelata", "intelata"}, 1, 1, 0, -1},
                                           AdapterCase{"IdeOnly", {"ESDI_506", "aic78xx"}, 0, 0, 0, -1},
                                           AdapterCase{"Ntmaphlp", {"ESDI_506", "NTMAPHLP"}, 0, 0, 1, 1},
                                           AdapterCase{"LowerCase", {"ntmaphlp"}, 0, 0, 1, 0},
                                           AdapterCase{
                                               "Blank", {"ESDI_506", "aic78xx", "        "}, 0, 0, 1, 2},
                                           AdapterCase{"Zeros", {std::string(16, '\0')}, 0, 0, 1, 0},
                                           AdapterCase{"IntelAndIeee", {"intelata", "NTMAPHLP"}, 1, 1, 1, 1}),
                         CaseName<AdapterCase>);

// ---- The auto-insert check -----------------------------------------------------------------------

constexpr const char* kEnumKey = "Enum\\SCSI\\KALMORE_DVD-RW__KRW-210_1";
// Instance names are joined with '&', while the Config Manager writes the same device with a
// backslash at index 4 and 24. The part from index 25 on tells one drive from another of the same
// model.
constexpr const char* kInstA = "SBP2&VOLK&TRNA-XRW&LUN_0&0123";
constexpr const char* kInstB = "SBP2&VOLK&TRNA-XRW&LUN_0&4567";
// Has a setting in the registry but no Config Manager entry, which is how a drive once used and
// now unplugged looks.
constexpr const char* kInstAbsent = "SBP2&VOLK&TRNA-XRW&LUN_0&89AB";
constexpr const char* kInstOther = "SCSI&OTHER&DEVICE";
constexpr const char* kConfigEnum = "Config Manager\\Enum";

// Windows 98 with the IDE port driver and the IEEE 1394 adapter at number 1; two KRW-210 drives on the
// 1394 bus are present, a third is remembered but not attached.
class AutoInsertTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        // With this order of adapters the IEEE 1394 adapter is number 1, which matches the _1 at
        // the end of kEnumKey.
        sys.version = WinVersion::Win98();
        sys.AddAdapter("ESDI_506");
        sys.AddAdapter("NTMAPHLP");
        // All four settings are 1, so the sum equals the number of instances counted: 2 is right,
        // and 3 or 4 would mean that the absent drive or the other device slipped in.
        Instance(kInstA, 1);
        Instance(kInstB, 1);
        Instance(kInstOther, 1);
        Instance(kInstAbsent, 1);
        Present("C29A0000", "SBP2\\VOLK&TRNA-XRW&LUN_0\\0123");
        Present("C29A0010", "SBP2\\VOLK&TRNA-XRW&LUN_0\\4567");
        // A device that is present but matches none of the instances.
        Present("C29A0020", "PCI\\VEN_8086&DEV_7111");
    }
    // Stores the setting as a single byte. Calling it again for the same name replaces the value,
    // which some tests use to change what SetUp wrote.
    void Instance(const std::string& name, uint8_t autoInsert, const char* under = kEnumKey) {
        sys.registry.SetByte(WinRegistry::kLocalMachine, std::string(under) + "\\" + name,
                             "AutoInsertNotification", autoInsert);
    }
    // Adds a present device to the dynamic part of the registry; sub is its entry under the Config
    // Manager and hardwareKey is the name compared with the instances.
    void Present(const std::string& sub, const std::string& hardwareKey) {
        sys.registry.SetString(WinRegistry::kDynData, std::string(kConfigEnum) + "\\" + sub, "HardWareKey",
                               hardwareKey);
    }
    // The full path in the form the emulated registry uses for its error tables.
    std::string InstancePath(const char* name) { return std::string("HKLM\\") + kEnumKey + "\\" + name; }
};

TEST_F(AutoInsertTest, AddsTheSettingsOfTheDrivesPresentNow) {
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gIEEE, 1);
    EXPECT_EQ(gAutoInsCnt, 2);  // A and B; the absent one and the other device add nothing
    EXPECT_EQ(Count(Console(), "Error"), 0);
    EXPECT_EQ(sys.registry.OpenKeys(), 0);
}

// The sum is kept in one byte: 200 + 100 is 300, and 300 - 256 leaves 44.
TEST_F(AutoInsertTest, SumsModulo256) {
    Instance(kInstA, 200);
    Instance(kInstB, 100);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gAutoInsCnt, 44);
}

TEST_F(AutoInsertTest, OpensEveryKeyForReadingOnly) {
    // A limited user cannot open these keys for writing, so asking for more than read access would
    // lose the count.
    sys.registry.limitedUser = true;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gAutoInsCnt, 2);
    ASSERT_FALSE(sys.registry.opens.empty());
    for (const auto& o : sys.registry.opens) EXPECT_EQ(o.sam, win::kKeyRead) << o.path;
}

TEST_F(AutoInsertTest, LooksUnderTheKeyOfTheIeeeAdaptersNumber) {
    // Drops the adapters from SetUp so that the new one takes number 0. The number ends the key's
    // name, so the walk looks for _0, finds no such key and stays quiet.
    sys.aspi.adapters.clear();
    sys.AddAdapter("NTMAPHLP");  // now adapter 0: the drives above belong to adapter 1's key
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gIEEE, 0);
    EXPECT_EQ(gAutoInsCnt, 0);
    EXPECT_EQ(Count(Console(), "Error"), 0);
    ASSERT_FALSE(sys.registry.opens.empty());
    EXPECT_EQ(sys.registry.opens.back().path, "HKLM\\Enum\\SCSI\\KALMORE_DVD-RW__KRW-210_0");
}

TEST_F(AutoInsertTest, NoIeeeAdapterNoRegistryWalk) {
    sys.aspi.adapters.clear();
    sys.AddAdapter("ESDI_506");
    ASSERT_EQ(Init(), 0);
    // Not one key is opened, so on ASPI the registry is read just for the IEEE 1394 case.
    EXPECT_TRUE(sys.registry.opens.empty());
    EXPECT_EQ(gAutoInsCnt, 0);
}

TEST_F(AutoInsertTest, WalksFromTheLastInstanceAndStopsAtAValueThatCannotBeRead) {
    // A's value is a DWORD: one byte does not hold it. B, walked before A, is already counted.
    sys.registry.SetDword(WinRegistry::kLocalMachine, std::string(kEnumKey) + "\\" + kInstA,
                          "AutoInsertNotification", 1);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gAutoInsCnt, 1);
    // EAh is 234, more data available. The sum reached before the error is kept, here the 1 from
    // B.
    EXPECT_EQ(Count(Console(), "\r\r\nRegQueryValueEx Error : 000000eah"), 1);
    EXPECT_EQ(sys.registry.OpenKeys(), 0);
}

TEST_F(AutoInsertTest, ReportsAMissingValue) {
    // Starts from an empty registry, because SetUp has already given B a value.
    sys.registry = WinRegistry();
    Instance(kInstA, 1);
    sys.registry.AddKey(WinRegistry::kLocalMachine, std::string(kEnumKey) + "\\" + kInstB);  // no value
    Present("C29A0000", "SBP2\\VOLK&TRNA-XRW&LUN_0\\0123");
    Present("C29A0010", "SBP2\\VOLK&TRNA-XRW&LUN_0\\4567");
    ASSERT_EQ(Init(), 0);
    // B is walked first and its missing value, error 2, ends the walk before the 1 of A is added.
    EXPECT_EQ(gAutoInsCnt, 0);
    EXPECT_EQ(Count(Console(), "\r\r\nRegQueryValueEx Error : 00000002h"), 1);
}

TEST_F(AutoInsertTest, ReportsAnEnumeratorKeyThatCannotBeQueried) {
    // Makes the query for the number of subkeys fail with 31, printed as 1fh. Without that number
    // the walk cannot start, but the key that was opened must still be closed.
    sys.registry.queryInfoError[std::string("HKLM\\") + kEnumKey] = 31;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gAutoInsCnt, 0);
    EXPECT_EQ(Count(Console(), "\r\r\nRegQueryInfoKey Error : 0000001fh"), 1);
    EXPECT_EQ(sys.registry.OpenKeys(), 0);
}

TEST_F(AutoInsertTest, StopsAtAnInstanceKeyThatDoesNotOpen) {
    // The error is set for B, the first of the two drives to be walked. Unlike an entry of the
    // Config Manager, an instance key that does not open ends the walk.
    sys.registry.openError[InstancePath(kInstB)] = 5;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gAutoInsCnt, 0);  // A comes after B and is not reached
    EXPECT_EQ(Count(Console(), "\r\r\nRegOpenKeyEx Error : 00000005h"), 1);
    EXPECT_EQ(sys.registry.OpenKeys(), 0);
}

TEST_F(AutoInsertTest, GoesOnPastAConfigManagerEntryThatDoesNotOpen) {
    // This entry belongs to the device that matches no instance, so passing over it leaves the sum
    // at 2. The message is checked for at least one appearance, not an exact count.
    sys.registry.openError["HKDD\\Config Manager\\Enum\\C29A0020"] = 5;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gAutoInsCnt, 2);
    EXPECT_GE(Count(Console(), "\r\r\nRegOpenKeyEx Error (Config Mahager): 00000005h"), 1);
}

TEST_F(AutoInsertTest, ComparesTheHardwareKeyWithItsSeparatorsReplaced) {
    // Written with '&' already, the key still names A; one that differs past index 24 does not.
    sys.registry = WinRegistry();
    // Different values show which drive was counted: 3 is A alone, 5 would be B alone and 8 both.
    Instance(kInstA, 3);
    Instance(kInstB, 5);
    Present("C29A0000", "SBP2&VOLK&TRNA-XRW&LUN_0&0123");
    // The last digit differs from B's 4567, so B counts as absent even though everything up to
    // index 24 agrees.
    Present("C29A0010", "SBP2\\VOLK&TRNA-XRW&LUN_0\\4568");
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gAutoInsCnt, 3);
}

TEST_F(AutoInsertTest, AMissingEnumeratorKeyIsSilent) {
    // The IEEE 1394 adapter is still there, so the walk is tried. A key that does not exist at all
    // is an ordinary state, unlike one that exists but refuses to open.
    sys.registry = WinRegistry();
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(gAutoInsCnt, 0);
    EXPECT_EQ(Count(Console(), "Error"), 0);
}

}  // namespace
}  // namespace wintest
