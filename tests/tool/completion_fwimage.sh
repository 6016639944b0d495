#!/usr/bin/env bash
# The bash completion of fwimage offers its commands, for each command exactly the options its help names
# on that command's usage lines, and file names (a name with blanks as one word).
set -u
fwimage="$1"
. "$2"
help=$("$fwimage" --help 2>&1)
complete_words() {  # words...: COMPREPLY for the last one, sorted, one a line
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _fwimage
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
bad=0
commands=$(complete_words fwimage "" | grep -v -- '^-')
named=$(grep -oE '^ *(usage: )?fwimage [a-z]+' <<<"$help" | awk '{print $NF}' | sort -u)
if [ "$commands" != "$named" ]; then
  echo "commands offered:"; echo "$commands"; echo "help names:"; echo "$named"; bad=1
fi
for cmd in $named; do
  offered=$(complete_words fwimage "$cmd" -- | sort -u)
  # The command's usage lines: its own and the continuation lines below it (more indented).
  opts=$(awk -v c="$cmd" '
    /^(usage: | +)fwimage / { on = ($0 ~ ("fwimage " c "( |$)")); if (on) print; next }
    /^          +\[/ { if (on) print; next }
    { on = 0 }' <<<"$help" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
  if [ "$offered" != "$opts" ]; then
    echo "$cmd: offered:"; echo "$offered"; echo "$cmd: help names:"; echo "$opts"; bad=1
  fi
done
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
touch "$dir/A0814001.122" "$dir/new firmware.122"
got=$(complete_words fwimage info "$dir/new")
if [ "$got" != "$dir/new firmware.122" ]; then
  echo "file name with a blank: [$got]"; bad=1
fi
got=$(complete_words fwimage check "$dir/" | wc -l)
[ "$got" -eq 2 ] || { echo "check offers $got files, not 2"; bad=1; }
got=$(complete_words fwimage make --size "")
[ -z "$got" ] || { echo "a number is not a file name: [$got]"; bad=1; }
exit $bad
