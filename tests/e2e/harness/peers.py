"""One peer of the run: its home with the XDG folders, a private session bus
with an unlocked keyring, the engine's configuration file and preferences,
and `peer-runner --sign-in` in the peer's namespace."""

import os
import secrets

from .common import HarnessError, Process, read_text, run, sanitizer_env, wait_until, write_text
from .network import SECOND_ADDRESS, SERVICE_ADDRESS
from .services import CONNECTION_SERVER_PORT, STUN_PORTS, XMPP_DOMAIN, XMPP_PORT

# Short enough that the friend is listed and rights reach the lists quickly.
PEER_LIST_SECONDS = 5
NETWORK_SCAN_SECONDS = 60
WEB_API_PORT = 8087

# The preference store's own values: music and photos from folders, or none.
MUSIC_FOLDERS, PHOTO_FOLDERS, NOT_SHARED = 3, 5, 4


def relative_to(folder, path):
    """`path` as the configuration names the trusted CA file: relative to the
    runner's own folder."""
    return os.path.relpath(path, folder)


def engine_config_xml(trusted_ca, common_extra="", sections="", services=(SERVICE_ADDRESS, SECOND_ADDRESS)):
    """The engine's configuration naming the run's services: STUN, the
    connection server and the XMPP service in the services' namespace, short
    friend-list and network-scan intervals, and `trusted_ca` (as the
    configuration names it) as the only authority. `common_extra` goes into
    the common section, `sections` after the client's; `services` are the
    services' two addresses."""
    first, second = services
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ConfigXml>'
            "<CommonConfig><RunClient>true</RunClient><RunServer>true</RunServer>"
            f"<StunServer><Name1>{first}</Name1><Name2>{second}</Name2>"
            f"<Port1>{STUN_PORTS[0]}</Port1><Port2>{STUN_PORTS[1]}</Port2></StunServer>"
            f"<ConnectionServer><Name>{first}</Name><UdpPort>{CONNECTION_SERVER_PORT}"
            f"</UdpPort><TcpPort>{CONNECTION_SERVER_PORT}</TcpPort></ConnectionServer>"
            f"<NetworkScanInterval>{NETWORK_SCAN_SECONDS}</NetworkScanInterval>"
            f"<XmppServer><Name>{first}</Name><Port>{XMPP_PORT}</Port>"
            f"<Domain>{XMPP_DOMAIN}</Domain></XmppServer>{common_extra}</CommonConfig>"
            f"<ClientConfig><PeerListUpdateInterval>{PEER_LIST_SECONDS}</PeerListUpdateInterval>"
            f"<Tls><TrustedCAsFile>{trusted_ca}</TrustedCAsFile></Tls>"
            "<UseUdpDiscovery>false</UseUdpDiscovery></ClientConfig>"
            f"{sections}</ConfigXml>\n")


def make_music(folder, count, last_seconds=2):
    """`count` tagged MP3 files (128 kbit/s) of 2 seconds, the last one of
    `last_seconds` (a long song: 16 kB a second): {path: title}."""
    os.makedirs(folder, exist_ok=True)
    songs = {}
    for number in range(1, count + 1):
        wave = os.path.join(folder, f"tone-{number:02}.wav")
        path = os.path.join(folder, f"song-{number:02}.mp3")
        title = f"Harbour Light {number:02}"
        seconds = last_seconds if number == count else 2
        run(["sox", "-n", "-r", "44100", "-c", "2", wave, "synth", str(seconds), "sine", str(300 + 20 * number)])
        run(["lame", "--quiet", "--cbr", "-b", "128", "--tt", title, "--ta", "Alice Band",
             "--tl", "Quay Sessions", "--tn", str(number), "--tg", "Rock", wave, path])
        os.remove(wave)
        songs[path] = title
    return songs


def id3v2(frames):
    """An ID3v2.3 tag of text frames (ISO-8859-1): {frame id: text}."""
    body = b""
    for name, text in frames.items():
        data = b"\x00" + text.encode("latin-1")
        body += name.encode() + len(data).to_bytes(4, "big") + b"\x00\x00" + data
    size = len(body)
    synchsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + synchsafe + body


