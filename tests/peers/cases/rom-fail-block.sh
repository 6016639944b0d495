# SPDX-License-Identifier: MIT
# The read-only drive (KRM-610) turns its third HEX block down with a unit attention after it took the
# switch into update mode: the run says it is left in update mode (exit 4), and so it is.
. /peer/guest.sh
peer_tcmu --drive rom --expect /peer/rom/KRM610.bin --inject 3b/1:5:fail=062900 || exit 1
PEER_CWD=/peer/rom peer_fw /tmp/rom --definition /peer/definitions/krm-610-1.08.toml --yes
peer_judge rom-fail-block transfer /tmp/rom update
