#!/usr/bin/env bash
# A friend's chat message while the main window is minimised, in a real X
# session, in both presences (see ChatPresenceHost.cpp for the host's own
# checks):
#  - tray (trayer and "Run in Menu Bar"): the tray balloon "You have
#    received a new message from bob" with the information icon for 10000
#    ms, and bob's chat window mapped but iconified;
#  - taskbar (no tray host): the chat window shown, the badge drawn with
#    the grown count, the taskbar entry's alert, and the badge back to 0
#    once the application is active.
#   chat-presence-session.sh <gui-session.sh> <host program>
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  session=$1 host=$2
  "$session" --tray -- "$0" --inside tray "$host"
  exec "$session" -- "$0" --inside taskbar "$host"
fi
mode=$2 host=$3

source "$(dirname "$0")/session-helpers.sh"
start_work chat-presence "host.err"
if [ "$mode" = tray ]; then
  wait_for tray_owned || fail "the tray host did not start"
fi

mkdir -m 0700 -p "$work/home" "$work/run"
HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
  env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  "$host" "$mode" "$work/report" "$work/done" 2>"$work/host.err" &
pid=$!
own_keep "$pid"
# The host bounds each of its own steps; on a loaded machine they add up to
# more than the usual minute, and its own failure lines say more than ours.
wait_for_steps 2400 '[ -e "$work/report" ] || ! kill -0 "$pid" 2>/dev/null' || fail "$mode: no report"
[ -e "$work/report" ] || fail "$mode: the host ended early"
grep -qx "checks: passed" "$work/report" || fail "$mode: $(cat "$work/report")"
window=$(sed -n 's/^chat window: //p' "$work/report")
[ -n "$window" ] || fail "$mode: no chat window"
state=$(xprop -id "$window" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p')
if [ "$mode" = tray ]; then
  grep -qxF "balloon: Halvane Media / You have received a new message from bob / 1 / 10000" \
    "$work/report" || fail "tray: $(grep '^balloon' "$work/report" || echo 'no balloon')"
  [ "$state" = Iconic ] || fail "tray: the chat window is '$state', not iconified"
else
  [ "$state" = Normal ] || fail "taskbar: the chat window is '$state', not shown"
fi
touch "$work/done"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "$mode: the host ended with $status"
echo "$mode: $(tr '\n' ';' <"$work/report")"
