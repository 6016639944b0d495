# SPDX-License-Identifier: MIT
# A block never answered: the kernel's time-out turns it into an abort and a reset.
. /peer/guest.sh
peer_wire hang-block transfer failed 3b/7:10:hang
