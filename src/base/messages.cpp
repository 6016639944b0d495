// SPDX-License-Identifier: MIT
#include "base/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/definition.h"
#include "base/records.h"
#include "base/runstate.h"
#include "base/variant.h"

namespace {

// Turns message ids and fixed texts into output under two rule sets, chosen at each call by
// RealMode(). Under the Win32 rules ShowMsgId takes the English or Japanese row, FormatMessage
// fills its placeholders from global state, and the flags decide between console and message box.
// Under the real-mode rules output goes to the console only, with other wording for some ids.
// Formatting leaves its result in the shared gOutStr, so one text must be printed before the next
// is formatted. Placeholders and arguments are paired by hand across the tables and the code.
const char kUnknown[] = "\r\nUnknow Message Code\r\n";

// Indexed by message id, 0 to 100. A null row makes the id unknown under both rule sets, even if a
// Japanese text exists. A row may hold placeholders only if FormatMessage has a case for it,
// because the default case there prints the text literally.
const char* const kEnglish[101] = {
    /*   0 */ "\nFailed to get a drive information.",
    /*   1 */ "\nHardware Revision is not matched.",
    /*   2 */ "\nContinue because Force Update option is specified.",
    /*   3 */ "\nModel name of normal part is not matched.",
    /*   4 */ "\nFW is already latest version.",
    /*   5 */ "\nDisc is inserted into DVD-RW.\nPlease eject a disc.",
    /*   6 */ "\nError : Drive is now becoming ready.\nPlease eject the disc",
    /*   7 */ "\nError : Unknown Error is occurred.",
    /*   8 */ "\nError : Request Sense commnad has denyed.",
    /*   9 */ "\nFailed to execute Inquiry Command.",
    /*  10 */ "\nNeed not to update the Kernel.",
    /*  11 */ "\r\nFailed to load binary file.\r\n(File Name : %.12s)",
    /*  12 */ "\nSuccess to update the firmware.",
    /*  13 */ "\nMemory allocation error.  Terminating program\n",
    /*  14 */ "\nFailed to move to the kernel mode.",
    /*  15 */ "\nFailed to move to the normal mode.",
    /*  16 */ "\r\nStart Charactor is not fouund.",
    /*  17 */ "\r\nF/W file load success.",
    /*  18 */ nullptr,
    /*  19 */ "\r\nG6 Patch load success.",
    /*  20 */ "\r\nFailed to load HEX file.",
    /*  21 */ "\r\nFailed to load Patch file.",
    /*  22 */ "\r\nFailed to move to the update mode.",
    /*  23 */ "\r\nFailed to transfer the FW code.",
    /*  24 */ "\r\nFailed to update FW.",
    /*  25 */ "\r\nVerify error occured.",
    /*  26 */ "\r\nCurrent Firmware is not Kalmore Model.",
    /*  27 */ "\r\nSelected Firmware File is not Kalmore Model Firmware.",
    /*  28 */ "\r\nAvailable target is not found.",
    /*  29 */ nullptr,
    /*  30 */ "\r\nRefernce file is illegal.",
    /*  31 */ "\r\n%d target device(s) is found.\r\nDo you want to update all drives ?",
    /*  32 */ "\r\nDo you want to update ID=%d drive to Ver%.4s ?\r\nCurrent FW : %.24s %.4s",
    /*  33 */ "\r\nThe update operation is canceled by user.",
    /*  34 */ "\r\nStart updating the device No.%d.",
    /*  35 */ "\r\nUpdate operation is completed.",
    /*  36 */ "\r\nUpdate program is terminated by occuring an error.\r\n",
    /*  37 */ "\r\nModel name of kernel part is not macthed.",
    /*  38 */ nullptr,
    /*  39 */ "\r\nSelected file is illegal kernel file.",
    /*  40 */ "\r\nSelected file is illegal fw file.",
    /*  41 */ "\r\nFailed to update the kernel part.",
    /*  42 */ "\r\nFailed to update the normal part.",
    /*  43 */ nullptr,
    /*  44 */ "\r\nNow internal rebooting with new firmware....",
    /*  45 */ "\nFW is already Ver%.4s.",
    /*  46 */ "\nAfter you change the firmware to ver%.4s, \r\nyou can not change the firmware to old version.\r\nDo you proceed to update ?",
    /*  47 */ "\nFailed to move to the normal mode.\r\nDo you retry to update ?",
    /*  48 */ "\r\nDetect the Intel's IDE driver.",
    /*  49 */ "\r\nCurrent Firmware is not supported by this program.",
    /*  50 */ "\r\nSelected Firmware File is not supported by this program.",
    /*  51 */ "\r\nBus Reset executing...",
    /*  52 */ "\r\nDetect the IEEE1394 interface.",
    /*  53 */ "\r\n\"Auto insert notification\" is enabled at the target DVD-RW drive.\r\nPlease disable \"Auto insert notification\" by the Device Manager of System properties and reboot your PC.\r\nAfter that, re-exxecute this program.",
    /*  54 */ "\r\nFW is already latest.",
    /*  55 */ "\r\nFW is already latest.\r\nIf you want to update the current firmware, \r\nthen you need to update this utility software.",
    /*  56 */ "\r\nIf you want to update the current firmware, \r\nthen you need to update the kernel part of firmware.",
    /*  57 */ "\r\nFirmware File is not match the current firmware.",
    /*  58 */ "\r\n%ddrive(s) have been updated successfully.",
    /*  59 */ "\r\nPlease reboot your PC now...\r\n(Yes or No)",
    /*  60 */ "\r\nNo drive have been accomplished to update.",
    /*  61 */ "\r\nNow updating the firmware.\r\nPlease do not turn off the power and do not reset the pc.",
    /*  62 */ "\nFailed to execute Inquiry Command for kernel mode.",
    /*  63 */ "\r\nThis program does not support updating this model on Windows 98 and Windows Me.\r\nPlease try to update on Windows XP or Windows 2000.",
    /*  64 */ "\nModel code is not matched.",
    /*  65 */ "\nCPU type is not matched.",
    /*  66 */ "\r\nCSEL polality of current FW differ from new FW.",
    /*  67 */ "\r\nDefinition file is illegal.",
    /*  68 */ "\r\nCSEL polality of current FW differ from new FW.\r\nDo you continue to update ?",
    /*  69 */ "\r\nSelected file is too old fw file.",
    /*  70 */ "\r\nIf you have updated from an earlier version than 0.23,\r\nthen please turn off the power once.",
    /*  71 */ "\r\nThe firmware of target drive is not correct F/W.\r\nThis firmware is not supported by this program.",
    /*  72 */ "\r\nFailed to load kernel binary file.",
    /*  73 */ "\r\nThis drive has written an older revision F/W than the mass production.\r\nThis program does not support to update not mass production drive.",
    /*  74 */ "\r\nHW change command failed !",
    /*  75 */ "\r\nFW of not supporting DL+R is tried to be written to HW of supporting DL+R.\r\nDo you continue to update ?",
    /*  76 */ nullptr,
    /*  77 */ "\r\nFailed to get an information of microcode scramble.",
    /*  78 */ "\r\nThe F/W scramble mode mismatches the choosen F/W file.",
    /*  79 */ nullptr,
    /*  80 */ "\r\nFailed to load external rom binary file.",
    /*  81 */ "\r\nFailed to update the external ROM part.",
    /*  82 */ "\r\nDo you want to update the F/W\r\nFrom : %.24s %.5s (20%.8s)\r\nTo : %.24s %.5s (20%.8s)",
    /*  83 */ "\r\nThis program prohibits user from cross-reflashing \r\nbetween the DVD-RAM write supported F/W and not supported F/W.",
    /*  84 */ "\r\nTarget drive is now executing any write operation.\r\nYou cannot update firmware until write operation will finish.",
    /*  85 */ "\r\nStop operation failed.",
    /*  86 */ "\r\nIf you write this F/W, then this drive revert to older version.\r\nDo you want to write this F/W ?",
    /*  87 */ "\r\nYou denyed to access to logical drive.\r\nIf you will update the firmware, then you need to login with the administrative privilege.",
    /*  88 */ nullptr,
    /*  89 */ nullptr,
    /*  90 */ nullptr,
    /*  91 */ nullptr,
    /*  92 */ nullptr,
    /*  93 */ nullptr,
    /*  94 */ nullptr,
    /*  95 */ nullptr,
    /*  96 */ nullptr,
    /*  97 */ nullptr,
    /*  98 */ nullptr,
    /*  99 */ "\r\nDo you update F/W ?",
    /* 100 */ "\r\nYou do not need to update F/W !",
};

#include "messages_ja.inc"

// Rows of the real-mode catalogue that are not simply the Win32 row with bare line feeds.
const char* RealModeOverride(int id, bool* none) {
    *none = false;
    // There are three outcomes: none set means the id has no text under these rules, a returned
    // string replaces the English row, and null with none clear keeps that row.
    switch (id) {
        case 62: case 66: case 67: case 68: case 69: case 70: case 74: case 75:
            *none = true;
            return nullptr;
        case 71: return "\nThe firmware of target drive is not correct F/W.\nThis F/W is not supported by this program.";
        case 80: return "\nFailed to load the external rom binary file.";
        case 81: return "\nFailed to update the external ROM.";
        case 82: return "\nDo you want to update the F/W\nFrom : %.24s %.5s\nTo : %.24s %.5s";
        case 83:
            return "\nThis program prohibits user from reflashing\nbetween the DVD-RAM write supported F/W and not "
                   "supported F/W.";
        case 86:
            return "\r\nIf you write this F/W, then this drive revert to older version.\r\nDo you want to write this "
                   "F/W ? (Y or N)";
        default:
            // Ids 88 to 100 end here, so 99 and 100 print the unknown-code line under these rules
            // although the English table has rows for them.
            if (id > 87) *none = true;
            return nullptr;
    }
}

// Real-mode texts use a bare line feed wherever the Win32 text has CR LF.
void BareLineFeeds(const char* in, char* out, size_t cap) {
    // The test o + 1 < cap keeps one byte for the terminator, so a longer text is cut to cap - 1
    // characters. cap must be at least 1.
    size_t o = 0;
    for (size_t i = 0; in[i] && o + 1 < cap; ++i) {
        // Only a carriage return directly before a line feed is dropped: "\r\nA" becomes "\nA",
        // while the one that opens "\rRemaining" stays and still returns the cursor to the line
        // start. Reading in[i + 1] stays inside the string because in[i] is not the terminator.
        if (in[i] == '\r' && in[i + 1] == '\n') continue;
        out[o++] = in[i];
    }
    out[o] = '\0';
}

// INQUIRY text fields carry no terminator, so print them only through a placeholder with a
// precision. For example, %.24s at offset 8 stops after byte 31, just before the revision at 32.
const char* Inq(int offset) { return reinterpret_cast<const char*>(gInq) + offset; }
// Valid only while pText is set; FormatMessage tests that before it calls this.
const char* Img(int offset) { return reinterpret_cast<const char*>(pText) + offset; }

// Null selects gFwFile. Only the pointer is kept, so the caller's string must stay valid while it
// is set.
const char* gMessageFile = nullptr;

// Fills the placeholders of message id from the globals that the catalogue names.
void FormatMessage(int id, const char* fmt, bool realMode) {
    const char* ver = realMode ? gRevision : fNrmlVer;
    // With no image buffer, message 82 reads these zero bytes and shows empty image fields instead
    // of using a null pointer. The size covers the furthest field: 8 characters at offset 0x130
    // end before 0x138, which is below 0x140.
    static const char kNoImage[0x140] = {};
    const char* img = pText ? nullptr : kNoImage;
    auto image = [&](int off) { return img ? img + off : Img(off); };
    switch (id) {
        case 11: FormatOut(fmt, MessageFile()); break;
        case 31: FormatOut(fmt, gDevn); break;
        case 32: FormatOut(fmt, gDevId, ver, Inq(8), Inq(32)); break;
        // The index counts from 0 and the text from 1, so gDevId 0 is announced as device No.1.
        // Message 32 shows gDevId unchanged.
        case 34: FormatOut(fmt, gDevId + 1); break;
        case 45:
        case 46: FormatOut(fmt, ver); break;
        case 58: FormatOut(fmt, gComplete); break;
        case 82:
            // The Win32 text has six placeholders and the real-mode override four, so each needs
            // its own argument list. Giving the longer list to the shorter text would print
            // INQUIRY byte 37 onward where the field at image offset 0x60 belongs.
            if (realMode)
                FormatOut(fmt, Inq(8), Inq(32), image(0x60), image(0x90));
            else
                FormatOut(fmt, Inq(8), Inq(32), Inq(37), image(0x60), image(0x90), image(0x130));
            break;
        // The row is passed as data, so a percent sign in a text without arguments cannot be taken
        // for a placeholder.
        default: FormatOut("%s", fmt); break;
    }
}

// Returns 0 whatever the id, since no box is shown and no answer collected. An id outside 0 to
// 100, an id marked as having no text and a null row all end in the unknown-code line.
int ShowRealMode(int id) {
    bool none = false;
    const char* text = nullptr;
    if (id >= 0 && id <= 100) {
        const char* override = RealModeOverride(id, &none);
        if (!none) text = override ? override : kEnglish[id];
    }
    if (!text) {
        PrintOut(kUnknown);
        return 0;
    }
    char fmt[1024];
    // Line feeds are reduced in the format, before FormatMessage inserts its arguments, so text
    // from the drive or the image is not altered by this step.
    BareLineFeeds(text, fmt, sizeof fmt);
    FormatMessage(id, fmt, true);
    // The real-mode catalogue formats into a 1024-byte buffer.
    if (gOutStr && strlen(gOutStr) > 1023) gOutStr[1023] = '\0';
    PrintOut(gOutStr);
    return 0;
}

// The real-mode rules' own texts, by RmText.
const char* const kRmTexts[] = {
    /* kNothing        */ nullptr,
    /* kStartPosition  */ nullptr,
    /* kInquiryData    */ "\nFailed to get the Inquiry Data.",
    /* kInquiryFailed  */ "\nInquiry command was failed.",
    /* kNeedUtility    */ "\nIf you want to update the current firmware, \nthen you need to update this utility software.",
    /* kChosenFile     */ "\nChoosen F/W File : %.12s",
    /* kLoadBinary     */ "\nFailed to load binary.",
    /* kLoadNormal     */ "\nFailed to load binary normal file.",
    /* kLoadNormalAt   */ "\nFailed to load binary normal file (offset=%06lxh).",
    /* kLoadKernelAt   */ "\nFailed to load binary kernel file.(offset = %05lxh)",
    /* kUpdateNormalAt */ "\nFailed to update. (offset = %06lx)",
    /* kUpdateKernelAt */ "\nFailed to update. (offset = %05lxh)",
    /* kIllegalKernel  */ "\n%s is illegal kernel file.",
    /* kIllegalNormal  */ "\n%s is illegal normal file.",
    /* kOldKernel      */ "\n%s is too old kernel file.",
    /* kOldNormal      */ "\n%s is too old time stamp.",
    /* kNotCorrectFw   */ "\n%s is not correct F/W file.",
    /* kHwRevision     */ "\nHardware Revision is not macthed. \nFilename = %.12s [FW = %.8s : File = %.8s]",
    /* kKernelModel    */ "\nModel name of kernel is not macthed.\nCurrent FW = %.8s : File = %.8s",
    /* kAlreadyLatest  */ "\nFW is already latest version.",
    /* kDriveInfo      */ "\nFailed to get a drive information.",
    /* kHexLoad        */ "\nFailed to load HEX file.",
    /* kHexOpen        */ "\nFailed to open Firmware File (%s).",
    /* kHexStart       */ "\nStart Charactor is not found.",
    /* kHexLoaded      */ "\nF/W file load success.",
    /* kImageModel     */ "\n%.16s : %.16s",
    /* kRomLatest      */ "\nFirmware is already latest.",
    /* kRomUpdating    */ "\nNow updating the firmware....\nDO NOT turn off power, DO NOT restart the PC !!!",
    /* kRomUpdateMode  */ "\nFailed to move the update mode.",
    /* kRomTransfer    */ "\nFailed to transfer the FW code.",
    /* kRomUpdate      */ "\nFailed to update FW.",
    /* kRomVerify      */ "\nVerify error occured.",
    /* kRomSuccess     */ "\nSuccess to update the firmware.",
    /* kKernelSwitch   */ "\nFailed to move the kernel mode.",
    /* kNormalSwitch   */ "\nFailed to move the normal mode.",
    /* kUnknownSense   */ "\nError : Unknown Error is occurred. %02x - %02x - %02x",
};
// This catches a missing or surplus row but not two rows in the wrong order. A new RmText value
// needs its row at the same position in the table.
static_assert(sizeof kRmTexts / sizeof kRmTexts[0] == static_cast<size_t>(RmText::kCount));

// Texts of both rules, by FixedText (Win32 form).
const char* const kFixedTexts[] = {
    /* kErrorCode        */ "\r\nError Code : %06lx",
    /* kCauseSenseFailed */ "\r\nRequest Sense Command Failed.",
    /* kSenseCode        */ "\nSense Code : %02x-%02x-%02x",
    /* kSenseFailed      */ "\nRequest Sense Command Failed.",
    /* kRemaining        */ "\rRemaining time is %02dsec",
    /* kRecordDigit      */ "\r\nHEX record error at line %u: not a hexadecimal digit.",
    /* kRecordChecksum   */ "\r\nHEX record error at line %u: checksum does not match.",
    /* kRecordTrailing   */ "\r\nHEX record error at line %u: characters after the checksum.",
    /* kRecordOutside    */ "\r\nHEX record error at line %u: record outside the image buffer.",
    /* kRecordCutShort   */ "\r\nHEX record error at line %u: end of file before the end record.",
    /* kRecordType       */ "\r\nHEX record error at line %u: unknown record type.",
    /* kRecordLength     */ "\r\nHEX record error at line %u: wrong length for the record type.",
    /* kProtectStep      */ "\nError occurred at step %d.",
    /* kInquiryCommand   */ "\nFailed to execute Inquiry Command.",
};
// The same pairing by position holds here. Unlike the table above, this one must have no null row,
// because ShowText formats the entry without testing it.
static_assert(sizeof kFixedTexts / sizeof kFixedTexts[0] == static_cast<size_t>(FixedText::kCount));

// The line that announces the drive at an IDE position.
const char* StartLine(int position) {
    static const char* const kLines[4] = {
        "\nStart updating the master drive on primary IDE.",
        "\nStart updating the slave drive on primary IDE.",
        "\nStart updating the master drive on secondary IDE.",
        "\nStart updating the slave drive on secondary IDE.",
    };
    // Positions outside 0 to 3 have no name and give null, which the caller turns into no output.
    return position >= 0 && position < 4 ? kLines[position] : nullptr;
}

// Consumes ap, so the caller's arguments must have the types listed beside the RmText value; the
// compiler does not check them against the table.
void PrintRmText(RmText text, va_list ap) {
    // This text is chosen by its argument rather than formatted, so it is handled before the table
    // lookup; its null row would otherwise print nothing.
    if (text == RmText::kStartPosition) {
        if (const char* line = StartLine(va_arg(ap, int))) PrintOut(line);
        return;
    }
    const char* fmt = kRmTexts[static_cast<size_t>(text)];
    // This is how kNothing stays silent: its row is null, and any arguments are left unread.
    if (!fmt) return;
    FormatOutV(fmt, ap);
    PrintOut(gOutStr ? gOutStr : "");
}

// Prints a progress text that is kept in format form (a doubled percent sign stands for one).
void PrintProgressText(const char* fmt) {
    // Copying through "%s" keeps the doubled percent sign intact, so the loop below is the one
    // place that reduces it.
    FormatOut("%s", fmt);
    char* out = gOutStr;
    // Compacts the text in place. The write position never passes the read position, so no unread
    // character is overwritten. On a pair the first sign is copied and the second skipped: "100%%
    // -->" becomes "100% -->".
    for (const char* in = gOutStr; *in; ++in) {
        *out++ = *in;
        if (in[0] == '%' && in[1] == '%') ++in;
    }
    *out = '\0';
    PrintOut(gOutStr);
}

}  // namespace

