# SPDX-License-Identifier: MIT
# The same for a re-flash of 150 s: within the 180 s fwtool waits for a drive still writing its ROM.
. /peer/guest.sh
peer_tcmu --drive rom --expect /peer/rom/KRM610.bin --reflash-not-ready 150000 || exit 1
PEER_BOUND=400 PEER_CWD=/peer/rom peer_fw /tmp/rom --definition /peer/definitions/krm-610-1.08.toml --yes
peer_judge rom-busy-150 re-flash /tmp/rom success
