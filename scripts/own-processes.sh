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
#   tree_cpu_ticks PID   the CPU time PID and the processes below it used
#   progress_wait PID CONDITION
#                        a wait for CONDITION bounded by what PID does

# Sourced twice (the helpers of a session and the local service both use
# it), it keeps what it remembered.
declare -p _own_started >/dev/null 2>&1 || declare -gA _own_started=()

# The fields of /proc/PID/stat from the third on: those after the command
# name, which may hold spaces and parentheses.
_own_stat() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  echo "${stat##*) }"
}

# Whether PID runs: it exists and has not ended (a zombie has, until its
# parent reaps it).
_own_running() {
  local stat
  stat=$(_own_stat "$1") || return 1
  case "$stat" in Z* | X*) return 1 ;; esac
}

# The start time in clock ticks since boot: the 22nd field.
_own_start_time() {
  local stat
  stat=$(_own_stat "$1") || return 1
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

# tree_cpu_ticks PID: the CPU time in clock ticks that PID and every process
# below it have used so far, the children they have reaped included (fields
# 14 to 17). Nothing when PID is gone.
tree_cpu_ticks() {
  local total=0 p stat queue=("$1")
  [ -e "/proc/$1" ] || return 1
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    stat=$(_own_stat "$p") || continue
    # shellcheck disable=SC2086
    set -- $stat
    total=$((total + ${12} + ${13} + ${14} + ${15}))
    # shellcheck disable=SC2207
    queue+=($(cat "/proc/$p"/task/*/children 2>/dev/null))
  done
  echo "$total"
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

# progress_wait PID CONDITION: waits until CONDITION holds (0), PID ends (1)
# or PID looks hung (2). A loaded machine stretches a sanitizer build's start
# of seconds of CPU into minutes, so no span of the clock tells a slow
# process from a hung one; what it did does. Hung: PID and the processes
# below it used no CPU at all for five minutes (stuck), or more CPU than
# anything waited for here needs many times over (spinning). The test's own
# time-out bounds what neither catches. `waited` says, after the wait, how
# long it took and how much CPU the process used meanwhile.
hang_idle_seconds=300
hang_cpu_seconds=120
# The names are the function's own: CONDITION may name the caller's.
progress_wait() {
  local _pw_pid=$1 _pw_condition=$2 _pw_started=$SECONDS _pw_idle_since=$SECONDS
  local _pw_first _pw_used _pw_last _pw_tick _pw_result=2 _pw_hundredths
  _pw_tick=$(getconf CLK_TCK)
  _pw_first=$(tree_cpu_ticks "$_pw_pid") || _pw_first=0
  _pw_last=$_pw_first _pw_used=$_pw_first
  while :; do
    eval "$_pw_condition" && { _pw_result=0; break; }
    _own_running "$_pw_pid" || { _pw_result=1; break; }
    _pw_used=$(tree_cpu_ticks "$_pw_pid") || { _pw_result=1; break; }
    [ "$_pw_used" -ne "$_pw_last" ] && { _pw_last=$_pw_used; _pw_idle_since=$SECONDS; }
    [ $((SECONDS - _pw_idle_since)) -ge "$hang_idle_seconds" ] && break
    [ $(((_pw_used - _pw_first) / _pw_tick)) -ge "$hang_cpu_seconds" ] && break
    sleep 0.2
  done
  _pw_hundredths=$(((_pw_used - _pw_first) * 100 / _pw_tick))
  waited=$(printf 'after %d s, in which it used %d.%02d s of CPU' \
    $((SECONDS - _pw_started)) $((_pw_hundredths / 100)) $((_pw_hundredths % 100)))
  return "$_pw_result"
}
