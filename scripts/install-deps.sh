#!/usr/bin/env bash
# Installs the Debian packages that are missing, and changes nothing else.
#
#   bash scripts/install-deps.sh run    building and running the program
#   bash scripts/install-deps.sh test   that, plus the tests and benchmarks (default)
#   bash scripts/install-deps.sh bench  that, plus the programs bench/anchors
#                                       compares the project with
#
# Packages already present are skipped, so a second run changes nothing. Only
# apt-get runs as root (through sudo when the caller is not root).
#
# Services must not start while packages are installed: the test daemons would
# come up with Debian's default configuration, listening on every interface.
# A policy-rc.d that refuses every start is put in place for the installation
# only, and only when none exists (an existing one is the administrator's).
# Each daemon this run installed is then disabled at boot; the tests and
# scripts/run.sh start their own instances on loopback.
set -euo pipefail

RUN_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # libraries of the program
  liblog4cxx-dev libutf8proc-dev libssl-dev zlib1g-dev libsqlite3-dev
  qt6-base-dev libsecret-1-dev
  # the desktop's forms, resources and translations (uic, rcc, lrelease)
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  # the account service's XMPP client
  libgloox-dev
  # photo decoding and XMP metadata
  libfreeimage-dev libexempi-dev
  # music tags, FLAC and the other audio decoders
  libtag1-dev libflac-dev libavformat-dev libavcodec-dev libswresample-dev
  # the music encoders of the streams to friends (MP3, Ogg Vorbis)
  libmp3lame-dev libvorbis-dev libogg-dev
  # the property-list reader of the music player's and photo library's catalogues
  libxerces-c-dev
  # the HTTP core's HTTP/1.1 parser and serializer (Boost.Beast, header-only)
  libboost-dev
  # the UPnP host's SOAP envelope reader
  libexpat1-dev
  # the web API's status script (JSON)
  libjsoncpp-dev
  # the web API's pages turned into HTML on the server with their style
  # sheets (browsers are dropping XSLT)
  libxslt1-dev
  # the update package's reader (its signature is checked with libssl-dev's
  # libcrypto)
  libarchive-dev
  # the support request's system report: ip, ps (lscpu, df, id: util-linux
  # and coreutils, always there) and lsof
  iproute2 procps lsof
  # scripts/run.sh: the local service (test authority, XMPP, the pages and
  # the demo host's tracks), and without a display a private X session with
  # a tray host, a session bus, a Secret Service and screenshots
  openssl prosody python3 sox lame
  # the STUN server of the local service, which answers the engine's NAT tests
  stun-server
  xvfb xauth openbox trayer xdotool x11-utils imagemagick fonts-dejavu-core
  dbus-daemon dbus-bin gnome-keyring util-linux
  # DNS Service Discovery of the friends' music and photo shares: avahi's
  # compatibility library, and its daemon (on the system bus) at run time
  libavahi-compat-libdnssd-dev avahi-daemon
)
# The run profile's packages that bring a daemon: disabled at boot like the
# test daemons.
RUN_DAEMON_PACKAGES=(prosody stun-server)
TEST_PACKAGES=(
  # the test build: compiler cache and a fast linker
  ccache lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # command-line tools the tests compare against
  openssl sqlite3 python3 iproute2 libxml2-utils socat python3-crcmod
  # the HTTP client of the local servers' tests
  curl
  # the scripted music-player client of the DMAP servers' tests (a decoder
  # of tagged messages and an HTTP client in Perl)
  libnet-daap-dmap-perl libwww-perl
  # the photo client of the DPAP server's tests
  libnet-dpap-client-perl
  # the library desktop players read shared libraries with (the large
  # friend library's end-to-end run builds a client of it)
  libdmapsharing-3.0-dev
  # the web API's pages: each document checked and rendered with its style
  # sheet as a browser would
  xsltproc libxml2-utils
  # the pages as a person sees them: headless Chromium renders them (DOM and
  # a screenshot)
  chromium
  # a real player of the web API's playlists (cvlc) and the status script's
  # JSON checked with jq
  vlc jq
  # the UPnP host's tests: SSDP browsing and a control point (GSSDP and
  # GUPnP through python3-gi)
  python3-gi gir1.2-gupnp-1.6 gir1.2-gssdp-1.6
  # DIDL-Lite results read by the media-server tests; libsoup, with which the
  # end-to-end UPnP walk fetches every picture as GUPnP's players do
  gir1.2-gupnp-av-1.0 gir1.2-soup-3.0
  # a player that finds the media-server devices with its own UPnP discovery
  vlc-bin vlc-plugin-base
  # photo fixtures: made and inspected by the tests, never downloaded
  imagemagick libimage-exiftool-perl
  # music fixtures: made and tagged by the tests, never downloaded (also the
  # demo tracks of scripts/make-demo-tracks.sh); mutagen reads tags back
  sox lame flac ffmpeg python3-mutagen
  # watching folders by hand while checking the change monitor (the tests
  # use the monitor itself)
  inotify-tools
  # servers the tests start on loopback (nginx: the demo content host; its
  # service comes with nginx-common, listed so that it is disabled at boot too)
  nginx-light nginx-common python3-aiosmtpd microsocks dante-server tinyproxy stun-server prosody python3-slixmpp
  # the session's Secret Service, which the preference store's tests start
  # on a bus of their own
  gnome-keyring libsecret-tools dbus-daemon dbus-bin
  # the desktop's tests: a private X session (desktop/tests/gui-session.sh),
  # screenshots, fonts, the autostart entry check
  xvfb xauth openbox trayer xdotool x11-utils imagemagick fonts-dejavu-core
  desktop-file-utils
  # the stand-in logind of the application object's tests and its private bus;
  # setpriv (util-linux) runs a copy as another user
  python3-dbus dbus-daemon util-linux
  # the end-to-end run's check of the Status tab (text read from a screenshot)
  tesseract-ocr tesseract-ocr-eng
  # the announcement tests: avahi-daemon on a private system bus in a network
  # namespace (listed here too, so that a test machine's own stays disabled
  # at boot), avahi-browse and avahi-publish-service beside it, and a browser
  # that needs no daemon in the namespace across the veth pair
  avahi-daemon avahi-utils python3-zeroconf
)
# bench/anchors/run.py: the programs a user would pick instead, started by
# the script on loopback with configurations of its own (their services stay
# disabled at boot), and the makers of its fixtures.
BENCH_PACKAGES=(
  # the media server of the scan and Browse rows
  minidlna
  # the file server of the streaming row
  nginx-light nginx-common
  # music fixtures with tags, photo fixtures with EXIF dates
  sox lame imagemagick libimage-exiftool-perl
  # the UPnP and HTTP client of the script
  python3 curl
)

