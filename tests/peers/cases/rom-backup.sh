# SPDX-License-Identifier: MIT
# The emulated read-only drive (KRM-610 at 1.05) behind the ring, backed up with the installed read-only
# definition: its ROM read twice through sr/sg (32 KiB READ BUFFERs), nothing taken by the drive, which
# still holds its factory ROM; the HEX file holds the unit's own bytes at 400h and one line for every 32
# bytes of the 21000h the entry names; the digest printed is the file's; a second backup to the same name
# is refused and leaves the file as it was.
. /peer/guest.sh
peer_tcmu --drive rom || exit 1
def=/peer/definitions/krm-610-1.08.toml
PEER_IN=/dev/null peer_fw /tmp/backup --definition $def --backup /tmp/krm.hex
said=$(peer_last_line /tmp/backup.err)
mode=$(peer_drive mode); rev=$(peer_drive revision); taken=$(peer_drive taken); holds=$(peer_drive holds)
verdict=PASS
[ "$PEER_RC" = 0 ] && [ "$taken" = 0 ] && [ "$holds" = factory ] || verdict=FAIL
sum=$(sha256sum /tmp/krm.hex 2>/dev/null)
[ -n "$sum" ] && [ "$(cat /tmp/backup)" = "$sum" ] || verdict="FAIL(digest)"
# 4224 data records, a type 04 record for each of the three 64 KiB, the end record.
[ "$(wc -l </tmp/krm.hex)" = 4228 ] || verdict="FAIL(records)"
# The unit's own bytes: its serial number, "KRM610-SN-0000000001", at 400h.
grep -q '^:200400004B524D3631302D534E2D3030303030303030303100' /tmp/krm.hex || verdict="FAIL(serial)"
peer_row rom-backup backup "$said" "$PEER_RC" "$mode" "$rev" "$taken" "$holds" "$verdict" "sha256 and file checked"
PEER_IN=/dev/null peer_fw /tmp/again --definition $def --backup /tmp/krm.hex
verdict=PASS
[ "$PEER_RC" = 2 ] && [ "$(sha256sum /tmp/krm.hex)" = "$sum" ] || verdict=FAIL
peer_row rom-backup existing-file "$(peer_last_line /tmp/again.err)" "$PEER_RC" - - - - "$verdict" "the file is kept"
