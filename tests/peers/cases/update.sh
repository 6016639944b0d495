# SPDX-License-Identifier: MIT
# A whole update through the real kernel: mode switch, 64 blocks of 32 KiB, re-flash, confirmation.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
peer_fw /tmp/out
peer_transcript console /tmp/out
peer_judge update whole /tmp/out success
