# SPDX-License-Identifier: MIT
# guest smp=2 mem=1024
# Eight drives behind one target, updated by one fwtool --jobs 8: all eight at once; one failing at its
# switch back while the other seven finish; SIGTERM during the transfers; the first process killed
# outright during the transfers. Each drive judged by what it holds.
. /peer/guest.sh
N=8
IMAGE=/peer/A0814001.122
peer_tcmu_many $N --expect $IMAGE || { cat /run/handler-*.log; exit 1; }

# judge_all NAME OUT EXPECT_RC FAILING: a row per drive (FAILING: the drive expected not to come back,
# left in update mode) and one for the run.
judge_all() {
  local name=$1 out=$2 want=$3 failing=${4:-0} i node mode holds verdict ok=PASS said
  i=1
  while [ $i -le $N ]; do
    node=$(cat /run/node-$i)
    mode=$(peer_drive_i $i mode); holds=$(peer_drive_i $i holds)
    said=$(grep "^fwtool: $node: " "$out.err" | tail -n 1)
    verdict=PASS
    if [ $i = "$failing" ]; then
      { [ "$mode" = kernel ] && echo "$said" | grep -q 'left in update mode'; } || verdict=FAIL
    else
      { [ "$mode" = normal ] && [ "$holds" = sent ] && echo "$said" | grep -q 'updated' &&
        grep -q "^$node: Success to update the firmware." "$out"; } || verdict=FAIL
    fi
    [ $verdict = PASS ] || ok=FAIL
    peer_row "$name" "$node" "$(grep "^$node: " "$out" | tr '\r' '\n' | grep -v '^[[:space:]]*$' | tail -n 1)" "$PEER_RC" \
      "$mode" "$(peer_drive_i $i revision)" "$(peer_drive_i $i taken)" "$holds" "$verdict" "$said"
    i=$((i + 1))
  done
  # Every line of standard output names its drive, and the final lines come in the order of the nodes.
  grep -qv '^/dev/sr[0-9]*: ' "$out" && ok=FAIL
  [ "$(grep -c '^fwtool: /dev/sr[0-9]*: \(updated\|failed\)' "$out.err")" = $N ] || ok=FAIL
  [ "$(grep '^fwtool: /dev/sr[0-9]*: \(updated\|failed\)' "$out.err" | cut -d: -f2)" = \
    "$(grep '^fwtool: /dev/sr[0-9]*: \(updated\|failed\)' "$out.err" | cut -d: -f2 | sort -V)" ] || ok=FAIL
  [ "$PEER_RC" = "$want" ] || ok=FAIL
  peer_row "$name" run "$N drives, exit $PEER_RC (want $want)" "$PEER_RC" - - - - "$ok" "$(tail -n 1 "$out.err")"
}

fresh_all() {
  local i=1
  while [ $i -le $N ]; do
    if [ $i = "${1:-0}" ]; then peer_fresh_i $i --expect $IMAGE $2; else peer_fresh_i $i --expect $IMAGE; fi
    i=$((i + 1))
  done
}

# 1. All eight at once.
t0=$(cut -d' ' -f1 /proc/uptime)
PEER_BOUND=300 peer_fw /tmp/all --yes --jobs $N
t1=$(cut -d' ' -f1 /proc/uptime)
judge_all jobs8 /tmp/all 0
echo "jobs8: eight drives in $(awk "BEGIN { print $t1 - $t0 }") s" >&2

# 2. Drive 4 refuses every switch back to normal mode: it is retried twice and left in update mode;
#    the other seven are updated.
fresh_all 4 "--inject 3b/5:*:fail=044400"
PEER_BOUND=300 peer_fw /tmp/fail --yes --jobs $N
judge_all jobs8-fail /tmp/fail 4 4

# 3. SIGTERM once every drive has taken 20 blocks: every drive finishes, the run ends after.
fresh_all
PEER_BOUND=300 peer_fw /tmp/term --yes --jobs $N &
fw=$!
i=1
while [ $i -le $N ]; do peer_wait_for /run/drive-$i.report 60
  n=0; while [ "$(peer_drive_i $i write_buffers)" -lt 20 ] 2>/dev/null; do n=$((n + 1)); [ $n -gt 900 ] && break; sleep 0.1; done
  i=$((i + 1)); done
kill -TERM "$(peer_fw_parent)"
wait $fw
PEER_RC=$(cat /tmp/term.rc)
judge_all jobs8-term /tmp/term 0
[ "$(grep -c 'SIGTERM received: the update of /dev/sr[0-9]* finishes first' /tmp/term.err)" = $N ] &&
  peer_row jobs8-term signal "each drive held SIGTERM" "$PEER_RC" - - - - PASS ||
  peer_row jobs8-term signal "SIGTERM held by $(grep -c 'SIGTERM received' /tmp/term.err) drives" "$PEER_RC" - - - - FAIL

# 4. SIGKILL of the first process once every drive has taken 20 blocks: each drive's own process
#    finishes it.
fresh_all
PEER_BOUND=300 peer_fw /tmp/kill --yes --jobs $N &
fw=$!
i=1
while [ $i -le $N ]; do peer_wait_for /run/drive-$i.report 60
  n=0; while [ "$(peer_drive_i $i write_buffers)" -lt 20 ] 2>/dev/null; do n=$((n + 1)); [ $n -gt 900 ] && break; sleep 0.1; done
  i=$((i + 1)); done
kill -KILL "$(peer_fw_parent)"
wait $fw
n=0
while [ -n "$(pidof fwtool)" ] && [ $n -lt 1200 ]; do n=$((n + 1)); sleep 0.1; done
i=1
while [ $i -le $N ]; do
  mode=$(peer_drive_i $i mode); holds=$(peer_drive_i $i holds)
  { [ "$mode" = normal ] && [ "$holds" = sent ]; } && v=PASS || v=FAIL
  peer_row jobs8-kill "$(cat /run/node-$i)" "first process killed at block 20" "$(cat /tmp/kill.rc)" "$mode" \
    "$(peer_drive_i $i revision)" "$(peer_drive_i $i taken)" "$holds" $v "finished by its own process"
  i=$((i + 1))
done
