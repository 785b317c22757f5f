#!/usr/bin/env bash
# Installs what building and running the program needs (sudo only for missing
# packages), builds it as the calling user and starts it against a service of
# its own on 127.0.0.1: XMPP (prosody), the connection server, the service's
# web pages and the demo friend's content host, with a demo account whose
# password is printed once. Ctrl+C ends the program (its orderly shutdown)
# and then every service started here.
#
# The folder of this run is build/run (replaced by the next run): the
# program's copy, its preferences, logs and caches, the services' data and
# logs, and the screenshots when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/caller.sh

bash scripts/install-deps.sh run

BUILD_DIR=${BUILD_DIR:-build/release}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALVANE_BUILD_TESTS=OFF -DHALVANE_BUILD_BENCH=OFF
fi
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target HalvaneMedia Relauncher connection-server

run_dir=$PWD/build/run
rm -rf "$run_dir"
mkdir -m 0700 -p "$run_dir"
. scripts/local-services.sh
trap services_stop EXIT
# Ctrl+C reaches the program itself; this script waits for its end.
trap ':' INT

services_start "$run_dir" "$BUILD_DIR/HalvaneMedia" \
  "$BUILD_DIR/services/ConnectionServer/connection-server" "$PWD/build/demo-tracks"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
services_add_account demo "$password"
services_start_connection_server

# The program's own files stay in this run's folder (its instance lock too,
# when the caller has no runtime folder of its own, as root often has not).
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 0700 "$run_dir/runtime"
  export XDG_RUNTIME_DIR=$run_dir/runtime
fi
export XDG_CONFIG_HOME=$run_dir/config XDG_DATA_HOME=$run_dir/data
export XDG_STATE_HOME=$run_dir/state XDG_CACHE_HOME=$run_dir/cache
services_preferences "$XDG_CONFIG_HOME"

cat <<TEXT

Halvane Media runs against a local service on 127.0.0.1 (folder $run_dir).
Sign in with the demo account, or create an account on this server:
  screen name: demo
  password:    $password
Ctrl+C stops the program and the services.
TEXT

status=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  bash scripts/app-session.sh --log "$run_dir/program.log" "$services_app" || status=$?
else
  echo "No display: the program runs in a private X session; screenshots every few seconds in $run_dir/screenshots"
  bash desktop/tests/gui-session.sh --tray -- \
    bash scripts/app-session.sh --shots "$run_dir/screenshots" --log "$run_dir/program.log" \
    "$services_app" || status=$?
fi
echo "Halvane Media ended with status $status; stopping the services."
exit "$status"
