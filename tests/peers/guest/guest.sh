# SPDX-License-Identifier: MIT
# Helpers for the case scripts, run inside the guest (busybox sh). Sourced by each case.

# peer_load NAME [PARAM=VALUE ...]: the module after its dependencies (/lib/modules/order), with
# parameters for the module itself only.
peer_load() {
  local name=$1; shift
  local line deps d
  line=$(grep "^$name " /lib/modules/order) || { echo "no module $name"; return 1; }
  deps=$(echo "$line" | cut -d' ' -f2 | tr ',' ' ')
  for d in $deps; do
    d=$(echo "$d" | tr - _)
    grep -q "^$d " /proc/modules || peer_load "$d" || return 1
  done
  grep -q "^$name " /proc/modules || insmod "/lib/modules/$name.ko" "$@"
}

# Waits up to $2 seconds (default 10) for a path to exist.
peer_wait_for() {
  local n=0 limit=$((${2:-10} * 10))
  while [ ! -e "$1" ]; do
    n=$((n + 1)); [ $n -gt $limit ] && return 1
    sleep 0.1
  done
}

# The CD/DVD device node the SCSI midlayer made (sr0 when sr_mod is loaded).
peer_cd_node() {
  peer_wait_for /dev/sr0 15 && echo /dev/sr0
}

# scsi_debug as a CD/DVD drive identifying as the target: peer_scsi_debug [PARAM=VALUE ...]
peer_scsi_debug() {
  peer_load sr_mod && peer_load sg &&
  peer_load scsi_debug ptype=5 removable=1 num_tgts=1 max_luns=1 dev_size_mb=16 \
    inq_vendor=KALMORE 'inq_product="DVD-RW  KRW-340S"' inq_rev=1.10 "$@"
}

# One result row on the table the host prints: peer_row FIELD... (tab-separated).
peer_row() {
  local IFS='	'
  echo "@@ row $*"
}

# The last line the program printed that holds text (progress lines end in carriage returns).
peer_last_line() {
  tr '\r' '\n' <"$1" | grep -v '^[[:space:]]*$' | tail -n1
}

# The user-space drive: target_core_user backstore user_1/drive served by tcmu-drive (its arguments
# after the ones given here), exposed by tcm_loop as a SCSI CD/DVD device. The handler's report is
# /run/drive.report, its persistent state /run/drive.state; its pid in /run/handler.pid.
PEER_T=/sys/kernel/config/target
peer_tcmu() {
  peer_load sr_mod && peer_load sg && peer_load target_core_user && peer_load tcm_loop || return 1
  grep -q configfs /proc/mounts || mount -t configfs none /sys/kernel/config
  local dev=$PEER_T/core/user_1/drive
  mkdir -p $dev
  echo -n "dev_config=fwtool/drive" >$dev/control
  echo -n "dev_size=$((16 * 1024 * 1024))" >$dev/control
  # A command the handler leaves unanswered is failed by the target after this many seconds.
  echo "${PEER_CMD_TIME_OUT:-10}" >$dev/attrib/cmd_time_out 2>/dev/null
  echo 1 >$dev/enable || return 1
  peer_wait_for /dev/uio0 10 || { echo "no /dev/uio0"; return 1; }
  peer_handler "$@"
  local wwn=$PEER_T/loopback/naa.5001405fa11e0001
  mkdir -p $wwn/tpgt_1/lun/lun_0
  echo naa.5001405fa11e0002 >$wwn/tpgt_1/nexus
  ln -s $dev $wwn/tpgt_1/lun/lun_0/drive
  peer_wait_for /dev/sr0 15 || { echo "no /dev/sr0"; return 1; }
  peer_wait_for /dev/sg0 5
}

# (Re)starts the handler on the same state: the same unit after a power cycle.
peer_handler() {
  /peer/tcmu-drive --uio /dev/uio0 --report /run/drive.report --state /run/drive.state "$@" \
    2>>/run/handler.log &
  echo $! >/run/handler.pid
  sleep 0.2
}

