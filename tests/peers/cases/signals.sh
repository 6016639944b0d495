# SPDX-License-Identifier: MIT
# SIGINT, SIGTERM and SIGHUP in the middle of the transfer (each on a fresh drive), then a second run.
# The rule: held while the drive is written, then reported; never a drive left in kernel mode in silence.
. /peer/guest.sh
first=1
for sig in INT TERM HUP; do
  if [ $first = 1 ]; then peer_tcmu --expect /peer/A0814001.122 || exit 1; first=0
  else kill "$(cat /run/handler.pid)"; sleep 0.5; rm -f /run/drive.state*; peer_handler --expect /peer/A0814001.122; fi
  peer_fw /tmp/$sig &
  fw=$!
  peer_wait_drive write_buffers 20 60 || echo "transfer never reached block 20"
  kill -$sig "$(pidof fwtool)"
  wait $fw
  PEER_RC=$(cat /tmp/$sig.rc)
  peer_judge sig$sig transfer /tmp/$sig held "SIG$sig at block 20"
  peer_fw /tmp/$sig-2
  peer_judge sig$sig second-run /tmp/$sig-2 current
done
