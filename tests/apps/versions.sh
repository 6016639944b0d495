#!/bin/sh
# SPDX-License-Identifier: MIT
# Every program of the package gives the one version of the package (debian/changelog's newest entry) on
# the first line of --version, followed by the copyright and the licence as GNU programs give them, and
# exits 0, without a drive and without root.
set -u
changelog="$1"
shift
version=$(sed -n '1s/^fwtool (\([^)]*\)).*/\1/p' "$changelog")
[ -n "$version" ] || { echo "no version in $changelog"; exit 1; }
bad=0
for program in "$@"; do
  name=$(basename "$program")
  out=$("$program" --version </dev/null 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || { echo "$name --version: exit $rc"; printf '%s\n' "$out"; bad=1; continue; }
  first=$(printf '%s\n' "$out" | head -n 1)
  case "$first" in
    "$name $version "*) ;;
    *) echo "$name --version begins '$first', not '$name $version ...'"; bad=1 ;;
  esac
  printf '%s\n' "$out" | grep -qx "Copyright (C) [0-9-]* the fwtool developers." ||
    { echo "$name --version gives no copyright line:"; printf '%s\n' "$out"; bad=1; }
  printf '%s\n' "$out" | grep -qx "License MIT: <https://spdx.org/licenses/MIT.html>." ||
    { echo "$name --version gives no licence line:"; printf '%s\n' "$out"; bad=1; }
done
exit $bad
