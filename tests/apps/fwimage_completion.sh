#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of fwimage offers the sub-commands, and after each sub-command exactly the options
# --help gives it (its usage line and its "Options of" block, which must agree); after an option that
# takes a file and in place of a FILE it offers files, a name with blanks as one word; after a value
# option nothing.
set -u
fwimage="$1"
. "$2"
help=$("$fwimage" --help) || { echo "fwimage --help failed"; exit 1; }
fail=0
offers() {  # offers WORD... : the completion's answer for the last word, one a line, sorted
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _fwimage
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}
expect() {  # expect WHAT OFFERED NAMED
    if [ "$2" != "$3" ]; then
        echo "$1: the completion offers:"; echo "$2"; echo "expected:"; echo "$3"; fail=1
    fi
}
# Each usage line starts "Usage: fwimage SUB" or "  or:  fwimage SUB"; a line of blanks and "[" goes on
# with it.
usage_of() {
    printf '%s\n' "$help" | awk -v sub_="$1" '
        /^(Usage:|  or:) +fwimage / { on = ($0 ~ ("fwimage " sub_ "( |$)")); if (on) print; next }
        /^ +\[/ { if (on) print; next }
        { on = 0 }'
}
# The block "Options of SUB:" up to the next line that does not begin with a blank.
options_of() {
    printf '%s\n' "$help" | awk -v sub_="$1" '
        $0 == ("Options of " sub_ ":") { on = 1; next }
        /^[^ ]/ { on = 0 }
        /^$/ { on = 0 }
        on { print }' | grep -oE -- '^ +--[a-z][a-z-]*( [A-Z]+)?(, --[a-z][a-z-]* [A-Z]+)*' | grep -oE -- '--[a-z][a-z-]*'
}
commands=$(printf '%s\n' "$help" | sed -nE 's/^(Usage:|  or:) +fwimage ([a-z]+).*/\2/p' | sort -u)
[ -n "$commands" ] || { echo "--help names no sub-command"; exit 1; }
top=$(printf '%s\n' "$help" | sed -nE 's/^(Usage:|  or:) +fwimage (--[a-z-]+)( \| (--[a-z-]+))?$/\2 \4/p')
expect "fwimage" "$(offers fwimage '')" "$(printf '%s\n' $commands $top | sort)"
for c in $commands; do
    named=$(usage_of "$c" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    [ -n "$named" ] || { echo "the usage of $c names no option"; fail=1; }
    expect "the options block of $c against its usage line" "$(options_of "$c" | sort -u)" "$named"
    expect "fwimage $c --" "$(offers fwimage "$c" --)" "$named"
done

dir=$(mktemp -d) || exit 1
trap 'cd / && rm -rf "$dir"' EXIT
touch "$dir/A0814001.122" "$dir/rom.hex" "$dir/new firmware.122" "$dir/my krw.toml" "$dir/-dash.122"
# Each case: what is completed | the words before the one completed, then that word's start | the
# answer, one name a line ("" for nothing).
cases=(
    "check FILE|check|$dir/A08|$dir/A0814001.122"
    "check FILE WITH A BLANK|check|$dir/new|$dir/new firmware.122"
    "check --definition FILE WITH A BLANK|check --definition|$dir/my|$dir/my krw.toml"
    "check FILE after --definition FILE|check --definition $dir/my_krw.toml|$dir/new|$dir/new firmware.122"
    "check --definition FILE beginning with a dash|check --definition|-d|-dash.122"
    "check --size|check --size||"
    "info FILE WITH A BLANK|info|$dir/new|$dir/new firmware.122"
    "info --reldate|info --reldate||"
    "hex FILE|hex|$dir/r|$dir/rom.hex"
    "hex --out FILE WITH A BLANK|hex --out|$dir/new|$dir/new firmware.122"
    "hex --size|hex --size||"
    "make --out|make --out|$dir/A|$dir/A0814001.122"
    "make --out FILE WITH A BLANK|make --out|$dir/new|$dir/new firmware.122"
    "make --size|make --size||"
    "make --ident|make --ident||"
)
cd "$dir" || exit 1
for c in "${cases[@]}"; do
    IFS='|' read -r what before start answer <<<"$c"
    read -r -a words <<<"$before"
    expect "fwimage $what" "$(offers fwimage "${words[@]}" "$start")" "$answer"
done
exit $fail
