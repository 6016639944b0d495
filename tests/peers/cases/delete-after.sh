# SPDX-License-Identifier: MIT
# The device deleted through sysfs once the last block is in (while the drive re-flashes).
. /peer/guest.sh
peer_delete_at after 66 bounded "deleted after the switch back"
