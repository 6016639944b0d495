#!/bin/sh
# SPDX-License-Identifier: MIT
# The real fwtool with a standard output that takes nothing (/dev/full): what it had to say is lost, so it
# ends with "fwtool: write error: ..." on standard error and exit 1, as GNU tools do.
set -u
fwtool="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
bad=0
for args in --help --version "--list --json" ""; do
  # shellcheck disable=SC2086
  LC_ALL=C "$fwtool" $args </dev/null >/dev/full 2>"$dir/err"
  rc=$?
  if [ "$rc" -ne 1 ]; then echo "fwtool $args: exit $rc, expected 1"; bad=1; fi
  if [ "$(tail -n 1 "$dir/err")" != "fwtool: write error: No space left on device" ]; then
    echo "fwtool $args: standard error does not end with the write error:"; cat "$dir/err"; bad=1
  fi
done
# The same with a standard output that takes it: no such line.
"$fwtool" --help >"$dir/out" 2>"$dir/err" || { echo "fwtool --help failed"; bad=1; }
if [ -s "$dir/err" ]; then echo "fwtool --help wrote to standard error:"; cat "$dir/err"; bad=1; fi
exit $bad
