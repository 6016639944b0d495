# SPDX-License-Identifier: MIT
# A unit attention (power on or reset) on the switch into kernel mode: nothing written.
. /peer/guest.sh
peer_wire ua-switch switch refused 3b/4:1:fail=062900
