# SPDX-License-Identifier: MIT
# A medium error on the identification block read.
. /peer/guest.sh
peer_wire medium-ident ident refused 3c:1:fail=031100
