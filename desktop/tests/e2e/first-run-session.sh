#!/usr/bin/env bash
# The program as a user meets it, end to end, in a private X session with a
# tray host: the run command's local service on 127.0.0.1 (scripts/
# local-services.sh), a temporary HOME whose music and pictures folders hold
# generated MP3 and JPEG files, and the real program of the install tree
# driven with xdotool.
#
#   first run: licence "I agree"; the wizard creates a new account on
#     prosody, takes the computer name, shares the music folder and the
#     pictures folder; the Status tab shows the user's row and the demo
#     computer (read back by OCR); the web API reports the scanned music
#     folder and plays the demo friend's song byte for byte as the demo
#     content host holds it; the preferences and diagnostics dialogs;
#     Quit from the menu ends with status 0
#   a second account becomes a friend (slixmpp, both signed in)
#   returning start: signs in by itself with the stored account and lists
#     the demo computer again; the friend's message opens a chat window; a
#     second copy ends with status 0 and the first stays; SIGTERM ends it
#     with status 0
#
#   first-run-session.sh <gui-session.sh> <install tree> <connection server> <screenshots dir>
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  session=$1
  shift
  # As root the session gets a network of its own holding only loopback:
  # the program's fixed ports (the web API's, the media servers') then never
  # meet another copy of the program running on this computer.
  if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' own-network \
      "$session" --tray -- "$0" --inside "$@"
  fi
  exec "$session" --tray -- "$0" --inside "$@"
fi
bundle=$2 connection_server=$3 shots_out=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)

source "$here/../session-helpers.sh"
start_work e2e "*.log"
source "$root/scripts/local-services.sh"
# The services go before the work folder (session-helpers' cleanup).
# The program's own logs and the screenshots taken so far are kept beside
# the screenshots folder whatever the outcome, for a failure to be read.
keep_output() {
  rm -rf "$shots_out.last-run"
  mkdir -p "$shots_out.last-run"
  cp "$work"/*.log "$work/shots/"*.png "$shots_out.last-run/" 2>/dev/null || true
  cp "$work/home/.local/state/HalvaneMedia/"*.log "$shots_out.last-run/" 2>/dev/null || true
}
trap 'keep_output; services_stop; cleanup' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

for tool in tesseract convert identify python3 prosody sox lame; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done

quiet() { "$@" >"$work/tool.log" 2>&1 || fail "$1 failed: $(cat "$work/tool.log")"; }

# The temporary HOME with its media folders.
home=$work/home
mkdir -m 0700 -p "$home" "$work/run" "$work/shots"
export HOME=$home XDG_RUNTIME_DIR=$work/run
export XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_STATE_HOME=$home/.local/state XDG_CACHE_HOME=$home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$home/Music" "$home/Pictures"
printf 'XDG_MUSIC_DIR="$HOME/Music"\nXDG_PICTURES_DIR="$HOME/Pictures"\n' \
  >"$XDG_CONFIG_HOME/user-dirs.dirs"
quiet bash "$root/scripts/make-demo-tracks.sh" "$work/demo-tracks" 1
# Twelve of each, so that the wizard's small-collection warnings stay away.
for copy in 1 2 3 4; do
  for track in "$work/demo-tracks/"*.mp3; do cp "$track" "$home/Music/$copy-$(basename "$track")"; done
done
for colour in steelblue darkorange seagreen gold orchid tomato teal navy olive maroon sienna plum; do
  quiet convert -size 320x240 "gradient:white-$colour" "$home/Pictures/$colour.jpg"
done

services_start "$work/services" "$bundle" "$connection_server" "$work/demo-tracks" ||
  fail "the local service did not start"
name=quillwalker
password=pw-$(head -c 9 /dev/urandom | base64 | tr -d '/+=')
friend=bramblefox
friend_password=pw-$(head -c 9 /dev/urandom | base64 | tr -d '/+=')
# The wizard registers the new account on prosody itself, and the
# connection server knows it from prosody's accounts: no step of its own.
services_add_account "$friend" "$friend_password" || fail "no friend account"
services_start_connection_server || fail "the connection server did not start"
services_preferences "$XDG_CONFIG_HOME"
# The program's log at its most detailed, kept for a failure to be read.
printf '[Text]\nTrace Level=DEBUG\n' >>"$XDG_CONFIG_HOME/HalvaneMedia/media.halvane.HalvaneMedia.conf"
services_secret_service || fail "no Secret Service"
program_log=$XDG_STATE_HOME/HalvaneMedia/HalvaneMedia.log

# start_program N: the program through the run command's session script.
start_program() {
  TMPDIR=$work bash "$root/scripts/app-session.sh" --log "$work/program-$1.log" "$services_app" &
  program=$!
  own_keep "$program"
}

# window TITLE-PATTERN: the first visible window whose title matches.
# The tray icon's embedded window carries the program's title too: only a
# window of at least 100 x 100 pixels counts.
window() {
  local w WIDTH HEIGHT
  for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    [ "${WIDTH:-0}" -ge 100 ] && [ "${HEIGHT:-0}" -ge 100 ] && { echo "$w"; return 0; }
  done
  return 0
}
await_window() {
  local pattern=$1
  found=""
  wait_for 'found=$(window "$pattern"); [ -n "$found" ]' || fail "no window \"$pattern\""
}

# Screen images come from the root window only: "import" asked for a window
# that has gone waits for a mouse click instead.
screen() { timeout 60 import -window root "$1" 2>/dev/null; }

# settle: the screen once two shots in a row are the same ($work/settle.png).
settle() {
  local previous="" sum _
  for _ in $(seq 100); do
    screen "$work/settle.png" || continue
    sum=$(md5sum <"$work/settle.png")
    [ "$sum" = "$previous" ] && return 0
    previous=$sum
    sleep 0.2
  done
}

# act_and_await_change COMMAND...: the command (keys, a click), then a
# bounded wait until the screen shows something new and holds still.
act_and_await_change() {
  local before
  settle
  before=$(md5sum <"$work/settle.png")
  "$@"
  wait_for '! screen "$work/now.png" || [ "$(md5sum <"$work/now.png")" != "$before" ]' ||
    fail "the screen did not change after $*"
  settle
}

# crop WINDOW IMAGE OUT: the window's part of a screen image (xwininfo
# gives the absolute place inside the window manager's frame).
crop() {
  local info x y w h
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  h=$(sed -n 's/^ *Height: *//p' <<<"$info")
  convert "$2" -crop "${w}x${h}+${x}+${y}" +repage "$3"
}

