# SPDX-License-Identifier: MIT
# The floors of src/ and what each folder may stand on (besides itself), read by tools/check-layers.sh
# (includes) and tools/check-link-layers.sh (the symbols of the built objects). Executables and bench >
# the run and the Linux tool > updaters > command layer > ground. Device access (win, ide, linux, dos)
# stands on the command layer and the ground; the emulated hardware and Linux's port access know the
# register-level layer only by its port seam. A "folder/file.h" entry is that header alone.
# shellcheck disable=SC2034
declare -A allowed=(
  [base]=""
  [command]="base"
  [dvdrw]="command base"
  [dvdrom]="command base"
  [run]="dvdrw dvdrom command base"
  [tool]="run linux dvdrw dvdrom command base"
  [win]="command base"
  [ide]="command base"
  [linux]="command base ide/ports.h"
  [dos]="command base ide"
  [emu]="ide/ports.h"
  [sim]="tool run dvdrw dvdrom command base win ide linux dos emu"
)
