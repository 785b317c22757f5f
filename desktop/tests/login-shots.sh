#!/usr/bin/env bash
# The sign-in dialog on both tabs and the licence agreement in a real X
# session: each screenshot must show a window (more than a handful of
# colours on the screen).
#   login-shots.sh <gui-session.sh> <Desktop_LoginShots> <screenshot folder>
set -euo pipefail
session=$1 program=$2 shots=$3
# See sample-window-shot.sh: the X keyboard library trips strict string checks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
for view in signin create license; do
  status=0
  out=$("$session" --shot "login-dialog-$view" --shots-dir "$shots" -- "$program" "$view") ||
    status=$?
  [ "$status" -eq 0 ] || exit "$status"
  colours=$(identify -format '%k' "$out")
  echo "$out: $colours colours"
  [ "$colours" -gt 16 ]
done
