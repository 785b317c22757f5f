#!/usr/bin/env python3
"""The project measured like for like against the programs a user would pick
instead, on the same data, in one run:

- the first scan of one fixture tree of tagged MP3 songs and 12-megapixel
  JPEG photos: the project's program as a user runs it (peer-runner sharing
  the tree; its CPU from its start to its log's end-of-scan line, minus what
  the same program spends idle over the same time) against MiniDLNA's first
  scan (started without -d, CPU of the server and its scanning child);
- the UPnP Browse of a container of the fixture's songs over HTTP, whole
  and a page of 100 at the middle, with one client and one statistic
  (median of interleaved rounds) for both;
- a 100 MB song from the content cache (DAAP, UPnP, web API) against nginx
  with sendfile on the same bytes, fetched by the same client (PlayBench);
- a friend's large library reaching the user: listed in "/Browse", a DAAP
  player's first look and libdmapsharing's reading of it, in the two
  friends' world of the end-to-end runs (tests/e2e/friend_library.py);
- one UDP stream over a 40 ms round trip against plain TCP over the same
  delay, and against the bound no window-limited sender can pass.

Every server and the benchmarks run pinned to the same cores (--cores), the
clients on another (--client-core). Each row is printed as project /
anchor / ratio (project divided by anchor) and the goal.

    python3 bench/anchors/run.py [--quick] [--build build/anchors]

It configures and builds what it needs in its own Release build folder
(with the benchmarks). Packages: scripts/install-deps.sh bench. Needs root
for the friends' world (network namespaces); without root those rows say
why they are missing. Everything runs on 127.0.0.1 or in namespaces the
run makes, from a temporary folder that is removed at the end; the servers
are started here with configurations of their own and stopped here.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from harness.peers import PeerHome, engine_config_xml, id3v2, key_file  # noqa: E402

TARGETS = ("peer-runner", "connection-server", "dmap_lister", "UPnPBrowseServer", "PlayBench",
           "ZdpUdpDelayedLinkBench")
SCAN_END = "Local file scan successful"
DLNA_SCAN_END = "Finished parsing playlists."
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def process_cpu(pid, children=False):
    """User plus system seconds of a running process (with its reaped
    children's when asked)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    if children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / TICKS


def wait_for(condition, what, deadline_s):
    """Polls `condition` until it holds; one deadline for the whole wait."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"gave up waiting for {what}")


def stop_process(process):
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Rows:
    """The table: each measure as project / anchor / ratio, and its goal."""

    def __init__(self):
        print(f"{'measure':62s} {'project':>14s} / {'anchor':>14s} / {'ratio':>6s}  goal", flush=True)

    def add(self, name, project, anchor, unit, goal, note=""):
        text = f"{project:.3g} {unit}" if project is not None else "n/a"
        anchor_text = f"{anchor:.3g} {unit}" if anchor is not None else "-"
        ratio = f"{project / anchor:.2f}" if project is not None and anchor else ""
        print(f"{name:62s} {text:>14s} / {anchor_text:>14s} / {ratio:>6s}  {goal}{'  ' + note if note else ''}",
              flush=True)

    def missing(self, name, why):
        print(f"{name:62s} {'n/a':>14s} / {'-':>14s} / {'':>6s}  ({why})", flush=True)


class Fixtures:
    """Tagged MP3 songs and JPEG photos with EXIF dates, and one large song.
    Song i is titled "Title i" by "Artist i % 200" on "Album i / 10"."""

    def __init__(self, root, songs, photos, big_mb):
        self.root = root
        self.music = os.path.join(root, "music")
        self.photos = os.path.join(root, "photos")
        self.www = os.path.join(root, "www")
        for d in (self.music, self.photos, self.www):
            os.makedirs(d)
        wav = os.path.join(root, "tone.wav")
        run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "20", "pinknoise", "vol", "0.3"])
        first = os.path.join(root, "untagged.mp3")
        run(["lame", "--quiet", "-b", "128", wav, first])
        os.remove(wav)
        with open(first, "rb") as f:
            audio = f.read()
        os.remove(first)
        for i in range(songs):
            tag = id3v2({"TIT2": f"Title {i}", "TPE1": f"Artist {i % 200}", "TALB": f"Album {i // 10}",
                         "TRCK": str(i % 10 + 1), "TYER": "2020", "TCON": "Rock"})
            with open(os.path.join(self.music, f"song{i:05d}.mp3"), "wb") as f:
                f.write(tag + audio)
        photo = os.path.join(self.photos, "photo00000.jpg")
        run(["convert", "-size", "4000x3000", "plasma:fractal", "-quality", "90", photo])
        run(["exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2021:06:01 12:00:00", "-Make=Bench",
             "-Model=Camera", photo])
        for i in range(1, photos):
            shutil.copyfile(photo, os.path.join(self.photos, f"photo{i:05d}.jpg"))
        self.big = os.path.join(self.www, "big.mp3")
        with open(self.big, "wb") as f:
            block = bytes((i * 31 + 3) & 0xFF for i in range(1 << 20))
            for _ in range(big_mb):
                f.write(block)
        self.songs, self.photo_count = songs, photos

    @property
    def files(self):
        return self.songs + self.photo_count

    def warm_page_cache(self):
        """Both first scans start from the page cache as the other left it:
        the tree is read once before each, so neither pays for the disk."""
        for folder in (self.music, self.photos):
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as f:
                    while f.read(1 << 20):
                        pass


def pinned(cores, argv):
    return ["taskset", "-c", cores] + argv


class MiniDlna:
    def __init__(self, root, fixtures, cores):
        self.root = os.path.join(root, "minidlna")
        os.makedirs(os.path.join(self.root, "db"))
        self.port = free_port()
        self.cores = cores
        self.conf = os.path.join(self.root, "minidlna.conf")
        with open(self.conf, "w") as f:
            f.write(f"port={self.port}\nnetwork_interface=lo\n"
                    f"media_dir=A,{fixtures.music}\nmedia_dir=P,{fixtures.photos}\n"
                    f"db_dir={self.root}/db\nlog_dir={self.root}\ninotify=no\nnotify_interval=895\n"
                    "friendly_name=anchor\nalbum_art_names=none\n")
        self.log = os.path.join(self.root, "minidlna.out")
        self.process = None

    def scan(self, deadline_s):
        """A first scan (fresh database) of the server as a user runs it (no
        debug mode; -S keeps it in the foreground): CPU seconds of the server and its scanning child, and wall
        seconds, from its start to the end of the scan."""
        start = time.monotonic()
        self.process = subprocess.Popen(pinned(self.cores, ["minidlnad", "-f", self.conf, "-S", "-R", "-P",
                                                            os.path.join(self.root, "pid")]),
                                        stdout=open(self.log, "w"), stderr=subprocess.STDOUT)

        def finished():
            # Its log file in log_dir, or standard output when it has none.
            for path in (self.log, os.path.join(self.root, "minidlna.log")):
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        if DLNA_SCAN_END in f.read():
                            return True
            return False

        wait_for(finished, "MiniDLNA's scan", deadline_s)
        wall = time.monotonic() - start
        # The scan ran in a child: its CPU shows in the server's once the
        # child was reaped, which its end signal brings about at once.
        time.sleep(0.5)
        return process_cpu(self.process.pid, children=True), wall

    def stop(self):
        stop_process(self.process)


class ProjectScan:
    """peer-runner as a user runs it, sharing the fixture's music and photo
    folders from a fresh home: its first scan."""

    def __init__(self, root, runner, cores):
        self.root = root
        self.runner = runner
        self.cores = cores

    def _start(self, name, music, photos):
        folder = os.path.join(self.root, name)
        os.makedirs(folder)
        session = PeerHome(name, os.path.join(folder, "session"))
        config = os.path.join(session.home, "config.xml")
        with open(config, "w") as f:
            # No service answers on loopback: the engine finds itself
            # offline at once and scans, as it does on any network.
            f.write(engine_config_xml(os.path.join(folder, "no-ca.pem"), services=("127.0.0.1", "127.0.0.2")))
        settings = os.path.join(session.env["XDG_CONFIG_HOME"], "HalvaneMedia")
        os.makedirs(settings, exist_ok=True)
        groups = {"Integer": {"Files Sharing": 3 if music else 4, "Photo Files Sharing": 5 if photos else 4},
                  "Text": {"Trace Level": "INFO"}}
        lists = {}
        if music:
            lists["New Shared Folders"] = music + ";"
        if photos:
            lists["New Photo Shared Folders"] = photos + ";"
        if lists:
            groups["Path List"] = lists
        with open(os.path.join(settings, "media.halvane.HalvaneMedia.conf"), "w") as f:
            f.write(key_file(groups))
        out = open(os.path.join(folder, "runner.out"), "w")
        process = subprocess.Popen(pinned(self.cores, [self.runner, "-n", name, "-l", "Bench", "-f", config]),
                                   stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=session.env, cwd=session.home)
        return session, process

    @staticmethod
    def _logs(session):
        text = ""
        for folder, _, names in os.walk(session.home):
            for name in names:
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), errors="replace") as f:
                        text += f.read()
        return text

    def scan(self, fixtures, deadline_s):
        """CPU seconds of the scan (the program's CPU from its start to its
        log's end-of-scan line, minus what it spends idle, sharing nothing,
        over the same wall time) and its wall seconds."""
        start = time.monotonic()
        session, process = self._start("scanner", fixtures.music, fixtures.photos)
        try:
            wait_for(lambda: SCAN_END in self._logs(session) or process.poll() is not None,
                     "the project's scan", deadline_s)
            if process.poll() is not None:
                raise RuntimeError(f"peer-runner ended with {process.returncode} before its scan did")
            cpu = process_cpu(process.pid)
            wall = time.monotonic() - start
        finally:
            stop_process(process)
            session.stop()
        session, idle = self._start("idle", None, None)
        try:
            time.sleep(wall)
            idle_cpu = process_cpu(idle.pid) if idle.poll() is None else 0.0
        finally:
            stop_process(idle)
            session.stop()
        return max(cpu - idle_cpu, 0.0), wall, idle_cpu


def soap_browse(port, path, object_id, start, count):
    """One Browse over HTTP: seconds to the whole answer and NumberReturned."""
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
            f'<ObjectID>{object_id}</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>'
            f'<StartingIndex>{start}</StartingIndex><RequestedCount>{count}</RequestedCount>'
            '<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>').encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body, headers={
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'})
    began = time.monotonic()
    with urllib.request.urlopen(request, timeout=120) as answer:
        text = answer.read().decode(errors="replace")
    elapsed = time.monotonic() - began
    returned = text.split("<NumberReturned>")[1].split("<")[0] if "<NumberReturned>" in text else "0"
    return elapsed, int(returned)


class ProjectDevice:
    """A friend's media-server device with the fixture's songs, on loopback."""

    def __init__(self, program, songs, cores):
        self.process = subprocess.Popen(pinned(cores, [program, str(songs)]), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        cwd=os.path.dirname(program))
        line = self.process.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "port":
            raise RuntimeError("UPnPBrowseServer did not start")
        self.port = int(line[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def browse_rows(rows, dlna, device, songs, rounds):
    """Whole container and a page of 100 from the middle, each server asked
    in turn round after round (interleaved), the median of each."""
    sides = {"project": (device.port, "/ContentDirectory/control", "4"),
             "anchor": (dlna.port, "/ctl/ContentDir", "1$4")}
    times = {(side, kind): [] for side in sides for kind in ("whole", "page")}
    returned = {}
    for _ in range(rounds):
        for side, (port, path, container) in sides.items():
            for kind, (start, count) in (("whole", (0, 0)), ("page", (songs // 2, 100))):
                elapsed, number = soap_browse(port, path, container, start, count)
                times[(side, kind)].append(elapsed)
                returned[(side, kind)] = number
    median = {key: statistics.median(values) for key, values in times.items()}
    note = (f"(returned: project {returned[('project', 'whole')]}, "
            f"MiniDLNA {returned[('anchor', 'whole')]}; median of {rounds})")
    rows.add(f"UPnP Browse over HTTP, {songs}-song container whole, per item",
             median[("project", "whole")] * 1e6 / max(returned[("project", "whole")], 1),
             median[("anchor", "whole")] * 1e6 / max(returned[("anchor", "whole")], 1), "us", "<= 1x", note)
    rows.add(f"  the same, a page of 100 at offset {songs // 2}", median[("project", "page")] * 1000,
             median[("anchor", "page")] * 1000, "ms", "<= 1x")


def benchmark(build, program, pattern, cores, timeout_s=1800):
    """The results of each benchmark of `program` matching `pattern`."""
    path = None
    for sub in ("HttpServer", "ServerDatabase", "ZdpProtocol", "Xml", "Core"):
        candidate = os.path.join(build, "bench", sub, program)
        if os.path.exists(candidate):
            path = candidate
    if path is None:
        raise RuntimeError(f"{program} is not built in {build}")
    result = subprocess.run(pinned(cores, [path, f"--benchmark_filter={pattern}", "--benchmark_format=json"]),
                            cwd=os.path.dirname(path), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            timeout=timeout_s, check=False)
    runs = json.loads(result.stdout.decode() or "{}").get("benchmarks", [])
    return {r["name"]: r for r in runs}


def streaming_rows(rows, build, cores):
    play = benchmark(build, "PlayBench", "Hundred", cores)
    counters = next(iter(play.values()), {}) if play else {}
    fetches = int(counters.get("iterations", 0)) if counters else 0
    for path in ("daap", "upnp", "play"):
        rows.add(f"100 MB song from the content cache, {path.upper()} vs nginx, MB/s",
                 counters.get(f"{path}_MBps"), counters.get("nginx_MBps"), "MB/s", ">= 0.9x")
        rows.add(f"  first byte, median of {fetches}, {path.upper()}",
                 counters.get(f"{path}_first_byte_ms_median"), counters.get("nginx_first_byte_ms_median"), "ms",
                 "<= 2 ms")


class DelayedTcp:
    """Plain TCP through a relay on loopback that holds every byte 20 ms each
    way, as the UDP benchmark's relay holds its datagrams: the same link's
    round trip of 40 ms."""

    ONE_WAY_S = 0.020

    def __init__(self):
        self.sink = socket.socket()
        self.sink.bind(("127.0.0.1", 0))
        self.sink.listen(1)
        self.relay = socket.socket()
        self.relay.bind(("127.0.0.1", 0))
        self.relay.listen(1)

    def _pipe(self, source, target):
        pending = []
        lock = threading.Condition()

        def reader():
            while True:
                data = source.recv(1 << 16)
                with lock:
                    pending.append((time.monotonic() + self.ONE_WAY_S, data))
                    lock.notify()
                if not data:
                    return

        def writer():
            while True:
                with lock:
                    while not pending:
                        lock.wait()
                    due, data = pending.pop(0)
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                if not data:
                    target.shutdown(socket.SHUT_WR)
                    return
                target.sendall(data)
        threads = [threading.Thread(target=reader, daemon=True), threading.Thread(target=writer, daemon=True)]
        for t in threads:
            t.start()
        return threads

    def throughput(self, size):
        """MB/s of `size` bytes sent through the relay and read whole."""
        received = [0]

        def sink():
            connection, _ = self.sink.accept()
            with connection:
                while True:
                    data = connection.recv(1 << 20)
                    if not data:
                        break
                    received[0] += len(data)
                connection.sendall(b"k")

        def relay():
            inbound, _ = self.relay.accept()
            outbound = socket.create_connection(self.sink.getsockname())
            threads = self._pipe(inbound, outbound) + self._pipe(outbound, inbound)
            for t in threads:
                t.join()
            inbound.close()
            outbound.close()

        sinking = threading.Thread(target=sink, daemon=True)
        relaying = threading.Thread(target=relay, daemon=True)
        sinking.start()
        relaying.start()
        block = bytes(1 << 16)
        start = time.monotonic()
        with socket.create_connection(self.relay.getsockname()) as client:
            sent = 0
            while sent < size:
                client.sendall(block[:min(len(block), size - sent)])
                sent += min(len(block), size - sent)
            client.shutdown(socket.SHUT_WR)
            client.recv(1)  # the sink read everything
        elapsed = time.monotonic() - start
        sinking.join(timeout=60)
        if received[0] != size:
            raise RuntimeError(f"TCP relay delivered {received[0]} of {size} bytes")
        self.sink.close()
        self.relay.close()
        return size / 1048576 / elapsed


def udp_rows(rows, build, cores, client_core):
    results = benchmark(build, "ZdpUdpDelayedLinkBench", ".", cores)
    tcp = DelayedTcp().throughput(3 << 20)
    window_bytes, round_trip = 32 * 1428, 0.040
    bound = window_bytes / round_trip / 1048576
    for key, r in sorted(results.items()):
        loss = key.split("loss_percent:")[1].split("/")[0] if "loss_percent:" in key else "?"
        udp = r.get("share_of_bound", 0) * r.get("bound_MBps", 0) if r.get("bound_MBps") else None
        rows.add(f"UDP stream, 40 ms round trip, {loss} % loss, vs plain TCP", udp, tcp, "MB/s", ">= 0.9x",
                 f"(TCP without loss, Python client on core {client_core})")
        rows.add(f"  the same vs one window (45 696 B) per round trip", udp, bound, "MB/s", "<= 1x (a bound)")


def catalogue_rows(rows, build, songs, output):
    """The friends' world of the end-to-end runs with alice sharing `songs`
    songs: how bob's computer gets her library."""
    name = f"friend's {songs}-song library"
    if os.geteuid() != 0:
        rows.missing(name, "the friends' world needs root for its namespaces")
        return
    result = subprocess.run(["/usr/bin/python3", "-B", os.path.join(SOURCE, "tests", "e2e", "friend_library.py"),
                             "--runner", os.path.join(build, "tools", "PeerRunner", "peer-runner"),
                             "--server", os.path.join(build, "services", "ConnectionServer", "connection-server"),
                             "--lister", os.path.join(build, "tests", "e2e", "dmap_lister"),
                             "--output", output, "--songs", str(songs)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    metrics = {}
    if os.path.exists(os.path.join(output, "metrics.json")):
        with open(os.path.join(output, "metrics.json")) as f:
            metrics = json.load(f)
    summary = [line for line in result.stdout.decode(errors="replace").splitlines()
               if line.startswith(("PASS", "FAIL", "SKIPPED"))]
    print("  friends' world: " + "; ".join(summary), flush=True)
    limit = 60 * songs / 10000
    rows.add(f"{name} listed in /Browse after the friend's scan, whole", metrics.get("whole_listing_s"), None,
             "s", f"<= {limit:.0f} s (60 s per 10 000 songs)",
             f"(first listing after {metrics.get('first_listing_s') or 0:.1f} s)")
    look = metrics.get("daap_first_look") or {}
    rows.add("  a DAAP player's first /update + songs: songs seen", look.get("songs"), songs, "songs", "1x",
             f"(revision {look.get('revision')}, mtco {look.get('total')})")
    fields = look.get("with_field") or {}
    rows.add("  its listing, 23 fields: songs with dmap.persistentid", fields.get("mper"), songs, "songs", "1x")
    rows.add("  its listing, 23 fields: whole", look.get("whole_ms"), None, "ms", "")
    rows.add("  its listing, 23 fields: first byte", look.get("first_byte_ms"), None, "ms", "<= 5 ms")
    rows.add("  libdmapsharing, one session: songs listed", metrics.get("dmapsharing_songs"), songs, "songs", "1x",
             f"(in {metrics.get('dmapsharing_s') or 0:.1f} s)")


def build_tree(build):
    """Configures and builds the Release tree with the benchmarks."""
    env = dict(os.environ, CCACHE_BASEDIR=SOURCE, CCACHE_NOHASHDIR="1")
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DHALVANE_BUILD_BENCH=ON", "-DHALVANE_BUILD_TESTS=ON"], check=True, env=env,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, "-j", "4"] + list(TARGETS), check=True, env=env,
                   stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="smaller fixtures and library, fewer rounds")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "anchors"),
                        help="the Release build folder this script configures and builds")
    parser.add_argument("--no-build", action="store_true", help="use the build folder as it is")
    parser.add_argument("--cores", default="2,3", help="the cores every server and benchmark is pinned to")
    parser.add_argument("--client-core", default="1", help="the core the clients run on")
    args = parser.parse_args()
    songs, photos, big_mb, library, rounds = ((300, 100, 100, 2000, 5) if args.quick else
                                              (3000, 1000, 100, 10004, 11))
    build = os.path.abspath(args.build)
    if not args.no_build:
        build_tree(build)
    os.sched_setaffinity(0, {int(c) for c in args.client_core.split(",")})
    with open("/proc/loadavg") as f:
        print(f"load average at the start: {' '.join(f.read().split()[:3])}; {os.cpu_count()} cores; "
              f"servers on cores {args.cores}, clients on {args.client_core}", flush=True)
    root = tempfile.mkdtemp(prefix="halvane-anchors-")
    servers = []
    try:
        print(f"fixtures: {songs} tagged MP3, {photos} JPEG 12 MP with EXIF, one song of {big_mb} MB", flush=True)
        fixtures = Fixtures(root, songs, photos, big_mb)
        rows = Rows()

        fixtures.warm_page_cache()
        dlna = MiniDlna(root, fixtures, args.cores)
        servers.append(dlna)
        dlna_cpu, dlna_wall = dlna.scan(3600)
        fixtures.warm_page_cache()
        project = ProjectScan(root, os.path.join(build, "tools", "PeerRunner", "peer-runner"), args.cores)
        try:
            scan_cpu, scan_wall, idle_cpu = project.scan(fixtures, 3600)
            rows.add(f"first scan of {songs} MP3 + {photos} JPEG, CPU per file", scan_cpu * 1000 / fixtures.files,
                     dlna_cpu * 1000 / fixtures.files, "ms", "<= 1x", f"(idle CPU taken off: {idle_cpu:.2f} s)")
            rows.add("  the same scan, wall time", scan_wall, dlna_wall, "s", "<= 1.5x",
                     f"(the scan used {scan_cpu / scan_wall * 100:.0f} % of one core)")
        except RuntimeError as error:
            rows.missing("first scan", str(error))

        device = ProjectDevice(os.path.join(build, "bench", "HttpServer", "UPnPBrowseServer"), songs, args.cores)
        servers.append(device)
        browse_rows(rows, dlna, device, songs, rounds)
        device.stop()
        dlna.stop()

        streaming_rows(rows, build, args.cores)
        catalogue_rows(rows, build, library, os.path.join(root, "friends"))
        udp_rows(rows, build, args.cores, args.client_core)
        with open("/proc/loadavg") as f:
            print(f"load average at the end: {' '.join(f.read().split()[:3])}", flush=True)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
