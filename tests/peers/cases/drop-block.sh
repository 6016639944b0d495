# SPDX-License-Identifier: MIT
# A block answered GOOD that the drive never took: no Success unless the drive holds the image.
. /peer/guest.sh
peer_wire drop-block transfer failed 3b/7:10:drop
