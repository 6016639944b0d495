#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the peer cases: each case boots its own guest (Debian's kernel under QEMU), several at a time, and
# prints one table row per judged run. Exit 0 only when every row is PASS.
#
#   tests/peers/run.sh [--build DIR] [--jobs N] [CASE ...]
# CASE: a file under cases/ without .sh; without CASEs every case.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/release
jobs=6
cases=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) cases+=("$1"); shift ;;
  esac
done
if [ ${#cases[@]} -eq 0 ]; then
  for f in "$here"/cases/*.sh; do cases+=("$(basename "$f" .sh)"); done
fi
for p in fwtool tcmu-drive fwtool-sim fwimage; do
  [ -x "$build/$p" ] || { echo "peers: $build/$p missing (build the release preset first)" >&2; exit 1; }
done

source "$here/peer.sh"
peer_install
peer_kernel
peer_base_layer

work=$(mktemp -d "${TMPDIR:-/tmp}/fwtool-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files"
cp "$here/guest/guest.sh" "$build/tcmu-drive" "$work/files/"
# The image and the bench's console for it: the same program over the same SG_IO layer on an emulated
# drive, every question answered Yes.
"$build/fwtool-sim" --images "$work/files" --via sg >"$work/bench.out" 2>/dev/null
perl -0pe 's/\r\n/\n/g' "$work/bench.out" >"$work/bench.lf"
# Another image (1.23) in another folder, for a second instance.
"$build/fwtool-sim" --images "$work/files/other" --image ver=1.23 >/dev/null 2>&1
# A read-only drive's files (the bench's KRM-610 firmware 1.08: the HEX file and the patch file), the image
# the HEX file builds (what the drive must hold after its update), and the installed definition files.
"$build/fwtool-sim" --images "$work/files/rom" --rom-drive default >/dev/null 2>&1
"$build/fwimage" hex "$work/files/rom/KRM610.HEX" --size 0x21000 --out "$work/files/rom/KRM610.bin" >/dev/null
mkdir -p "$work/files/definitions" "$work/files/r123"
# Release 1.23 of 4 November 2008 under a name of its own, for a definition file of that release.
"$build/fwimage" make --out "$work/files/r123/krw340s-1.23.bin" --ver "1.23 " --date 08/11/04 >/dev/null
cp "$here/../../share/definitions/"*.toml "$work/files/definitions/"
PEER_FILES="$work/files" peer_program_layer "$work/program.cpio" "$build/fwtool"

run_case() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir"
  peer_case_layer "$here/cases/$name.sh" "$dir/case.cpio"
  # A case may ask for a bigger guest: "# guest smp=N mem=MIB".
  local g
  g=$(sed -n 's/^# guest smp=\([0-9]*\) mem=\([0-9]*\)$/\1 \2/p' "$here/cases/$name.sh")
  [ -n "$g" ] && export PEER_GUEST_SMP=${g% *} PEER_GUEST_MEM=${g#* }
  cat "$PEER_BASE" "$work/program.cpio" "$dir/case.cpio" >"$dir/initrd"
  local rc=0
  peer_boot "$dir/initrd" "$dir" 420 || rc=$?
  echo "$rc" >"$dir/qemu-rc"
  rm -f "$dir/initrd"
}
export -f run_case peer_case_layer peer_boot peer_accel peer_log
export work here PEER_BASE PEER_KROOT PEER_KVER

t0=$(date +%s)
printf '%s\n' "${cases[@]}" | xargs -P "$jobs" -I{} bash -c 'run_case {}'
t1=$(date +%s)

# Transcripts: every "@@ transcript NAME" block decoded into DIR/NAME.
decode() {
  local dir=$1 name="" line
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "@@ transcript-end") name="" ;;
      "@@ transcript "*) name=${line#@@ transcript }; : >"$dir/$name.b64" ;;
      "@@ b64 "*) [ -n "$name" ] && echo "${line#@@ b64 }" >>"$dir/$name.b64" ;;
    esac
  done <"$dir/results.log"
  for f in "$dir"/*.b64; do [ -e "$f" ] && base64 -d "$f" >"${f%.b64}"; done
  return 0
}

failed=0
rows=$work/rows
: >"$rows"
for name in "${cases[@]}"; do
  dir=$work/$name
  [ -f "$dir/results.log" ] || { echo -e "$name\t-\t(no guest output)\t-\t-\t-\t-\t-\tFAIL" >>"$rows"; failed=1; continue; }
  decode "$dir"
  # The whole update's console must be the bench's, the terminal's question taken out; the Linux tool
  # ends its lines with LF alone where the bench keeps the program's CR LF.
  if [ -f "$dir/console" ]; then
    perl -0pe 's/Do you want to update the F\/W\r?\nFrom : [^\r\n]*\r?\nTo : [^\r\n]* \[y\/n\] \r?\n//' "$dir/console" >"$dir/console.noq"
    if cmp -s "$dir/console.noq" "$work/bench.lf"; then
      echo -e "$name\tconsole\tsame bytes as the bench\t-\t-\t-\t-\t-\tPASS" >>"$rows"
    else
      echo -e "$name\tconsole\tdiffers from the bench\t-\t-\t-\t-\t-\tFAIL" >>"$rows"; failed=1
      cmp "$dir/console.noq" "$work/bench.lf" >&2 || true
    fi
  fi
  if ! grep -q '^@@ row ' "$dir/results.log"; then
    echo -e "$name\t-\t(no row; guest exit $(sed -n 's/^@@ exit //p' "$dir/results.log"))\t-\t-\t-\t-\t-\tFAIL" >>"$rows"; failed=1
    tail -n 30 "$dir/results.log" | grep -v '^@@ b64' >&2
  fi
  sed -n 's/^@@ row //p' "$dir/results.log" | tr -d '\r' >>"$rows"
  boot=$(cat "$dir/boot-ms")
  up=$(sed -n 's/^@@ up //p' "$dir/results.log" | tr -d '\r')
  echo "peer: $name: guest ran $((boot / 1000)).$(((boot % 1000) / 100)) s, kernel up to init ${up:-?} s" >&2
done
grep -q 'FAIL' "$rows" && failed=1

{
  echo -e "case\tstage\tprinted last\texit\tmode\trevision\ttaken\tholds\tverdict\tnote"
  cat "$rows"
} | awk -F'\t' '{ printf "%-17s %-10s %-46.46s %-5s %-6s %-8s %-7s %-7s %-4s %s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10 }'
echo "peers: ${#cases[@]} cases in $((t1 - t0)) s with $jobs at a time"
if [ -n "${FWTOOL_PEER_KEEP:-}" ]; then
  cp -r "$work" "$FWTOOL_PEER_KEEP"; echo "peers: guest logs kept in $FWTOOL_PEER_KEEP" >&2
fi
exit $failed
