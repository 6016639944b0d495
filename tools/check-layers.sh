#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Folder includes point one way: executables and bench > the run and the Linux tool > updaters > command
# layer > ground. Device access (win, ide, linux, dos) stands on the command layer and the ground; the
# emulated hardware and Linux's port access know the register-level layer only by its port seam. Prints
# every include that crosses the rule and exits 1 when there is one.
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"

# folder: the folders its files may include (besides its own); "ide/ports.h" is the port seam alone.
source "$(dirname "$0")/layers.sh"

bad=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "src/$folder: a folder the layering rule does not name (add it to tools/layers.sh)"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${hit#*:}")
    case "$target" in */*) ;; *) continue ;; esac
    top=${target%%/*}
    [ "$top" = "$folder" ] && continue
    ok=0
    for a in ${allowed[$folder]}; do
      if [ "$a" = "$top" ] || [ "$a" = "$target" ]; then ok=1; break; fi
    done
    if [ $ok -eq 0 ]; then
      echo "${file#"$src"/}: includes $target (src/$folder may include: ${allowed[$folder]:-nothing outside itself})"
      bad=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done
exit $bad
