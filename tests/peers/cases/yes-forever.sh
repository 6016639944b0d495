# SPDX-License-Identifier: MIT
# `yes |` against a drive that never comes back (its process dies at the switch back and stays dead):
# the program's questions and retries must end within their bound.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 --inject 3b/5:1:die || exit 1
mkfifo /tmp/yes-fifo
yes y >/tmp/yes-fifo &
y=$!
PEER_IN=/tmp/yes-fifo PEER_BOUND=240 peer_fw /tmp/yes
kill $y 2>/dev/null
peer_judge yes-forever re-flash /tmp/yes bounded "drive gone at the switch back, yes |"
# ... and --yes (the program's own answers) against the same dead drive.
PEER_IN=/dev/null PEER_BOUND=240 peer_fw /tmp/yes-option --yes
peer_judge yes-forever --yes /tmp/yes-option bounded "drive still gone, --yes"
