# SPDX-License-Identifier: MIT
# A unit attention (power on or reset) on a download block.
. /peer/guest.sh
peer_wire ua-block transfer failed 3b/7:10:fail=062900
