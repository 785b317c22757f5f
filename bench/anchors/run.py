#!/usr/bin/env python3
"""Side-by-side figures of the project against the programs a user would pick
instead, on the same data in one run: MiniDLNA for the folder scan and the
UPnP Browse of a large container, nginx for streaming a large song over
loopback. The project's own figures come from the benchmarks of a release
build. Each row is printed as project / anchor / ratio.

    python3 bench/anchors/run.py [--quick] [--build build/release]

Not run by CI. Packages: scripts/install-deps.sh bench. Everything runs on
127.0.0.1 from a temporary folder that is removed at the end; the servers are
started here with configurations of their own and stopped here, never as
system services.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def cpu_seconds(pid):
    """User plus system time of a running process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def wait_for(condition, what, deadline_s):
    """Polls `condition` until it holds; one deadline for the whole wait."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"gave up waiting for {what}")


def id3v2(frames):
    """An ID3v2.3 tag of text frames (ISO-8859-1)."""
    body = b""
    for name, text in frames.items():
        data = b"\x00" + text.encode("latin-1")
        body += name.encode() + len(data).to_bytes(4, "big") + b"\x00\x00" + data
    size = len(body)
    synchsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + synchsafe + body


class Fixtures:
    """Tagged MP3 songs and JPEG photos with EXIF, and one large song."""

    def __init__(self, root, songs, photos, big_mb):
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
        # Copies of one encoding, each with ID3 tags of its own: the scan
        # reads tags and frames of each, whatever their audio.
        with open(first, "rb") as f:
            audio = f.read()
        for i in range(songs):
            tag = id3v2({"TIT2": f"Title {i}", "TPE1": f"Artist {i % 200}", "TALB": f"Album {i // 10}",
                         "TRCK": str(i % 10 + 1), "TYER": "2020", "TCON": "Rock"})
            with open(os.path.join(self.music, f"song{i:05d}.mp3"), "wb") as f:
                f.write(tag + audio)
        photo = os.path.join(self.photos, "photo00000.jpg")
        size = "4000x3000" if photos >= 100 else "2000x1500"
        run(["convert", "-size", size, "plasma:fractal", "-quality", "90", photo])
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


class MiniDlna:
    def __init__(self, root, fixtures):
        self.root = os.path.join(root, "minidlna")
        os.makedirs(os.path.join(self.root, "db"))
        self.port = free_port()
        self.conf = os.path.join(self.root, "minidlna.conf")
        with open(self.conf, "w") as f:
            f.write(f"port={self.port}\nnetwork_interface=lo\n"
                    f"media_dir=A,{fixtures.music}\nmedia_dir=P,{fixtures.photos}\n"
                    f"db_dir={self.root}/db\nlog_dir={self.root}\ninotify=no\nnotify_interval=895\n"
                    "friendly_name=anchor\nalbum_art_names=none\n")
        self.log = os.path.join(self.root, "minidlna.log")
        self.process = None

    def scan(self, files, deadline_s):
        """Starts the server with a fresh database; CPU seconds of its scan."""
        self.process = subprocess.Popen(["minidlnad", "-f", self.conf, "-d", "-R", "-P",
                                         os.path.join(self.root, "pid")],
                                        stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        # The scan runs in a child of the server: its CPU time shows in the
        # parent's once the child was reaped, i.e. when the scan ended.
        start = time.monotonic()

        def finished():
            with open(self.log, errors="replace") as f:
                return "Initial file scan completed" in f.read()

        wait_for(finished, "MiniDLNA's scan", deadline_s)
        wall = time.monotonic() - start
        time.sleep(0.5)
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        children = (int(fields[13]) + int(fields[14])) / ticks
        own = (int(fields[11]) + int(fields[12])) / ticks
        return children + own, wall

    def browse(self, object_id, count):
        body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
                f'<ObjectID>{object_id}</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>'
                f'<StartingIndex>0</StartingIndex><RequestedCount>{count}</RequestedCount><SortCriteria></SortCriteria>'
                '</u:Browse></s:Body></s:Envelope>').encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/ctl/ContentDir", data=body, headers={
            "Content-Type": 'text/xml; charset="utf-8"',
            "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'})
        start = time.monotonic()
        with urllib.request.urlopen(request, timeout=60) as answer:
            text = answer.read().decode(errors="replace")
        elapsed = time.monotonic() - start
        returned = text.split("<NumberReturned>")[1].split("<")[0] if "<NumberReturned>" in text else "0"
        return elapsed, int(returned)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Nginx:
    def __init__(self, root, fixtures):
        self.root = os.path.join(root, "nginx")
        os.makedirs(os.path.join(self.root, "logs"))
        self.port = free_port()
        conf = os.path.join(self.root, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\nworker_processes 1;\npid nginx.pid;\n"
                    "error_log logs/error.log;\nevents { worker_connections 64; }\n"
                    "http {\n  access_log off;\n  sendfile on;\n  client_body_temp_path tmp-body;\n"
                    "  proxy_temp_path tmp-proxy;\n  fastcgi_temp_path tmp-fastcgi;\n"
                    "  uwsgi_temp_path tmp-uwsgi;\n  scgi_temp_path tmp-scgi;\n"
                    f"  types {{ audio/mpeg mp3; }}\n  server {{\n    listen 127.0.0.1:{self.port};\n"
                    f"    root {fixtures.www};\n  }}\n}}\n")
        self.process = subprocess.Popen(["nginx", "-p", self.root, "-e", os.path.join(self.root, "logs/error.log"),
                                         "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                return False

        wait_for(listening, "nginx", 30)

    def fetch(self, size):
        """MB/s and seconds to the first byte of one GET of the large song."""
        start = time.monotonic()
        first = None
        got = 0
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.sendall(b"GET /big.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            head = b""
            while True:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                if first is None:
                    head += chunk
                    end = head.find(b"\r\n\r\n")
                    if end < 0:
                        continue
                    got += len(head) - end - 4
                    if got:
                        first = time.monotonic() - start
                    continue
                got += len(chunk)
        total = time.monotonic() - start
        if got != size:
            raise RuntimeError(f"nginx sent {got} of {size} bytes")
        return size / (1 << 20) / total, first or total

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def benchmark(build, program, pattern, timeout_s=1800):
    """The counters of each benchmark of `program` matching `pattern`."""
    path = None
    for sub in ("HttpServer", "ServerDatabase", "ZdpProtocol", "Xml", "Core"):
        candidate = os.path.join(build, "bench", sub, program)
        if os.path.exists(candidate):
            path = candidate
    if path is None:
        raise RuntimeError(f"{program} is not built in {build} (cmake --build {build} --target {program})")
    result = subprocess.run([path, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                            cwd=os.path.dirname(path), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            timeout=timeout_s, check=False)
    runs = json.loads(result.stdout.decode() or "{}").get("benchmarks", [])
    return {r["name"]: r for r in runs}


def row(name, project, anchor, unit, note=""):
    """One measure as project / anchor / project divided by anchor."""
    text = f"{project:.3g} {unit}" if project is not None else "n/a"
    anchor_text = f"{anchor:.3g} {unit}" if anchor is not None else "-"
    ratio = f"{project / anchor:.2f}" if project is not None and anchor else ""
    print(f"{name:58s} {text:>16s} / {anchor_text:>16s} / {ratio:>7s} {note}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small fixtures, fewer repetitions")
    parser.add_argument("--build", default="build/release", help="the release build tree")
    args = parser.parse_args()
    songs, photos, big_mb = (300, 100, 100) if args.quick else (3000, 1000, 100)
    build = os.path.abspath(args.build)
    root = tempfile.mkdtemp(prefix="halvane-anchors-")
    servers = []
    try:
        print(f"fixtures: {songs} tagged MP3, {photos} JPEG with EXIF, one song of {big_mb} MB", flush=True)
        fixtures = Fixtures(root, songs, photos, big_mb)
        print(f"{'measure':58s} {'project':>16s} / {'anchor':>16s} / {'ratio':>7s}  (ratio = project / anchor)")

        # Folder scan: CPU per file. The project's parser costs per song and
        # per photo, weighted as this tree holds them.
        dlna = MiniDlna(root, fixtures)
        servers.append(dlna)
        dlna_cpu, _ = dlna.scan(songs + photos, 1800)
        parser_runs = benchmark(build, "MediaParserBench", "Mp3Cbr|Photo12Mp")

        def cpu_ms(name, unit_scale):
            for key, r in parser_runs.items():
                if name in key:
                    return r["cpu_time"] * unit_scale
            return None

        mp3_ms = cpu_ms("Mp3Cbr", 1e-3)   # microseconds
        photo_ms = cpu_ms("Photo12Mp", 1.0)  # milliseconds
        project_scan = None
        if mp3_ms is not None and photo_ms is not None:
            project_scan = (songs * mp3_ms + photos * photo_ms) / (songs + photos)
        row("folder scan, CPU per file (parse) vs MiniDLNA", project_scan, dlna_cpu * 1000 / (songs + photos), "ms",
            note="(project: tag and frame parsing only; goal: ratio <= 1)")

        # UPnP Browse of the music container, whole and a page of 100.
        whole_anchor = min(dlna.browse("1$4", 0)[0] for _ in range(3 if args.quick else 5))
        page_anchor = min(dlna.browse("1$4", 100)[0] for _ in range(3 if args.quick else 5))
        upnp = benchmark(build, "UPnPBrowseBench", "SmallFriend")
        whole = page = None
        for key, r in upnp.items():
            ms = r["real_time"] * (1e-3 if r.get("time_unit") == "us" else 1.0)
            if "/AllMusic/0/" in key:
                whole = ms
            elif "/AllMusic/100/" in key:
                page = ms
        row(f"UPnP Browse, {songs}-song container, whole", whole, whole_anchor * 1000, "ms",
            note="(project: always 3000 songs; goal: ratio <= 2)")
        row("UPnP Browse, page of 100", page, page_anchor * 1000, "ms", note="(goal: ratio <= 2)")
        dlna.stop()

        # Streaming a large song: the project's paths and nginx on the same
        # bytes, fetched by the same client inside PlayBench (which starts
        # its own nginx on loopback); this script's nginx, fetched by
        # Python, is shown for reference.
        nginx = Nginx(root, fixtures)
        servers.append(nginx)
        fetches = [nginx.fetch(big_mb << 20) for _ in range(3)]
        nginx.stop()
        print(f"(nginx started here, Python client: {max(f[0] for f in fetches):.0f} MB/s, first byte "
              f"{min(f[1] for f in fetches) * 1000:.2f} ms)")
        play = benchmark(build, "PlayBench", "Hundred")
        counters = next(iter(play.values()), {}) if play else {}
        fetches_per_path = int(counters.get("iterations", 0)) if counters else 0
        for path in ("daap", "upnp", "play"):
            row(f"100 MB song from the content cache, {path.upper()} vs nginx", counters.get(f"{path}_MBps"),
                counters.get("nginx_MBps"), "MB/s", note="(goal: ratio >= 0.5)")
            row(f"  first byte, median of {fetches_per_path}, {path.upper()}",
                counters.get(f"{path}_first_byte_ms_median"), counters.get("nginx_first_byte_ms_median"), "ms",
                note="(goal: <= 10 ms)")
            # CPU time holds when neighbours load the machine: the project's
            # process against nginx's plus the same client's.
            row(f"  CPU per song, {path.upper()}", counters.get(f"{path}_cpu_ms_per_song"),
                counters.get("nginx_cpu_ms_per_song"), "ms")
        # The rows whose goal is a bound of the project's own, not an anchor.
        daap = benchmark(build, "DaapServerBench", ".")
        for key, r in sorted(daap.items()):
            row(f"DAAP {key.split('/')[1] if '/' in key else key}", r["real_time"], None, r.get("time_unit", ""))
        if not args.quick:
            for program in ("ZdpUdpDelayedLinkBench", "ZdpTcpRelayBench", "XFileSetDeltaBench"):
                for key, r in sorted(benchmark(build, program, ".").items()):
                    extra = {k: v for k, v in r.items() if isinstance(v, float) and k not in (
                        "real_time", "cpu_time", "iterations", "repetitions", "repetition_index", "threads",
                        "per_family_instance_index", "family_index")}
                    row(f"{program} {key}", r["real_time"], None, r.get("time_unit", ""),
                        note=" ".join(f"{k}={v:.3g}" for k, v in extra.items()))
        print("friend's 50 000-song library reaching the cache: not measured here; the pace of one delta of "
              "256 changes per friend per 5 s pass is fixed by the design")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
