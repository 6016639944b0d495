# The image file is a FIFO fed by a writer: the run must end within its bound, and no Success unless the
# drive holds the image.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
mkdir -p /tmp/fifo && cd /tmp/fifo && mkfifo A0814001.122 && cd /
( cat /peer/A0814001.122 >/tmp/fifo/A0814001.122 ) &
( cd /tmp/fifo && timeout -s KILL 60 /peer/tcmu-drive --exec fwtool </tmp/yes-once >/tmp/fifo.out 2>&1; echo $? >/tmp/fifo.out.rc )
PEER_RC=$(cat /tmp/fifo.out.rc)
peer_judge fifo-image load /tmp/fifo.out bounded "image from a FIFO"
