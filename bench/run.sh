#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fwtool's benchmarks in one table: what the default rewritable update costs the host against the least
# it could cost, how that grows with drives and image size, peak memory of each build that runs here,
# the HEX loader and the IDE port counts from their own benchmarks, and the wall time of an update with
# real waits, split into the program's pauses, the drive's own times and the rest; FWTOOL.EXE's memory and
# its whole update inside v86 against the same update in fwtool-sim --via ide.
#
# usage: bench/run.sh
#   BENCH_RUNS=N      runs behind each CPU-time median of the growth rows (default 11)
#   BENCH_PAIRS=N     A B pairs behind each time ratio with a goal (default 15)
#   BENCH_REALTIME=0  leave out the update with real waits (it takes about a minute)
#   BENCH_KERNEL=0    leave out the real kernel (two QEMU guests, about 3 minutes each for 15 pairs)
#   BENCH_DOS=0       leave out FWTOOL.EXE (the dos preset, and the update inside v86: about 15 s)
#   BENCH_SECTIONS=N,...  only these sections (e.g. 1,4); the README is then left alone
#   BENCH_BUILD_JOBS=N  parallel jobs of the build (default 4: the machine may be shared)
#   BENCH_README=0    leave README.md alone (a run of every section writes its table into README.md,
#                     between the lines <!-- bench:begin --> and <!-- bench:end -->)
# Builds the release preset's targets it needs and installs nothing: without valgrind or srec_cat the
# rows that need them say so. Progress goes to standard error, the table to standard output. Exits 1
# when a measured run did not do its work (the table marks it).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=$ROOT/build/release
RUNS=${BENCH_RUNS:-11}
PAIRS=${BENCH_PAIRS:-15}
REALTIME=${BENCH_REALTIME:-1}
KERNEL=${BENCH_KERNEL:-1}
T=$(mktemp -d "${TMPDIR:-/tmp}/fwtool-bench.XXXXXX")
trap 'rm -rf "$T"' EXIT
FAILED=0
ROWS=()
# BENCH_SECTIONS=1,4: only these sections (6 takes in 6b, 8 takes in 8b); the README's table is written only
# by a run of every section.
SECTIONS=${BENCH_SECTIONS:-all}
want() { [ "$SECTIONS" = all ] || [[ ",$SECTIONS," == *",$1,"* ]]; }

say() { printf 'bench: %s\n' "$*" >&2; }
LOAD0=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")

# ---- build ---------------------------------------------------------------------------------------------
targets=(fwtool-sim fwimage bench-floor bench-measure hex-bench ide-bench digest-bench)
[ "$(uname -s)" = Linux ] && targets+=(fwtool tcmu-drive jobs-bench)
say "building ${targets[*]} (cmake --preset release)"
if ! (cd "$ROOT" && cmake --preset release && cmake --build --preset release -j "${BENCH_BUILD_JOBS:-4}" --target "${targets[@]}") \
    >"$T/build.log" 2>&1; then
  tail -n 40 "$T/build.log" >&2
  say "the build failed"
  exit 1
fi

HAVE_VALGRIND=0
command -v valgrind >/dev/null 2>&1 && HAVE_VALGRIND=1
HAVE_SREC=0
command -v srec_cat >/dev/null 2>&1 && HAVE_SREC=1

# ---- helpers -------------------------------------------------------------------------------------------
# row ITEM MEASUREMENT FWTOOL REFERENCE RATIO GOAL MET NOTE
row() { ROWS+=("$(printf '%s\t' "$@")"); }
# quote ITEM TEXT: a line of another benchmark, as it printed it
quote() { ROWS+=("Q$1"$'\t'"$2"); }

