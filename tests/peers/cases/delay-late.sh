# SPDX-License-Identifier: MIT
# A block answered 25 s late, after the program's 20 s: the kernel aborts it; the late answer is lost.
. /peer/guest.sh
peer_wire delay-late transfer failed 3b/7:10:delay=25000
