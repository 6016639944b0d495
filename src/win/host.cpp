/*
 * Connects the host interface to the Win32 table and the timing functions, and reduces message box
 * results to the answers each button set allows.
 */
#include "win/host.h"

#include "win/timing.h"
#include "win/win32.h"

namespace win {

// The low four bits select the button set: style 0x24 passes 6 or 7 through, while 2 becomes 0.
int BoxAnswer(unsigned style, int pressed) {
    switch (style & 0x0F) {
        case 0x00:
            return pressed == 1 ? 1 : 0;  // MB_OK
        case 0x01:
            return pressed == 1 || pressed == 2 ? pressed : 0;  // MB_OKCANCEL
        case 0x04:
            return pressed == 6 || pressed == 7 ? pressed : 0;  // MB_YESNO
        default:
            return 0;
    }
}

void WinHost::Write(const char* text, size_t len) { W32().WriteStdout(text, len); }

int WinHost::MessageBox(const char* text, const char* caption, unsigned style) {
    return BoxAnswer(style, W32().MessageBoxA(nullptr, text, caption, style));
}

unsigned WinHost::CodePage() { return W32().GetOEMCP(); }

// Without the clamp, -1 would convert to a wait of 4294967295 ms.
void WinHost::WaitTime(int32_t ms) { win::WaitTime(ms > 0 ? static_cast<uint32_t>(ms) : 0u); }

void WinHost::StartTimer() { win::StartTimer(); }

uint32_t WinHost::ReadTimer() { return win::ReadTimer() - startTime; }

void WinHost::StopTimer() { win::StopTimer(); }

}  // namespace win
