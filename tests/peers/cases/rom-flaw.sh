# SPDX-License-Identifier: MIT
# A weak ROM cell: every re-flash writes one byte with its lowest bit flipped. The drive runs 1.08 and
# fails the verify: "failed (verify error: the drive reports 1.08)", exit 1, never refused.
. /peer/guest.sh
peer_tcmu --drive rom --expect /peer/rom/KRM610.bin --flaw 8010 || exit 1
PEER_CWD=/peer/rom peer_fw /tmp/rom --definition /peer/definitions/krm-610-1.08.toml --yes
peer_judge rom-flaw verify /tmp/rom verify
