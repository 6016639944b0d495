#!/usr/bin/env bash
# The licence line at the top of every source file of the tree: `SPDX-License-Identifier: MIT` in the
# file's own comment form, after a "#!" line. Run after adding files (it only adds the line to a file
# that lacks it, so running it again changes nothing); --check lists the files that lack it and fails.
#   tools/spdx-headers.sh [--check] [TREE]
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
tree=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$tree"
tag='SPDX-License-Identifier: MIT'

# The comment that carries the line in a file, or nothing for a file that is no source (data, the
# catalogue the converter reads, JSON, the Debian metadata that debian/copyright covers).
comment_of() {
  case $1 in
    src/base/messages_ja.txt | *.json | *.md | debian/changelog | debian/control | debian/copyright | \
      debian/source/* | debian/*.lintian-overrides | LICENSE | .clang-format | .gitignore | */.gitignore) ;;
    *.cpp | *.h | *.js | *.h.in | src/dos/include/*) echo "// $tag" ;;
    *.S | *.ld) echo "/* $tag */" ;;
    *.sh | *.py | *.cmake | CMakeLists.txt | *.toml | .ci/* | scripts/bash-completion/* | debian/rules | \
      tests/peers/guest/init) echo "# $tag" ;;
    *.[158]) echo ".\\\" $tag" ;;
  esac
}

# The tree's own files: no build folders, no package build's leftovers, no fetched packages, no corpora.
files() {
  find . \( -name .git -o -name build -o -name 'obj-*' -o -name node_modules -o -path ./tests/fuzz/corpus \
            -o -path ./debian/fwtool -o -path ./debian/.debhelper -o -path ./debian/tmp \) -prune \
         -o -type f -print | sed 's|^\./||' | LC_ALL=C sort
}

lacking=0
while IFS= read -r f; do
  line=$(comment_of "$f")
  [ -n "$line" ] || continue
  # Already there in the first three lines (after a "#!" line and the like): nothing to do.
  head -n 3 "$f" | grep -qF "$tag" && continue
  if [ "$check" -eq 1 ]; then echo "$f: no '$tag'"; lacking=$((lacking + 1)); continue; fi
  tmp=$(mktemp "$f.XXXXXX")
  if head -n 1 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; printf '%s\n' "$line"; tail -n +2 "$f"; } >"$tmp"
  else
    { printf '%s\n' "$line"; cat "$f"; } >"$tmp"
  fi
  chmod --reference="$f" "$tmp"
  mv "$tmp" "$f"
  echo "added: $f"
done < <(files)
if [ "$check" -eq 1 ] && [ "$lacking" -gt 0 ]; then
  echo "$lacking files lack the licence line: run tools/spdx-headers.sh"; exit 1
fi
exit 0
