# SPDX-License-Identifier: MIT
# The drive's process dies in the middle of the transfer; a new one on the same flash (a power cycle),
# then a second run must recover the drive.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 --inject 3b/7:20:die || exit 1
peer_fw /tmp/first
peer_judge die-block transfer /tmp/first failed "handler died at block 20"
peer_handler --expect /peer/A0814001.122
peer_fw /tmp/second
peer_judge die-block second-run /tmp/second success "new handler, same flash"