# kv LINE KEY: the value of KEY=value in a bench-measure line
kv() { printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# calc EXPR: floating-point arithmetic (awk); show EXPR: a string expression such as sprintf(...)
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
show() { awk "BEGIN { printf \"%s\", $1 }"; }

# measure RUNS OUT ERR CMD...: bench-measure's line for RUNS runs of CMD (OUT, ERR: the last run's text)
measure() {
  local runs=$1 out=$2 err=$3
  shift 3
  "$B/bench-measure" --runs "$runs" --stdout "$out" --stderr "$err" -- "$@"
}

# instructions OUT ERR CMD...: callgrind's "Collected" total of one run of CMD
instructions() {
  local out=$1 err=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$T/callgrind.log" \
    "$@" >"$out" 2>"$err" || true
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$T/callgrind.log"
}

# updated OUT ERR DRIVES BYTES: the program reported success for every drive, and every drive took the
# whole image and now runs 1.22 in normal mode
updated() {
  [ "$(grep -o 'Success to update the firmware\.' "$1" | wc -l)" -eq "$3" ] &&
    [ "$(grep -c "normal mode, normal firmware 1.22, $4 bytes written" "$2")" -eq "$3" ]
}

# floored OUT DRIVES BYTES: bench-floor handed every block to every drive
floored() { grep -q "^bench-floor: $2 drive(s), $3 bytes each" "$1"; }

# The sim's options for DRIVES drives and an image of BYTES (a definition entry of that size).
sim_args() {
  local drives=$1 bytes=$2 i
  SIM=("$B/fwtool-sim" --entry "size=$bytes" --image "size=$bytes")
  for ((i = 0; i < drives; i++)); do SIM+=(--drive "flash=$bytes"); done
}

# cost DRIVES BYTES: CPU time (median) and instructions of fwtool-sim and of bench-floor for that run;
# sets SIM_CPU SIM_FLT FLOOR_CPU FLOOR_FLT (CPU ms and page faults, medians) and SIM_IR FLOOR_IR (empty
# without valgrind).
# DRIVES 0 means the default run: fwtool-sim without options against bench-floor's defaults.
cost() {
  local drives=$1 bytes=$2 line n=$1
  if [ "$drives" -eq 0 ]; then
    SIM=("$B/fwtool-sim")
    n=1
  else
    sim_args "$drives" "$bytes"
  fi
  local FLOOR=("$B/bench-floor" --drives "$n" --size "$bytes")
  line=$(measure "$RUNS" "$T/sim.out" "$T/sim.err" "${SIM[@]}") || line=""
  if [ -z "$line" ] || ! updated "$T/sim.out" "$T/sim.err" "$n" "$bytes"; then
    say "fwtool-sim did not update $n drive(s) from $bytes bytes: ${SIM[*]}"
    FAILED=1
    SIM_CPU=FAILED SIM_FLT=-
  else
    SIM_CPU=$(kv "$line" cpu_ms) SIM_FLT=$(kv "$line" minflt)
  fi
  line=$(measure "$RUNS" "$T/floor.out" "$T/floor.err" "${FLOOR[@]}") || line=""
  if [ -z "$line" ] || ! floored "$T/floor.out" "$n" "$bytes"; then
    say "bench-floor failed: ${FLOOR[*]}"
    FAILED=1
    FLOOR_CPU=FAILED FLOOR_FLT=-
  else
    FLOOR_CPU=$(kv "$line" cpu_ms) FLOOR_FLT=$(kv "$line" minflt)
  fi
  SIM_IR="" FLOOR_IR=""
  if [ "$HAVE_VALGRIND" = 1 ]; then
    SIM_IR=$(instructions "$T/cg.out" "$T/cg.err" "${SIM[@]}")
    if [ -z "$SIM_IR" ] || ! updated "$T/cg.out" "$T/cg.err" "$n" "$bytes"; then
      say "fwtool-sim under callgrind did not update: ${SIM[*]}"
      FAILED=1
      SIM_IR=FAILED
    fi
    FLOOR_IR=$(instructions "$T/cg.out" "$T/cg.err" "${FLOOR[@]}")
    if [ -z "$FLOOR_IR" ] || ! floored "$T/cg.out" "$n" "$bytes"; then
      say "bench-floor under callgrind failed: ${FLOOR[*]}"
      FAILED=1
      FLOOR_IR=FAILED
    fi
  fi
}

num() { [[ "$1" =~ ^-?[0-9.]+$ ]]; }
ratio() { if num "$1" && num "$2"; then show "sprintf(\"%.2f\", $1 / $2)"; else echo -; fi; }
mi() { if num "$1"; then show "sprintf(\"%.2f M\", $1 / 1e6)"; else echo "$1"; fi; }
ms() { if num "$1"; then show "sprintf(\"%.2f ms\", $1)"; else echo "$1"; fi; }
atmost() { # VALUE LIMIT: holds, falls short, or - when there is no figure
  if num "$1"; then show "($1 <= $2) ? \"holds\" : \"falls short\""; else echo -; fi
}
# paired A_CMD... --vs B_CMD...: bench-measure's line for $PAIRS alternating pairs (A's text in sim.out/err,
# B's in floor.out/err)
paired() {
  "$B/bench-measure" --pairs "$PAIRS" --warmup 2 --expect 0 --stdout "$T/sim.out" --stderr "$T/sim.err" \
    --stdout-b "$T/floor.out" --stderr-b "$T/floor.err" -- "$@"
}
# spread LINE PREFIX: "median M (min m, max X)" of a paired line's PREFIX_median/_min/_max
spread() {
  show "sprintf(\"%.3f (min %.3f, max %.3f)\", $(kv "$1" "$2_median"), $(kv "$1" "$2_min"), $(kv "$1" "$2_max"))"
}

# ---- 1. host cost of the default update ---------------------------------------------------------------
if want 1; then
# The goal of the default update is the program's own work: the own-code rows below (callgrind's profile
# split by own_cost.sh, per image byte and per command) and the block digests against libcrypto. About nine
# tenths of both the update and the floor is the same code, the digests and the emulated drive, so their
# ratio hardly moves when the program's own code slows down: it is shown, with no goal.
SHARED="information only: the block digests and the emulated drive, most of both sides, are the same code; the goal is on the own-code rows"
say "1: default update against the floor ($PAIRS alternating pairs after 2 warm-up pairs; callgrind when present)"
# The image is on disk before the measured runs, as an operator's is: writing it is no part of the update.
IMG=$T/images
mkdir -p "$IMG"
"$B/fwtool-sim" --images "$IMG" >/dev/null 2>&1 || say "fwtool-sim could not write the default image"
SIM_ON_DISK=("$B/fwtool-sim" --images "$IMG" --no-generate)
if line=$(paired "${SIM_ON_DISK[@]}" --vs "$B/bench-floor" --drives 1 --size $((0x200000)) --image "$IMG/A0814001.122") &&
  updated "$T/sim.out" "$T/sim.err" 1 $((0x200000)) && floored "$T/floor.out" 1 $((0x200000)); then
  row 1 "default update: CPU time, user+sys, pair by pair" "$(ms "$(kv "$line" a_cpu_ms)")" \
    "floor $(ms "$(kv "$line" b_cpu_ms)")" "$(spread "$line" ratio)" "information" "" \
    "$SHARED; $PAIRS pairs A B A B, medians of each side; the image already on disk; wall ratio $(spread "$line" wall_ratio)"
else
  row 1 "default update: CPU time, user+sys, pair by pair" FAILED "" "" "information" "-" "a paired run did not do its work"
  FAILED=1
fi
# The block digests: every block sealed at the first load and proven before it is sent, 64 passes of a
# 2 MiB image, against libcrypto's BLAKE2s-256 doing the same work.
if [ -x "$B/digest-bench" ] && line=$("$B/bench-measure" --pairs "$PAIRS" --warmup 2 --expect 0 \
    --stdout "$T/dg.out" --stderr "$T/dg.err" --stdout-b "$T/dgb.out" --stderr-b "$T/dgb.err" -- \
    "$B/digest-bench" --passes 64 --vs "$B/digest-bench" --impl libcrypto --passes 64) &&
  grep -q "^digest-bench: own, 64 passes of 2097152 bytes sealed and proven (64)" "$T/dg.out"; then
  dg_bytes=$((64 * 2 * 0x200000))  # each pass hashes the image twice
  row 1 "block digests: CPU per image byte hashed, pair by pair" \
    "$(show "sprintf(\"%.3f ns\", $(kv "$line" a_cpu_ms) * 1e6 / $dg_bytes)")" \
    "libcrypto $(show "sprintf(\"%.3f ns\", $(kv "$line" b_cpu_ms) * 1e6 / $dg_bytes)")" "$(spread "$line" ratio)" \
    "<= 1.5" "$(atmost "$(kv "$line" ratio_max)" 1.5)" \
    "BLAKE2s-256 of our own (the DOS program's too); an update hashes its image twice: $(show "sprintf(\"%.2f ms\", $(kv "$line" a_cpu_ms) / 64)") for 2 MiB"
else
  row 1 "block digests: CPU per image byte hashed, pair by pair" FAILED "" "" "<= 1.5" "-" "digest-bench did not run (libcrypto needed)"
  FAILED=1
fi
cost_ir() { # sets SIM_IR SIM_CMDS FLOOR_IR for the default run (empty without valgrind)
  SIM_IR="" SIM_CMDS="" FLOOR_IR=""
  [ "$HAVE_VALGRIND" = 1 ] || return 0
  valgrind --tool=callgrind --compress-strings=no --compress-pos=no --callgrind-out-file="$T/cg.prof" \
    --log-file="$T/callgrind.log" "${SIM_ON_DISK[@]}" >"$T/cg.out" 2>"$T/cg.err" || true
  SIM_IR=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$T/callgrind.log")
  if [ -z "$SIM_IR" ] || ! updated "$T/cg.out" "$T/cg.err" 1 $((0x200000)); then
    say "fwtool-sim under callgrind did not update"
    FAILED=1 SIM_IR=FAILED
  fi
  SIM_CMDS=$(sed -n 's/^commands: \([0-9]*\)$/\1/p' "$T/cg.err")
  FLOOR_IR=$(instructions "$T/cg.out" "$T/cg.err" "$B/bench-floor" --drives 1 --size $((0x200000)) --image "$IMG/A0814001.122")
  if [ -z "$FLOOR_IR" ] || ! floored "$T/cg.out" 1 $((0x200000)); then
    say "bench-floor under callgrind failed"
    FAILED=1 FLOOR_IR=FAILED
  fi
}
cost_ir
if [ "$HAVE_VALGRIND" = 1 ]; then
  row 1 "default update: instructions (callgrind Collected)" "$(mi "$SIM_IR")" "floor $(mi "$FLOOR_IR")" \
    "$(ratio "$SIM_IR" "$FLOOR_IR")" "information" "" \
    "user-mode instructions, start-up included, one run; $SHARED"
  # The program's own code: what the shared modules executed themselves and in the C runtime they called,
  # without the device layer, the host, the bench and the emulated drive (bench/own_cost.sh).
  # The block digests (BLAKE2s) have their row above; the floor makes the same two passes with them. The
  # command trace (command/trace.cpp) is the bench's record of the run, written by the program only when
  # asked (fwtool --trace): it is no part of an update's own work.
  own=$(OWN_EXCLUDE='blake2s|trace[.]cpp' "$ROOT/bench/own_cost.sh" "$T/cg.prof" "$B"/libfw{base,command,dvdrw,dvdrom,run}.a | sed -n 's/^own=\([0-9]*\) .*/\1/p')
  cmds=$SIM_CMDS
  bytes=$((0x200000))
  floor_cmds=64  # bench-floor hands the drive its 64 blocks and nothing else
  if num "$own" && num "$cmds" && num "$FLOOR_IR"; then
    per_byte=$(calc "$own / $bytes")
    per_cmd=$(calc "$own / $cmds")
    diff_byte=$(calc "($SIM_IR - $FLOOR_IR) / $bytes")
    row 1 "default update, goal: own code's instructions per image byte" "$(show "sprintf(\"%.4f\", $per_byte)")" \
      "floor $(show "sprintf(\"%.2f\", $FLOOR_IR / $bytes)") (all of it)" "" "<= 1" "$(atmost "$per_byte" 1)" \
      "$(mi "$own") of $(mi "$SIM_IR"): self cost of the shared modules + the C runtime they call, the block digests apart; sim - floor = $(show "sprintf(\"%.3f\", $diff_byte)") per byte (bench and start-up included)"
    row 1 "default update, goal: own code's instructions per command" "$(show "sprintf(\"%.0f\", $per_cmd)")" \
      "floor $(show "sprintf(\"%.0f\", $FLOOR_IR / $floor_cmds)") (all of it, $floor_cmds commands)" "" \
      "<= 20000" "$(atmost "$per_cmd" 20000)" "$cmds commands in the default update"
  else
    row 1 "default update, goal: own code's instructions" FAILED "" "" "<= 1 / byte, <= 20000 / command" "-" \
      "the profile could not be split"
    FAILED=1
  fi
else
  row 1 "default update: instructions (callgrind Collected)" "-" "-" "-" "information" "-" \
    "not measured: valgrind is not installed"
  row 1 "default update, goal: own code's instructions" "-" "-" "-" "<= 1 / byte, <= 20000 / command" "-" \
    "not measured: valgrind is not installed"
fi
fi

# ---- 2. growth -----------------------------------------------------------------------------------------
if want 2; then
say "2: growth with drives (1, 2, 4, 8) and image size (512 KiB, 2 MiB, 8 MiB)"
declare -A GROW  # [ir|cpu,d<drives>|s<KiB>]: figures of the sim
for d in 1 2 4 8; do
  cost "$d" $((0x200000))
  GROW[ir,d$d]=$SIM_IR GROW[cpu,d$d]=$SIM_CPU
  per_ir=$(if num "$SIM_IR"; then mi "$(calc "$SIM_IR / $d")"; else echo -; fi)
  per_cpu=$(if num "$SIM_CPU"; then ms "$(calc "$SIM_CPU / $d")"; else echo -; fi)
  if [ "$HAVE_VALGRIND" = 1 ]; then
    row 2 "$d drive(s) x 2 MiB: instructions" "$(mi "$SIM_IR")" "floor $(mi "$FLOOR_IR")" \
      "$(ratio "$SIM_IR" "$FLOOR_IR")" "" "" \
      "per drive $per_ir; CPU $(ms "$SIM_CPU") (floor $(ms "$FLOOR_CPU")), per drive $per_cpu"
  else
    row 2 "$d drive(s) x 2 MiB: CPU time" "$(ms "$SIM_CPU")" "floor $(ms "$FLOOR_CPU")" \
      "$(ratio "$SIM_CPU" "$FLOOR_CPU")" "" "" "per drive $per_cpu"
  fi
done
for kib in 512 2048 8192; do
  bytes=$((kib * 1024))
  mib=$(calc "$kib / 1024")
  cost 1 "$bytes"
  GROW[ir,s$kib]=$SIM_IR GROW[cpu,s$kib]=$SIM_CPU
  per_ir=$(if num "$SIM_IR"; then mi "$(calc "$SIM_IR / $mib")"; else echo -; fi)
  per_cpu=$(if num "$SIM_CPU"; then ms "$(calc "$SIM_CPU / $mib")"; else echo -; fi)
  if [ "$HAVE_VALGRIND" = 1 ]; then
    row 2 "1 drive x $kib KiB image: instructions" "$(mi "$SIM_IR")" "floor $(mi "$FLOOR_IR")" \
      "$(ratio "$SIM_IR" "$FLOOR_IR")" "" "" \
      "per MiB $per_ir; CPU $(ms "$SIM_CPU") (floor $(ms "$FLOOR_CPU")), per MiB $per_cpu"
  else
    row 2 "1 drive x $kib KiB image: CPU time" "$(ms "$SIM_CPU")" "floor $(ms "$FLOOR_CPU")" \
      "$(ratio "$SIM_CPU" "$FLOOR_CPU")" "" "" "per MiB $per_cpu"
  fi
done
# Flat: the cost of one more drive (of one more MiB) in the last step is at most 1.25 times that of the
# first step; start-up is paid once and drops out of the differences.
marginal() { # A B N: (B - A) / N, or - when a figure is missing
  if num "$1" && num "$2"; then calc "($2 - $1) / $3"; else echo -; fi
}
if [ "$HAVE_VALGRIND" = 1 ]; then G=(ir mi "instructions"); else G=(cpu ms "CPU time"); fi
k=${G[0]}
first=$(marginal "${GROW[$k,d1]}" "${GROW[$k,d2]}" 1) last=$(marginal "${GROW[$k,d4]}" "${GROW[$k,d8]}" 4)
row 2 "one more drive, ${G[2]}: 1->2 / 4->8 drives" "$(${G[1]} "$first") / $(${G[1]} "$last")" "" \
  "$(ratio "$last" "$first")" "flat: <= 1.25" "$(atmost "$(ratio "$last" "$first")" 1.25)" \
  "per drive added, 2 MiB each"
first=$(marginal "${GROW[$k,s512]}" "${GROW[$k,s2048]}" 1.5)
last=$(marginal "${GROW[$k,s2048]}" "${GROW[$k,s8192]}" 6)
row 2 "one more MiB, ${G[2]}: 0.5->2 / 2->8 MiB" "$(${G[1]} "$first") / $(${G[1]} "$last")" "" \
  "$(ratio "$last" "$first")" "flat: <= 1.25" "$(atmost "$(ratio "$last" "$first")" 1.25)" \
  "per MiB added, one drive"
fi

# ---- 3. peak memory ------------------------------------------------------------------------------------
if want 3; then
say "3: peak memory of each build's run"
# What a run must hold: the program's buffers under its rules, and the emulated drive's normal-firmware
# staging, its per-byte written marks and the flashed copy it keeps (three times the 2 MiB flash).
WIN_BUFS=$((0x200000 + 0x800000 + 512))
IDE_BUFS=$((0x40000))
DRIVE=$((3 * 0x200000))
kib() { show "sprintf(\"%.1f KiB\", $1 / 1024)"; }
mkdir -p "$T/empty"  # the Linux build reads its image from the current folder: an empty one
memrow() { # LABEL HELD_BYTES HELD_TEXT EXPECT CMD...
  local label=$1 held=$2 text=$3 expect=$4 line rss
  shift 4
  if line=$(cd "$T/empty" &&
    "$B/bench-measure" --runs 3 --expect "$expect" --stdout "$T/mem.out" --stderr "$T/mem.err" -- "$@") &&
    { [ "$expect" != 0 ] || updated "$T/mem.out" "$T/mem.err" 1 $((0x200000)); }; then
    rss=$(kv "$line" maxrss_kib)
    SELF=$(kv "$line" self_rss_kib)
    row 3 "$label: max RSS" "$rss KiB" "holds $(kib "$held")" "$(ratio "$rss" "$(calc "$held / 1024")")" \
      "" "" \
      "$text; RSS - held = $(show "sprintf(\"%.1f\", $rss - $held / 1024)") KiB"
  else
    row 3 "$label: max RSS" FAILED "holds $(kib "$held")" - "" "" "$text (exit code $expect expected)"
    FAILED=1
  fi
}
memrow "fwtool-sim (direct)" $((WIN_BUFS + DRIVE)) "2 MiB + 8 MiB + 512 B buffers, drive 3 x 2 MiB" 0 \
  "$B/fwtool-sim"
memrow "fwtool-sim --via aspi" $((WIN_BUFS + DRIVE)) "2 MiB + 8 MiB + 512 B buffers, drive 3 x 2 MiB" 0 \
  "$B/fwtool-sim" --via aspi
memrow "fwtool-sim --via ide" $((IDE_BUFS + DRIVE)) "one 256 KiB buffer, drive 3 x 2 MiB" 0 \
  "$B/fwtool-sim" --via ide
# Without a drive the Linux build ends after the drive search with exit code 1.
if [ -x "$B/fwtool" ]; then
  memrow "fwtool (Linux), no drive" $WIN_BUFS \
    "2 MiB + 8 MiB + 512 B buffers (calloc: pages never touched are not resident)" 1 "$B/fwtool"
fi
row 3 "bench-measure's own RSS" "${SELF:-?} KiB" "" "" "" "" \
  "carried into each child's figure: the floor of every RSS above"
row 3 "not run here" "" "" "" "" "" \
  "fwtool-ide (root, real IDE ports), fwtool.exe / fwtool-sim.exe (Windows build)"
fi

# ---- 4. HEX loader and IDE port accesses ---------------------------------------------------------------
if want 4; then
say "4: hex-bench and ide-bench"
if [ "$HAVE_SREC" = 1 ]; then
  if "$B/hex-bench" "$B/fwimage" "$PAIRS" >"$T/hex.out" 2>"$T/hex.err"; then hexok=1; else hexok=0; FAILED=1; fi
  while IFS= read -r l; do quote 4 "hex-bench | $l"; done <"$T/hex.out"
  while IFS= read -r l; do quote 4 "hex-bench | $l"; done <"$T/hex.err"
  hl=$(sed -n 's/^CPU ratio fwimage \/ srec_cat over [0-9]* pairs: //p' "$T/hex.out")
  rmed=$(printf '%s\n' "$hl" | sed -n 's/^median \([0-9.]*\),.*/\1/p')
  rmin=$(printf '%s\n' "$hl" | sed -n 's/.*min \([0-9.]*\),.*/\1/p')
  rmax=$(printf '%s\n' "$hl" | sed -n 's/.*max \([0-9.]*\) .*/\1/p')
  wl=$(sed -n 's/^wall ratio fwimage \/ srec_cat over [0-9]* pairs: //p' "$T/hex.out")
  same=$(sed -n 's/^same bytes: //p' "$T/hex.out")
  # Both goals: the median pair and the worst one.
  hexv="falls short"
  if [ "$hexok" = 1 ] && num "${rmed:-x}" && num "${rmax:-x}"; then
    hexv=$(show "($rmed <= 0.10 && $rmax <= 0.15) ? \"holds\" : \"falls short\"")
  fi
  row 4 "HEX loader, 1 MiB image: fwimage / srec_cat CPU time, pair by pair" \
    "$(sed -n 's/^fwimage  *\([0-9.]*\) .*/\1 s/p' "$T/hex.out")" \
    "srec_cat $(sed -n 's/^srec_cat  *\([0-9.]*\) .*/\1 s/p' "$T/hex.out")" \
    "${rmed:--} (min ${rmin:--}, max ${rmax:--})" "median <= 0.10, worst <= 0.15" "$hexv" \
    "$PAIRS pairs, CPU time user+sys (medians of each side); wall ratio ${wl:-?}; same bytes: ${same:-?}"
else
  row 4 "HEX loader: fwimage / srec_cat" "-" "-" "-" "median <= 0.10, worst <= 0.15" "-" \
    "not measured: srec_cat is not installed (Debian package srecord)"
fi
# fwimage check of the default 2 MiB image against sha256sum of the same file: the check hashes the file
# too, so the pair shows what the checks and the program's start cost on top of the digest.
CITEM="fwimage check, 2 MiB image: CPU time against sha256sum, pair by pair"
"$B/fwimage" make --out "$T/A0814001.122" >/dev/null
if command -v sha256sum >/dev/null 2>&1 &&
  line=$(cd "$T" && paired "$B/fwimage" check A0814001.122 --vs sha256sum A0814001.122) &&
  grep -qx 'result: the updater would accept this file' "$T/sim.out" &&
  grep -qx "sha256: $(cut -d' ' -f1 "$T/floor.out")" "$T/sim.out"; then
  row 4 "$CITEM" "$(ms "$(kv "$line" a_cpu_ms)")" "sha256sum $(ms "$(kv "$line" b_cpu_ms)")" \
    "$(spread "$line" ratio)" "<= 1.5" "$(atmost "$(kv "$line" ratio_max)" 1.5)" \
    "$PAIRS pairs A B A B; the verdict is the worst pair's; wall ratio $(spread "$line" wall_ratio); the same digest"
else
  row 4 "$CITEM" FAILED "" "" "<= 1.5" "-" "a paired run did not do its work (or sha256sum is missing)"
  FAILED=1
fi
if "$B/ide-bench" >"$T/ide.out" 2>&1; then ideok=yes; else ideok=no; FAILED=1; fi
while IFS= read -r l; do quote 4 "ide-bench | $l"; done <"$T/ide.out"
row 4 "IDE data phase: one 16-bit access per 2 bytes" "" "" "" "exact" \
  "$([ "$ideok" = yes ] && echo holds || echo "falls short")" "ide-bench exits 1 otherwise"
fi

# ---- 5. wall time with real waits ----------------------------------------------------------------------
if want 5; then
if [ "$REALTIME" != 0 ]; then
  say "5: the default update with real waits (about a minute)"
  if line=$(measure 1 "$T/rt.out" "$T/rt.err" "$B/fwtool-sim" --realtime) &&
    updated "$T/rt.out" "$T/rt.err" 1 $((0x200000)); then
    wall=$(calc "$(kv "$line" wall_ms) / 1000")
    cpu=$(kv "$line" cpu_ms)
    virt=$(sed -n 's/^virtual time: \([0-9.]*\) s (program pauses \([0-9.]*\) s)$/\1/p' "$T/rt.err")
    pause=$(sed -n 's/^virtual time: \([0-9.]*\) s (program pauses \([0-9.]*\) s)$/\2/p' "$T/rt.err")
    drive=$(calc "$virt - $pause")
    rest=$(calc "$wall - $virt")
    pc() { show "sprintf(\"%.2f %%\", 100 * $1 / $wall)"; }
    s3() { show "sprintf(\"%.3f s\", $1)"; }
    row 5 "default update --realtime: wall time" "$(s3 "$wall")" "virtual $(s3 "$virt")" "" "" "" "one run"
    row 5 "  program pauses (summary)" "$(s3 "$pause")" "" "$(pc "$pause")" "" "" \
      "the program's own fixed waits"
    row 5 "  drive's own times (virtual - pauses)" "$(s3 "$drive")" "" "$(pc "$drive")" "" "" \
      "mode switches, block writes, re-flash"
    row 5 "  rest (wall - virtual): the tool's share" "$(s3 "$rest")" "" "$(pc "$rest")" "" "" \
      "CPU $(ms "$cpu") of it; the remainder is sleep overshoot"
  else
    row 5 "default update --realtime: wall time" FAILED "" "" "" "" "the update did not complete"
    FAILED=1
  fi
else
  row 5 "default update --realtime" "-" "" "" "" "" "left out (BENCH_REALTIME=0)"
fi
fi

# ---- 6. many drives at once ------------------------------------------------------------------------------
if want 6; then
if [ "$REALTIME" != 0 ]; then
  say "6: 8 drives, one process each, side by side, against one (real waits, about a minute)"
  # One process per drive, as an operator runs fwtool --device per drive: each process updates its own
  # emulated drive with real waits, so the figure is what side by side costs on this machine.
  one=$(measure 1 "$T/one.out" "$T/one.err" "$B/fwtool-sim" --realtime) || one=""
  t0=$(date +%s.%N)
  pids=()
  for k in 1 2 3 4 5 6 7 8; do
    (cd "$T" && mkdir -p "par$k" && cd "par$k" && "$B/fwtool-sim" --realtime >out 2>err) &
    pids+=($!)
  done
  par_ok=1
  for p in "${pids[@]}"; do wait "$p" || par_ok=0; done
  t1=$(date +%s.%N)
  for k in 1 2 3 4 5 6 7 8; do updated "$T/par$k/out" "$T/par$k/err" 1 $((0x200000)) || par_ok=0; done
  seq=$(measure 1 "$T/seq.out" "$T/seq.err" "$B/fwtool-sim" --drives 8) || seq=""
  vseq=$(sed -n 's/^virtual time: \([0-9.]*\) s.*/\1/p' "$T/seq.err")
  vone=$(sed -n 's/^virtual time: \([0-9.]*\) s.*/\1/p' "$T/one.err")
  if [ -n "$one" ] && [ "$par_ok" = 1 ] && updated "$T/one.out" "$T/one.err" 1 $((0x200000)); then
    wone=$(calc "$(kv "$one" wall_ms) / 1000")
    wpar=$(calc "$t1 - $t0")
    r=$(ratio "$wpar" "$wone")
    row 6 "8 drives at once, one process each: wall time" "$(show "sprintf(\"%.3f s\", $wpar)")" \
      "one drive $(show "sprintf(\"%.3f s\", $wone)")" "$r" "<= 1.1" "$(atmost "$r" 1.1)" \
      "fwtool-sim --realtime x 8 side by side; sequential in one process: virtual ${vseq:-?} s against ${vone:-?} s for one ($(ratio "${vseq:-x}" "${vone:-x}") times)"
  else
    row 6 "8 drives at once, one process each: wall time" FAILED "" "" "<= 1.1" "-" "a run did not update its drive"
    FAILED=1
  fi
else
  row 6 "8 drives at once, one process each" "-" "" "" "<= 1.1" "-" "left out (BENCH_REALTIME=0)"
fi
fi

# ---- 6b. the Linux tool's many-drives run on the bench ----------------------------------------------------
# fwtool --yes --jobs 8 over 8 emulated drives behind the bench's SG_IO ioctl (jobs-bench: the tool's real
# code, one process per drive, the drives on virtual clocks) against one drive alone, pair by pair: with no
# wait of the drives', the figures are the tool's own work; the goal is on its CPU time per drive.
if want 6; then
JITEM="fwtool --jobs 8 on the bench: CPU time per drive"
if [ -x "$B/jobs-bench" ]; then
  say "6b: fwtool --yes --jobs 8 over 8 bench drives against one drive ($PAIRS pairs after 1 warm-up pair)"
  if jl=$("$B/bench-measure" --pairs "$PAIRS" --warmup 1 --expect 0 --stdout "$T/jobs.out" -- \
      "$B/jobs-bench" 8 8 --vs "$B/jobs-bench" 1 1 2>"$T/jobs.err") && grep -q 'updated=8 held=8' "$T/jobs.out"; then
    ja=$(kv "$jl" a_cpu_ms) jb=$(kv "$jl" b_cpu_ms)
    jper=$(calc "$ja / 8")
    jr=$(ratio "$jper" "$jb")
    row 6b "$JITEM" "$(ms "$jper")" "one drive alone $(ms "$jb")" "$jr" "<= 1.1" "$(atmost "$jr" 1.1)" \
      "medians of $PAIRS pairs; 8 drives $(ms "$ja") in all; wall time 8 drives / one: $(kv "$jl" wall_ratio_median) (min $(kv "$jl" wall_ratio_min), max $(kv "$jl" wall_ratio_max)); each drive 55.5 s of virtual drive time"
  else
    row 6b "$JITEM" FAILED "" "" "<= 1.1" "-" "a run did not update its drives: $(tail -n 1 "$T/jobs.err")"
    FAILED=1
  fi
else
  row 6b "$JITEM" "-" "" "" "<= 1.1" "-" "not measured: no jobs-bench (not a Linux build)"
fi

# ---- 6c. a tower of 64 drives in real time --------------------------------------------------------------
# jobs-bench --tower: one drive, then 64 drives with 64 jobs, both with the drives' own times on the wall
# clock; the wall time of the tower against one drive's, and the most private memory (Private_Clean +
# Private_Dirty of /proc/PID/smaps_rollup) any drive's process of the tool had: the image is sealed once
# in the parent and shared, so a drive's process holds little of its own.
if [ -x "$B/jobs-bench" ] && [ "$REALTIME" != 0 ]; then
  say "6c: a tower of 64 drives in real time against one drive (about two minutes)"
  if tl=$("$B/jobs-bench" --tower 64 2>"$T/tower.err"); then tok=1; else tok=0; fi
  tr_=$(kv "$tl" ratio) tp=$(kv "$tl" private_kib)
  if num "$tr_" && num "$tp"; then
    row 6c "a tower of 64 drives (fwtool --jobs 64, real time): wall time" "$(kv "$tl" all_wall_s) s" \
      "one drive alone $(kv "$tl" one_wall_s) s" "$tr_" "<= 1.25" "$(atmost "$tr_" 1.25)" "one run each"
    row 6c "a tower of 64 drives: private memory of a drive's process" "$tp KiB" "" "" "<= 2048 KiB" \
      "$(atmost "$tp" 2048)" "the most any drive's process had, read before each of its requests"
  else
    row 6c "a tower of 64 drives (fwtool --jobs 64, real time)" FAILED "" "" "<= 1.25" "-" \
      "no figures: $(tail -n 1 "$T/tower.err")"
  fi
  [ "$tok" = 1 ] || FAILED=1
else
  row 6c "a tower of 64 drives (fwtool --jobs 64, real time)" "-" "" "" "<= 1.25" "-" \
    "left out (BENCH_REALTIME=0, or no jobs-bench)"
fi
fi

# ---- 7. CI's own time -----------------------------------------------------------------------------------
# .ci/run writes its phase times to build/ci-phases.txt; the goal is for the whole run on two cores
# (taskset -c 0,1 .ci/run), so a run on more cores is shown without a verdict.
if want 7; then
CI_PHASES=${BENCH_CI_PHASES:-$ROOT/build/ci-phases.txt}
if [ -f "$CI_PHASES" ]; then
  ci_cpus=$(sed -n 's/^cpus\t//p' "$CI_PHASES")
  ci_exit=$(sed -n 's/^exit\t//p' "$CI_PHASES")
  ci_commit=$(sed -n 's/^commit\t//p' "$CI_PHASES")
  ci_total=$(sed -n 's/^\([0-9]*\)\ttotal$/\1/p' "$CI_PHASES")
  while IFS=$'\t' read -r secs name; do
    case "$name" in total | "") continue ;; esac
    [[ "$secs" =~ ^[0-9]+$ ]] || continue
    row 7 "  .ci/run phase: $name" "$secs s" "" "" "" "" ""
  done <"$CI_PHASES"
  if [ "$ci_exit" != 0 ]; then
    verdict="falls short"
    why="the run failed (exit code $ci_exit)"
  elif [ "$ci_cpus" = 2 ]; then
    verdict=$(atmost "$ci_total" 1500)
    why="on 2 cores"
  else
    verdict="-"
    why="on $ci_cpus cores: no verdict (the goal is for taskset -c 0,1 .ci/run)"
  fi
  row 7 ".ci/run whole run" "$(show "sprintf(\"%.1f min\", $ci_total / 60)")" "" "" "<= 25 min on 2 cores" \
    "$verdict" "commit $ci_commit, $why; $CI_PHASES"
else
  row 7 ".ci/run whole run" "-" "" "" "<= 25 min on 2 cores" "-" \
    "not measured: no $CI_PHASES (run taskset -c 0,1 .ci/run first)"
fi
fi

# ---- 8. the real kernel ----------------------------------------------------------------------------------
# The 64 block transfers of the default update through SG_IO, the kernel's SCSI stack and the user-space
# drive in a QEMU guest (tests/peers), against sg_write_buffer sending the same image in the same blocks
# to the same device in the same guest; the drive times both (first block in to last block answered).
if want 8; then
KITEM="real kernel: 64 download blocks, fwtool / sg_write_buffer, pair by pair"
KBLOCK_MS=5  # the drive's own time per block, as in the peer cases
kernel_missing() { # why the guest cannot run here, or nothing
  local cache=${FWTOOL_PEER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fwtool-peers}
  [ "$(uname -s)" = Linux ] || { echo "not a Linux host"; return; }
  command -v qemu-system-x86_64 >/dev/null 2>&1 || { echo "qemu-system-x86_64 is not installed (qemu-system-x86)"; return; }
  # the many-drives row (8b) needs no sg_write_buffer
  [ "${1:-}" = no-sg ] || command -v sg_write_buffer >/dev/null 2>&1 || { echo "sg_write_buffer is not installed (sg3-utils)"; return; }
  command -v cpio >/dev/null 2>&1 || { echo "cpio is not installed"; return; }
  { [ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1; } || { echo "no static busybox (busybox-static)"; return; }
  ls "$cache"/linux-image-*-amd64_*.deb >/dev/null 2>&1 ||
    { echo "no kernel package in $cache (tests/peers/run.sh fetches it)"; return; }
}
if [ "$KERNEL" = 0 ]; then
  row 8 "$KITEM" "-" "" "" "<= 1.05" "-" "left out (BENCH_KERNEL=0)"
elif why=$(kernel_missing) && [ -n "$why" ]; then
  row 8 "$KITEM" "-" "" "" "<= 1.05" "-" "not measured: $why"
else
  say "8: the real kernel: fwtool against sg_write_buffer in one QEMU guest ($PAIRS pairs after 1 warm-up pair)"
  if "$ROOT/tests/peers/bench/run.sh" "$B" "$PAIRS" "$KBLOCK_MS" >"$T/kernel.out" 2>"$T/kernel.err" &&
    ! grep -q '^bad ' "$T/kernel.out" &&
    [ "$(awk '$1 == "A" && $2 > 0' "$T/kernel.out" | wc -l)" -eq "$PAIRS" ] &&
    [ "$(awk '$1 == "B" && $2 > 0' "$T/kernel.out" | wc -l)" -eq "$PAIRS" ]; then
    # per pair: A's span / B's span; medians of each side; whole runs (ms) for the note
    kfig=$(awk '
      function med(v, n,   i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      $2 > 0 && $1 == "A" { a[$2] = $3; aw[$2] = $4 }
      $2 > 0 && $1 == "B" { b[$2] = $3; bw[$2] = $4 }
      END {
        n = 0
        for (k in a) { n++; r[n] = a[k] / b[k]; sa[n] = a[k]; sb[n] = b[k]; swa[n] = aw[k]; swb[n] = bw[k]
          if (n == 1 || r[n] < lo) lo = r[n]; if (n == 1 || r[n] > hi) hi = r[n] }
        printf "%.3f %.3f %.3f %.1f %.1f %.2f %.2f\n", med(r, n), lo, hi, med(sa, n) / 1000, med(sb, n) / 1000,
          med(swa, n) / 1000, med(swb, n) / 1000
      }' "$T/kernel.out")
    read -r kmed kmin kmax ka kb kwa kwb <<<"$kfig"
    row 8 "$KITEM" "$ka ms" "sg_write_buffer $kb ms" "$kmed (min $kmin, max $kmax)" "<= 1.05" \
      "$(atmost "$kmax" 1.05)" \
      "$PAIRS pairs A B A B in one guest (TCG), a fresh drive each run, the drive's span from first block in to last answered ($KBLOCK_MS ms of its own per block); whole runs: fwtool --yes $kwa s, sg_write_buffer $kwb s"
  else
    row 8 "$KITEM" FAILED "" "" "<= 1.05" "-" \
      "a run did not do its work: $(grep -m1 '^bad ' "$T/kernel.out" || tail -n 1 "$T/kernel.err")"
    FAILED=1
  fi
fi
fi

# ---- 8b. many drives at once on the real kernel ----------------------------------------------------------
# Eight user-space drives as eight LUNs of one target in one guest (2 CPUs): fwtool --yes --jobs 8 updating
# all eight against fwtool --yes --device updating one, pair by pair, every drive fresh for each run; the
# whole runs' wall time, and the CPU time of fwtool and all its processes.
if want 8; then
K8ITEM="real kernel: 8 drives with --jobs 8 / one drive, wall time, pair by pair"
if [ "$KERNEL" = 0 ]; then
  row 8b "$K8ITEM" "-" "" "" "<= 1.1" "-" "left out (BENCH_KERNEL=0)"
elif why=$(kernel_missing no-sg) && [ -n "$why" ]; then
  row 8b "$K8ITEM" "-" "" "" "<= 1.1" "-" "not measured: $why"
else
  say "8b: the real kernel: 8 drives with fwtool --jobs 8 against one drive in one QEMU guest ($PAIRS pairs after 1 warm-up pair)"
  if "$ROOT/tests/peers/bench/run.sh" "$B" "$PAIRS" "$KBLOCK_MS" jobs-pairs.sh >"$T/jobs8.out" 2>"$T/jobs8.err" &&
    ! grep -q '^bad ' "$T/jobs8.out" &&
    [ "$(awk '$1 == "A" && $2 > 0' "$T/jobs8.out" | wc -l)" -eq "$PAIRS" ] &&
    [ "$(awk '$1 == "B" && $2 > 0' "$T/jobs8.out" | wc -l)" -eq "$PAIRS" ]; then
    jfig=$(awk '
      function med(v, n,   i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      $2 > 0 && $1 == "A" { a[$2] = $3; ac[$2] = $4 }
      $2 > 0 && $1 == "B" { b[$2] = $3; bc[$2] = $4 }
      END {
        n = 0
        for (k in a) { n++; r[n] = a[k] / b[k]; sa[n] = a[k]; sb[n] = b[k]; ca[n] = ac[k] / 8; cb[n] = bc[k]
          if (n == 1 || r[n] < lo) lo = r[n]; if (n == 1 || r[n] > hi) hi = r[n] }
        printf "%.3f %.3f %.3f %.2f %.2f %.0f %.0f\n", med(r, n), lo, hi, med(sa, n) / 1000, med(sb, n) / 1000,
          med(ca, n), med(cb, n)
      }' "$T/jobs8.out")
    read -r jmed jmin jmax jwa jwb jca jcb <<<"$jfig"
    row 8b "$K8ITEM" "$jwa s" "one drive $jwb s" "$jmed (min $jmin, max $jmax)" "<= 1.1" "$(atmost "$jmax" 1.1)" \
      "$PAIRS pairs A B A B in one guest (TCG, 2 CPUs), fresh drives each run ($KBLOCK_MS ms of the drive's own per block, a 0.5 s re-flash); CPU time of fwtool per drive: $jca ms with --jobs 8, $jcb ms alone (medians)"
  else
    row 8b "$K8ITEM" FAILED "" "" "<= 1.1" "-" \
      "a run did not do its work: $(grep -m1 '^bad ' "$T/jobs8.out" || tail -n 1 "$T/jobs8.err")"
    FAILED=1
  fi
fi
fi

# ---- 9. the DOS program --------------------------------------------------------------------------------
# FWTOOL.EXE's sizes from its link (the linker script's symbols) and its MZ header, and the whole update
# inside v86 against the same update in fwtool-sim --via ide --realtime: both wait the drive's times and
# the program's pauses in real time, so wall time against wall time (the test's drive: re-flash 0.2 s,
# kernel hand-over 50 ms, 5 ms a block), and CPU time against CPU time for what the emulation costs.
if want 9; then
D=$ROOT/build/dos
dos_why=""
if [ "${BENCH_DOS:-1}" = 0 ]; then
  dos_why="left out (BENCH_DOS=0)"
elif ! command -v node >/dev/null 2>&1; then
  dos_why="not measured: node is not installed"
elif [ ! -d "$ROOT/tests/dos/node_modules/v86" ]; then
  dos_why="not measured: npm v86 is not installed (npm install --prefix tests/dos v86)"
elif [ ! -f /usr/share/seabios/bios.bin ]; then
  dos_why="not measured: SeaBIOS is not installed (Debian package seabios)"
else
  say "9: building FWTOOL.EXE and its test machine (cmake --preset dos)"
  if ! (cd "$ROOT" && cmake --preset dos && cmake --build --preset dos -j "${BENCH_BUILD_JOBS:-4}" --target fwtool-dos minidos-bin \
      ide-port-server fwtool-sim) >"$T/dos-build.log" 2>&1; then
    tail -n 20 "$T/dos-build.log" >&2
    dos_why="not measured: the dos build failed (clang, lld, llvm needed)"
  fi
fi
if [ -n "$dos_why" ]; then
  row 9 "FWTOOL.EXE: code + data + zeroed data and stacks" "-" "" "" "< 128 KiB + 256 KiB buffer" "-" "$dos_why"
  row 9 "whole update inside v86: wall time" "-" "" "" "" "" "$dos_why"
else
  say "9: the whole update inside v86 and in fwtool-sim --via ide --realtime"
  sym() { printf '%d' "0x$(llvm-nm "$D/FWTOOL.EXE.elf" | awk -v s="$1" '$3 == s { print $1 }')"; }
  code=$(sym __code_size) data=$(sym __data_file_size) top=$(sym __stack_top)
  # What DOS gives the program: its PSP, the load image the header counts and the minimum allocation.
  read -r last pages hdr minalloc < <(od -An -tu2 -j2 -N10 "$D/FWTOOL.EXE" | awk '{ print $1, $2, $4, $5 }')
  image=$((pages * 512 - (last ? 512 - last : 0) - hdr * 16))
  own=$((256 + image + minalloc * 16))
  buf=$((0x40000 + 16))  # the one buffer and the head of its DOS block
  fsize=$(stat -c %s "$D/FWTOOL.EXE")
  kb() { show "sprintf(\"%.1f KiB\", $1 / 1024)"; }
  verdict=$(if [ "$own" -lt $((128 * 1024)) ]; then echo holds; else echo "falls short"; fi)
  row 9 "FWTOOL.EXE in memory besides its buffer" "$(kb "$own")" "with buffer $(kb $((own + buf)))" "" \
    "< 128 KiB" "$verdict" \
    "PSP 256 + load image $image + minimum allocation $((minalloc * 16)) (MZ header); file $fsize bytes"
  row 9 "  code / data / zeroed data and stacks" "$(kb "$code") / $(kb "$data") / $(kb $((top - data)))" "" "" \
    "" "" "link symbols of FWTOOL.EXE.elf: code $code, data $data, data segment to the stack top $top bytes"
  export FWTOOL_EXE=$D/FWTOOL.EXE MINIDOS_BOOT=$D/minidos-boot.bin MINIDOS_LOADER=$D/minidos-loader.bin \
    PORT_SERVER=$D/ide-port-server FWTOOL_SIM=$D/fwtool-sim
  unset DOSCHECK_EXE
  # bench-measure's CPU figure of node takes in what it waited for: v86, ide-port-server, fwtool-sim's
  # expected text.
  if v86=$(measure 1 "$T/v86.out" "$T/v86.err" node "$ROOT/tests/dos/v86_run.js" rewritable) &&
    sim=$(measure 1 "$T/dsim.out" "$T/dsim.err" "$B/fwtool-sim" --via ide --drive reflash=200,switch=50,block=5 \
      --realtime --summary "$T/dsim.sum") && updated "$T/dsim.out" "$T/dsim.err" 1 $((0x200000)); then
    vwall=$(sed -n 's/^case rewritable: ended after \([0-9.]*\) s of emulation.*/\1/p' "$T/v86.out")
    vcpu=$(kv "$v86" cpu_ms)
    vports=$(awk '/channel [0-9a-f]*: / { n += $3 + $6 } END { print n + 0 }' "$T/v86.out")
    swall=$(calc "$(kv "$sim" wall_ms) / 1000")
    scpu=$(kv "$sim" cpu_ms)
    sports=$(sed -n 's/^ide_port_accesses=//p' "$T/dsim.sum")
    virt=$(sed -n 's/^virtual time: \([0-9.]*\) s (program pauses \([0-9.]*\) s)$/\1 s, program pauses \2 s/p' "$T/dsim.err")
    us() { show "sprintf(\"%.2f us\", 1e6 * $1 / $2)"; }
    row 9 "whole update inside v86: wall time" "$(show "sprintf(\"%.3f s\", $vwall)")" \
      "fwtool-sim --via ide --realtime $(show "sprintf(\"%.3f s\", $swall)")" "$(ratio "$vwall" "$swall")" "" "" \
      "same drive (reflash=200,switch=50,block=5); both wait in real time: virtual $virt; one run each"
    row 9 "  wall time per port access" "$(us "$vwall" "$vports")" "$(us "$swall" "$sports")" \
      "$(ratio "$(calc "$vwall / $vports")" "$(calc "$swall / $sports")")" "" "" \
      "$vports port accesses in v86 (ide-port-server's channels), $sports in fwtool-sim (its channels)"
    row 9 "  CPU time per port access" "$(us "$(calc "$vcpu / 1000")" "$vports")" \
      "$(us "$(calc "$scpu / 1000")" "$sports")" "$(ratio "$(calc "$vcpu / $vports")" "$(calc "$scpu / $sports")")" \
      "" "" "user+sys: v86 $(ms "$vcpu") (node, v86, ide-port-server), fwtool-sim $(ms "$scpu"): the emulation's cost"
  else
    tail -n 20 "$T/v86.out" >&2
    row 9 "whole update inside v86: wall time" FAILED "" "" "" "" "the v86 run or the sim run did not do its work"
    FAILED=1
  fi
fi
fi

# ---- the table -----------------------------------------------------------------------------------------
{
commit=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo "no git")
cpuname=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
printf 'fwtool benchmarks: %s, commit %s, %s, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$commit" \
  "$(uname -sm)" "${cpuname:-unknown CPU}"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$B/CMakeCache.txt")
ir="instructions from valgrind --tool=callgrind"
[ "$HAVE_VALGRIND" = 1 ] || ir="valgrind is not installed: no instruction counts"
printf 'build/release (%s); ratios with a goal from %s alternating pairs (the verdict is the worst pair'"'"'s), growth rows from medians of %s runs; %s\n\n' \
  "$("${cxx:-c++}" --version 2>/dev/null | head -n 1)" "$PAIRS" "$RUNS" "$ir"
{
  printf '#\tmeasurement\tfwtool\tfloor / reference\tratio\tgoal\tverdict\tnote\t\n'
  for r in "${ROWS[@]}"; do printf '%s\n' "$r"; done
} | awk -F'\t' '
  { line[NR] = $0 }
  !/^Q/ { for (i = 1; i <= 7; i++) if (length($i) > w[i]) w[i] = length($i) }
  END {
    for (n = 1; n <= NR; n++) {
      split(line[n], f, "\t")
      if (f[1] ~ /^Q/) { printf("%-" w[1] "s   > %s\n", substr(f[1], 2), f[2]); continue }
      out = ""
      for (i = 1; i <= 7; i++) out = out sprintf("%-" w[i] "s | ", f[i])
      print out f[8]
      if (n == 1) {
        out = ""
        for (i = 1; i <= 7; i++) { s = ""; for (k = 0; k < w[i]; k++) s = s "-"; out = out s "-|-" }
        print out "----"
      }
    }
  }'
} >"$T/table.txt"
cat "$T/table.txt"

# The README's table is this run's, written here: a run of every section replaces the block between the
# markers, so no figure in it is ever copied by hand.
README=$ROOT/README.md
if [ "$SECTIONS" = all ] && [ "${BENCH_README:-1}" != 0 ] && grep -q '^<!-- bench:begin -->$' "$README" &&
  grep -q '^<!-- bench:end -->$' "$README"; then
  {
    printf 'Written by `bench/run.sh` at the end of its run, not by hand: on %s of the machine'"'"'s %s processors, load average %s at the start and %s at the end (other work on the machine shows there).\n\n' \
      "$(nproc 2>/dev/null || echo "?")" "$(nproc --all 2>/dev/null || echo "?")" "$LOAD0" \
      "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")"
    echo '```'
    cat "$T/table.txt"
    echo '```'
  } >"$T/block.md"
  awk -v block="$T/block.md" '
    /^<!-- bench:end -->$/ { while ((getline l < block) > 0) print l; skip = 0 }
    !skip { print }
    /^<!-- bench:begin -->$/ { skip = 1 }' "$README" >"$T/README.md" && cat "$T/README.md" >"$README"
  say "the table is in README.md"
fi
if [ "$FAILED" != 0 ]; then
  say "some runs did not do their work (FAILED in the table)"
  exit 1
fi
