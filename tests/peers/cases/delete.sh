# SPDX-License-Identifier: MIT
# The device deleted through sysfs before the program starts: no drive, nothing written.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
peer_delete
peer_fw /tmp/before
peer_judge delete before /tmp/before refused
