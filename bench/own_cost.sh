#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# own_cost.sh CALLGRIND_OUT LIBRARY...: the instructions a callgrind profile spent in the program's own
# code: the self cost of every function the given static libraries define (the shared program), plus
# what those functions spent in the C and C++ runtimes they called (memcpy, snprintf, ...). Calls from
# them into the device layer, the host or the emulated drives are left out, and so is everything the
# bench and the emulators did themselves. The profile must be written with --compress-strings=no
# --compress-pos=no. OWN_EXCLUDE (a regular expression over the libraries' object file names, e.g.
# 'blake2s') leaves the functions of those objects out, for work that has a row of its own. Prints: own=N
# total=N
set -euo pipefail
out=$1
shift
names=$(mktemp)
trap 'rm -f "$names"' EXIT
for lib in "$@"; do
  nm -C --defined-only "$lib" 2>/dev/null | awk -v skip="${OWN_EXCLUDE:-}" '
    /^[^ ]+\.o:$/ { obj = $0; next }
    skip != "" && obj ~ skip { next }
    $2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
done | sort -u >"$names"
[ -s "$names" ] || { echo "own_cost.sh: no functions in $*" >&2; exit 1; }
awk -v names="$names" '
  BEGIN { while ((getline l < names) > 0) prog[l] = 1 }
  /^cmd:/ { exe = $2; next }
  /^ob=/ { ob = substr($0, 4); next }
  /^fn=/ { fn = substr($0, 4); fnob = ob; cob = ""; next }
  /^cob=/ { cob = substr($0, 5); next }
  /^cfn=/ { cfn = substr($0, 5); next }
  /^calls=/ { incall = 1; next }
  /^summary:/ { total = $2; next }
  /^[0-9]/ {
    mine = (fnob == exe && (fn in prog))
    if (incall) {
      callee_ob = (cob != "" ? cob : fnob)
      # A runtime routine called from the program is the program'"'"'s cost; the program'"'"'s own callees are
      # counted by their self cost, and everything else belongs to the device layer or the bench.
      runtime = (callee_ob != exe) || (cfn ~ /^(std::|__gnu_cxx::|operator new|operator delete|0x)/)
      if (mine && runtime && !(cfn in prog)) own += $2
      incall = 0
      cob = ""
    } else if (mine) {
      own += $2
    }
    next
  }
  END { printf "own=%d total=%d\n", own, total }
' "$out"
