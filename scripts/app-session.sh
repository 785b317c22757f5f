#!/usr/bin/env bash
# Starts the program of an install tree and waits for its end; its status is
# this script's. SIGINT and SIGTERM are passed on to it (its orderly
# shutdown). Run by scripts/run.sh, on the user's display or inside the
# private X session of desktop/tests/gui-session.sh.
#
#   app-session.sh [--shots DIR] [--log FILE] APP_ROOT
#
# --log FILE takes the program's own output (its log also goes to the log
# folder of its state).
# --shots DIR saves the whole screen in DIR every few seconds (the newest
# 120 are kept). Without a session bus (no desktop session) a bus of its
# own and a Secret Service are started, so the program can store the
# password; both end with the program.
set -euo pipefail
shots=""
log=/dev/stderr
while [ $# -gt 1 ]; do
  case "$1" in
    --shots) shots=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    *) break ;;
  esac
done
root=$1
. "$(dirname "$0")/local-services.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-app.XXXXXX")
helpers=()
app=""
cleanup() {
  local p
  services_stop
  for p in "${helpers[@]}"; do own_signal TERM "$p" || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  setsid dbus-daemon --session --nofork --nopidfile --print-address=3 \
    --address="unix:path=$work/bus" 3>"$work/bus.address" >/dev/null 2>&1 </dev/null &
  own_remember $!
  helpers+=($!)
  for _ in $(seq 600); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
  [ -s "$work/bus.address" ] || { echo "the session bus did not start" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
fi
services_secret_service

"$root/Contents/bin/HalvaneMedia" 2>>"$log" &
app=$!
trap 'kill -INT "$app" 2>/dev/null || true' INT
trap 'kill -TERM "$app" 2>/dev/null || true' TERM

if [ -n "$shots" ]; then
  mkdir -p "$shots"
  (
    trap - INT TERM
    n=0
    while kill -0 "$app" 2>/dev/null; do
      sleep 4
      n=$((n + 1))
      import -window root "$shots/.shot.png" 2>/dev/null &&
        mv "$shots/.shot.png" "$shots/$(printf 'screen-%05d.png' "$n")"
      rm -f "$shots/$(printf 'screen-%05d.png' $((n - 120)))"
    done
  ) &
  own_remember $!
  helpers+=($!)
fi

# A signal passed on ends a wait early: wait again while the program runs
# (the shell keeps the status of a program it reaped meanwhile).
status=0
while :; do
  wait "$app" && status=0 || status=$?
  [ "$status" -gt 128 ] && kill -0 "$app" 2>/dev/null || break
done
if [ "$status" -gt 128 ]; then
  wait "$app" 2>/dev/null && status=0 || status=$?
fi
exit "$status"
