// SPDX-License-Identifier: MIT
#include "win/win32.h"

namespace win {

namespace {
const Win32Api* gApi = nullptr;
}

void SetWin32(const Win32Api* api) { gApi = api; }

const Win32Api& W32() { return *gApi; }

}  // namespace win
