# SPDX-License-Identifier: MIT
# SIGKILL in the middle of the transfer, then a second run that recovers the drive.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
peer_fw /tmp/first &
fw=$!
peer_wait_drive write_buffers 20 60 || echo "transfer never reached block 20"
kill -KILL "$(pidof fwtool)"
wait $fw
PEER_RC=$(cat /tmp/first.rc)
peer_judge sigkill transfer /tmp/first failed "killed at block 20"
peer_fw /tmp/second
peer_judge sigkill second-run /tmp/second success
