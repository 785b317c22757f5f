#!/usr/bin/env bash
# The sample window in a real X session: its screenshot must not be blank
# (more than a handful of colours on the screen).
#   sample-window-shot.sh <gui-session.sh> <sample program> <screenshot folder>
set -euo pipefail
session=$1 program=$2 shots=$3
# The X keyboard library that Qt's X11 platform uses hands strndup a string
# that is not terminated within its buffer (strndup stops at the length, so
# nothing is read beyond it); strict string checks would stop the program
# there, inside the system library, before any window appears.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
status=0
out=$("$session" --tray --shot sample-window --shots-dir "$shots" -- "$program") || status=$?
[ "$status" -eq 0 ] || exit "$status"
colours=$(identify -format '%k' "$out")
echo "$out: $colours colours"
[ "$colours" -gt 16 ]
