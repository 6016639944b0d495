# The device deleted through sysfs once the last block is in (while the drive re-flashes).
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
peer_fw /tmp/after &
fw=$!
peer_wait_drive write_buffers 66 90 || echo "switch back never came"
peer_delete
wait $fw
PEER_RC=$(cat /tmp/after.rc)
peer_judge delete after /tmp/after bounded "deleted after the switch back"
