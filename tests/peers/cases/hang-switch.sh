# SPDX-License-Identifier: MIT
# The switch into kernel mode never answered.
. /peer/guest.sh
peer_wire hang-switch switch failed 3b/4:1:hang
