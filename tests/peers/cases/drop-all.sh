# SPDX-License-Identifier: MIT
# Every download block answered GOOD and none taken: the drive re-flashes nothing, and no Success. It
# comes back with its old firmware, which may yet change while a re-flash can still be going on: it is
# asked for up to 180 s before the run concludes, so this run gets a longer bound.
. /peer/guest.sh
PEER_BOUND=300
peer_wire drop-all transfer failed "3b/7:*:drop"
