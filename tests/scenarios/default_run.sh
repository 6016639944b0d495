#!/bin/sh
# The README's first command: the default bench run updates the emulated KRW-340S and exits 0.
set -eu
sim="$1"
out=$("$sim" 2>/dev/null) || { echo "fwtool-sim exited $?"; exit 1; }
case "$out" in
  *"Success to update the firmware."*"Update operation is completed."*) ;;
  *) echo "unexpected console text:"; printf '%s\n' "$out"; exit 1 ;;
esac
