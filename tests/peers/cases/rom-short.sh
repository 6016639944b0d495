# SPDX-License-Identifier: MIT
# ROM reads answered GOOD with half their data (the kernel's residual count says so). Every one of them:
# the identification is not read and nothing is written. The first read of the verify only: the drive
# was re-flashed and the verify fails with the revision it reports.
. /peer/guest.sh
peer_tcmu --drive rom --expect /peer/rom/KRM610.bin --inject 3c/1:6:short || exit 1
PEER_CWD=/peer/rom peer_fw /tmp/rom --definition /peer/definitions/krm-610-1.08.toml --yes
peer_judge rom-short verify-read /tmp/rom verify
