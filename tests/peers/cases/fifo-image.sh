# SPDX-License-Identifier: MIT
# The image file is a FIFO fed by a writer: the run must end within its bound, and no Success unless the
# drive holds the image.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
mkdir -p /tmp/fifo && mkfifo /tmp/fifo/A0814001.122
cat /peer/A0814001.122 >/tmp/fifo/A0814001.122 &
PEER_CWD=/tmp/fifo PEER_BOUND=60 peer_fw /tmp/fifo.out
peer_judge fifo-image load /tmp/fifo.out bounded "image from a FIFO"
