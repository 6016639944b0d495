# SPDX-License-Identifier: MIT
# The switch into kernel mode refused with ILLEGAL REQUEST: nothing written.
. /peer/guest.sh
peer_wire fail-switch switch refused 3b/4:1:fail=052400
