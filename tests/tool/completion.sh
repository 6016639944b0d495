#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of fwtool offers exactly the long options its --help names, and directories after
# --image-dir, files after --definition and --image, a name with blanks as one word after each.
set -u
fwtool="$1"
. "$2"
COMP_WORDS=(fwtool --)
COMP_CWORD=1
_fwtool
offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
named=$("$fwtool" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
if [ "$offered" != "$named" ]; then
  echo "completion offers:"; echo "$offered"; echo "--help names:"; echo "$named"; exit 1
fi
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/images"
COMP_WORDS=(fwtool --image-dir "$dir/im")
COMP_CWORD=2
_fwtool
if [ "${COMPREPLY[*]}" != "$dir/images" ]; then
  echo "after --image-dir: ${COMPREPLY[*]}"; exit 1
fi
mkdir "$dir/my firmware" "$dir/my  two"
COMP_WORDS=(fwtool --image-dir "$dir/my")
COMP_CWORD=2
_fwtool
if [ "${#COMPREPLY[@]}" -ne 2 ]; then
  echo "after --image-dir with blanks: ${#COMPREPLY[@]} words:"; printf '[%s]\n' "${COMPREPLY[@]}"; exit 1
fi
for w in "${COMPREPLY[@]}"; do
  [ -d "$w" ] || { echo "not a folder: [$w]"; exit 1; }
done
# Files after --definition, --image and --trace.
touch "$dir/images/krw.toml"
for opt in --definition --image --trace; do
  COMP_WORDS=(fwtool "$opt" "$dir/images/kr")
  COMP_CWORD=2
  _fwtool
  if [ "${COMPREPLY[*]}" != "$dir/images/krw.toml" ]; then
    echo "after $opt: ${COMPREPLY[*]}"; exit 1
  fi
done
# A file name with blanks stays one word after --definition and --image.
touch "$dir/images/my krw.toml"
for opt in --definition --image; do
  COMP_WORDS=(fwtool "$opt" "$dir/images/my")
  COMP_CWORD=2
  _fwtool
  if [ "${#COMPREPLY[@]}" -ne 1 ] || [ "${COMPREPLY[0]}" != "$dir/images/my krw.toml" ]; then
    echo "after $opt with a blank: ${#COMPREPLY[@]} words:"; printf '[%s]\n' "${COMPREPLY[@]}"; exit 1
  fi
done
