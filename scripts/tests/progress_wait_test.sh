#!/usr/bin/env bash
# The test scripts' wait on a process (own-processes.sh): it ends on its
# condition, on the process's end (a zombie included), or on a hang, stuck
# or spinning, with the process's children counted; and a condition may name
# the caller's variables whatever the wait calls its own.
set -uo pipefail
source "$(dirname "$0")/../own-processes.sh"

failures=0
check() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected $2, got $3 ($waited)"
    failures=$((failures + 1))
  fi
}
# Each process started here leads a group of its own, which goes whole at
# the end: a child left spinning would outlive the test.
started=()
start() { setsid "$@" & started+=($!); }
trap 'for p in "${started[@]}"; do kill -KILL -- "-$p" 2>/dev/null; done; wait 2>/dev/null' EXIT
hang_idle_seconds=2
hang_cpu_seconds=1

start sleep 60
first=$!
flag=yes
status=0
progress_wait "$first" '[ "$first" = "${started[0]}" ] && [ "$flag" = yes ]' || status=$?
check "the condition holds, naming the caller's own variables" 0 "$status"

status=0
progress_wait "$first" false || status=$?
check "a process that uses no CPU at all is stuck" 2 "$status"

# Not reaped while the wait runs: the ended process stays a zombie.
start bash -c 'sleep 0.5 & exec sleep 60'
parent=$!
sleep 0.2
child=$(cat /proc/"$parent"/task/*/children)
status=0
hang_idle_seconds=30
progress_wait "$child" false || status=$?
check "a process that ended is not waited for, though not yet reaped" 1 "$status"

start bash -c 'sh -c "while :; do :; done"; true'
status=0
progress_wait $! false || status=$?
check "a child that spins makes the process spin" 2 "$status"
case "$waited" in "after "*" s, in which it used "[1-9]*" s of CPU") ok=yes ;; *) ok=no ;; esac
check "the wait says what the process used" yes "$ok"

[ "$failures" -eq 0 ]
