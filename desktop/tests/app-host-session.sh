#!/usr/bin/env bash
# The start-up sequence's host in a real X session:
#  - two copies with the same user folders: the second ends with status 0
#    saying "Other application is RUNNING", the first one's window becomes
#    the active window, and only one instance's windows exist;
#  - the open-file limit is raised to 1024 and the hard limit kept;
#  - a copy run as another user, with its own runtime folder, starts as an
#    instance of its own and cannot open the first user's socket;
#  - SIGTERM becomes state 6 and the shutdown; the process lives on until
#    it quits by itself with status 0.
#   app-host-session.sh <gui-session.sh> <host program>
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  session=$1 host=$2
  exec "$session" -- "$0" --inside "$host"
fi
host=$2
source "$(dirname "$0")/../../scripts/own-processes.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-host.XXXXXX")
chmod 0755 "$work"
pids=()
# Only processes that are still this script's own (own-processes.sh).
cleanup() {
  local p
  for p in "${pids[@]}"; do own_signal KILL "$p" || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.err; do echo "== $f" >&2; tail -n 30 "$f" >&2; done; exit 1; }
# Bounded waits: 600 rounds of 0.1 s.
wait_for() { local i; for i in $(seq 600); do eval "$1" && return 0; sleep 0.1; done; return 1; }

# The X keyboard library hands strndup an unterminated buffer (see
# sample-window-shot.sh); the logging library's rolling policy is freed with
# the wrong size at exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
mkdir -m 0700 "$work/home" "$work/run" "$work/gate"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" HALVANE_HOST_GATE="$work/gate"
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME

hard=$(ulimit -Hn)
(ulimit -Sn 256; exec "$host") 2>"$work/first.err" &
first=$!
own_keep "$first"
# A sanitizer build of the program starting beside a whole test suite takes
# minutes: the waits on a copy are bounded by what it does (own-processes.sh).
# One search that found nothing proves nothing (a window going away under it
# ends it): it is tried again.
window=""
first_window() { window=$(xdotool search --onlyvisible --pid "$first" 2>/dev/null | head -n 1); [ -n "$window" ]; }
progress_wait "$first" first_window || fail "no window of the first copy $waited"
limits=$(grep "Max open files" "/proc/$first/limits")
read -r _ _ _ soft now_hard _ <<<"$limits"
[ "$soft" -ge 1024 ] || fail "open-file limit not raised: $limits"
[ "$now_hard" = "$hard" ] || fail "hard open-file limit changed: $limits (was $hard)"

# Another window takes the focus away first.
xdotool windowminimize --sync "$window"
"$host" 2>"$work/second.err" &
second=$!
own_keep "$second"
status=0
progress_wait "$second" false || status=$?
[ "$status" -eq 1 ] || fail "second copy did not end $waited"
status=0
wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "second copy ended with $status"
grep -q "Other application is RUNNING" "$work/second.err" || fail "second copy did not find the first"
wait_for '[ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]' || fail "first window not activated"
count=$(xdotool search --onlyvisible --name '^Halvane Media$' | wc -l)
[ "$count" -eq 1 ] || fail "$count main windows"
echo "single instance: second copy ended, window $window active"

# Another user with a runtime folder of its own.
other=$(id -u nobody 2>/dev/null || true)
as_other=(setpriv --reuid="$other" --regid="$(id -g nobody 2>/dev/null || true)" --clear-groups)
# The other user runs a copy of the program and of its libraries from the
# build tree, put where that user can read them: the checkout may lie below a
# folder only its owner enters (a home folder, a private temporary folder).
copy_for_other() {
  local copy="$work/other-bin" lib
  mkdir -m 0755 "$copy" "$copy/lib" && cp "$host" "$copy/host" || return 1
  # The libraries found outside the system's folders are the build tree's.
  while read -r lib; do
    case "$lib" in /lib/* | /usr/* | /etc/*) ;; *) cp "$lib" "$copy/lib/" || return 1 ;; esac
  done < <(ldd "$host" | sed -n 's/^.* => \(\/[^ ]*\) (0x[0-9a-f]*)$/\1/p')
  chmod -R a+rX "$copy"
}
if [ "$(id -u)" -eq 0 ] && [ -n "$other" ] && command -v setpriv >/dev/null &&
    copy_for_other && "${as_other[@]}" test -x "$work/other-bin/host"; then
  mkdir -m 0700 "$work/other-home" "$work/other-run"
  chown "$other" "$work/other-home" "$work/other-run"
  # setpriv itself in the background, not a function: $! is the program's pid.
  "${as_other[@]}" env HOME="$work/other-home" XDG_RUNTIME_DIR="$work/other-run" HALVANE_HOST_GATE= \
    LD_LIBRARY_PATH="$work/other-bin/lib" QT_QPA_PLATFORM=offscreen "$work/other-bin/host" \
    2>"$work/other.err" &
  second_user=$!
  own_keep "$second_user"
  wait_for '[ -S "$work/other-run/HalvaneMedia/HalvaneMediaUI" ]' || fail "the other user's copy did not start"
  ! grep -q "Other application is RUNNING" "$work/other.err" || fail "the other user's copy saw the first"
  answer=$("${as_other[@]}" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1]); print("connected")
except OSError as e:
    print("refused", e.errno)
' "$work/run/HalvaneMedia/HalvaneMediaUI")
  case "$answer" in refused*) ;; *) fail "the other user reached the socket: $answer" ;; esac
  kill -TERM "$second_user"
  status=0; wait "$second_user" || status=$?
  [ "$status" -eq 0 ] || fail "the other user's copy ended with $status"
  echo "other user: own instance, socket refused ($answer)"
else
  echo "other user: skipped (needs root, the user nobody, setpriv and a folder of $work's that nobody can reach)"
fi

# Termination.
kill -TERM "$first"
wait_for '[ -e "$work/gate/shutdown-seen" ]' || fail "no shutdown after SIGTERM"
kill -0 "$first" || fail "the host died of the signal"
awk '/Received terminate signal/ { t = NR } /Received state change 6/ { if (t) s = NR } /Test host: shutdownApp\(\) emitted/ { if (s) e = NR } END { exit !(t && s && e) }' \
  "$work/first.err" || fail "traces of the termination missing or out of order"
touch "$work/gate/may-quit"
status=0; wait "$first" || status=$?
[ "$status" -eq 0 ] || fail "the host ended with $status"
echo "termination: state 6, shutdown, exit 0"
