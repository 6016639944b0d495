# SPDX-License-Identifier: MIT
# The read-only drive answers its re-flash command at once and then NOT READY 02/04/01 for 50 s while it
# writes its ROM: the verify asks again once a second and the drive is updated.
. /peer/guest.sh
peer_tcmu --drive rom --expect /peer/rom/KRM610.bin --reflash-not-ready 50000 || exit 1
PEER_BOUND=300 PEER_CWD=/peer/rom peer_fw /tmp/rom --definition /peer/definitions/krm-610-1.08.toml --yes
peer_judge rom-busy-50 re-flash /tmp/rom success
