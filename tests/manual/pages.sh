#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages as man shows them (80 columns, UTF-8): each renders without a warning, with the
# package's version and date; the commands of their examples come out as plain ASCII a shell takes as
# they are pasted; fwimage(1)'s examples run; fwtool(5)'s definition examples are the installed files;
# the texts that once lost their quotes or blanks keep them.
#   pages.sh check MANDIR SOURCE_DIR FWIMAGE   every page of MANDIR (the pages as installed)
#   pages.sh example PAGE WORD                 the example commands of PAGE that contain WORD, one a line
set -u
render() { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1"; }
# The commands of the EXAMPLES section: the lines of the blocks indented by four or more (eleven columns
# in all), a line ending in " \" or " |" joined with the next.
examples() {
  render "$1" 2>/dev/null | awk '
    /^EXAMPLES$/ { on = 1; next }
    /^[A-Z]/ { on = 0 }
    on && /^           / {
      line = substr($0, 12)
      sub(/^ +/, "", line)
      if (cmd != "") cmd = cmd " " line; else cmd = line
      if (cmd ~ / \\$/) { sub(/ \\$/, "", cmd); next }
      if (cmd ~ / \|$/) next
      print cmd; cmd = ""
    }'
}
if [ "${1:-}" = example ]; then
  examples "$2" | grep -F -- "$3"
  exit 0
fi
[ "${1:-}" = check ] || { echo "usage: pages.sh check MANDIR SOURCE_DIR FWIMAGE | example PAGE WORD"; exit 2; }
mandir="$2" src="$3" fwimage=$(realpath "$4")
command -v man >/dev/null || { echo "man is not installed (Debian: man-db)"; exit 1; }
version=$(sed -n '1s/^fwtool (\([^)]*\)).*/\1/p' "$src/debian/changelog")
fail=0
bad() { echo "$@"; fail=1; }
for page in fwtool.1 fwtool.5 fwimage.1 fwtool-ide.8; do
  # fwtool(5)'s examples are files, not commands (below).
  p="$mandir/$page"
  [ -f "$p" ] || { bad "$page: not made"; continue; }
  warnings=$(render "$p" 2>&1 >/dev/null)
  [ -z "$warnings" ] || bad "$page renders with warnings: $warnings"
  footer=$(render "$p" 2>/dev/null | tail -n 1)
  [[ $footer =~ ^fwtool\ $version\ +[0-9]{4}-[0-9]{2}-[0-9]{2}\ + ]] || bad "$page: footer '$footer'"
  n=0
  while IFS= read -r cmd; do
    n=$((n + 1))
    LC_ALL=C grep -q '[^ -~]' <<<"$cmd" && bad "$page: an example is not plain ASCII: $cmd"
    bash -n -c "$cmd" 2>/dev/null || bad "$page: a shell does not take the example: $cmd"
  done < <(examples "$p")
  [ "$n" -gt 0 ] || [ "$page" = fwtool.5 ] || bad "$page: no example command"
done

# fwtool(1): every example runs fwtool; the jq filter keeps its quotes.
while IFS= read -r cmd; do
  [[ $cmd == "fwtool "* || $cmd == "sudo fwtool"* ]] || bad "fwtool(1): an example that is no fwtool command: $cmd"
done < <(examples "$mandir/fwtool.1")
examples "$mandir/fwtool.1" | grep -qxF -- "fwtool --list --json 2>/dev/null | jq -r '.drives[] | select(.verdict == \"update\") | .node'" ||
  bad "fwtool(1): the jq example is not as written: $(examples "$mandir/fwtool.1" | grep jq)"

# fwtool(5): the product with its two blanks; each definition example is the installed file it names.
render "$mandir/fwtool.5" 2>/dev/null | grep -qF '"DVD-RW  KRW-340S" (two blanks)' ||
  bad "fwtool(5): the product example lost its two blanks"
shown=0
for f in krw-340s-1.22.toml krm-610-1.08.toml; do
  want=$(grep -v '^#' "$src/share/definitions/$f" | sed '/^$/d')
  got=$(render "$mandir/fwtool.5" 2>/dev/null | awk -v file="$(sed -n 's/^file = //p' "$src/share/definitions/$f")" '
    /^ +\[\[entry\]\]$/ { on = 1; text = "" }
    on && /^$/ { if (text ~ ("\nfile = " file "\n")) print substr(text, 2); on = 0 }
    on { line = $0; sub(/^ +/, "", line); text = text "\n" line }')
  got=${got%$'\n'}
  if [ "$got" = "$want" ]; then shown=$((shown + 1)); else
    bad "fwtool(5): the example of $f is not the file:"; diff <(printf '%s\n' "$got") <(printf '%s\n' "$want")
  fi
done
[ "$shown" -eq 2 ] || bad "fwtool(5): $shown of 2 definition examples match their files"

# fwimage(1): the examples, run in order in an empty folder, each with exit 0 (the installed definition
# files are the tree's).
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
ran=0
while IFS= read -r cmd; do
  [[ $cmd == "fwimage "* ]] || { bad "fwimage(1): an example that is no fwimage command: $cmd"; continue; }
  run=${cmd//\/usr\/share\/fwtool\/definitions/$src/share/definitions}
  run="'$fwimage'${run#fwimage}"
  (cd "$work" && bash -c "$run") >"$work/.out" 2>&1 || { bad "fwimage(1): the example fails: $cmd"; cat "$work/.out"; }
  ran=$((ran + 1))
done < <(examples "$mandir/fwimage.1")
[ "$ran" -ge 3 ] || bad "fwimage(1): only $ran example commands"
examples "$mandir/fwimage.1" | grep -q -- "^fwimage check --definition " || bad "fwimage(1): no example of check --definition"
exit $fail
