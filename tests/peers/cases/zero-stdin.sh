# SPDX-License-Identifier: MIT
# Standard input from /dev/zero (no line ever ends): no consent, and the run ends within its bound.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
PEER_IN=/dev/zero PEER_BOUND=60 peer_fw /tmp/zero
peer_judge zero-stdin question /tmp/zero refused "stdin /dev/zero"
