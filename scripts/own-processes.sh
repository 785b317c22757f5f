# Sourced by the scripts that start processes in the background and stop
# them later by number. A process id names a process only while it lives:
# once the process has ended (and bash reaps its children by itself) the
# number goes to the next process made anywhere on the machine, and with
# 32768 numbers a busy machine comes round again within minutes. A late
# `kill` of a remembered number then ends a stranger: another test's X
# server or window manager. So each process is remembered with its start
# time, and a signal goes only to the process of that number that started
# then.
#   own_remember PID     remember PID (gone already: there is nothing to stop)
#   own_is PID           whether PID is still the process remembered
#   own_signal SIG PID   SIG to PID only while it is; false otherwise
#   own_keep PID         own_remember, and PID added to the caller's $pids

# Sourced twice (the helpers of a session and the local service both use
# it), it keeps what it remembered.
declare -p _own_started >/dev/null 2>&1 || declare -gA _own_started=()

# The start time in clock ticks since boot: the 22nd field of /proc/PID/stat,
# counted after the command name, which may hold spaces and parentheses.
_own_start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

own_remember() {
  local started
  started=$(_own_start_time "$1") || return 0
  _own_started[$1]=$started
}

own_is() {
  [ -n "${_own_started[$1]:-}" ] && [ "$(_own_start_time "$1")" = "${_own_started[$1]}" ]
}

own_signal() {
  own_is "$2" && kill "-$1" "$2" 2>/dev/null
}

own_keep() {
  own_remember "$1"
  pids+=("$1")
}
