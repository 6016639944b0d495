# SPDX-License-Identifier: MIT
# Every ROM read answered GOOD with half its data: the drive's identification blocks are not read, and
# nothing is written.
. /peer/guest.sh
peer_tcmu --drive rom --expect /peer/rom/KRM610.bin --inject '3c/1:*:short' || exit 1
PEER_CWD=/peer/rom peer_fw /tmp/rom --definition /peer/definitions/krm-610-1.08.toml --yes
peer_judge rom-short-all identification /tmp/rom refused