const char* MessageText(int id, bool japanese) {
    // The English row decides whether an id exists. kUnknown is returned as that very array, so
    // callers can recognise it by address.
    if (id < 0 || id > 100 || !kEnglish[id]) return kUnknown;
    // A missing Japanese row falls back to English, so the choice of language never makes a known
    // id unknown.
    if (japanese && kJaMessages[id]) return kJaMessages[id];
    return kEnglish[id];
}

namespace {
MessageObserver gMessageObserver = nullptr;
}  // namespace

void SetMessageObserver(MessageObserver observer) { gMessageObserver = observer; }

void SetMessageFile(const char* name) { gMessageFile = name; }
const char* MessageFile() { return gMessageFile ? gMessageFile : gFwFile; }

int ShowMsgId(int id, int flags) {
    // Runs before the rule set is tested and before the text is looked up, so the observer also
    // hears of real-mode calls and of ids without a text.
    if (gMessageObserver) gMessageObserver(id, flags);
    if (RealMode()) return ShowRealMode(id);
    const char* text = MessageText(id, gCdPage == 932);
    // Compares addresses, not characters, which works because MessageText returns kUnknown itself.
    // The unknown-code line then skips FormatMessage, whose cases would expect the placeholders of
    // a real row.
    if (text == kUnknown)
        FormatOut("%s", kUnknown);
    else
        FormatMessage(id, text, false);
    // Flags 1 and 2 show a box alone, since the question needs an answer; 16 to 18 print first and
    // then show the box. Any other value, 0 included, only prints and returns 0.
    switch (flags) {
        case 1:
        case 2: return ShowMsgBox(gOutStr, flags);
        case 16:
        case 17:
        case 18: PrintOut(gOutStr); return ShowMsgBox(gOutStr, flags);
        default: PrintOut(gOutStr); return 0;
    }
}

