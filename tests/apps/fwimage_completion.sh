#!/usr/bin/env bash
# The bash completion of fwimage offers the sub-commands, and after each sub-command exactly the options
# its usage line in --help names; after --out and in place of a FILE it offers files, after a value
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
# Each usage line starts "fwimage SUB" (after "usage:" or blanks); a line of blanks and "[" goes on with it.
usage_of() {
    printf '%s\n' "$help" | awk -v sub_="$1" '
        /^(usage:)? +fwimage / { on = ($0 ~ ("fwimage " sub_ "( |$)")); if (on) print; next }
        /^ +\[/ { if (on) print; next }
        { on = 0 }'
}
commands=$(printf '%s\n' "$help" | sed -nE 's/^(usage:)? +fwimage ([a-z]+).*/\2/p' | sort -u)
[ -n "$commands" ] || { echo "--help names no sub-command"; exit 1; }
top=$(printf '%s\n' "$help" | sed -nE 's/^(usage:)? +fwimage (--[a-z-]+)$/\2/p')
expect "fwimage" "$(offers fwimage '')" "$(printf '%s\n' $commands $top --help | sort)"
for c in $commands; do
    named=$(usage_of "$c" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    [ -n "$named" ] || { echo "the usage of $c names no option"; fail=1; }
    expect "fwimage $c --" "$(offers fwimage "$c" --)" "$named"
done

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
touch "$dir/A0814001.122" "$dir/rom.hex" "$dir/new firmware.122"
expect "fwimage check FILE" "$(offers fwimage check "$dir/A08")" "$dir/A0814001.122"
expect "fwimage hex FILE" "$(offers fwimage hex "$dir/r")" "$dir/rom.hex"
expect "fwimage make --out" "$(offers fwimage make --out "$dir/A")" "$dir/A0814001.122"
expect "fwimage info FILE WITH A BLANK" "$(offers fwimage info "$dir/new")" "$dir/new firmware.122"
expect "fwimage make --size" "$(offers fwimage make --size '')" ""
expect "fwimage info --reldate" "$(offers fwimage info --reldate '')" ""
exit $fail
