# SPDX-License-Identifier: MIT
# A user of the cdrom group, who may open the drive's nodes but has no CAP_SYS_RAWIO (the kernel would
# refuse the firmware commands): --list says so and exits 3, and the run refuses the drive before its
# first question (exit 3, nothing asked, no WRITE BUFFER reaches the drive); root then updates it.
. /peer/guest.sh
peer_tcmu --expect /peer/A0814001.122 || exit 1
mkdir -p /etc
printf 'root:x:0:0::/:/bin/sh\noperator:x:1000:1000::/tmp:/bin/sh\n' >/etc/passwd
printf 'root:x:0:\noperator:x:1000:\ncdrom:x:24:operator\n' >/etc/group
chgrp 24 /dev/sr0 /dev/sg0 && chmod 660 /dev/sr0 /dev/sg0
# The initramfs is root's alone: the programs, their libraries and the image made readable for the user.
chmod o+rx / /tmp
chmod -R o+rX /bin /sbin /lib /lib64 /usr /peer 2>/dev/null
fw=$(command -v fwtool)
( cd /peer && su -s /bin/sh operator -c "$fw --list" >/tmp/user-list 2>&1 )
list=$?
( cd /peer && su -s /bin/sh operator -c '/peer/tcmu-drive --exec fwtool' </tmp/yes-once >/tmp/user 2>/tmp/user.err )
PEER_RC=$?
sent=$(peer_drive write_buffers)
bad=""
[ "$list" = 3 ] || bad="$bad; --list exit $list, not 3"
grep -q 'update: refused: the firmware commands need CAP_SYS_RAWIO: run as root' /tmp/user-list ||
  bad="$bad; --list does not say the right is missing"
[ "$PEER_RC" = 3 ] || bad="$bad; exit $PEER_RC, not 3"
grep -q 'refused (the firmware commands need CAP_SYS_RAWIO: run as root), nothing written' /tmp/user.err ||
  bad="$bad; no refusal line"
grep -q '\[y/n\]' /tmp/user && bad="$bad; a question was asked"
[ "${sent:-0}" = 0 ] || bad="$bad; $sent WRITE BUFFER commands reached the drive"
if [ -n "$bad" ]; then
  peer_row no-rawio operator "$(peer_last_line /tmp/user)" "$PEER_RC" - - - - FAIL "${bad#; }"
  cat /tmp/user-list /tmp/user.err
else
  peer_judge no-rawio operator /tmp/user refused "--list exit 3, write_buffers=${sent:-0}"
fi
peer_fw /tmp/root
peer_judge no-rawio root /tmp/root success
