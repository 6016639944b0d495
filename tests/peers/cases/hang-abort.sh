# SPDX-License-Identifier: MIT
# A block never answered while the target waits longer than the program: the kernel's command time-out
# turns into an abort (and, when that does not finish it, a reset) before the target fails the command.
. /peer/guest.sh
PEER_CMD_TIME_OUT=45
peer_tcmu --expect /peer/A0814001.122 --inject 3b/7:10:hang || exit 1
peer_fw /tmp/abort
n=$(dmesg | grep -ciE 'abort|reset')
peer_judge hang-abort transfer /tmp/abort failed "kernel abort/reset lines: $n"
dmesg | grep -iE 'abort|reset' | head -n 5
