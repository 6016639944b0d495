#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fwtool-ide without root: it must say why it cannot start, touch nothing and exit 1.
# As root the program is never run here (it would reach the machine's real IDE ports): it is started as
# the unprivileged user nobody instead.
set -u
prog="$1"
if [ "$(id -u)" -eq 0 ]; then
  if ! command -v setpriv >/dev/null; then
    echo "setpriv is missing: cannot drop root to run the test" >&2
    exit 1
  fi
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- "$prog")
else
  run=("$prog")
fi
err=$(mktemp)
out=$("${run[@]}" 2>"$err" </dev/null)
rc=$?
msg=$(cat "$err")
rm -f "$err"
if [ "$rc" -ne 1 ]; then
  echo "exit code $rc, expected 1" >&2
  exit 1
fi
if [ -n "$out" ]; then
  echo "unexpected output on stdout: $out" >&2
  exit 1
fi
case "$msg" in
  *"must be run as root"*) ;;
  *) echo "message missing, got: $msg" >&2; exit 1 ;;
esac
echo "refused as expected: $msg"
