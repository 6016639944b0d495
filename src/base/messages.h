// SPDX-License-Identifier: MIT
// Message catalogue: the one place where a message id, or a fixed text of the real-mode rules, becomes text.
#pragma once

// The message ids that code outside the catalogue keys on (the outcome of a drive, a question it
// answers), by what the message says.
enum MsgId : int {
    kMsgNoDriveInfo = 0,         // the drive information block could not be read
    kMsgHwRevision = 1,          // hardware revision does not match
    kMsgNormalOem = 3,           // OEM mark of the normal part does not match
    kMsgRomLatest = 4,           // read-only drive: its firmware is already the file's
    kMsgDiscInserted = 5,
    kMsgBecomingReady = 6,
    kMsgUnknownError = 7,
    kMsgSenseDenied = 8,
    kMsgInquiryFailed = 9,
    kMsgLoadFailed = 11,
    kMsgUpdated = 12,
    kMsgToKernelFailed = 14,
    kMsgRomToUpdateFailed = 22,  // read-only drive: the switch into update mode failed
    kMsgRomXferFailed = 23,      // read-only drive: a firmware block was not taken
    kMsgRomUpdateFailed = 24,    // read-only drive: the re-flash command failed
    kMsgRomVerify = 25,          // read-only drive: the ROM does not hold the image after the re-flash
    kMsgUpdateAll = 31,          // question: update all the drives found
    kMsgCanceled = 33,           // the operator declined
    kMsgStartDevice = 34,        // a new target is announced
    kMsgKernelOem = 37,
    kMsgBadKernelFile = 39,
    kMsgBadFwFile = 40,          // read-only drive: the HEX file's CPU type
    kMsgKernelPartFailed = 41,
    kMsgNormalPartFailed = 42,
    kMsgCaution = 46,            // question: no way back to older firmware
    kMsgRetry = 47,              // question: the drive did not come back; retry
    kMsgNotSupported = 49,
    kMsgAutoInsert = 53,
    kMsgLatest = 54,             // rewritable drive: its firmware is already the image's
    kMsgUtilityTooOld = 55,
    kMsgKernelFirst = 56,
    kMsgModelCode = 64,
    kMsgCpuType = 65,
    kMsgTooOldFile = 69,
    kMsgPowerOff = 70,           // notice instead of the caution question
    kMsgRegion = 71,
    kMsgOlderThanProduction = 73,
    kMsgConfirm = 82,            // question: update from this firmware to that one
};

// Shows message id: flags 0 console only; 1 OK/Cancel box; 2 Yes/No box (returns 6 or 7);
// 16, 17, 18 console plus an OK box with error, information or warning icon. Returns the answer,
// 0 when no box could be shown. Under the real-mode rules every call only prints and returns 0.
int ShowMsgId(int id, int flags);

// The file message 11 names: gFwFile unless another file is set (null: gFwFile again).
void SetMessageFile(const char* name);
const char* MessageFile();

// Told of every message id just before it is shown (with its flags); null when nobody listens. Builds that
// name drives or count questions set it; what is shown does not change.
using MessageObserver = void (*)(int id, int flags);
void SetMessageObserver(MessageObserver observer);

// Fixed texts of the real-mode rules, printed where those rules do not show a catalogue row. The
// arguments each text takes are named after it.
enum class RmText {
    kNothing,           // the step prints nothing under the real-mode rules
    kStartPosition,     // int IDE position (a position without a name prints nothing)
    kInquiryData,       // the revision display's INQUIRY failed
    kInquiryFailed,     // the identification's INQUIRY failed
    kNeedUtility,       // the drive's firmware is newer than this program supports
    kChosenFile,        // const char* normal image name
    kLoadBinary,        // the header the drive checks compare could not be read
    kLoadNormal,        // the normal image could not be loaded
    kLoadNormalAt,      // unsigned long offset
    kLoadKernelAt,      // unsigned long offset
    kUpdateNormalAt,    // unsigned long offset
    kUpdateKernelAt,    // unsigned long offset
    kIllegalKernel,     // const char* file name
    kIllegalNormal,     // const char* file name
    kOldKernel,         // const char* file name
    kOldNormal,         // const char* file name
    kNotCorrectFw,      // const char* file name
    kHwRevision,        // const char* image name, const char* drive hardware id, const char* image hardware id
    kKernelModel,       // const char* drive kernel OEM mark, const char* image kernel OEM mark
    kAlreadyLatest,     // the drive runs the image's revision or a newer one
    kDriveInfo,         // the read-only drive's identification could not be read from its ROM
    kHexLoad,           // the HEX file could not be loaded
    kHexOpen,           // const char* HEX file name
    kHexStart,          // a line of the HEX file does not start with a colon
    kHexLoaded,         // the HEX file was loaded
    kImageModel,        // const char* image model code, const char* entry model code
    kRomLatest,         // the drive's ROM already holds the image
    kRomUpdating,       // the read-only transfer starts
    kRomUpdateMode,     // the read-only drive did not enter the update mode
    kRomTransfer,       // a firmware block was refused
    kRomUpdate,         // the update command failed
    kRomVerify,         // the drive does not hold or run the image after the update
    kRomSuccess,        // the read-only update succeeded
    kKernelSwitch,      // the switch into kernel mode failed
    kNormalSwitch,      // the switch back to normal mode failed
    kUnknownSense,      // unsigned sense key, unsigned additional sense code, unsigned qualifier
    kCount
};

// One step's report: message id under the Win32 rules (as ShowMsgId), the fixed text under the real-mode
// rules, formatted with the arguments that follow (which the Win32 rules do not use). Returns as ShowMsgId.
int ShowMsgId(int id, int flags, RmText realModeText, ...);
// A step that only the real-mode rules report (nothing is shown under the Win32 rules).
void ShowRmText(RmText text, ...);

// Fixed texts outside the numbered catalogue that both rules print; the real-mode rules print them with a
// bare line feed wherever the Win32 text has CR LF. The arguments each text takes are named after it.
enum class FixedText {
    kErrorCode,         // unsigned long sense key, code and qualifier (kkaaqq)
    kCauseSenseFailed,  // the sense behind a failed ROM read could not be fetched
    kSenseCode,         // unsigned sense key, unsigned additional sense code, unsigned qualifier
    kSenseFailed,       // the sense behind a failed transfer could not be fetched
    kRemaining,         // int whole seconds left of the re-flash wait
    kRecordDigit,       // unsigned HEX file line: a field is not hexadecimal
    kRecordChecksum,    // unsigned HEX file line: the checksum does not match
    kRecordTrailing,    // unsigned HEX file line: more follows the checksum
    kRecordOutside,     // unsigned HEX file line: the data lies outside the image buffer
    kRecordCutShort,    // unsigned HEX file line: the file ends before its end record
    kRecordType,        // unsigned HEX file line: a record type the format does not define
    kRecordLength,      // unsigned HEX file line: a byte count other than the record type's
    kProtectStep,       // int step of the protection exchange that failed
    kInquiryCommand,    // the INQUIRY after the protection release failed
    kCount
};
void ShowText(FixedText text, ...);

// The unformatted text of message id in the Win32 catalogue (English or code page 932 Japanese).
const char* MessageText(int id, bool japanese);

// Progress of the rewritable transfer: the line for percent done, and the final line (drives that
// re-flash on their own after the last block say so).
void ShowProgress(int percent);
void ShowProgressDone(bool driveReflashes);