// Under the Win32 rules the trailing arguments are ignored and the two-argument overload does the
// work, observer included. Under the real-mode rules neither id nor flags is used: the observer is
// not called and the result is 0, which is neither the 6 nor the 7 of a Yes/No box.
int ShowMsgId(int id, int flags, RmText realModeText, ...) {
    if (!RealMode()) return ShowMsgId(id, flags);
    va_list ap;
    va_start(ap, realModeText);
    PrintRmText(realModeText, ap);
    va_end(ap);
    return 0;
}

void ShowRmText(RmText text, ...) {
    // Returning before va_start leaves the arguments untouched, so a call costs nothing visible
    // under the Win32 rules.
    if (!RealMode()) return;
    va_list ap;
    va_start(ap, text);
    PrintRmText(text, ap);
    va_end(ap);
}

// The arguments must match the types listed beside the FixedText value. kCount is not a text: it
// would index one past the end of the table.
void ShowText(FixedText text, ...) {
    const char* fmt = kFixedTexts[static_cast<size_t>(text)];
    char bare[256];
    if (RealMode()) {
        // The table holds the Win32 form, so the real-mode form is made for each call. The buffer
        // must live until FormatOutV has read it, hence its place outside this block; a text over
        // 255 characters would be cut.
        BareLineFeeds(fmt, bare, sizeof bare);
        fmt = bare;
    }
    va_list ap;
    va_start(ap, text);
    FormatOutV(fmt, ap);
    va_end(ap);
    PrintOut(gOutStr ? gOutStr : "");
}

// The leading carriage return makes each call overwrite the previous line. This string is a real
// format, so %% yields one sign: 42 prints "Processing 42%".
void ShowProgress(int percent) {
    // The real-mode line is padded so that a shorter figure leaves nothing of a longer one behind.
    PrintFormatted(RealMode() ? "\rProcessing %d%%          " : "\rProcessing %d%%", percent);
}

void ShowProgressDone(bool driveReflashes) {
    if (RealMode()) {
        // These strings go straight to PrintOut and carry a single percent sign; the Win32 ones
        // below are doubled because PrintProgressText reduces them.
        PrintOut(driveReflashes ? "\rProcessing 100% --> Data transfer complete\r\nNow Internal re-flashing..."
                                : "\rProcessing 100% --> Complete");
        return;
    }
    bool ja = gCdPage == 932;
    if (driveReflashes)
        PrintProgressText(ja ? kJa_progress_reflash
                             : "\rProcessing 100%% --> Data transfer complete\r\nNow internal re-flashing...");
    else
        PrintProgressText(ja ? kJa_progress_complete : "\rProcessing 100%% --> Complete");
}
