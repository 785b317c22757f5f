#!/usr/bin/env bash
# Windows of a program in a real X session, one screenshot per view: each
# must show a window (more than a handful of colours on the screen). By
# default the sign-in dialog on both tabs and the licence agreement.
#   login-shots.sh <gui-session.sh> <program> <screenshot folder> [<name prefix> <view>...]
set -euo pipefail
session=$1 program=$2 shots=$3
prefix=${4:-login-dialog}
if [ $# -gt 4 ]; then views=("${@:5}"); else views=(signin create license); fi
# See sample-window-shot.sh: the X keyboard library trips strict string checks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
# identify runs with one OpenMP thread (see gui-session.sh).
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}
for view in "${views[@]}"; do
  status=0
  out=$("$session" --shot "$prefix-$view" --shots-dir "$shots" -- "$program" "$view") ||
    status=$?
  [ "$status" -eq 0 ] || exit "$status"
  colours=$(identify -format '%k' "$out")
  echo "$out: $colours colours"
  [ "$colours" -gt 16 ]
done