POLICY=/usr/sbin/policy-rc.d
POLICY_TEXT='#!/bin/sh
# Put here by the Halvane Media install-deps.sh while it installs packages;
# removed when it ends.
exit 101
'

case "${1:-test}" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  bench) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
  *)
    echo "usage: $0 [run|test|bench]" >&2
    exit 2
    ;;
esac

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

AS_ROOT=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  AS_ROOT=(sudo)
fi
echo "Installing the missing packages (as root): ${missing[*]}"

# The boot-time services a package ships, by name.
services_of() {
  dpkg-query -L "$1" 2>/dev/null | sed -n \
    -e 's#^/etc/init\.d/\([^/]*\)$#\1#p' \
    -e 's#^\(/usr\)\{0,1\}/lib/systemd/system/\([^/@]*\)\.service$#\2#p' | sort -u
}

has_unit() {
  [ -e "/lib/systemd/system/$1.service" ] || [ -e "/usr/lib/systemd/system/$1.service" ]
}

disable_at_boot() {
  local service=$1
  # systemctl works whether systemd runs or not, and turns the SysV links off
  # too; update-rc.d serves machines without systemd.
  if command -v systemctl >/dev/null && has_unit "$service"; then
    "${AS_ROOT[@]}" systemctl disable --quiet "$service" && return
  fi
  if [ -e "/etc/init.d/$service" ]; then
    # No unit of its own (stun-server ships only an init script): update-rc.d
    # would hand the name to systemctl too, which says the unit does not
    # exist. The init script's links are all there is to turn off.
    "${AS_ROOT[@]}" env _SKIP_SYSTEMD_NATIVE=1 update-rc.d "$service" disable >/dev/null
  fi
}

is_own_policy() {
  printf '%s' "$POLICY_TEXT" | cmp -s - "$POLICY"
}

own_policy=0
finish() {
  local status=$?
  set +e
  for p in "${missing[@]}"; do
    [[ " ${TEST_PACKAGES[*]} ${RUN_DAEMON_PACKAGES[*]} ${BENCH_PACKAGES[*]} " == *" $p "* ]] && installed "$p" || continue
    for service in $(services_of "$p"); do
      disable_at_boot "$service" || echo "Could not disable $service at boot" >&2
    done
  done
  if [ "$own_policy" -eq 1 ] && is_own_policy; then
    "${AS_ROOT[@]}" rm -f "$POLICY"
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Created only when absent (noclobber: O_EXCL), so that a file someone else
# put there is neither replaced nor, later, removed.
if [ ! -e "$POLICY" ] &&
  printf '%s' "$POLICY_TEXT" | "${AS_ROOT[@]}" sh -c "set -C; cat > '$POLICY'" 2>/dev/null; then
  own_policy=1
  "${AS_ROOT[@]}" chmod 755 "$POLICY"
fi

# Through env: sudo does not pass the caller's environment on.
"${AS_ROOT[@]}" apt-get update -q
"${AS_ROOT[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
