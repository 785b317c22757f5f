"""The clients the run points at bob's computer, each inside bob's namespace:
the web API, the scripted DAAP player, a plain HTTP player that pauses, the
DPAP photo client, the careless and hostile clients of the local servers,
and the XMPP script that makes and changes the friendship."""

import os
import re
import subprocess
import xml.etree.ElementTree as ET

from .common import HarnessError, Process, read_text, run

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"

# A player whose profile takes MP3 as stored.
PLAYER_USER_AGENT = "VLC/3.0.18 LibVLC/3.0.18"

# An HTTP GET in the caller's namespace: URL OUT [ACCEPT] → the body into OUT.
_HTTP_GET = (
    "import sys, urllib.request\n"
    "request = urllib.request.Request(sys.argv[1])\n"
    "if len(sys.argv) > 3:\n"
    "    request.add_header('Accept', sys.argv[3])\n"
    "with urllib.request.urlopen(request, timeout=60) as r, open(sys.argv[2], 'wb') as out:\n"
    "    out.write(r.read())\n")


# Which of the ports ARGV names on 127.0.0.1 take a connection: "PORT open"
# or "PORT refused" (any other failure is printed as it is).
_CONNECT = (
    "import socket, sys\n"
    "for port in sys.argv[1:]:\n"
    "    try:\n"
    "        socket.create_connection(('127.0.0.1', int(port)), timeout=10).close()\n"
    "        print(port, 'open')\n"
    "    except ConnectionRefusedError:\n"
    "        print(port, 'refused')\n"
    "    except OSError as error:\n"
    "        print(port, error)\n")


# A remote-control command as this user's own programs send it: PORT PATH
# FORM TOKEN-FILE SECONDS. The token is read from the engine's file here and
# goes nowhere but into the request. A refusal at capacity (503) or a
# connection that fails is tried again until SECONDS passed: "status N
# tries N", then the body's first line.
_COMMAND = (
    "import http.client, sys, time\n"
    "port, path, form, token_file, seconds = sys.argv[1:6]\n"
    "with open(token_file, encoding='ascii') as handle:\n"
    "    token = handle.read().strip()\n"
    "deadline = time.monotonic() + float(seconds)\n"
    "tries, status, body = 0, 0, b''\n"
    "while True:\n"
    "    tries += 1\n"
    "    try:\n"
    "        connection = http.client.HTTPConnection('127.0.0.1', int(port), timeout=30)\n"
    "        connection.request('POST', path, form.encode(), {\n"
    "            'Host': f'127.0.0.1:{port}', 'X-Halvane-Token': token,\n"
    "            'Content-Type': 'application/x-www-form-urlencoded', 'Connection': 'close'})\n"
    "        answer = connection.getresponse()\n"
    "        status, body = answer.status, answer.read()\n"
    "        connection.close()\n"
    "    except OSError:\n"
    "        status, body = 0, b''\n"
    "    if status not in (0, 503) or time.monotonic() > deadline:\n"
    "        break\n"
    "    time.sleep(0.5)\n"
    "print('status', status, 'tries', tries)\n"
    "print((body.decode('utf-8', 'replace').splitlines() or [''])[0])\n")


