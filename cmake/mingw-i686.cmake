# SPDX-License-Identifier: MIT
# Cross-build for 32-bit Windows with mingw-w64: fwtool.exe and its tests, statically linked so that the
# executables need nothing beside them (they also run under Wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FWTOOL_MINGW_PREFIX i686-w64-mingw32)
# The POSIX thread model: its C++ library has std::mutex and std::thread, which GoogleTest needs (the
# win32 model of GCC 12 has neither). winpthreads is linked in statically like the rest.
set(CMAKE_C_COMPILER ${FWTOOL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FWTOOL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FWTOOL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FWTOOL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Build-time tools and tests of this build run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all wine)
