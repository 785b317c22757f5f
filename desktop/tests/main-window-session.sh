#!/usr/bin/env bash
# The main window in a real X session, through the program's start-up
# sequence (the host shows the window at once):
#  - with a tray host (trayer) and "Run in Menu Bar": a tray icon, hidden
#    until the sign-in sequence starts, whose menu starts with the default
#    "Open Halvane Media"; Ctrl+W hides the window and the process keeps
#    running; "Open Halvane Media" while signed out asks for the sign-in
#    dialog only (the host puts the sequence's own dialog away);
#  - with a tray host but without the preference, and with the preference
#    but without a tray host: no tray icon; Ctrl+W minimises the window to
#    the taskbar and the process keeps running.
# In every case an account is configured (no first run), the one menu of
# the menu bar is titled and complete, and a termination signal ends the
# host through the orderly shutdown with status 0.
#   main-window-session.sh <gui-session.sh> <host program>
set -euo pipefail
# Each case has an X session of its own.
if [ "${1:-}" != "--inside" ]; then
  session=$1 host=$2
  "$session" --tray -- "$0" --inside tray "$host" tray-menu-bar 1 yes
  "$session" --tray -- "$0" --inside tray "$host" tray-no-preference 0 no
  exec "$session" -- "$0" --inside none "$host" no-tray-menu-bar 1 no
fi
tray_host=$2 host=$3

source "$(dirname "$0")/session-helpers.sh"
start_work main-window "*/host.err"

if [ "$tray_host" = tray ]; then
  wait_for tray_owned || fail "the tray host did not start"
fi

# The visible main windows of a process (its sign-in dialog aside: xdotool
# matches any of its conditions unless told --all, and a search by process
# alone also finds the dialog).
# The window manager's windows only: once signed in, the tray icon's embedded
# window carries the same title but is not a managed top-level window.
main_windows() {
  local w
  for w in $(xdotool search --all --onlyvisible --pid "$1" --name "Media List" 2>/dev/null); do
    xprop -id "$w" WM_STATE 2>/dev/null | grep -q "window state" && echo "$w"
  done
  return 0
}

menu_bar="menu Halvane Media: About, Halvane Viewer, -, FAQ, Tutorial, Troubleshooting, Sign out, Preferences..., Quit"
tray_menu="tray menu: Open Halvane Media (default), Halvane Viewer, FAQ, Tutorial, -, Preferences..., Troubleshooting, About, -, Sign out, Quit"

