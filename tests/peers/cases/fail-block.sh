# SPDX-License-Identifier: MIT
# A download block fails with a write error.
. /peer/guest.sh
peer_wire fail-block transfer failed 3b/7:10:fail=030c00