# await_heading TITLE TEXT: a bounded wait until the visible window of that
# title shows the heading (read with tesseract: the wizard keeps one title
# for every page, and may change its window, so only its text tells that
# the next page is there).
await_heading() {
  local _ w
  for _ in $(seq 120); do
    rm -f "$work/page.txt"
    w=$(window "$1")
    if [ -n "$w" ] && screen "$work/page.png" && crop "$w" "$work/page.png" "$work/page-crop.png" &&
      convert "$work/page-crop.png" -resize 200% -colorspace Gray "$work/page-large.png" &&
      tesseract "$work/page-large.png" "$work/page" >/dev/null 2>&1 &&
      grep -qi "$2" "$work/page.txt"; then
      settle
      return 0
    fi
    sleep 0.5
  done
  fail "the page \"$2\" did not appear: $(cat "$work/page.txt" 2>/dev/null)"
}

# shot NAME: the whole screen, checked not blank (more than one colour).
shot() {
  screen "$work/shots/$1.png" || fail "no screenshot $1"
  local deviation
  deviation=$(identify -format '%[fx:standard_deviation]' "$work/shots/$1.png")
  python3 -c "import sys; sys.exit(0 if float('$deviation') > 0.01 else 1)" ||
    fail "screenshot $1 is blank"
}

# menu ENTRY: the main window's menu opened, then the entry clicked (its
# place below the window's top left corner at the session's fixed size and
# DPI: the menu opens under its title).
declare -A menu_entry=([Troubleshooting]=120 [Preferences]=164 [Quit]=186)
menu() {
  local main
  main=""
  wait_for 'main=$(window "^Halvane Media - Media List$"); [ -n "$main" ]' ||
    fail "the main window is not shown"
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  act_and_await_change xdotool mousemove --window "$main" 40 10 click 1
  xdotool mousemove --window "$main" 60 "${menu_entry[$1]}" click 1
}

