# SPDX-License-Identifier: MIT
# Two instances on one drive, the second started from another folder with another image while the first
# transfers: the second must be refused as busy and nothing mixed.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
peer_fw /tmp/one &
fw=$!
peer_wait_drive write_buffers 10 60 || echo "transfer never reached block 10"
PEER_CWD=/peer/other peer_fw /tmp/two
wait $fw
PEER_RC=$(cat /tmp/one.rc)
peer_judge two-instances first /tmp/one success
PEER_RC=$(cat /tmp/two.rc)
peer_judge two-instances second /tmp/two busy "other image, other folder"
