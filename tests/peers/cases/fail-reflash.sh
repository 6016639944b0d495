# SPDX-License-Identifier: MIT
# The switch back (re-flash) fails with a write error.
. /peer/guest.sh
peer_wire fail-reflash re-flash failed 3b/5:1:fail=030c00
