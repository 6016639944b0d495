# SPDX-License-Identifier: MIT
# A block answered 3 s late, inside the program's time-out: the update still succeeds.
. /peer/guest.sh
peer_wire delay-block transfer success 3b/7:10:delay=3000
