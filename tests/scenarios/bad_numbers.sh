#!/bin/sh
# SPDX-License-Identifier: MIT
# fwtool-sim as an operator starts it: a bad number is a usage error (exit 2, the reason on standard error,
# no run), and a drive that never takes the image ends the run with exit 1 after the retries.
set -u
sim="$1"
fail=0
for args in "--drives -1" "--drives 2147483647" "--runs 4294967297" "--drive flash=-1" "--power-loss -1" \
    "--codepage 70000" "--drive pos=99999999999999999999"; do
  # shellcheck disable=SC2086
  err=$("$sim" $args 2>&1 >/dev/null)
  rc=$?
  case "$rc:$err" in
    "2:fwtool-sim: "*) ;;
    *) echo "fwtool-sim $args: exit $rc, standard error: $err"; fail=1 ;;
  esac
done
# A guard only: the run is on the virtual clock and ends in well under a second.
out=$(timeout 60 "$sim" --drive flash=0 2>/dev/null)
rc=$?
[ "$rc" = 1 ] || { echo "fwtool-sim --drive flash=0: exit $rc"; fail=1; }
case "$out" in
  *"Update program is terminated by occuring an error."*) ;;
  *) echo "fwtool-sim --drive flash=0: the run did not end on message 36"; fail=1 ;;
esac
exit $fail
