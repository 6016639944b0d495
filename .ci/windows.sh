#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: fwtool.exe cross-built with mingw-w64 (i686, static), its tests and the two smoke runs
# of fwtool.exe under Wine (as Windows 7 and as Windows 98). Installs the compiler and Wine when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(mingw-w64 g++-mingw-w64-i686)
command -v wine >/dev/null || need+=(wine wine64)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
[ -d /usr/src/googletest/googletest ] || need+=(googletest)
# fwtool.exe carries FWTOOL.EXE as its DOS part, built with clang and ld.lld
command -v clang++ >/dev/null || need+=(clang)
command -v ld.lld >/dev/null || need+=(lld)
command -v llvm-objcopy >/dev/null || need+=(llvm)
if [ ${#need[@]} -gt 0 ]; then
  # Wine's 32-bit part, which runs the i686 executables, comes from the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
export WINEDEBUG=-all
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