def make_many_songs(folder, count):
    """`count` MP3 files of one short encoding, each with tags of its own
    (title, artist, album, track): a large library made in seconds, which
    a scan reads as it reads any. {path: title}."""
    os.makedirs(folder, exist_ok=True)
    wave, first = os.path.join(folder, "tone.wav"), os.path.join(folder, "tone.mp3")
    run(["sox", "-n", "-r", "44100", "-c", "2", wave, "synth", "1", "sine", "440"])
    run(["lame", "--quiet", "--cbr", "-b", "128", wave, first])
    with open(first, "rb") as handle:
        audio = handle.read()
    for path in (wave, first):
        os.remove(path)
    songs = {}
    for number in range(1, count + 1):
        title = f"Tide Song {number:05}"
        path = os.path.join(folder, f"song-{number:05}.mp3")
        tag = id3v2({"TIT2": title, "TPE1": f"Artist {number % 200}", "TALB": f"Album {number // 10}",
                     "TRCK": str(number % 10 + 1), "TCON": "Rock"})
        with open(path, "wb") as handle:
            handle.write(tag + audio)
        songs[path] = title
    return songs


# Photos of several sizes and JPEG qualities, as cameras and phones leave
# them: some a player takes as they are, some it gets scaled down.
PHOTO_FORMS = (("500x400", 98), ("1600x1200", 90), ("64x48", 50), ("800x600", 90))


def damage_exif(path):
    """Tags the photo with exiftool, then makes its Exif block's first
    directory count 65 535 entries, as a damaged file's may: a photo the
    image library's Exif reader once followed out of its buffers."""
    run(["exiftool", "-q", "-overwrite_original", "-Make=Quay", "-DateTimeOriginal=2020:01:02 03:04:05", path])
    with open(path, "rb") as handle:
        data = bytearray(handle.read())
    tiff = data.index(b"Exif\0\0") + 6
    order = "big" if data[tiff:tiff + 2] == b"MM" else "little"
    first = int.from_bytes(data[tiff + 4:tiff + 8], order)
    data[tiff + first:tiff + first + 2] = b"\xff\xff"
    with open(path, "wb") as handle:
        handle.write(data)


def make_photos(folder, count):
    """`count` JPEG photos of the sizes and qualities of PHOTO_FORMS in turn,
    with the detail of real photos (a plasma fractal, seeded: the same files
    each run); the last of two or more has a damaged Exif block, which the
    photo is shared and shown without."""
    os.makedirs(folder, exist_ok=True)
    colours = ["red", "orange", "yellow", "green", "cyan", "blue", "purple", "pink", "brown", "gray"]
    photos = []
    for number in range(1, count + 1):
        path = os.path.join(folder, f"photo-{number:02}.jpg")
        colour = colours[(number - 1) % len(colours)]
        size, quality = PHOTO_FORMS[(number - 1) % len(PHOTO_FORMS)]
        run(["convert", "-seed", str(number), "-size", size, f"plasma:{colour}-white", "-quality", str(quality),
             path])
        if number == count and count >= 2:
            damage_exif(path)
        photos.append(path)
    return photos


def key_file(groups):
    """A GLib key file of the preference store: {group: {key: value}}."""
    text = ""
    for group, values in groups.items():
        text += f"[{group}]\n" + "".join(f"{key}={value}\n" for key, value in values.items())
    return text


