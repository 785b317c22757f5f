#!/usr/bin/env bash
# A mandatory update end to end, in a real X session: the main window's host
# (engine stand-in, an account configured) runs from an install tree of build
# 1810 whose configuration names a loopback HTTPS update server (a
# throw-away authority in the tree's resources); the server offers build
# 1811, packed by the packaging script and signed with a throw-away key
# whose public half the tree ships. "Upgrade" is pressed with xdotool; the
# package is downloaded, verified and swapped in, the old copy ends with
# status 0, and the relauncher of the new tree starts the new build, whose
# log names build 1811.
#   update-install-session.sh <gui-session.sh> <host> <relauncher> <new build>
#                             <make-update-package.sh> <loopback_http_server.py>
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  session=$1
  shift
  exec "$session" -- "$0" --inside "$@"
fi
host=$2 relauncher=$3 new_build=$4 packer=$5 server=$6

source "$(dirname "$0")/session-helpers.sh"
start_work update-install "*.err"

quiet() { "$@" >"$work/tool.err" 2>&1 || fail "$1 failed: $(cat "$work/tool.err")"; }

# The signing key and the HTTPS server's authority and certificate.
quiet openssl genpkey -algorithm ed25519 -out "$work/update.key"
chmod 600 "$work/update.key"
quiet openssl pkey -in "$work/update.key" -pubout -out "$work/update.pub"
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Update Test CA" -keyout "$work/ca.key" -out "$work/ca.pem"
quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr"
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/server.ext"
quiet openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.pem"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# tree ROOT PROGRAM BUILD: an install tree with its relauncher, public key,
# trusted authority, build manifest and a configuration of loopback services.
tree() {
  mkdir -p "$1/Contents/bin" "$1/Contents/Resources"
  cp "$2" "$1/Contents/bin/HalvaneMedia"
  cp "$relauncher" "$1/Contents/Resources/Relauncher"
  cp "$work/update.pub" "$1/Contents/Resources/update-key.pem"
  cp "$work/ca.pem" "$1/Contents/Resources/update-test-ca.pem"
  echo "$3" >"$1/Contents/Resources/build.txt"
  cat >"$1/Contents/Resources/config.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ConfigXml><CommonConfig><UpdateServerName>127.0.0.1:$port</UpdateServerName></CommonConfig><ClientConfig><Tls><TrustedCAsFile>update-test-ca.pem</TrustedCAsFile></Tls></ClientConfig><DesktopConfig><WebSite>http://127.0.0.1</WebSite><OutsideProbeHost>127.0.0.1</OutsideProbeHost><OutsideProbePort>9</OutsideProbePort><WebHost>127.0.0.1</WebHost><WebHostPort>9</WebHostPort><UpdatePlatform>linux</UpdatePlatform></DesktopConfig></ConfigXml>
XML
}
tree "$work/installed" "$host" 1810
tree "$work/new" "$new_build" 1811
site="$work/site/updates/linux"
mkdir -p "$site"
quiet bash "$packer" "$work/new" "$work/update.key" "$site/update-1811.tar"
printf 'VER 1811\nMIN 1811\nURL https://127.0.0.1:%s/updates/linux/update-1811.tar\n' "$port" \
  >"$site/version.txt"

python3 "$server" "$port" "$work/site" "$work/server.pem" "$work/server.key" 2>"$work/server.err" &
own_keep $!
wait_for '(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null' || fail "the update server did not start"

home="$work/home"
mkdir -m 0700 -p "$home" "$work/run" "$work/gate"
env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  HOME="$home" XDG_RUNTIME_DIR="$work/run" HALVANE_HOST_GATE="$work/gate" \
  HALVANE_HOST_ACCOUNT=alice HALVANE_HOST_PUT_AWAY_SIGN_IN=1 HALVANE_HOST_INTERVAL_DIVISOR=60 \
  "$work/installed/Contents/bin/HalvaneMedia" 2>"$work/host.err" &
pid=$!
own_keep "$pid"

# The offer, checked a second after the start; "Upgrade" is its default button.
offer=""
wait_for 'offer=$(xdotool search --onlyvisible --name "Halvane Media - Software Upgrade" 2>/dev/null | head -n 1); [ -n "$offer" ]' \
  || fail "no upgrade offer"

xdotool windowactivate --sync "$offer" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return

status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the old copy ended with $status"
grep -q "GET /updates/linux/update-1811.tar" "$work/server.err" || fail "the package was not downloaded"
grep -q "Application was upgraded from build 1810 to build 1811" "$work/host.err" || fail "no upgrade"
cmp -s "$new_build" "$work/installed/Contents/bin/HalvaneMedia" || fail "the tree was not replaced"
[ ! -e "$work/installed/Contents.new" ] && [ ! -e "$work/installed/Contents.old" ] || fail "staged or backup tree left"
log="$home/.local/state/HalvaneMedia/HalvaneMedia.log"
wait_for 'grep -q "HalvaneMedia build 1811 started" "$log" 2>/dev/null' || fail "the new build did not start"
echo "upgraded from 1810 to 1811; the relauncher started: $(grep "build 1811" "$log")"
