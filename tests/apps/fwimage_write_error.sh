#!/bin/sh
# SPDX-License-Identifier: MIT
# fwimage with a standard output that takes nothing: a full disk (/dev/full) or a pipe whose reader has
# gone. What it had to say is lost, so it ends with "fwimage: write error: ..." on standard error and
# exit 1, whatever its verdict would have been.
set -u
fwimage="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
"$fwimage" make --out A0814001.122 >/dev/null || { echo "fwimage make failed"; exit 1; }
"$fwimage" make --out A0814001.121 --date 07/12/01 >/dev/null || { echo "fwimage make failed"; exit 1; }
# The reader's end of the pipe is closed before fwimage starts; the default SIGPIPE disposition is
# restored in the child, as a shell's pipeline gives it.
closed_pipe() {
  python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
p = subprocess.run(sys.argv[1:], stdout=w, stderr=open(os.environ["ERR"], "wb"), stdin=subprocess.DEVNULL)
sys.exit(p.returncode if p.returncode >= 0 else 128 - p.returncode)' "$@"
}
bad=0
for args in --help --version "check A0814001.122" "check A0814001.121" "info A0814001.122" \
            "make --out made.122"; do
  for out in full pipe; do
    # shellcheck disable=SC2086
    if [ $out = full ]; then
      LC_ALL=C "$fwimage" $args </dev/null >/dev/full 2>err
      rc=$?; want="fwimage: write error: No space left on device"
    else
      LC_ALL=C ERR=err closed_pipe "$fwimage" $args
      rc=$?; want="fwimage: write error: Broken pipe"
    fi
    if [ "$rc" -ne 1 ]; then echo "fwimage $args ($out): exit $rc, expected 1"; bad=1; fi
    if [ "$(tail -n 1 err)" != "$want" ]; then
      echo "fwimage $args ($out): standard error does not end with '$want':"; cat err; bad=1
    fi
  done
done
# With a standard output that takes it: no such line, and the verdict's own exit status.
"$fwimage" check A0814001.122 >out 2>err || { echo "fwimage check of a sound image failed"; bad=1; }
if [ -s err ]; then echo "fwimage check wrote to standard error:"; cat err; bad=1; fi
status=0; "$fwimage" check A0814001.121 >out 2>err || status=$?
[ "$status" -eq 1 ] || { echo "fwimage check of an old image gave $status"; bad=1; }
exit $bad
