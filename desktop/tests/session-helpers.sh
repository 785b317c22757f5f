# Sourced by the scripted sessions: a work folder that goes at the end
# together with every process kept with own_keep, a bounded wait, and a
# failure that shows the end of each log.
#   start_work NAME LOGS   (LOGS: a pattern below the work folder)
#   own_keep PID           a process of the session's, ended with it
#                          (scripts/own-processes.sh)

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/own-processes.sh"

# OCR and image tools run with one OpenMP thread: their spinning threads
# cost minutes of CPU on a busy machine (scripts/run-tests.sh says more).
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}

start_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-$1.XXXXXX")
  logs=$2
  pids=()
  trap cleanup EXIT
}

# Only processes that are still the session's own (own-processes.sh).
cleanup() {
  local p
  for p in "${pids[@]}"; do own_signal KILL "$p" || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

fail() {
  local f
  echo "FAIL: $*" >&2
  for f in "$work"/$logs; do echo "== $f" >&2; tail -n 30 "$f" >&2; done
  exit 1
}

# 600 rounds of 0.1 s.
wait_for() { wait_for_steps 600 "$1"; }
# wait_for_steps N CONDITION: N tries, a tenth of a second apart.
wait_for_steps() { local i; for i in $(seq "$1"); do eval "$2" && return 0; sleep 0.1; done; return 1; }

# visible_window SEARCH...: the first visible window that `xdotool search
# SEARCH` finds, waited for like wait_for (SEARCH begins with --all when it
# names both a process and a title: xdotool otherwise takes either).
# xdotool ends at once (BadWindow)
# when a window it is looking at closes meanwhile, as a dialog going away
# does, so one search that found nothing proves nothing: it is tried again.
visible_window() {
  local i found
  for i in $(seq 600); do
    found=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}

# press_key_until KEY CONDITION SEARCH...: presses KEY in the first visible
# window that `xdotool search SEARCH` finds until CONDITION holds, within a
# bound like wait_for's. The window may go between the search and the key
# (the key took, or the program made the window anew): xdotool then fails
# with BadWindow, which is a reason to look again, not a failure. A key that
# reached no one (the focus elsewhere on a loaded machine) is pressed again;
# once it took, the window is gone and nothing more is pressed.
press_key_until() {
  local key=$1 condition=$2 round window
  shift 2
  for round in $(seq 12); do
    eval "$condition" && return 0
    window=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1)
    if [ -n "$window" ]; then
      xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
      xdotool key --window "$window" --clearmodifiers "$key" >/dev/null 2>&1 || true
    fi
    wait_for_steps 50 "$condition" && return 0
  done
  return 1
}

# Whether the screen's system tray selection has an owner.
tray_owned() {
  python3 - <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
PY
}

# The X keyboard library hands strndup an unterminated buffer (see
# sample-window-shot.sh).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
