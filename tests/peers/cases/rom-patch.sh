# SPDX-License-Identifier: MIT
# The read-only drive at 1.06, the one that takes the patch file, with the installed definition: its image
# of 21000h bytes reaches into the patch block, which the second load of the HEX file would replace, so the
# drive would turn the re-flash down and stay in update mode. --list and the run refuse it before anything
# is written, and the drive stays at 1.06 in normal mode.
. /peer/guest.sh
peer_tcmu --drive rom --rom-rev 1.06 --expect /peer/rom/KRM610.bin || exit 1
def=/peer/definitions/krm-610-1.08.toml
PEER_CWD=/peer/rom PEER_IN=/dev/null peer_fw /tmp/patch-list --definition $def --list
said=$(grep 'update:' /tmp/patch-list)
verdict=FAIL
[ "$PEER_RC" = 3 ] && echo "$said" | grep -q 'refused: the entry.s image reaches into the patch block' && verdict=PASS
peer_row rom-patch list-verdict "$said" "$PEER_RC" - - - - "$verdict" "what --list says"
PEER_CWD=/peer/rom peer_fw /tmp/patch --definition $def --yes
peer_judge rom-patch run /tmp/patch refused "$(grep -o 'reaches into the patch block' /tmp/patch.err | head -n 1)"
verdict=FAIL
[ "$(peer_drive mode)" = normal ] && [ "$(peer_drive revision)" = 1.06 ] && [ "$(peer_drive taken)" = 0 ] && verdict=PASS
peer_row rom-patch drive-state "mode $(peer_drive mode), revision $(peer_drive revision)" "$PEER_RC" - - - - "$verdict" \
  "the drive as it was"
