// Message catalogue: the one place where a message id, or a fixed text of the real-mode rules, becomes text.
#pragma once

// Shows message id: flags 0 console only; 1 OK/Cancel box; 2 Yes/No box (returns 6 or 7);
// 16, 17, 18 console plus an OK box with error, information or warning icon. Returns the answer,
// 0 when no box could be shown. Under the real-mode rules every call only prints and returns 0.
int ShowMsgId(int id, int flags);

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
    kCount
};

// One step's report: message id under the Win32 rules (as ShowMsgId), the fixed text under the real-mode
// rules, formatted with the arguments that follow (which the Win32 rules do not use). Returns as ShowMsgId.
int ShowMsgId(int id, int flags, RmText realModeText, ...);
// A step that only the real-mode rules report (nothing is shown under the Win32 rules).
void ShowRmText(RmText text, ...);

// The unformatted text of message id in the Win32 catalogue (English or code page 932 Japanese).
const char* MessageText(int id, bool japanese);

// Progress of the rewritable transfer: the line for percent done, and the final line (drives that
// re-flash on their own after the last block say so).
void ShowProgress(int percent);
void ShowProgressDone(bool driveReflashes);
