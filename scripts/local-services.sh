# Sourced by scripts/run.sh and the desktop's end-to-end session: the
# service the program talks to, on 127.0.0.1 only, in one folder.
#
#   services_start FOLDER BUNDLE CONNECTION_SERVER DEMO_TRACKS [TRACK...]
#       FOLDER             made by the caller; everything goes below it
#       BUNDLE             the built install tree (holds Contents/)
#       CONNECTION_SERVER  the connection server's program
#       DEMO_TRACKS        a folder of the demo tracks (made there when empty)
#       TRACK...           which demo tracks to make (all without any)
#   services_add_account NAME PASSWORD   (an account on both servers)
#   services_start_connection_server     (after services_start)
#   services_secret_service               (when the session bus has none)
#   services_stop
#
# The connection server also knows every account of the XMPP service (it
# reads prosody's hashed account files): an account the program registers in
# its setup wizard reaches it with no step of its own. stund answers the NAT
# tests on 127.0.0.1 and 127.0.0.2.
#
# After services_start: $services_app is a copy of the install tree whose
# config.xml names every service here and trusts the test authority only;
# $services_domain and $services_xmpp_port name the XMPP service. Each
# service runs in a session of its own (setsid), so a Ctrl+C on the terminal
# reaches the program alone and the caller stops the services afterwards.

services_domain=halvane.test
services_pids=()
. "$(dirname "${BASH_SOURCE[0]}")/own-processes.sh"

_services_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

_services_quiet() {
  "$@" >"$services_dir/tool.log" 2>&1 || {
    echo "$1 failed:" >&2
    cat "$services_dir/tool.log" >&2
    return 1
  }
}

_services_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# _services_wait_port PORT: a bounded wait (a minute) for a listener.
_services_wait_port() {
  local _
  for _ in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on 127.0.0.1:$1" >&2
  return 1
}

# _services_keep PID: a service's process, stopped by services_stop (only
# while it is still that process: own-processes.sh).
_services_keep() {
  own_remember "$1"
  services_pids+=("$1")
}

# _services_spawn LOG COMMAND...: started in its own session, recorded.
_services_spawn() {
  local log=$1
  shift
  setsid "$@" >"$log" 2>&1 </dev/null &
  _services_keep $!
}

_services_pki() {
  local d=$services_dir/pki
  mkdir -m 0700 -p "$d"
  _services_quiet openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Halvane Local Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$d/ca.key" -out "$d/ca.pem" || return 1
  _services_quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=$services_domain" \
    -keyout "$d/server.key" -out "$d/server.csr" || return 1
  cat >"$d/server.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:$services_domain,DNS:*.$services_domain,DNS:localhost,IP:127.0.0.1
EXT
  _services_quiet openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" \
    -CAcreateserial -days 30 -sha256 -extfile "$d/server.ext" -out "$d/server.pem" || return 1
  chmod 600 "$d/server.key" "$d/ca.key"
}

_services_prosody() {
  local d=$services_dir/prosody
  mkdir -m 0700 -p "$d/data"
  services_xmpp_port=$(_services_free_port)
  cat >"$d/prosody.cfg.lua" <<LUA
run_as_root = true
pidfile = "$d/prosody.pid"
data_path = "$d/data"
log = { info = "$d/prosody.log"; error = "*stderr" }
certificates = "$d/certs"
interfaces = { "127.0.0.1" }
local_interfaces = { "127.0.0.1" }
c2s_ports = { $services_xmpp_port }
c2s_direct_tls_ports = { }
s2s_ports = { }
http_ports = { }
https_ports = { }
modules_enabled = { "roster"; "saslauth"; "disco"; "register"; "ping"; "version"; "vcard"; "tls" }
modules_disabled = { "s2s"; "http" }
allow_registration = true
min_seconds_between_registrations = 0
c2s_require_encryption = true
authentication = "internal_hashed"
storage = "internal"
ssl = { certificate = "$services_dir/pki/server.pem"; key = "$services_dir/pki/server.key"; }
VirtualHost "$services_domain"
  ssl = { certificate = "$services_dir/pki/server.pem"; key = "$services_dir/pki/server.key"; }
LUA
  _services_spawn "$d/prosody.out" prosody --config "$d/prosody.cfg.lua" -F
  _services_wait_port "$services_xmpp_port"
}

_services_connection_server() {
  local d=$services_dir/connection-server
  mkdir -m 0700 -p "$d"
  : >"$d/accounts"
  chmod 600 "$d/accounts"
  services_cs_port=$(_services_free_port)
}