# run_case NAME MENU_BAR(0|1) EXPECTED_TRAY(yes|no)
run_case() {
  local name=$1 menu=$2 expected=$3 dir="$work/$1"
  mkdir -m 0700 -p "$dir/home" "$dir/run" "$dir/gate"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" HALVANE_HOST_GATE="$dir/gate" HALVANE_HOST_ACCOUNT=alice HALVANE_HOST_PUT_AWAY_SIGN_IN=1 \
    HALVANE_HOST_REPORT="$dir/report" HALVANE_HOST_MENU_BAR="$menu" \
    env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
    "$host" 2>"$dir/host.err" &
  local pid=$!
  own_keep "$pid"
  # Taken within the wait: a search while the sign-in dialog goes away can
  # come back empty (xdotool stops at the vanished window), and an empty
  # window id makes every later step aim at nothing.
  local window=""
  wait_for 'window=$(main_windows "$pid" | head -n 1); [ -n "$window" ]' || fail "$name: no window"
  wait_for '[ -e "$dir/report" ]' || fail "$name: no report"
  grep -qx "tray: $expected" "$dir/report" || fail "$name: $(grep '^tray:' "$dir/report"), expected $expected"
  grep -qx "tray visible: no" "$dir/report" || fail "$name: tray icon visible before the sign-in"
  grep -qx "menus: 1" "$dir/report" || fail "$name: $(grep '^menus:' "$dir/report") menus"
  grep -qxF "$menu_bar" "$dir/report" || fail "$name: $(grep '^menu ' "$dir/report")"
  if [ "$expected" = yes ]; then
    grep -qxF "$tray_menu" "$dir/report" || fail "$name: $(grep '^tray menu' "$dir/report")"
  else
    grep -qx "tray menu: none" "$dir/report" || fail "$name: a tray menu without a tray icon"
  fi

  # The sign-in dialog being put away took the focus with it. The window is
  # activated and given the X input focus directly, and Ctrl+W is pressed
  # as a real key only once the input focus is on it (xdotool sends a key
  # aimed with --window at a window without the focus as a synthetic event,
  # which the window's shortcut may never see).
  # A key that went nowhere is pressed again; a key that took late is seen
  # before the next try, which would otherwise restore the window.
  # Hidden: no window found twice, a moment apart (one empty search proves
  # nothing, as above).
  local hidden='[ -z "$(main_windows "$pid")" ] && sleep 0.3 && [ -z "$(main_windows "$pid")" ]'
  local iconic='xprop -id "$window" WM_STATE 2>/dev/null | grep -q "window state: Iconic"'
  local focused='[ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]'
  local done_when=$iconic what="minimise"
  if [ "$expected" = yes ]; then done_when=$hidden what="hide"; fi
  local attempt took=no
  local shown
  for attempt in 1 2 3 4 5 6; do
    if eval "$done_when"; then took=yes; break; fi
    # The window as shown now, should it have been made again meanwhile.
    shown=$(main_windows "$pid" | head -n 1)
    if [ -n "$shown" ]; then window=$shown; fi
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
    if ! wait_for_steps 100 "$focused"; then
      echo "$name: attempt $attempt: the input focus is on $(xdotool getwindowfocus -f 2>/dev/null || echo none)," \
        "the window manager activated $(xdotool getactivewindow 2>/dev/null || echo none), not $window" >&2
      continue
    fi
    # Sent as a real key press, to the window holding the input focus.
    xdotool key --clearmodifiers ctrl+w
    if wait_for_steps 200 "$done_when"; then took=yes; break; fi
    echo "$name: attempt $attempt: Ctrl+W pressed with the focus on $window; not yet done" >&2
  done
  if [ "$took" != yes ]; then
    # What had the focus, and which of the host's windows were shown: the
    # failure, seen only on loaded machines, says where the key went.
    local active w check
    # Whether a window manager still runs: its check window goes with it.
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*# //p')
    echo "window manager: ${check:-none} ($(xprop -id "${check:-0}" _NET_WM_NAME 2>&1 | head -n 1))" >&2
    active=$(xdotool getactivewindow 2>/dev/null || echo none)
    echo "active window: $active ($(xdotool getwindowname "$active" 2>/dev/null || true))" >&2
    echo "input focus: $(xdotool getwindowfocus 2>/dev/null || echo none)" >&2
    echo "managed windows: $(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# //p')" >&2
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      echo "host window $w: $(xdotool getwindowname "$w" 2>/dev/null || true);" \
        "$(xprop -id "$w" WM_STATE 2>/dev/null | grep "window state" || echo "not managed");" \
        "$(xprop -id "$w" _NET_WM_STATE WM_HINTS WM_TRANSIENT_FOR 2>/dev/null | tr '\n\t' '  ')" >&2
    done
    fail "$name: Ctrl+W did not $what the window"
  fi
  kill -0 "$pid" || fail "$name: the host ended after Ctrl+W"
  if [ "$expected" = yes ]; then
    touch "$dir/gate/open"
    wait_for '[ -e "$dir/gate/opened" ]' || fail "$name: Open Halvane Media not triggered"
    wait_for 'grep -q "Test host: makeLoginVisible()" "$dir/host.err"' || fail "$name: no sign-in request"
    ! grep -q "Test host: StartPeer()" "$dir/host.err" || fail "$name: the engine was asked to start"
    [ -z "$(main_windows "$pid")" ] || fail "$name: the window came back while signed out"
  fi
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$name: the host ended with $status"
  grep -q "Exiting app" "$dir/host.err" || fail "$name: no orderly shutdown"
  echo "$name: tray $expected, Ctrl+W kept the process, exit 0"
}

run_case "$4" "$5" "$6"