# A value of the handler's report: peer_drive KEY
peer_drive() {
  sed -n "s/^$1=//p" /run/drive.report
}

# peer_fw OUT [ARGS...]: the program, bounded (PEER_BOUND seconds, default 150; then SIGKILL), in
# PEER_CWD (default /peer, where the image files lie), its standard input from PEER_IN (default: one "y"
# line, then end of input), its standard output in OUT, its standard error in OUT.err. Sets PEER_RC
# ("bound": killed at the bound) and leaves it in OUT.rc too (for runs in the background).
printf 'y\n' >/tmp/yes-once
peer_fw() {
  local out=$1; shift
  local t0 t1
  t0=$(cut -d. -f1 /proc/uptime)
  ( cd "${PEER_CWD:-/peer}" && timeout -s KILL "${PEER_BOUND:-150}" /peer/tcmu-drive --exec fwtool "$@" \
      <"${PEER_IN:-/tmp/yes-once}" >"$out" 2>"$out.err" )
  PEER_RC=$?
  t1=$(cut -d. -f1 /proc/uptime)
  # Killed by the bound, not by a case's own signal: the run did not end by itself.
  PEER_LAST_BOUND=${PEER_BOUND:-150}
  [ $PEER_RC = 137 ] && [ $((t1 - t0)) -ge "$PEER_LAST_BOUND" ] && PEER_RC=bound
  echo $PEER_RC >"$out.rc"
}

