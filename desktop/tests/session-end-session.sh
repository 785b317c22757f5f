#!/usr/bin/env bash
# How the program ends and restarts, with the main window's host (engine
# stand-in, an account configured) in a real X session:
#  - Quit: the engine stops, "Exiting app", status 0;
#  - Quit with an engine that never stops: "Killing app" once the (scaled)
#    wait is over, never "Exiting app", status 0;
#  - the sign-in dialog closed: the orderly shutdown, status 0;
#  - SIGTERM while the first run's setup wizard is open: the orderly
#    shutdown, status 0, and no wizard made again while the program quits
#    (its log stays short);
#  - a restart with a database reset, from a copy laid out as the install
#    tree with its relauncher: the engine is stopped with the reset, the
#    database files are gone, the old copy ends with status 0, and a new
#    copy, started once the old one has ended, passes the single-instance
#    check and runs until it is told to quit.
#   session-end-session.sh <gui-session.sh> <host program> <relauncher>
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  session=$1
  shift
  exec "$session" -- "$0" --inside "$@"
fi
host=$2 relauncher=$3

source "$(dirname "$0")/session-helpers.sh"
start_work session-end "*/host.err"

# start CASE PROGRAM [VAR=VALUE...]: the program with folders of its own;
# sets $pid and $dir.
start() {
  local name=$1 program=$2
  shift 2
  dir="$work/$name"
  mkdir -m 0700 -p "$dir/home" "$dir/run" "$dir/gate"
  env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" HALVANE_HOST_GATE="$dir/gate" \
    HALVANE_HOST_ACCOUNT=alice HALVANE_HOST_REPORT="$dir/report" "$@" \
    "$program" 2>"$dir/host.err" &
  pid=$!
  own_keep "$pid"
  wait_for '[ -e "$dir/report" ]' || fail "$name: no report"
  wait_for 'grep -q "MainWindow::StartLoginSequence(0, 1, 0)" "$dir/host.err"' || fail "$name: no sign-in sequence"
}
# ended CASE: waits for $pid and checks its status 0.
ended() {
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$1: ended with $status"
}

start quit "$host"
touch "$dir/gate/quit"
ended quit
grep -q "Exiting app" "$dir/host.err" || fail "quit: no orderly end"
echo "quit: Exiting app, status 0"

start hang "$host" HALVANE_HOST_ENGINE_HANGS=1 HALVANE_HOST_INTERVAL_DIVISOR=1000
touch "$dir/gate/quit"
ended hang
grep -q "Killing app" "$dir/host.err" || fail "hang: not killed"
! grep -q "Exiting app" "$dir/host.err" || fail "hang: the engine was reported stopped"
echo "hang: Killing app, status 0"

start cancel "$host"
visible_window --all --pid "$pid" --name "Sign in" >/dev/null || fail "cancel: no sign-in dialog"
touch "$dir/gate/cancel"
ended cancel
grep -q "Exiting app" "$dir/host.err" || fail "cancel: no orderly end"
echo "cancel: the closed sign-in dialog shut down, status 0"

# The first run (no account): the licence agreed to, then SIGTERM while the
# setup wizard is open.
dir="$work/term-wizard"
mkdir -m 0700 -p "$dir/home" "$dir/run"
env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" "$host" 2>"$dir/host.err" &
pid=$!
own_keep "$pid"
visible_window --all --pid "$pid" --name "^Halvane Media Licence$" >/dev/null ||
  fail "term-wizard: no licence agreement"
wizard_shown='[ -n "$(xdotool search --all --onlyvisible --pid "$pid" --name "^Halvane Media\$" 2>/dev/null)" ]'
press_key_until Return "$wizard_shown" --all --pid "$pid" --name "^Halvane Media Licence$" ||
  fail "term-wizard: no setup wizard after the licence was agreed to"
before=$(wc -l <"$dir/host.err")
kill -TERM "$pid"
# Ended (a zombie until it is waited for), within the generous deadline.
wait_for '! kill -0 "$pid" 2>/dev/null || grep -q "^State:.*Z" "/proc/$pid/status" 2>/dev/null' ||
  fail "term-wizard: SIGTERM did not end the program"
ended term-wizard
grep -q "Exiting app" "$dir/host.err" || fail "term-wizard: no orderly end"
after=$(($(wc -l <"$dir/host.err") - before))
[ "$after" -lt 200 ] || fail "term-wizard: $after log lines while quitting"
echo "term-wizard: SIGTERM with the wizard open ended the program, status 0, $after log lines"

# The install tree: the one program in Contents/bin, the relauncher beside
# the resources.
tree="$work/tree"
mkdir -p "$tree/Contents/bin" "$tree/Contents/Resources"
cp "$host" "$tree/Contents/bin/HalvaneMedia"
cp "$relauncher" "$tree/Contents/Resources/Relauncher"
start restart "$tree/Contents/bin/HalvaneMedia"
database=$(sed -n 's/^database folder: //p' "$dir/report")
[ -n "$database" ] || fail "restart: no database folder"
mkdir -p "$database"
for db in ClientContent ClientDatabase ServerDatabase ServerAlbumArtDatabase; do
  : >"$database/$db.db"
done
old=$pid
rm "$dir/report"
touch "$dir/gate/restart"
ended restart
grep -q "PeerInterface::StopPeer() called" "$dir/host.err" || fail "restart: the engine was not stopped"
grep -q "DB files deleted" "$dir/host.err" || fail "restart: no database reset"
[ -z "$(ls -A "$database")" ] || fail "restart: database files left: $(ls "$database")"
wait_for '[ -e "$dir/report" ]' || fail "restart: no new copy"
new=$(sed -n 's/^pid: //p' "$dir/report")
[ -n "$new" ] && [ "$new" != "$old" ] || fail "restart: no new process ($new)"
own_keep "$new"
! grep -q "Other application is RUNNING" "$dir/host.err" || fail "restart: the new copy found the old one"
touch "$dir/gate/quit"
wait_for '! kill -0 "$new" 2>/dev/null' || fail "restart: the new copy did not quit"
echo "restart: databases reset, old copy ended with 0, new copy $new ran and quit"
