#!/bin/sh
# SPDX-License-Identifier: MIT
# The real fwtool on a machine without an optical drive: the banner, "Available target is not found."
# and exit code 1, with nothing asked (standard input is empty); its lines end in LF alone.
set -u
fwtool="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT

LC_ALL=C "$fwtool" </dev/null >"$dir/out" 2>"$dir/err"
rc=$?
if [ "$rc" -ne 1 ]; then
  echo "fwtool exited $rc, expected 1"; cat "$dir/out" "$dir/err"; exit 1
fi

printf '\n/// ODD Firmware Update Utility Ver2.57C\n' >"$dir/banner"
printf '\nAvailable target is not found.' >"$dir/none"
if tr -d '\r' <"$dir/out" | cmp -s - "$dir/out"; then :; else
  echo "a CR on standard output:"; od -c "$dir/out"; exit 1
fi
nb=$(wc -c <"$dir/banner")
nn=$(wc -c <"$dir/none")
head -c "$nb" "$dir/out" >"$dir/out_head"
tail -c "$nn" "$dir/out" >"$dir/out_tail"
if ! cmp -s "$dir/banner" "$dir/out_head"; then
  echo "the output does not begin with the banner:"; od -c "$dir/out"; exit 1
fi
if ! cmp -s "$dir/none" "$dir/out_tail"; then
  echo "the output does not end with the no-target message:"; od -c "$dir/out"; exit 1
fi
if [ -s "$dir/err" ]; then
  echo "unexpected text on standard error:"; cat "$dir/err"; exit 1
fi