class PeerHome:
    """HOME and the XDG folders, a session bus and the keyring daemon."""

    def __init__(self, name, folder):
        self.name = name
        self.home = os.path.join(folder, "home")
        self.runtime = os.path.join(folder, "run")
        self.folder = folder
        for path in (self.home, self.runtime):
            os.makedirs(path, mode=0o700, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_RUNTIME_DIR": self.runtime,
        })
        for variable in ("XDG_MUSIC_DIR", "XDG_PICTURES_DIR"):
            self.env.pop(variable, None)
        self._bus = None
        self._keyring = None
        self._start_session()

    def _start_session(self):
        socket = os.path.join(self.folder, "bus")
        config = os.path.join(self.folder, "bus.conf")
        # No service files: nothing is started on demand, only what the
        # harness starts lives on this bus.
        write_text(config,
                   '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                   ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                   f"<busconfig><type>session</type><listen>unix:path={socket}</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\">"
                   '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                   '<allow own="*"/></policy></busconfig>\n')
        self._bus = Process(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile"],
                            os.path.join(self.folder, "bus.log"), env=self.env)
        self._bus.wait_ready(lambda: os.path.exists(socket), "the session bus starts")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={socket}"
        # The login keyring is created and unlocked with a throw-away password.
        self._keyring = Process(["gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"], os.path.join(self.folder, "keyring.log"),
                                stdin_text=secrets.token_hex(12), env=self.env)

        def on_bus():
            output = run(["dbus-send", "--bus=" + self.env["DBUS_SESSION_BUS_ADDRESS"],
                          "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                         check=False)
            return "boolean true" in output
        try:
            self._keyring.wait_ready(on_bus, "the Secret Service is on the bus")
        except HarnessError:
            self._bus.stop()
            raise

    def stop(self):
        for process in (self._keyring, self._bus):
            if process:
                process.stop()


class Peer:
    def __init__(self, name, password, location, runner, namespaces, folder, ca_file):
        self.name = name
        self.password = password
        self.location = location
        self.runner = runner
        self.namespaces = namespaces
        self.folder = folder
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.session = PeerHome(name, os.path.join(folder, "session"))
        self.home = self.session.home
        self.config = os.path.join(self.home, "config.xml")
        self._write_config(ca_file)
        self.process = None
        self.output = os.path.join(folder, "runner.out")

    def _write_config(self, ca_file):
        write_text(self.config, engine_config_xml(relative_to(os.path.dirname(self.runner), ca_file)))

    def write_preferences(self, music_folder=None, photo_folder=None, texts=None, integers=None):
        """Sharing from the given folders (none without), both UPnP switches
        on, DEBUG traces and the given texts and integers."""
        os.makedirs(os.path.dirname(self.preferences_path()), mode=0o700, exist_ok=True)
        integers = {"Files Sharing": MUSIC_FOLDERS if music_folder else NOT_SHARED,
                    "Photo Files Sharing": PHOTO_FOLDERS if photo_folder else NOT_SHARED,
                    "UPnP Enabled": 1, "UPnP Local Only": 1, **(integers or {})}
        groups = {"Integer": integers, "Text": {"Trace Level": "DEBUG", **(texts or {})}}
        lists = {}
        if music_folder:
            lists["New Shared Folders"] = music_folder + ";"
        if photo_folder:
            lists["New Photo Shared Folders"] = photo_folder + ";"
        if lists:
            groups["Path List"] = lists
        write_text(self.preferences_path(), key_file(groups))

    def preferences_path(self):
        return os.path.join(self.session.env["XDG_CONFIG_HOME"], "HalvaneMedia", "media.halvane.HalvaneMedia.conf")

    def preferences_text(self):
        return read_text(self.preferences_path())

    def control_token_path(self):
        """Where the running engine keeps its web API's remote-control token
        for this user's own programs (its runtime folder)."""
        return os.path.join(self.session.runtime, "HalvaneMedia", "api-token")

    def start(self, open_files=None):
        """Starts the runner; with `open_files`, at that open-file limit
        (soft and hard, so the runner cannot raise it). Without a location
        (None) the runner takes the one its preferences hold, as a returning
        user's start does."""
        command = ([self.runner, "--sign-in", "-n", self.name] + (["-l", self.location] if self.location else [])
                   + ["-f", self.config, "-p", "-"])
        if open_files:
            command = ["prlimit", f"--nofile={open_files}:{open_files}", "--"] + command
        argv = self.namespaces.exec_argv(self.namespaces.peers[self.name], command)
        self.process = Process(argv, self.output, stdin_text=self.password + "\n",
                               env=sanitizer_env(self.session.env), cwd=self.home)

    def output_text(self):
        return read_text(self.output)

    def log_files(self):
        # The log folder is below a hidden one (XDG_STATE_HOME), which glob skips.
        return sorted(os.path.join(folder, name) for folder, _, names in os.walk(self.home)
                      for name in names if name.endswith(".log"))

    def logs(self):
        return "".join(read_text(path) for path in self.log_files())

    def wait_output(self, text, what):
        wait_until(lambda: text in self.output_text() or not self.process.running(), what,
                   details=lambda: self.output_text()[-4000:])
        if text not in self.output_text():
            raise HarnessError(f"{self.name}'s runner ended before: {what}\n" + self.output_text()[-4000:])

    def stop(self):
        status = self.process.stop() if self.process else 0
        self.session.stop()
        return status