# Deletes the SCSI device (the sr and sg nodes go with it).
peer_delete() {
  local d
  for d in /sys/class/scsi_device/*/device/delete; do echo 1 >"$d"; done
}

# The transcript goes to the host whole (the serial line would turn its line feeds into CR LF).
peer_transcript() {
  echo "@@ transcript $1"
  base64 "$2" | sed 's/^/@@ b64 /'
  echo "@@ transcript-end"
}

# peer_judge CASE STAGE OUT EXPECT [NOTE]: one table row, judged by what the drive holds.
#   success  "Success to update the firmware." printed, exit 0, the drive holds the image sent
#   refused  no Success, nothing taken by the drive, its factory firmware unchanged
#   failed   no Success and a non-zero exit code, whatever the drive holds
#   bounded  the run ended by itself before PEER_BOUND
#   current  exit 0 and the drive holds the image sent (updated now or already before)
#   held     a signal during the update: the drive not left in kernel mode (finished, or never begun),
#            and the signal named on standard error
#   busy     refused as busy: no Success, an error exit, the drive holding the other run's image whole
#   update   left in update mode: no Success, exit 4, said on standard error, and the drive in update mode
#   verify   re-flashed, verify failed: no Success, exit 1, the drive normal at 1.08, and the final line
#            naming the revision the drive reports
# Whatever EXPECT says, a run that prints Success while the drive does not hold the image fails, and so
# does a run that had to be killed at its bound.
peer_judge() {
  local name=$1 stage=$2 out=$3 expect=$4 note=${5:-}
  local said last mode rev taken holds verdict=PASS success=0
  last=$(peer_last_line "$out")
  # The program's own last word on standard error (the summary of the Linux build) goes to the note.
  [ -s "$out.err" ] && said=$(peer_last_line "$out.err") && note="${note:+$note; }$said"
  grep -q "Success to update the firmware." "$out" && success=1
  if [ -f /run/drive.report ]; then
    mode=$(peer_drive mode); rev=$(peer_drive revision); taken=$(peer_drive taken); holds=$(peer_drive holds)
  else
    mode=-; rev=-; taken=-; holds=-
  fi
  case $expect in
    success) [ $success = 1 ] && [ "$PEER_RC" = 0 ] && [ "$holds" = sent ] || verdict=FAIL ;;
    refused) [ $success = 0 ] && { [ "$taken" = 0 ] || [ "$taken" = - ]; } && [ "$holds" != sent ] && [ "$holds" != other ] || verdict=FAIL ;;
    failed) [ $success = 0 ] && [ "$PEER_RC" != 0 ] || verdict=FAIL ;;
    bounded) ;;
    current) [ "$PEER_RC" = 0 ] && [ "$holds" = sent ] || verdict=FAIL ;;
    held) [ "$mode" = normal ] && grep -q 'SIG' "$out.err" || verdict=FAIL ;;
    busy) [ $success = 0 ] && [ "$PEER_RC" != 0 ] && [ "$holds" = sent ] || verdict=FAIL ;;
    update) [ $success = 0 ] && [ "$PEER_RC" = 4 ] && [ "$mode" = update ] &&
      grep -q 'left in update mode: run fwtool again to recover it' "$out.err" || verdict=FAIL ;;
    verify) [ $success = 0 ] && [ "$PEER_RC" = 1 ] && [ "$mode" = normal ] && [ "$rev" = 1.08 ] &&
      grep -q 'failed (verify error: the drive reports 1.08)' "$out.err" || verdict=FAIL ;;
  esac
  [ "$PEER_RC" = bound ] && verdict="FAIL(no end within ${PEER_LAST_BOUND:-150} s)"
  if [ $success = 1 ] && [ "$holds" != sent ] && [ "$holds" != - ]; then verdict="FAIL(Success without the image)"; fi
  if [ $success = 1 ] && [ "$holds" = - ]; then verdict=FAIL; fi
  peer_row "$name" "$stage" "$last" "$PEER_RC" "$mode" "$rev" "$taken" "$holds" "$verdict" "$note"
}

# Waits until the handler's report says KEY has reached at least VALUE (up to $3 seconds, default 60).
peer_wait_drive() {
  local n=0 limit=$((${3:-60} * 10))
  while [ "$(peer_drive "$1" 2>/dev/null || echo 0)" -lt "$2" ] 2>/dev/null; do
    n=$((n + 1)); [ $n -gt $limit ] && return 1
    sleep 0.1
  done
}

# peer_wire NAME STAGE EXPECT [INJECTION ...]: the user-space drive with these injections, one run of
# the program answering the first question Yes (then end of input), one judged row.
peer_wire() {
  local name=$1 stage=$2 expect=$3; shift 3
  local inj="" i
  for i in "$@"; do inj="$inj --inject $i"; done
  # Split on the spaces added here only (injections hold none), never globbed ("*" is every command).
  set -f
  # shellcheck disable=SC2086
  peer_tcmu --expect /peer/A0814001.122 $inj || { set +f; cat /run/handler.log; return 1; }
  set +f
  peer_fw /tmp/$name.out
  peer_judge "$name" "$stage" /tmp/$name.out "$expect"
  grep 'tcmu-drive' /run/handler.log | head -n 3
}

# peer_delete_at STAGE BLOCKS EXPECT NOTE: the device deleted through sysfs once the drive has seen
# BLOCKS WRITE BUFFER commands of the run (the switch in, the downloads, the switch back).
peer_delete_at() {
  local stage=$1 blocks=$2 expect=$3 note=$4
  peer_tcmu --expect /peer/A0814001.122 || return 1
  peer_fw /tmp/$stage &
  local fw=$!
  peer_wait_drive write_buffers "$blocks" 90 || echo "the run never reached $blocks WRITE BUFFER commands"
  peer_delete
  wait $fw
  PEER_RC=$(cat /tmp/$stage.rc)
  peer_judge delete "$stage" /tmp/$stage "$expect" "$note"
}

# peer_tcmu_many N [tcmu-drive options]: N user-space drives, backstores user_1/drive1 ... user_N/driveN
# (handler i on its own uio device, its report /run/drive-i.report, its state /run/drive-i.state, its
# pid in /run/handler-i.pid), as LUNs 0 ... N-1 of one tcm_loop target. /run/node-i is drive i's sr node.
peer_tcmu_many() {
  local n=$1; shift
  peer_load sr_mod && peer_load sg && peer_load target_core_user && peer_load tcm_loop || return 1
  grep -q configfs /proc/mounts || mount -t configfs none /sys/kernel/config
  local wwn=$PEER_T/loopback/naa.5001405fa11e0001 i dev uio
  echo "$*" >/run/handler-args
  i=1
  while [ $i -le "$n" ]; do
    dev=$PEER_T/core/user_$i/drive$i
    mkdir -p $dev
    echo -n "dev_config=fwtool/drive$i" >$dev/control
    echo -n "dev_size=$((16 * 1024 * 1024))" >$dev/control
    echo "${PEER_CMD_TIME_OUT:-10}" >$dev/attrib/cmd_time_out 2>/dev/null
    echo 1 >$dev/enable || return 1
    uio=""
    for u in /sys/class/uio/uio*; do
      [ -e "$u/name" ] && grep -q "fwtool/drive$i\$" "$u/name" 2>/dev/null && uio=/dev/$(basename "$u")
    done
    [ -n "$uio" ] || uio=/dev/uio$((i - 1))
    peer_wait_for "$uio" 10 || { echo "no $uio"; return 1; }
    echo "$uio" >/run/uio-$i
    peer_handler_i $i "$@"
    i=$((i + 1))
  done
  mkdir -p $wwn/tpgt_1
  i=1
  while [ $i -le "$n" ]; do
    mkdir -p $wwn/tpgt_1/lun/lun_$((i - 1))
    i=$((i + 1))
  done
  echo naa.5001405fa11e0002 >$wwn/tpgt_1/nexus
  i=1
  while [ $i -le "$n" ]; do
    ln -s $PEER_T/core/user_$i/drive$i $wwn/tpgt_1/lun/lun_$((i - 1))/drive$i
    i=$((i + 1))
  done
  # Drive i is LUN i-1: its sr node from sysfs.
  local k=0 s lun
  while [ $k -lt "$n" ]; do
    peer_wait_for /dev/sr$k 20 || { echo "no /dev/sr$k"; return 1; }
    k=$((k + 1))
  done
  for s in /sys/block/sr*; do
    lun=$(ls "$s/device/scsi_device" | cut -d: -f4)
    echo "/dev/$(basename "$s")" >/run/node-$((lun + 1))
  done
}

# (Re)starts handler i on its state: peer_handler_i I [tcmu-drive options]
peer_handler_i() {
  local i=$1; shift
  /peer/tcmu-drive --uio "$(cat /run/uio-$i)" --report /run/drive-$i.report --state /run/drive-$i.state "$@" \
    2>>/run/handler-$i.log &
  echo $! >/run/handler-$i.pid
}

# A fresh drive behind handler i (factory flash): peer_fresh_i I [tcmu-drive options]
peer_fresh_i() {
  local i=$1; shift
  kill "$(cat /run/handler-$i.pid)" 2>/dev/null
  while kill -0 "$(cat /run/handler-$i.pid)" 2>/dev/null; do sleep 0.05; done
  rm -f /run/drive-$i.state /run/drive-$i.state.flash /run/drive-$i.report
  peer_handler_i "$i" "$@"
  peer_wait_for /run/drive-$i.report 5
}

# A value of drive i's report: peer_drive_i I KEY
peer_drive_i() {
  sed -n "s/^$2=//p" /run/drive-$1.report 2>/dev/null
}

# The pid of the fwtool a shell started (not one of its drives' processes).
peer_fw_parent() {
  local p pp
  for p in $(pidof fwtool); do
    pp=$(cut -d' ' -f4 /proc/$p/stat)
    [ "$(cat /proc/$pp/comm 2>/dev/null)" = fwtool ] || { echo "$p"; return; }
  done
}