class BobsComputer:
    def __init__(self, namespaces, peer, captures):
        self.namespaces = namespaces
        self.ns = namespaces.peers[peer]
        self.captures = captures
        self._count = 0

    def _in_ns(self, argv):
        return self.namespaces.exec_argv(self.ns, argv)

    def get(self, url, name, numbered=True, accept=None):
        """The body of `url` (kept as a capture; one not numbered is replaced
        by the next of its name); None when the request failed. `accept` is
        the Accept header, as a browser would send it."""
        self._count += numbered
        out = os.path.join(self.captures, f"{self._count:03}-{name}" if numbered else name)
        output = run(self._in_ns([PYTHON, "-c", _HTTP_GET, url, out] + ([accept] if accept else [])),
                     check=False)
        if not os.path.exists(out):
            with open(out + ".error", "w", encoding="utf-8") as handle:
                handle.write(output)
            return None
        with open(out, "rb") as handle:
            return handle.read()

    def browse(self, port, name="Browse.xml"):
        """bob's "/Browse": {screen name: {field: text}}, None on failure; the
        latest answer is kept under `name`."""
        body = self.get(f"http://127.0.0.1:{port}/Browse", name, numbered=False)
        if body is None:
            return None
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            return None
        return {peer.findtext("ScreenName"): {child.tag: child.text for child in peer}
                for peer in root.iter("Peer")}

    def daap_servers(self, port):
        """bob's "/daapservers": [(name, host, port)] of the DAAP servers it
        offers, None on failure. The document ends in one NUL byte."""
        body = self.get(f"http://127.0.0.1:{port}/daapservers", "daapservers.xml", numbered=False)
        if body is None:
            return None
        # The program's documents carry "xsi:type" without declaring its
        # prefix, which a namespace-aware parser refuses: the attribute goes.
        body = re.sub(rb' xsi:type="[^"]*"', b"", body.rstrip(b"\0"))
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            return None
        return [(server.findtext("name") or "", server.findtext("host") or "", int(server.findtext("port")))
                for server in root.iter() if (server.findtext("port") or "").isdigit()]

    def command(self, port, path, form, token_file, seconds):
        """A remote-control command (`path`, its `form`) with the token of
        `token_file`, tried again while refused at capacity: (status, tries,
        the answer's first line)."""
        output = run(self._in_ns([PYTHON, "-c", _COMMAND, str(port), path, form, token_file, str(seconds)]),
                     check=False)
        lines = output.splitlines()
        words = lines[0].split() if lines else []
        if len(words) != 4 or words[0] != "status":
            raise HarnessError(f"the command's client failed: {output}")
        return int(words[1]), int(words[3]), lines[1] if len(lines) > 1 else ""

    def connections(self, ports):
        """{port: "open" | "refused" | the failure} for each of `ports` on 127.0.0.1."""
        output = run(self._in_ns([PYTHON, "-c", _CONNECT] + [str(port) for port in ports]), check=False)
        return dict(line.split(" ", 1) for line in output.splitlines() if " " in line)

    def daap(self, port, tag, fetch=None):
        """The player's run: {"databases": [(id, name)], "songs": {id: (format, title)},
        "fetched": path or None}."""
        argv = ["perl", os.path.join(HERE, "daap_player.pl"), "127.0.0.1", str(port),
                PLAYER_USER_AGENT, self.captures, tag]
        if fetch is not None:
            argv.append(str(fetch))
        output = run(self._in_ns(argv))
        result = {"databases": [], "songs": {}, "fetched": None, "output": output}
        for line in output.splitlines():
            words = line.split(" ", 3)
            if words[0] == "database":
                result["databases"].append((int(words[1]), " ".join(words[2:])))
            elif words[0] == "song" and len(words) >= 3:
                result["songs"][int(words[1])] = (words[2], words[3] if len(words) > 3 else "")
            elif words[0] == "fetched":
                result["fetched"] = words[2]
        return result

    def start_paused_player(self, port, path, tag, pause_after, pause):
        """Starts a plain HTTP player (paused_player.py) that reads `path` of
        bob's server on `port`, stops reading for `pause` seconds after
        `pause_after` bytes, then reads the rest; the running Process, whose
        result `player_result` reads."""
        body = os.path.join(self.captures, f"{tag}.body")
        argv = [PYTHON, os.path.join(HERE, "paused_player.py"), "127.0.0.1", str(port), path, body,
                "--agent", PLAYER_USER_AGENT, "--pause-after", str(pause_after), "--pause", str(pause)]
        process = Process(self._in_ns(argv), os.path.join(self.captures, f"{tag}.out"))
        process.body = body
        return process

    def read_range(self, port, path, tag, span):
        """The bytes `span` ("first-last") of `path` as a plain HTTP player
        asks for them; `player_result` of the run."""
        body = os.path.join(self.captures, f"{tag}.body")
        output = run(self._in_ns([PYTHON, os.path.join(HERE, "paused_player.py"), "127.0.0.1", str(port),
                                  path, body, "--agent", PLAYER_USER_AGENT, "--range", span]))
        return player_result(output, body)

    def upnp_walk(self, friend, song, tag, picture_agents=(), seconds=120):
        """A GUPnP player's walk of bob's media-server device for `friend`
        (upnp_player.py): {"music": [titles], "pictures": [titles],
        "saved": {"song" | "thumbnail": path}, "location": the device
        description's address, "fetched": [{"agent", "status", "length"
        (None when the answer stated none), "size", "path", "url"}] for every
        picture's every resource fetched with each of `picture_agents`
        ("browser", "none"), "unfetched": [lines], "output": text}. No device
        within `seconds` leaves "location" None."""
        folder = os.path.join(self.captures, tag)
        os.makedirs(folder, exist_ok=True)
        output = run(self._in_ns([PYTHON, os.path.join(HERE, "upnp_player.py"), str(seconds), folder, friend,
                                  song, PLAYER_USER_AGENT] + list(picture_agents)), check=False)
        result = {"music": [], "pictures": [], "saved": {}, "location": None, "fetched": [],
                  "unfetched": [], "output": output}
        for line in output.splitlines():
            word, _, rest = line.partition(" ")
            if word == "location":
                result["location"] = rest
            elif word in ("music", "picture"):
                result["music" if word == "music" else "pictures"].append(rest)
            elif word == "saved":
                kind, _, path = rest.partition(" ")
                result["saved"][kind] = path
            elif word == "fetched":
                agent, status, length, size, path, url = rest.split(" ")
                result["fetched"].append({"agent": agent, "status": int(status),
                                          "length": None if length == "-" else int(length),
                                          "size": int(size), "path": path, "url": url})
            elif word == "unfetched":
                result["unfetched"].append(rest)
        return result

    def hostile_clients(self, *args):
        """hostile_clients.py's lines for ARGS (its usage names them)."""
        return run(self._in_ns([PYTHON, os.path.join(HERE, "hostile_clients.py")] + [str(a) for a in args]))

    def hold_crowd(self, seconds, count, servers, tag):
        """Starts hostile_clients.py's "hold" of `count` silent connections
        to each of `servers` (NAME:PORT:PATH) for at most `seconds`: the
        running Process, whose log holds its lines; SIGUSR1 lets the crowd
        go."""
        argv = [PYTHON, os.path.join(HERE, "hostile_clients.py"), "hold", str(seconds), str(count)] + list(servers)
        return Process(self._in_ns(argv), os.path.join(self.captures, f"{tag}.out"))

    def dpap_thumbnails(self, port, tag):
        """[(album, count)], [thumbnail files] as the photo client saw them."""
        output = run(self._in_ns(["perl", os.path.join(HERE, "dpap_photos.pl"), "127.0.0.1",
                                  str(port), self.captures, tag]))
        albums, thumbnails = [], []
        for line in output.splitlines():
            words = line.split(" ")
            if words[0] == "album":
                albums.append((" ".join(words[1:-1]), int(words[-1])))
            elif words[0] == "thumbnail":
                thumbnails.append(words[2])
        return albums, thumbnails


