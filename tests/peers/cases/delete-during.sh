# The device deleted through sysfs in the middle of the transfer, and just after it (the re-flash).
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
peer_fw /tmp/during &
fw=$!
peer_wait_drive write_buffers 20 60 || echo "transfer never reached block 20"
peer_delete
wait $fw
PEER_RC=$(cat /tmp/during.rc)
peer_judge delete during /tmp/during failed "deleted at block 20"
