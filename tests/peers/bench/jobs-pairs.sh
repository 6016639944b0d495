# SPDX-License-Identifier: MIT
# guest smp=2 mem=1024
# Guest side of the many-drives benchmark: eight user-space drives (BENCH_DRIVES) as LUNs of one target in
# one guest; fwtool --yes --jobs N updating all of them (A) against fwtool --yes --device updating one of them
# (B), alternating A B A B after one warm-up pair, every drive fresh for each run. Prints
# "@@ bench A|B N WALL_MS CPU_MS" (the whole run from /proc/uptime, and the CPU time of fwtool and all its
# processes, from the shell that waited for it) and "@@ bad ..." for a run that did not do its work.
# With BENCH_MEMORY=1 the warm-up run of all drives also prints "@@ bench M DRIVE_KIB PARENT_KIB PROCESSES":
# the private memory (Private_Clean + Private_Dirty of smaps_rollup) of fwtool's processes, sampled every
# 0.2 s (sample_private).
# BENCH_PAIRS, BENCH_BLOCK_MS (and BENCH_DRIVES, BENCH_MEMORY) are set by the host in the lines above.
. /peer/guest.sh
IMAGE=/peer/A0814001.122
N=${BENCH_DRIVES:-8}
DRIVE="--expect $IMAGE --reflash 500 --block-ms ${BENCH_BLOCK_MS:-5}"
# shellcheck disable=SC2086
peer_tcmu_many $N $DRIVE || { cat /run/handler-*.log; exit 1; }
TICK=$(getconf CLK_TCK 2>/dev/null || echo 100)

uptime_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }

# timed OUT ARGS...: fwtool in a shell of its own, whose children's CPU time is fwtool's whole.
timed() {
  local out=$1; shift
  sh -c 'cd /peer && fwtool "$@" </dev/null >"$0" 2>"$0.err"; echo $? >"$0.rc"; cut -d" " -f16,17 /proc/$$/stat >"$0.cpu"' \
    "$out" "$@"
}

cpu_ms() { awk -v t="$TICK" '{ printf "%d", ($1 + $2) * 1000 / t }' "$1.cpu"; }

# sample_private FILE: until FILE is gone, the private memory of fwtool's processes; prints "DRIVE_KIB
# PARENT_KIB PROCESSES": the most of any drive's process (a fwtool whose parent is fwtool), the most of the
# parent, the most fwtool processes at once.
sample_private() {
  local most=0 parent=0 procs=0 p k n pp
  while [ -e "$1" ]; do
    n=0
    for p in /proc/[0-9]*; do
      [ "$(cat "$p/comm" 2>/dev/null)" = fwtool ] || continue
      n=$((n + 1))
      k=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' "$p/smaps_rollup" 2>/dev/null)
      pp=$(awk '{ print $4 }' "$p/stat" 2>/dev/null)
      if [ "$(cat "/proc/$pp/comm" 2>/dev/null)" = fwtool ]; then
        [ "${k:-0}" -gt $most ] && most=$k
      else
        [ "${k:-0}" -gt $parent ] && parent=$k
      fi
    done
    [ $n -gt $procs ] && procs=$n
    sleep 0.2
  done
  echo "$most $parent $procs"
}

run_a() {
  local i=1 ok=1 t0 t1 sampler
  # shellcheck disable=SC2086
  while [ $i -le $N ]; do peer_fresh_i $i $DRIVE; i=$((i + 1)); done
  if [ "${BENCH_MEMORY:-0}" = 1 ] && [ "$1" = 0 ]; then
    : >/tmp/sampling
    sample_private /tmp/sampling >/tmp/private &
    sampler=$!
  fi
  t0=$(uptime_ms)
  timed /tmp/a --yes --jobs $N
  t1=$(uptime_ms)
  if [ -e /tmp/sampling ]; then
    rm -f /tmp/sampling
    wait "$sampler"
    echo "@@ bench M $(cat /tmp/private)"
  fi
  i=1
  while [ $i -le $N ]; do
    [ "$(peer_drive_i $i holds)" = sent ] && [ "$(peer_drive_i $i mode)" = normal ] || ok=0
    i=$((i + 1))
  done
  if [ "$(cat /tmp/a.rc)" = 0 ] && [ $ok = 1 ] && [ "$(grep -c ': Success to update the firmware.' /tmp/a)" = $N ]; then
    echo "@@ bench A $1 $((t1 - t0)) $(cpu_ms /tmp/a)"
  else
    echo "@@ bad A $1 exit $(cat /tmp/a.rc) $(tail -n 1 /tmp/a.err)"
  fi
}

run_b() {
  local t0 t1
  # shellcheck disable=SC2086
  peer_fresh_i 1 $DRIVE
  t0=$(uptime_ms)
  timed /tmp/b --yes --device "$(cat /run/node-1)"
  t1=$(uptime_ms)
  if [ "$(cat /tmp/b.rc)" = 0 ] && [ "$(peer_drive_i 1 holds)" = sent ] && grep -q "Success to update the firmware." /tmp/b; then
    echo "@@ bench B $1 $((t1 - t0)) $(cpu_ms /tmp/b)"
  else
    echo "@@ bad B $1 exit $(cat /tmp/b.rc) $(tail -n 1 /tmp/b.err)"
  fi
}

run_a 0
run_b 0
i=1
while [ $i -le "${BENCH_PAIRS:-5}" ]; do
  run_a $i
  run_b $i
  i=$((i + 1))
done
