# SPDX-License-Identifier: MIT
# The emulated read-only drive (KRM-610 at 1.05) behind the ring, from the installed read-only definition:
# --list reads only and says it would update; a definition that names another CPU is refused before
# anything is written; the run from the right one takes the drive to 1.08 (HEX file, ROM compare, update
# mode, the blocks, the re-flash and its countdown, the verify) and the drive holds the image the HEX file
# builds.
. /peer/guest.sh
peer_tcmu --drive rom --expect /peer/rom/KRM610.bin || exit 1
def=/peer/definitions/krm-610-1.08.toml
PEER_CWD=/peer/rom PEER_IN=/dev/null peer_fw /tmp/rom-list --definition $def --list
peer_judge rom-definition list /tmp/rom-list refused "--list"
said=$(grep 'update:' /tmp/rom-list)
verdict=FAIL
[ "$PEER_RC" = 0 ] && echo "$said" | grep -q 'would update 1.05 -> 1.08' && verdict=PASS
peer_row rom-definition list-verdict "$said" "$PEER_RC" - - - - "$verdict" "what --list says"
sed 's/^cpu = .*/cpu = "KLM-CPU3"/' $def >/tmp/wrong.toml
PEER_CWD=/peer/rom peer_fw /tmp/rom-wrong --definition /tmp/wrong.toml --yes
peer_judge rom-definition wrong-cpu /tmp/rom-wrong refused "$(grep -o 'CPU type is not matched.' /tmp/rom-wrong)"
PEER_CWD=/peer/rom peer_fw /tmp/rom --definition $def --yes
peer_transcript rom-console /tmp/rom
peer_judge rom-definition update /tmp/rom success
