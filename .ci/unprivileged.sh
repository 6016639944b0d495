#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cases that root cannot have (a file the program may not read, a process without CAP_SYS_RAWIO)
# run as an unprivileged user: this one when CI is not root, else a system user made for it. The test
# binary is copied to a folder that user can reach, since a checkout under /root is closed to it. A case
# that still skips fails the phase.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/debug/fwtests}
filter='HexTest.UnreadableFileIsAccessDenied:BadInput/BadInput.*Unreadable*:ToolReportTest.AnUnprivilegedUserIsRefusedWithNodesItCanOpen:ToolReportTest.TheRightIsReadFromTheProcessItself:FwimageInfo.AnUnreadableFileGivesTheReasonAndExit1'

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp "$binary" "$copy/fwtests"
chmod 755 "$copy" "$copy/fwtests"

if [ "$(id -u)" -eq 0 ]; then
  user=fwtool-ci
  id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  run() { (cd "$copy" && runuser -u "$user" -- env TMPDIR=/tmp ./fwtests "$@"); }
else
  user=$(id -un)
  run() { (cd "$copy" && ./fwtests "$@"); }
fi
echo "as $user (uid $(id -u "$user")):"
out=$(run --gtest_filter="$filter" --gtest_brief=0) || { echo "$out"; exit 1; }
echo "$out" | grep -E '^\[ +(OK|SKIPPED|FAILED) +\]|^\[  PASSED  \]'
if echo "$out" | grep -q '^\[  SKIPPED \]'; then echo "a case skipped as $user"; exit 1; fi
echo "$out" | grep -q '^\[  PASSED  \] [1-9]' || { echo "no case ran"; exit 1; }
