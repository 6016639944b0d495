// SPDX-License-Identifier: MIT
// What the C++ code of the program needs beyond the C library: deleting through a virtual destructor
// (the program never allocates with new) and the pure-virtual trap.
#include <cstddef>

#include "dos/dos.h"

void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}

extern "C" void __cxa_pure_virtual() {
    static const char kText[] = "\r\nFWTOOL.EXE: internal error (pure virtual call).\r\n";
    dos::WriteOut(kText, sizeof kText - 1);
    dos::Exit(1);
}
