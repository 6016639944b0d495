# SPDX-License-Identifier: MIT
# The device deleted through sysfs in the middle of the transfer.
. /peer/guest.sh
peer_delete_at during 20 failed "deleted at block 20"
