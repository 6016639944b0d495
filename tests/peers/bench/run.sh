#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Host side of the real-kernel benchmark: one guest (tests/peers/peer.sh) running kernel-pairs.sh; prints
# its "A N US MS" and "B N US MS" lines (pair 0 is the warm-up) and "bad ..." for a run that failed.
#
#   tests/peers/bench/run.sh BUILD_DIR PAIRS [BLOCK_MS] [GUEST_SCRIPT]
# GUEST_SCRIPT: kernel-pairs.sh (default) or jobs-pairs.sh (eight drives at once, BENCH_DRIVES in the
# environment, against one, "A N WALL_MS CPU_MS" lines; BENCH_MEMORY=1 adds an "M" line); a script's
# "# guest smp=N mem=MIB" line sizes the guest (BENCH_SMP, BENCH_MEM override it).
# BLOCK_MS: the drive's own time per 32 KiB block (default 5, as in the cases). BUILD_DIR holds fwtool, fwtool-sim and tcmu-drive; sg_write_buffer comes from the host (sg3-utils).
# Needs the kernel package in the peers' cache already (tests/peers/run.sh fetches it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 pairs=$2 block_ms=${3:-5} script=${4:-kernel-pairs.sh}
source "$here/../peer.sh"
peer_kernel
peer_base_layer
work=$(mktemp -d "${TMPDIR:-/tmp}/fwtool-kbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files"
cp "$here/../guest/guest.sh" "$build/tcmu-drive" "$work/files/"
"$build/fwtool-sim" --images "$work/files" >/dev/null 2>&1
# sg_write_buffer is the reference of the block transfers only.
extra=()
[ "$script" = kernel-pairs.sh ] && extra=("$(command -v sg_write_buffer)")
PEER_FILES="$work/files" peer_program_layer "$work/program.cpio" "$build/fwtool" "${extra[@]}"
{ echo "BENCH_PAIRS=$pairs BENCH_BLOCK_MS=$block_ms${BENCH_DRIVES:+ BENCH_DRIVES=$BENCH_DRIVES}${BENCH_MEMORY:+ BENCH_MEMORY=$BENCH_MEMORY}"
  cat "$here/$script"; } >"$work/case.sh"
g=$(sed -n 's/^# guest smp=\([0-9]*\) mem=\([0-9]*\)$/\1 \2/p' "$here/$script")
# BENCH_SMP and BENCH_MEM, when set, size the guest instead.
[ -n "$g" ] && export PEER_GUEST_SMP=${BENCH_SMP:-${g% *}} PEER_GUEST_MEM=${BENCH_MEM:-${g#* }}
peer_case_layer "$work/case.sh" "$work/case.cpio"
cat "$PEER_BASE" "$work/program.cpio" "$work/case.cpio" >"$work/initrd"
peer_boot "$work/initrd" "$work/guest" $((120 + 60 * (pairs + 1))) || peer_log "the guest ended with $?"
tr -d '\r' <"$work/guest/results.log" | sed -n 's/^@@ bench //p; s/^@@ bad /bad /p'
tr -d '\r' <"$work/guest/results.log" | grep -q '^@@ bench ' || {
  tr -d '\r' <"$work/guest/results.log" | tail -n 20 >&2; exit 1; }
