#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The floors hold in the built objects too: no object of a src/ folder needs a symbol that only a folder
# it may not stand on defines (tools/layers.sh; a "folder/file.h" entry admits the names that header
# declares). Reads the objects under a build folder (each one's folder is the src/ folder of its source),
# prints every such use, the count, and exits 1 when there is one.
#   tools/check-link-layers.sh BUILD_DIR [SRC_DIR]
# NM: the nm to use (default nm). OBJECTS: a pattern (grep -E) the objects' paths must match, for a build
# that compiles the same sources twice. RUNTIME: a pattern for objects that are the platform's C library
# and compiler runtime (the DOS build's own): read as a native build's libc is, not at all.
set -euo pipefail
build="${1:?usage: check-link-layers.sh BUILD_DIR [SRC_DIR]}"
src="${2:-$(dirname "$0")/../src}"
nm="${NM:-nm}"
source "$(dirname "$0")/layers.sh"

table=$(mktemp)
trap 'rm -f "$table"' EXIT
# The objects of src/ the build makes (its compile database, when it has one: no object left over from a
# source since removed), else every object under the build folder.
objects() {
  if [ -f "$build/compile_commands.json" ]; then
    sed -n 's/^[[:space:]]*"command": ".* -o \([^ ]*\) -c .*/\1/p' "$build/compile_commands.json" |
      grep '\.dir/src/' |
      while IFS= read -r o; do
        case "$o" in /*) ;; *) o="$build/$o" ;; esac
        [ -f "$o" ] && printf '%s\0' "$o"
      done
  else
    find "$build" \( -name '*.o' -o -name '*.obj' \) -path '*.dir/src/*' -print0
  fi
}

# Lines "folder D symbol" and "folder U symbol object": the external symbols each object defines and needs.
count=0
while IFS= read -r -d '' obj; do
  rel=${obj#*.dir/src/}
  folder=${rel%%/*}
  [ "$rel" != "$obj" ] && [ "$folder" != "$rel" ] || continue
  if [ -n "${OBJECTS:-}" ] && ! grep -qE -- "$OBJECTS" <<<"$obj"; then continue; fi
  if [ -n "${RUNTIME:-}" ] && grep -qE -- "$RUNTIME" <<<"$obj"; then continue; fi
  "$nm" -g --defined-only "$obj" | awk -v f="$folder" 'NF >= 3 { print f, "D", $3 }' >>"$table"
  "$nm" -u "$obj" | awk -v f="$folder" -v o="$count" 'NF >= 2 { print f, "U", $2, o }' >>"$table"
  count=$((count + 1))
done < <(objects)
if [ "$count" -eq 0 ]; then
  echo "no objects of src/ under $build"
  exit 1
fi

# The seams: per header entry, the names it declares (identifiers followed by an opening parenthesis).
seams=""
for f in "${!allowed[@]}"; do
  for a in ${allowed[$f]}; do
    case "$a" in */*) ;; *) continue ;; esac
    names=$(grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' "$src/$a" | tr -d '( \t' | sort -u | tr '\n' ' ')
    seams+="$f ${a%%/*} $names"$'\n'
  done
done

rules=""
for f in "${!allowed[@]}"; do rules+="$f ${allowed[$f]}"$'\n'; done

# Demangled names for the seam match and the report.
names=$(mktemp)
trap 'rm -f "$table" "$names"' EXIT
awk '{ print $3 }' "$table" | sort -u >"$names.m"
paste -d ' ' "$names.m" <(c++filt <"$names.m" | sed 's/ /\x1f/g') >"$names"
rm -f "$names.m"

awk -v rules="$rules" -v seams="$seams" -v objects="$count" '
  BEGIN {
    n = split(rules, lines, "\n")
    for (i = 1; i <= n; i++) {
      k = split(lines[i], w, " "); if (k == 0) continue
      known[w[1]] = 1
      for (j = 2; j <= k; j++) if (w[j] !~ /\//) may[w[1], w[j]] = 1
    }
    n = split(seams, lines, "\n")
    for (i = 1; i <= n; i++) {
      k = split(lines[i], w, " "); if (k < 2) continue
      for (j = 3; j <= k; j++) seam[w[1], w[2], w[j]] = 1
    }
  }
  FILENAME == ARGV[1] { plain[$1] = $2; next }
  $2 == "D" { def[$1, $3] = 1; definers[$3] = definers[$3] " " $1; next }
  $2 == "U" { need[$1, $3] = 1; users[$1, $3]++ }
  END {
    bad = 0
    for (key in need) {
      split(key, p, SUBSEP); f = p[1]; s = p[2]
      if ((f, s) in def || !(s in definers)) continue
      m = split(definers[s], by, " "); ok = 0; above = ""
      name = plain[s]; gsub(/\x1f/, " ", name)
      base = name; sub(/\(.*$/, "", base); sub(/^.*::/, "", base)
      for (j = 1; j <= m; j++) {
        if ((f, by[j]) in may || (f, by[j], base) in seam) { ok = 1; break }
        if (index(" " above " ", " " by[j] " ") == 0) above = above (above == "" ? "" : " ") by[j]
      }
      if (ok) continue
      if (!(f in known)) above = above " (src/" f " is a folder tools/layers.sh does not name)"
      print "src/" f " needs " name " (" users[f, s] (users[f, s] == 1 ? " object" : " objects") "), defined only in src/" above | "sort"
      bad++; uses += users[f, s]; pair[f, above] = 1
    }
    close("sort")
    pairs = 0; for (k in pair) pairs++
    printf "%d upward uses (%d symbols) in %d folder pairs, %d objects read\n", uses, bad, pairs, objects
    exit bad > 0
  }' "$names" "$table"