def player_result(output, body):
    """What paused_player.py printed: {"status", "length" and "range" (the
    fields, None when absent), "paused" (bytes read before the pause, None
    without one), "rest" (where the request of the rest began, None without
    one), "read" (bytes), "seconds" (first request to last byte), "body"
    (the file), "output"}."""
    result = {"status": None, "length": None, "range": None, "paused": None, "rest": None, "read": None,
              "seconds": None, "body": body, "output": output}
    for line in output.splitlines():
        words = line.split(" ")
        if words[0] == "status":
            result["status"] = int(words[1])
        elif words[:2] == ["field", "content-length"]:
            result["length"] = int(words[2])
        elif words[:2] == ["field", "content-range"]:
            result["range"] = " ".join(words[2:])
        elif words[:2] == ["paused", "after"]:
            result["paused"] = int(words[2])
        elif words[:2] == ["range", "from"]:
            result["rest"] = int(words[2])
        elif words[0] == "read" and len(words) >= 5:
            result["read"], result["seconds"] = int(words[1]), float(words[4])
    return result


def paused_player_result(process, deadline):
    """`player_result` of a player started by `start_paused_player`, once it
    ended (stopped when it has not within `deadline` seconds)."""
    try:
        process.popen.wait(timeout=deadline)
    except subprocess.TimeoutExpired:
        pass
    process.stop()
    return player_result(read_text(process.log_path), process.body)


def friends(mode, namespaces, peer, server, port, cafile, domain, passwords):
    """The XMPP script for bob's friend `peer`, in `peer`'s namespace; its
    output."""
    script = os.path.join(HERE, "xmpp_friends.py")
    argv = namespaces.exec_argv(namespaces.peers[peer],
                                [PYTHON, script, mode, server, str(port), cafile, domain, peer])
    output = run(argv, stdin_text="".join(p + "\n" for p in passwords), check=False)
    if f"{peer}:" not in output:
        raise HarnessError(f"xmpp_friends.py {mode} failed:\n{output}")
    return output


def identify(path):
    """ImageMagick's reading of an image: "FORMAT WIDTHxHEIGHT"."""
    return run(["identify", "-format", "%m %wx%h", path]).strip()


def decoded_whole(path):
    """ImageMagick's reading of an image to its end, "FORMAT WIDTHxHEIGHT";
    None when it warns (a JPEG cut off: "Premature end of JPEG file") or
    fails."""
    done = subprocess.run(["identify", "-regard-warnings", "-format", "%m %wx%h", path],
                          capture_output=True, text=True, check=False)
    return done.stdout.strip() if done.returncode == 0 else None
