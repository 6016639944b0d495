# SPDX-License-Identifier: MIT
# Another release through the real kernel: a definition file for 1.23 (its own release date) and the image
# named by its path, whatever it is called; the drive at 1.10 ends holding the 1.23 image.
. /peer/guest.sh
peer_tcmu --expect /peer/r123/krw340s-1.23.bin || exit 1
printf '%s\n' '[[entry]]' 'file = "A0814001.123"' 'vendor = "KALMORE"' 'product = "DVD-RW  KRW-340S"' \
  'oem = "GENERAL"' 'model = 0x100D' 'upgrade = 1' 'size = 0x200000' 'release-date = 2008-11-04' \
  'rw-key = 0x4B4D0D22' >/tmp/krw-1.23.toml
PEER_CWD=/tmp peer_fw /tmp/r123 --definition /tmp/krw-1.23.toml --image /peer/r123/krw340s-1.23.bin --yes
peer_judge release-definition update /tmp/r123 success