# ---- first run ----
start_program 1
await_window "^Halvane Media Licence$"
xdotool windowactivate --sync "$found" >/dev/null 2>&1 || true
settle
shot licence
xdotool key --clearmodifiers Return

await_window "^Halvane Media$"
xdotool windowactivate --sync "$found" >/dev/null 2>&1 || true
await_heading "^Halvane Media$" "Setup Wizard"
shot wizard-intro
# "No" is chosen: the new account's screen name and password twice.
xdotool mousemove --window "$(window "^Halvane Media$")" 250 195 click 1
xdotool type --delay 20 "$name"
xdotool key Tab
xdotool type --delay 20 "$password"
xdotool key Tab
xdotool type --delay 20 "$password"
xdotool key --clearmodifiers Return
await_heading "^Halvane Media$" "Successfully"
shot wizard-account-created
account_file="$work/services/prosody/data/halvane%2etest/accounts/$name.dat"
[ -e "$account_file" ] || fail "prosody holds no account $name"
# Display name, e-mail and the computer name.
xdotool type --delay 20 "Quill Walker"
xdotool key Tab
xdotool type --delay 20 "quill@example.org"
xdotool key Tab ctrl+a
xdotool type --delay 20 "study"
xdotool key --clearmodifiers Return
await_heading "^Halvane Media$" "Music"
# Music: "My Music folder" (one down from "Share nothing": the library
# choice is disabled, there is no music player library here), "Select
# individual folders" left unticked.
xdotool key Down
settle
shot wizard-music
xdotool key --clearmodifiers Return
await_heading "^Halvane Media$" "Photo"
# Photos: "My Pictures folder" (the library choice is disabled), "Done".
xdotool key Down
settle
shot wizard-photo
xdotool key Return

await_window "^Halvane Media - Media List$"
main=$found

# The Status tab: the user's row and the demo computer, read by OCR from an
# enlarged copy of the window; the demo row comes with a later refresh, so
# fresh screenshots are read until both are found (a bounded wait).
status_ok=0
for _ in $(seq 90); do
  screen "$work/screen.png" || continue
  crop "$main" "$work/screen.png" "$work/status.png" || { sleep 1; continue; }
  convert "$work/status.png" -resize 300% -colorspace Gray "$work/status-large.png"
  tesseract "$work/status-large.png" "$work/status" >/dev/null 2>&1 || true
  if grep -qi "halvane demo" "$work/status.txt" && grep -qi "$name" "$work/status.txt"; then
    status_ok=1
    break
  fi
  sleep 1
done
[ "$status_ok" -eq 1 ] || fail "OCR of the Status tab: $(cat "$work/status.txt" 2>/dev/null)"
cp "$work/status.png" "$work/shots/status-tab.png"
cp "$work/screen.png" "$work/shots/main-window.png"

# The program runs the whole engine: its web API, on the port the engine
# stored ("HTTP Port": 8087 unless another program holds that), reports the
# finished scan of the shared music folder (status 6: files found).
api_port() {
  local port
  port=$(sed -n 's/^HTTP Port=//p' "$XDG_CONFIG_HOME/HalvaneMedia/media.halvane.HalvaneMedia.conf" 2>/dev/null |
    head -n 1)
  echo "${port:-8087}"
}
api_status() { curl -sS --max-time 5 "http://127.0.0.1:$(api_port)/Status" 2>/dev/null; }
wait_for_steps 1200 'api_status | grep -q "<scan status=\"6\""' ||
  fail "the web API did not report the shared music: $(api_status)"
# The demo friend's first track plays through the web API, as a browser or
# a player asks for it, byte for byte as the demo content host holds it.
/usr/bin/python3 "$here/web_api_play.py" "$(api_port)" "Location=Halvane Demo" "Harbour Lights" \
  "$work/demo-tracks/1-128.mp3" "$work/demo-played.mp3" 2>"$work/web-api-play.log" ||
  fail "the demo friend's song did not play through the web API: $(cat "$work/web-api-play.log")"
