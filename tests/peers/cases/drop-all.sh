# Every download block answered GOOD and none taken: the drive re-flashes nothing, and no Success.
. /peer/guest.sh
peer_wire drop-all transfer failed "3b/7:*:drop"
