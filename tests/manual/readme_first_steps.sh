#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first steps, run as a newcomer runs them (in an empty folder, one command after the other):
# each command prints exactly what the README shows after it.
set -u
readme="$1"
fwimage=$(realpath "$2")
block=$(awk '/^## First steps$/ { on = 1; next } on && /^```$/ { if (inside) exit; inside = 1; next } inside { print }' "$readme")
[ -n "$block" ] || { echo "the README has no first steps"; exit 1; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail=0 n=0 cmd="" want=""
check() {
  [ -n "$cmd" ] || return 0
  n=$((n + 1))
  local run="'$fwimage'${cmd#./build/release/fwimage}"
  [[ $cmd == ./build/release/fwimage* ]] || { echo "not a fwimage command: $cmd"; fail=1; return; }
  got=$(cd "$work" && bash -c "$run" 2>&1)
  if [ "$got" != "${want%$'\n'}" ]; then
    echo "\$ $cmd: the README shows:"; printf '%s' "$want"; echo "it prints:"; printf '%s\n' "$got"; fail=1
  fi
}
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then check; cmd=${line#\$ }; want=""; else want+="$line"$'\n'; fi
done <<<"$block"
check
[ "$n" -ge 2 ] || { echo "the first steps show $n commands"; fail=1; }
exit $fail
