# SPDX-License-Identifier: MIT
# The drive's identification block refused: nothing written.
. /peer/guest.sh
peer_wire fail-ident ident refused 3c:1:fail=052400
