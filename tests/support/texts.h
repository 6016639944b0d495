// SPDX-License-Identifier: MIT
// What the operator reads, written out literally for the tests: the catalogue's texts are never used
// here, so a test compares the program against these bytes, typos included. Names carry the message
// number; a RealMode suffix is the register-level build's wording of it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace test::text {

inline const std::string kBanner = "\n/// ODD Firmware Update Utility Ver2.57C\n";

// ---- The run and the Win32 rules of both updaters --------------------------------------------------------
inline const std::string kMsg0 = "\nFailed to get a drive information.";
inline const std::string kMsg4 = "\nFW is already latest version.";
inline const std::string kMsg9 = "\nFailed to execute Inquiry Command.";
inline const std::string kMsg11 = "\r\nFailed to load binary file.\r\n(File Name : A0814001.122)";
inline const std::string kMsg12 = "\nSuccess to update the firmware.";
inline const std::string kMsg16 = "\r\nStart Charactor is not fouund.";
inline const std::string kMsg17 = "\r\nF/W file load success.";
inline const std::string kMsg19 = "\r\nG6 Patch load success.";
inline const std::string kMsg20 = "\r\nFailed to load HEX file.";
inline const std::string kMsg21 = "\r\nFailed to load Patch file.";
inline const std::string kMsg23 = "\r\nFailed to transfer the FW code.";
inline const std::string kMsg24 = "\r\nFailed to update FW.";
inline const std::string kMsg25 = "\r\nVerify error occured.";
inline const std::string kMsg28 = "\r\nAvailable target is not found.";
inline const std::string kMsg34 = "\r\nStart updating the device No.1.";
inline const std::string kMsg35 = "\r\nUpdate operation is completed.";
inline const std::string kMsg36 = "\r\nUpdate program is terminated by occuring an error.\r\n";
inline const std::string kMsg39 = "\r\nSelected file is illegal kernel file.";
inline const std::string kMsg40 = "\r\nSelected file is illegal fw file.";
inline const std::string kMsg49 = "\r\nCurrent Firmware is not supported by this program.";
inline const std::string kMsg61 =
    "\r\nNow updating the firmware.\r\nPlease do not turn off the power and do not reset the pc.";
inline const std::string kMsg64 = "\nModel code is not matched.";
inline const std::string kMsg65 = "\nCPU type is not matched.";
inline const std::string kMsg69 = "\r\nSelected file is too old fw file.";
inline const std::string kMsg72 = "\r\nFailed to load kernel binary file.";
inline const std::string kMsg87 =
    "\r\nYou denyed to access to logical drive.\r\nIf you will update the firmware, then you need to login with "
    "the administrative privilege.";
inline const std::string kNotFound = "\r\nFile Exception Error 2 : File not found";
inline const std::string kReflash = "\rProcessing 100% --> Data transfer complete\r\nNow internal re-flashing...";

// The revision lines of the bench's default drives before and after their update: the rewritable one
// (1.10 to 1.22) and the read-only one (1.05 to 1.08, the date printed ten characters wide afterwards).
inline const std::string kCurrent110 = "\nCurrent Revision>> KALMORE DVD-RW  KRW-340S 1.10  07/12/01";
inline const std::string kNew122 = "\nNew Revision    >> KALMORE DVD-RW  KRW-340S 1.22  08/07/25";
inline const std::string kCurrent105 = "\nCurrent Revision>> KALMORE DVD-ROM KRM-610  1.05  07/03/15";
inline const std::string kNew108 = "\nNew Revision    >> KALMORE DVD-ROM KRM-610  1.08  08/02/20  ";

// ---- The real-mode rules ---------------------------------------------------------------------------------
// Discovery's line for the drive at the primary master, then its start line.
inline const std::string kIdeRwStart =
    "\nID = 0 : KALMORE  DVD-RW  KRW-340S 1.10 07/12/01\nStart updating the master drive on primary IDE.";
inline const std::string kIdeRomStart =
    "\nID = 0 : KALMORE  DVD-ROM KRM-610  1.05 07/03/15  \nStart updating the master drive on primary IDE.";
inline const std::string kMsg17RealMode = "\nF/W file load success.";
inline const std::string kChosen = "\nChoosen F/W File : A0814001.122";
inline const std::string kMsg61RealMode =
    "\nNow updating the firmware.\nPlease do not turn off the power and do not reset the pc.";
inline const std::string kRomMsg61RealMode = "\nNow updating the firmware....\nDO NOT turn off power, DO NOT restart the PC !!!";
inline const std::string kReflashRealMode =
    "\rProcessing 100% --> Data transfer complete\r\nNow Internal re-flashing...";

// ---- Lines that carry numbers ----------------------------------------------------------------------------

// The progress of a rewritable image of size bytes sent in blocks of 32 KiB, up to and including the
// block at lastOffset (Win32 rules: the bare percentage).
inline std::string Progress(uint32_t size, uint32_t lastOffset) {
    std::string s;
    for (uint32_t off = 0; off < size && off <= lastOffset; off += 0x8000)
        s += "\rProcessing " + std::to_string(static_cast<int32_t>(off) * 100 / static_cast<int32_t>(size)) + "%";
    return s;
}
inline std::string FullProgress(uint32_t size = 0x200000) { return Progress(size, size - 1); }

// The same under the real-mode rules: every percentage padded with ten spaces.
inline std::string ProgressRealMode(uint32_t size = 0x200000) {
    std::string s;
    for (uint32_t off = 0; off < size; off += 0x8000)
        s += "\rProcessing " + std::to_string(static_cast<uint64_t>(off) * 100 / size) + "%          ";
    return s;
}

// The read-only drive's re-flash countdown: a line break, then one line per second from first to last.
inline std::string Countdown(int first, int last = 0) {
    std::string s = "\n";
    char b[40];
    for (int n = first; n >= last; --n) {
        snprintf(b, sizeof b, "\rRemaining time is %02dsec", n);
        s += b;
    }
    return s;
}

}  // namespace test::text
