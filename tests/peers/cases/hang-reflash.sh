# SPDX-License-Identifier: MIT
# The switch back (re-flash) never answered: the target fails it after its command time-out.
. /peer/guest.sh
peer_wire hang-reflash re-flash failed 3b/5:1:hang
