# SPDX-License-Identifier: MIT
# Guest side of the real-kernel benchmark: in one guest, on one device (sr0 of the user-space drive), the
# default update by fwtool (A) against sg_write_buffer sending the same image in the same WRITE BUFFER
# blocks (B), alternating A B A B after one warm-up pair. Each run gets a fresh drive: A's as it left the
# factory, B's started in kernel mode so that it takes the blocks without the program's mode switch.
# The figure of each run is the drive's own span of its 64 download blocks (download_us in its report).
# Prints "@@ bench A|B N US REST" lines (REST: the run's whole time in ms, from /proc/uptime) and
# "@@ bad ..." for a run that did not do its work. BENCH_PAIRS and BENCH_BLOCK_MS (the
# drive's own time per block) are set by the host in the lines above.
. /peer/guest.sh
IMAGE=/peer/A0814001.122
SIZE=$(wc -c <$IMAGE)

fresh_drive() {
  kill "$(cat /run/handler.pid)" 2>/dev/null
  while kill -0 "$(cat /run/handler.pid)" 2>/dev/null; do sleep 0.05; done
  rm -f /run/drive.state /run/drive.state.flash /run/drive.report
  peer_handler --expect $IMAGE --reflash 500 --block-ms "${BENCH_BLOCK_MS:-5}" "$@"
  peer_wait_for /run/drive.report 5
}

uptime_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }

run_a() {
  fresh_drive
  local t0 t1 rc
  t0=$(uptime_ms)
  ( cd /peer && fwtool --yes --device /dev/sr0 </dev/null >/tmp/a.out 2>/tmp/a.err )
  rc=$?
  t1=$(uptime_ms)
  if [ $rc = 0 ] && grep -q "Success to update the firmware." /tmp/a.out && [ "$(peer_drive holds)" = sent ] &&
      [ "$(peer_drive download_blocks)" = 64 ]; then
    echo "@@ bench A $1 $(peer_drive download_us) $((t1 - t0))"
  else
    echo "@@ bad A $1 exit $rc holds $(peer_drive holds) blocks $(peer_drive download_blocks) $(peer_last_line /tmp/a.err)"
  fi
}

run_b() {
  fresh_drive --kernel
  local t0 t1 rc
  t0=$(uptime_ms)
  sg_write_buffer --mode=7 --id=0xf0 --bpw=32768 --in=$IMAGE /dev/sr0 >/tmp/b.out 2>&1
  rc=$?
  t1=$(uptime_ms)
  if [ $rc = 0 ] && [ "$(peer_drive taken)" = "$SIZE" ] && [ "$(peer_drive download_blocks)" = 64 ]; then
    echo "@@ bench B $1 $(peer_drive download_us) $((t1 - t0))"
  else
    echo "@@ bad B $1 exit $rc taken $(peer_drive taken) blocks $(peer_drive download_blocks) $(tail -n 1 /tmp/b.out)"
  fi
}

peer_tcmu --expect $IMAGE --reflash 500 --block-ms "${BENCH_BLOCK_MS:-5}" || { cat /run/handler.log; exit 1; }
run_a 0
run_b 0
i=1
while [ $i -le "${BENCH_PAIRS:-5}" ]; do
  run_a $i
  run_b $i
  i=$((i + 1))
done