# The account the wizard registered on prosody reached the connection server.
if grep -q "from $name refused" "$work/services/connection-server/server.log"; then
  fail "the connection server refused the wizard's account"
fi

# Preferences.
menu Preferences
await_window "^Halvane Media Preferences$"
settle
shot preferences
xdotool windowactivate --sync "$found" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Escape
wait_for '[ -z "$(window "^Halvane Media Preferences$")" ]' || fail "the preferences stayed open"

# Diagnostics, after its run.
menu Troubleshooting
await_window "^Troubleshooting$"
diagnostics=$found
wait_for_steps 1200 'grep -q "Troubleshooting run finished" "$program_log"' ||
  fail "the diagnostics did not finish"
settle
shot diagnostics
xdotool windowactivate --sync "$diagnostics" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Escape
wait_for '[ -z "$(window "^Troubleshooting$")" ]' || fail "the diagnostics stayed open"

# Quit from the menu.
menu Quit
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "Quit ended the program with $status"

# ---- the friend ----
printf '%s\n%s\n' "$password" "$friend_password" |
  quiet /usr/bin/python3 "$here/xmpp_friend.py" befriend "$services_xmpp_port" \
    "$work/services/pki/ca.pem" "$name@$services_domain" "$friend@$services_domain"

# ---- returning start ----
lines=$(wc -l <"$program_log")
start_program 2
# The stored account signs in again with no input: the sign-in dialog comes
# up filled in with "Sign me in automatically" ticked and signs in by itself.
wait_for_steps 1200 'tail -n +"$lines" "$program_log" | grep -q "Login successful"' ||
  fail "the returning start did not sign in by itself"
# The demo computer is known from the first run: its row is handled again.
wait_for_steps 1200 'tail -n +"$lines" "$program_log" | grep -qF "handle Peer ($name-Halvane Demo)"' ||
  fail "the returning start did not list the demo computer"
tail -n +"$lines" "$program_log" | grep -q "LoginWithNewAccount" && fail "the returning start asked for an account"
[ -z "$(window "^Halvane Media Licence$")" ] || fail "the licence was shown again"

# The friend's message opens a chat window.
printf '%s\n' "$friend_password" |
  quiet /usr/bin/python3 "$here/xmpp_friend.py" message "$services_xmpp_port" \
    "$work/services/pki/ca.pem" "$friend@$services_domain" "$name@$services_domain" \
    "Hello from the other side of the loopback"
# With a tray host the main window waits hidden in the tray, so the chat
# window comes up minimised beside a tray message: it is brought up.
chat=""
wait_for 'chat=$(xdotool search --name "^$friend - chat$" 2>/dev/null | head -n 1); [ -n "$chat" ]' ||
  fail "no chat window for $friend"
xdotool windowactivate --sync "$chat" >/dev/null 2>&1 || true
await_window "^$friend - chat$"
settle
shot chat

# A second copy hands over to the first and ends with status 0.
second=0
"$services_app/Contents/bin/HalvaneMedia" 2>"$work/second.log" || second=$?
[ "$second" -eq 0 ] || fail "the second copy ended with $second"
kill -0 "$program" 2>/dev/null || fail "the first copy ended with the second"

# SIGTERM: the orderly shutdown, status 0.
kill -TERM "$program"
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the program with $status"

# The log of the first run and the returning start holds no ERROR line: the
# start-up's library files, version file, NAT tests and asked-for
# disconnect, the discovery daemon's absence and the friend link's routine
# ends are all said at lower levels.
if grep -E ' ERROR TId ' "$program_log" >"$work/errors.log"; then
  fail "errors in the program's log ($(wc -l <"$work/errors.log") lines): $(head -n 20 "$work/errors.log")"
fi

mkdir -p "$shots_out"
cp "$work/shots/"*.png "$shots_out/"
echo "first run, returning start, second copy and SIGTERM passed; screenshots in $shots_out"
