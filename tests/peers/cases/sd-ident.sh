# SPDX-License-Identifier: MIT
# scsi_debug identifying as the target drive: it refuses the vendor commands, so the identification
# fails; a clear refusal and nothing written (scsi_debug keeps no firmware: the judge is the output).
. /peer/guest.sh
peer_scsi_debug || exit 1
peer_fw /tmp/plain
peer_judge sd-ident ident /tmp/plain refused
# Kernel-side faults on the same drive: time-outs on every command, then unit attentions, then medium
# errors (scsi_debug's every_nth and opts, set at run time).
P=/sys/bus/pseudo/drivers/scsi_debug
for f in "timeout 4" "unit-attention 0x20" "medium-error 2"; do
  set -- $f
  echo 1 >$P/every_nth; echo $2 >$P/opts
  PEER_BOUND=120 peer_fw /tmp/$1
  peer_judge sd-$1 ident /tmp/$1 refused "every_nth=1 opts=$2"
  echo 0 >$P/opts; echo 0 >$P/every_nth
done
