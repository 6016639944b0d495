# SPDX-License-Identifier: MIT
# The emulated read-only drive (KRM-610) behind the ring: the Linux build's built-in definition names no
# read-only drive, so it must find no target and write nothing; --list says the same without writing.
. /peer/guest.sh
peer_tcmu --drive rom || exit 1
peer_fw /tmp/rom
peer_judge rom-drive ident /tmp/rom refused "KRM-610 1.05"
PEER_IN=/dev/null peer_fw /tmp/rom-list --list
peer_judge rom-drive list /tmp/rom-list refused "--list"