# The connection server reads its own accounts file when it starts: it is
# started after those accounts are known (services_start_connection_server).
# prosody's accounts it reads at every check, so later registrations count.
services_start_connection_server() {
  local d=$services_dir/connection-server
  _services_spawn "$d/server.log" "$_services_connection_server_program" \
    --listen "127.0.0.1:$services_cs_port" --cert "$services_dir/pki/server.pem" \
    --key "$services_dir/pki/server.key" --accounts "$d/accounts" --reports "$d/reports.jsonl" \
    --xmpp-accounts "$services_dir/prosody/data/${services_domain//./%2e}/accounts" \
    --announce 127.0.0.1
  _services_wait_port "$services_cs_port"
}

_services_free_udp_port() {
  python3 -c 'import socket; s = socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# _services_udp_bound PORT COUNT: COUNT sockets bound to the UDP port.
_services_udp_bound() {
  [ "$(ss -Hlun "sport = :$1" 2>/dev/null | wc -l)" -ge "$2" ]
}

# stund on 127.0.0.1 and 127.0.0.2 (the whole 127.0.0.0/8 answers on the
# loopback interface), each on two ports, so that the engine's NAT tests
# get their answers at once. A port free a moment ago may be taken before
# stund binds it: stund then ends and is started again on other ports.
_services_stun() {
  local attempt _ pid
  for attempt in 1 2 3 4 5; do
    services_stun_port1=$(_services_free_udp_port)
    services_stun_port2=$(_services_free_udp_port)
    [ "$services_stun_port1" != "$services_stun_port2" ] || continue
    setsid stund -h 127.0.0.1 -a 127.0.0.2 -p "$services_stun_port1" -o "$services_stun_port2" \
      >"$services_dir/stund.log" 2>&1 </dev/null &
    pid=$!
    for _ in $(seq 100); do
      if _services_udp_bound "$services_stun_port1" 2 && _services_udp_bound "$services_stun_port2" 2; then
        _services_keep "$pid"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "stund did not start on 127.0.0.1 and 127.0.0.2:" >&2
  cat "$services_dir/stund.log" >&2
  return 1
}

# The service's own pages: home, FAQ, welcome, download, tutorial, viewer
# and release notes, all written here.
_services_page() {
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Halvane Media - $2</title></head>
<body><h1>$2</h1><p>$3</p></body></html>
HTML
}

_services_pages() {
  local s=$services_dir/site
  _services_page "$s/index.html" "Halvane Media" \
    "Share your music and photos with your friends. This is the local service of this computer."
  _services_page "$s/faq/index.html" "Questions and answers" \
    "Friends see the music and photos you share while Halvane Media runs on your computer."
  _services_page "$s/welcome/index.html" "Welcome" \
    "You are signed in. Invite your friends to see what they share."
  _services_page "$s/download/index.html" "Download" "This build runs from the local checkout."
  _services_page "$s/tutorial/2.5/linux/index.html" "Tutorial" \
    "Your friends and their computers appear on the Status tab; your messages on the Messages tab."
  _services_page "$s/air/index.html" "Viewer" \
    "The companion viewer does not exist on Linux: use the web pages of this computer instead."
  _services_page "$s/air/update.html" "Viewer" "The companion viewer does not exist on Linux."
  _services_page "$s/updates/linux/notes.html" "Release notes" "The build of this checkout."
  services_pages_port=$(_services_free_port)
  # The version file names this checkout's own build as the newest: the
  # program's update check finds nothing to offer.
  local build
  build=$(sed -n 's/.*kBuildNumber = \([0-9]\+\);.*/\1/p' "$_services_root/peer/PeerUtils/ConfigManager.h")
  printf 'VER %s\nURL https://127.0.0.1:%s/download/\nREL https://127.0.0.1:%s/updates/linux/notes.html\n' \
    "${build:-1}" "$services_pages_port" "$services_pages_port" >"$s/updates/linux/version.txt"
  _services_spawn "$services_dir/pages.log" python3 "$_services_root/desktop/tests/loopback_http_server.py" \
    "$services_pages_port" "$s" "$services_dir/pki/server.pem" "$services_dir/pki/server.key"
  _services_wait_port "$services_pages_port"
}

_services_demo_host() {
  local tracks=$1
  shift
  mkdir -p "$tracks"
  if [ -z "$(ls -A "$tracks")" ]; then
    echo "Making the demo tracks in $tracks"
    _services_quiet bash "$_services_root/scripts/make-demo-tracks.sh" "$tracks" "$@" || return 1
  fi
  services_demo_port=$(_services_free_port)
  _services_spawn "$services_dir/demo-host.log" python3 \
    "$_services_root/desktop/tests/loopback_http_server.py" "$services_demo_port" "$tracks"
  _services_wait_port "$services_demo_port"
}

_services_app() {
  services_app=$services_dir/app
  mkdir -p "$services_app"
  cp -a "$1/Contents" "$services_app/"
  cp "$services_dir/pki/ca.pem" "$services_app/Contents/Resources/local-ca.pem"
  local web=https://127.0.0.1:$services_pages_port
  # The database name points at a closed loopback port.
  cat >"$services_app/Contents/Resources/config.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ConfigXml>
 <CommonConfig>
  <StunServer><Name1>127.0.0.1</Name1><Name2>127.0.0.2</Name2><Port1>$services_stun_port1</Port1><Port2>$services_stun_port2</Port2></StunServer>
  <ConnectionServer><Name>127.0.0.1</Name><UdpPort>$services_cs_port</UdpPort><TcpPort>$services_cs_port</TcpPort></ConnectionServer>
  <XmppServer><Name>127.0.0.1</Name><Port>$services_xmpp_port</Port><Domain>$services_domain</Domain></XmppServer>
  <SQLServer><Server>127.0.0.1</Server><Port>9</Port></SQLServer>
  <UpdateServerName>127.0.0.1:$services_pages_port</UpdateServerName>
 </CommonConfig>
 <ClientConfig>
  <Tls><TrustedCAsFile>local-ca.pem</TrustedCAsFile></Tls>
  <DemoContentBaseUrl>http://127.0.0.1:$services_demo_port/</DemoContentBaseUrl>
 </ClientConfig>
 <DesktopConfig>
  <WebSite>$web</WebSite>
  <FaqPage>$web/faq/</FaqPage>
  <HomePage>$web/</HomePage>
  <WelcomePage>$web/welcome/</WelcomePage>
  <DownloadPage>$web/download/</DownloadPage>
  <OutsideProbeHost>127.0.0.1</OutsideProbeHost>
  <OutsideProbePort>$services_pages_port</OutsideProbePort>
  <WebHost>127.0.0.1</WebHost>
  <WebHostPort>$services_pages_port</WebHostPort>
  <UpdatePlatform>linux</UpdatePlatform>
  <SupportMailbox>support@$services_domain</SupportMailbox>
  <SupportAddress>support@$services_domain</SupportAddress>
 </DesktopConfig>
</ConfigXml>
XML
}

# services_preferences CONFIG_HOME: the demo friend on in the program's
# preference file there (the program keeps the file's other values).
services_preferences() {
  local d=$1/HalvaneMedia
  mkdir -m 0700 -p "$d"
  printf '[Boolean]\nHalvane Demo Enabled=true\n' >"$d/media.halvane.HalvaneMedia.conf"
  chmod 600 "$d/media.halvane.HalvaneMedia.conf"
}

# services_add_account NAME PASSWORD: the account on prosody and on the
# connection server; the password goes through standard input only.
services_add_account() {
  printf '%s\n%s\n' "$2" "$2" | _services_quiet prosodyctl --config "$services_dir/prosody/prosody.cfg.lua" \
    adduser "$1@$services_domain" || return 1
  services_add_peer_account "$1" "$2"
}

# services_add_peer_account NAME PASSWORD: the connection server's account
# alone (for an account the program itself registers on prosody).
services_add_peer_account() {
  printf '%s\n' "$2" | _services_quiet "$_services_connection_server_program" add-account "$1" \
    --accounts "$services_dir/connection-server/accounts"
}

_services_secrets_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
}

