#!/usr/bin/env bash
# Runs a command inside a private X session: Xvfb at 1280x800x24 with a fixed
# DPI, the openbox window manager, optionally trayer (an XEmbed tray host),
# and a session D-Bus of its own. Everything it starts is stopped when it
# ends, by process id. Each runs in a session of its own: a Ctrl+C on the
# terminal reaches the command alone, which may shut down in its own time.
#
#   gui-session.sh [--tray] [--shot NAME] [--shots-dir DIR] -- command [args...]
#
# Without --shot the command runs to its end and its status is the script's.
# With --shot the command is started, its first visible window awaited, the
# whole screen saved as DIR/NAME.png (DIR defaults to build/screenshots), and
# the command stopped; the status is 0 when the screenshot was saved and the
# command's output holds no sanitizer report. A
# program may create the file named by $HALVANE_GUI_READY once it has painted
# what is to be seen; the shot then waits for that file too.
# Exit 77 when the X tools are not installed.
set -euo pipefail

tray=0
shot=""
shots_dir="build/screenshots"
while [ $# -gt 0 ]; do
  case "$1" in
    --tray) tray=1; shift ;;
    --shot) shot=$2; shift 2 ;;
    --shots-dir) shots_dir=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--tray] [--shot NAME] [--shots-dir DIR] -- command..." >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "no command given" >&2; exit 2; }

# ImageMagick and the tools of the command run with one OpenMP thread: their
# spinning threads cost minutes of CPU on a busy machine (scripts/run-tests.sh).
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}

for tool in Xvfb openbox xdotool import dbus-daemon xdpyinfo xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
if [ "$tray" -eq 1 ] && ! command -v trayer >/dev/null; then
  echo "SKIP: trayer is not installed" >&2; exit 77
fi

source "$(dirname "$0")/../../scripts/own-processes.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-gui.XXXXXX")
pids=()
# Only the session's own processes are stopped (own-processes.sh says why).
stop_pid() {
  local p=$1 i
  own_signal TERM "$p" || return 0
  for i in $(seq 100); do
    own_is "$p" || return 0
    grep -q '^State:.*Z' "/proc/$p/status" 2>/dev/null && return 0
    sleep 0.05
  done
  own_signal KILL "$p" || true
}
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[$i]}"; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts clients.
# It writes to a plain file that is polled: a timed `read -t` on a pipe loses
# what arrives just as its alarm fires, which a loaded machine meets.
# -noreset: the server would otherwise reset each time its last client
# leaves, and drop a client that connects meanwhile; the session's own probes
# (xprop while openbox starts, xdotool) come and go before and beside it.
exec {display_fd}>"$work/display"
setsid Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -dpi 96 -nolisten tcp -auth /dev/null -noreset \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
own_keep "$xvfb_pid"
exec {display_fd}>&-
# The number counts once its line is whole.
display_named() { [ -s "$work/display" ] && [ "$(tail -c 1 "$work/display")" = "" ]; }
status=0
progress_wait "$xvfb_pid" display_named || status=$?
if [ "$status" -eq 0 ]; then
  display=$(tr -d '[:space:]' <"$work/display")
else
  [ "$status" -eq 2 ] && echo "Xvfb named no display $waited (still running)" >&2
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

setsid dbus-daemon --session --nofork --nopidfile --print-address=3 --address="unix:path=$work/bus" \
  3>"$work/bus.address" >/dev/null 2>&1 &
bus_pid=$!
own_keep "$bus_pid"
progress_wait "$bus_pid" '[ -s "$work/bus.address" ]' || { echo "dbus-daemon did not start $waited" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"

setsid openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
own_keep "$openbox_pid"
# The window manager names its check window on the root once it manages the
# screen; that window goes with it. Until then windows are neither placed
# nor given the focus, so the command waits for it.
wm_running() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*# \(0x[0-9a-f]*\)$/\1/p')
  [ -n "$check" ] && xprop -id "$check" _NET_WM_NAME >/dev/null 2>&1
}
if ! progress_wait "$openbox_pid" wm_running; then
  echo "openbox did not start on $DISPLAY ($waited):" >&2
  cat "$work/openbox.log" >&2
  echo "Xvfb (running: $(own_is "$xvfb_pid" && echo yes || echo no)) said:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
if [ "$tray" -eq 1 ]; then
  setsid trayer --edge top --align right --widthtype pixel --width 200 --height 24 \
    >"$work/trayer.log" 2>&1 &
  own_keep $!
fi

if [ -z "$shot" ]; then
  status=0
  "$@" || status=$?
  # A failure says whether the window manager was still there.
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    wm_running && echo "gui-session: openbox still runs" >&2 ||
      echo "gui-session: openbox is gone or no longer manages the screen" >&2
    [ -s "$work/openbox.log" ] && { echo "gui-session: openbox said:" >&2; tail -n 20 "$work/openbox.log" >&2; }
  fi
  exit "$status"
fi

# The screen before the command shows anything: a shot is taken only once
# the screen differs from it.
pixels() { identify -format '%#' "$1"; }
import -window root "$work/background.png"
background=$(pixels "$work/background.png")

export HALVANE_GUI_READY="$work/ready"
"$@" >"$work/command.log" 2>&1 &
command_pid=$!
own_keep "$command_pid"
# A search walks the whole window tree and dies on an X error when a window
# goes away under it (a program's short-lived windows at start): one search
# that found nothing proves nothing, so it is tried again.
window_found() { [ -n "$(xdotool search --onlyvisible --pid "$command_pid" 2>/dev/null)" ]; }
if ! progress_wait "$command_pid" window_found; then
  echo "no window of the command appeared $waited:" >&2
  cat "$work/command.log" >&2
  exit 1
fi
# The window is mapped before the program has painted it: wait for the
# program's ready file when it writes one. A program that never says it
# painted costs the whole wait: say so, since a modal window in front of the
# one meant is the usual reason.
progress_wait "$command_pid" '[ -e "$work/ready" ]' ||
  echo "gui-session: $shot: no ready file from the command $waited" >&2
# Even then the frame reaches the X server a moment later (a loaded machine
# makes that moment long), so the screen is saved once it differs from the
# screen before the command and two shots in a row are the same. A window
# that never holds still (an animation) is saved as it is once 20 shots in a
# row have each found it changed.
mkdir -p "$shots_dir"
target="$shots_dir/$shot.png"
previous=""
settled=no
changes=0
screen_settled() {
  local sum
  import -window root "$work/shot.png"
  sum=$(pixels "$work/shot.png")
  [ "$sum" != "$background" ] || return 1
  [ "$sum" = "$previous" ] && { settled=yes; return 0; }
  previous=$sum
  [ $((changes += 1)) -ge 20 ]
}
progress_wait "$command_pid" screen_settled || true
if [ "$settled" != yes ]; then
  [ "$changes" -ge 20 ] && echo "gui-session: $shot: the screen changed in each of $changes shots (an animation?)" >&2 ||
    echo "gui-session: $shot: the screen did not settle on the command's windows $waited" >&2
fi
cp "$work/shot.png" "$target"
# The command is stopped here rather than by the clean-up, so that what a
# sanitizer build said while it ran is read before its log goes: a report
# fails the shot like any other fault of the program.
stop_pid "$command_pid"
wait "$command_pid" 2>/dev/null || true
if grep -q -E 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer|WARNING: ThreadSanitizer' \
    "$work/command.log"; then
  echo "gui-session: $shot: the command reported a sanitizer finding:" >&2
  cat "$work/command.log" >&2
  exit 1
fi
echo "$target"
