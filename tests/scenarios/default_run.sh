#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's first command: the default bench run updates the emulated KRW-340S and exits 0, its
# console text in the program's own bytes (the catalogue's CR LF line ends, unlike the Linux tool's).
set -eu
sim="$1"
out=$("$sim" 2>/dev/null) || { echo "fwtool-sim exited $?"; exit 1; }
case "$out" in
  *"Success to update the firmware."*"Update operation is completed."*) ;;
  *) echo "unexpected console text:"; printf '%s\n' "$out"; exit 1 ;;
esac
cr=$(printf '\r')
if ! "$sim" 2>/dev/null | grep -q "$cr\$"; then
  echo "no CR LF line end in the bench's console text"; exit 1
fi