# services_secret_service: a Secret Service on the session bus, unless one
# is there. Its login keyring is made and unlocked with a random password
# read from standard input, and lives as long as the daemon.
services_secret_service() {
  local _
  _services_secrets_on_bus && return 0
  head -c 18 /dev/urandom | base64 | setsid gnome-keyring-daemon --foreground --unlock \
    --components=secrets >/dev/null 2>&1 &
  _services_keep $!
  for _ in $(seq 600); do _services_secrets_on_bus && return 0; sleep 0.1; done
  echo "the Secret Service did not start" >&2
  return 1
}

services_start() {
  services_dir=$1
  _services_connection_server_program=$3
  local bundle=$2 tracks=$4
  shift 4
  _services_pki &&
    _services_prosody &&
    _services_stun &&
    _services_connection_server &&
    _services_pages &&
    _services_demo_host "$tracks" "$@" &&
    _services_app "$bundle"
}

# Each service by its process id: SIGTERM, a bounded wait, then SIGKILL.
services_stop() {
  local p i
  for p in "${services_pids[@]}"; do
    own_signal TERM "$p" || continue
    for i in $(seq 100); do
      own_is "$p" || break
      grep -q '^State:.*Z' "/proc/$p/status" 2>/dev/null && break
      sleep 0.05
    done
    own_signal KILL "$p" || true
    wait "$p" 2>/dev/null || true
  done
  services_pids=()
}
