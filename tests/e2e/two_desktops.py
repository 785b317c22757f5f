#!/usr/bin/env python3
"""Two installed desktop programs share music and photos, end to end.

In network namespaces of its own the run starts the services (prosody with
TLS, the connection-server stand-in, stund on two addresses) and makes alice
and bob friends with an XMPP script. Each friend's computer is the installed
`HalvaneMedia` in its own namespace, home, session bus and login keyring,
with its own X session (Xvfb and openbox) and discovery daemon (avahi): it
is started as a returning user starts it, after a first run that left the
account in the preferences and the password in the keyring, and signs in
by itself through its own sign-in. alice shares 20 tagged MP3 files and 10
JPEG photos. Then, from bob's namespace: the web API's "/Browse" lists
alice with 20 songs and "/Play" gives a song byte for byte; bob's DAAP
server for alice gives a song byte for byte to a DAAP player; avahi-browse
lists that server; a GUPnP player's walk of bob's media-server device for
alice lists the 20 songs and fetches one byte for byte. Those three servers
refuse a "Host" that does not name the computer and bound careless clients
(crowds of silent connections, a request a byte at a time), and the
program outlives running out of descriptors. Each program's
Status tab and diagnostics dialog (read by OCR) name the same counts, with
no failure card. Both programs end through their menu's Quit with status 0
and no sanitizer report or broken expectation in their logs.

Every wait is on an observable condition within the run's one deadline.
Logs, the clients' answers and the fetched files are kept in --output.
Exit status: 0 all checks passed, 1 a check or the set-up failed, 77
skipped (the reason is printed).

Usage: two_desktops.py --bundle INSTALL-TREE --server CONNECTION-SERVER --output FOLDER
"""

import argparse
import os
import re
import resource
import subprocess
import sys
import urllib.parse

from harness import clients
from harness.common import wait_until
from harness.desktop import DesktopPeer, InstallTree
from harness.peers import WEB_API_PORT
from harness.run import (BROKEN_EXPECTATION, FRIENDS, SANITIZER_REPORTS, CheckFailed, FriendsRun, excerpt,
                         run_checks, sha256)

# The whole run's bound, under CTest's: past it the run stops and cleans up.
# Two sanitizer builds of the program, read by OCR beside a whole test suite
# on a loaded machine, took over twenty minutes.
RUN_DEADLINE_SECONDS = 2400
SONGS, PHOTOS = 20, 10
# What a browser sends first.
BROWSER_ACCEPT = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"
HERE = os.path.dirname(os.path.abspath(__file__))
WEB_API_PLAY = os.path.join(HERE, "..", "..", "desktop", "tests", "e2e", "web_api_play.py")
# Each local server keeps 100 connections (the HTTP core's default); the
# crowd of connections that never send is half as many again.
CONNECTION_LIMIT, CROWD = 100, 150
# A connection without a request is closed after 60 s, looked at every 5 s;
# a request must be whole within 3 s. The bounds leave room for a loaded
# sanitizer build.
IDLE_BOUND_SECONDS, SLOW_BOUND_SECONDS = 120, 20
# Descriptors left to the program beside those it holds while a crowd of
# connections arrives at its web API.
SPARE_DESCRIPTORS, FLOOD = 16, 200
TOOLS = ("prosody", "prosodyctl", "stund", "openssl", "sox", "lame", "convert", "identify", "import",
         "perl", "dbus-daemon", "gnome-keyring-daemon", "dbus-send", "secret-tool", "Xvfb",
         "openbox", "xdotool", "xprop", "xwininfo", "xdpyinfo", "tesseract", "avahi-daemon", "avahi-browse")


def _count(pattern, text):
    found = re.search(pattern, text, re.I)
    return int(re.sub(r"[^0-9]", "", found.group(1))) if found else 0


def status_counts(text):
    """The Status tab's "Available: N music tracks. M photos." as numbers
    (0 for a kind it does not name; None without the line)."""
    text = " ".join(text.split())
    line = re.search(r"Available:(.*?)(?:Invite|$)", text)
    if not line:
        return None
    return {"music": _count(r"([0-9][0-9,]*) music tracks", line.group(1)),
            "photos": _count(r"([0-9][0-9,]*) photos", line.group(1))}


def available_counts(text):
    """The diagnostics' "You (only) have N music tracks / M photos available"."""
    if "no remote files available" in text.lower():
        return {"music": 0, "photos": 0}
    return {"music": _count(r"have ([0-9][0-9,]*) music tracks available", text),
            "photos": _count(r"have ([0-9][0-9,]*) photos available", text)}


def shared_counts(text):
    """The diagnostics' "You are currently sharing N music files / photo files"."""
    return {"music": _count(r"sharing ([0-9][0-9,]*) music files", text),
            "photos": _count(r"sharing ([0-9][0-9,]*) photo files", text)}


def read_ocr(folder, base):
    path = os.path.join(folder, base + ".txt")
    try:
        with open(path, encoding="utf-8", errors="replace") as handle:
            return handle.read()
    except OSError:
        return ""


class Run(FriendsRun):
    OUTPUT_NAME = "program.out"
    PEER_EXTRAS = ("screen.png",)

    def __init__(self, options):
        super().__init__(options, SONGS, PHOTOS, "halvane-e2e-desktops-")
        # Where the GUPnP walk found bob's media-server device for alice.
        self.upnp_location = None

    def set_up(self):
        music, photos = self.set_up_services()
        tree = InstallTree(self.options.bundle, os.path.join(self.folder, "app"), self.pki.ca)
        for name, location in FRIENDS:
            self.add_peer(name, DesktopPeer(name, self.passwords[name], location, tree, self.namespaces,
                                            os.path.join(self.folder, name), self.captures))
        self.peers["alice"].finish_first_run(music, photos)
        self.peers["bob"].finish_first_run()
        for name in ("alice", "bob"):
            self.peers[name].start()
        for name, peer in self.peers.items():
            peer.wait_log("Login successful", f"{name}'s program signs in by itself")
            computer = clients.BobsComputer(self.namespaces, name, self.captures)
            wait_until(lambda: computer.get(f"http://127.0.0.1:{WEB_API_PORT}/Status",
                                            f"{name}-Status.xml", numbered=False) is not None,
                       f"{name}'s web API answers", details=lambda: peer.program_log()[-3000:])
        self.bob = clients.BobsComputer(self.namespaces, "bob", self.captures)

    # Helpers ---------------------------------------------------------------

    def daap_server_for_alice(self):
        def port():
            servers = self.bob.daap_servers(WEB_API_PORT) or []
            return next((p for name, host, p in servers
                         if host == "127.0.0.1" and name.split(" - ")[0] == "alice"), None)
        return wait_until(port, "bob's DAAP server for alice is made",
                          details=lambda: str(self.bob.daap_servers(WEB_API_PORT)))

    # The checks, in order --------------------------------------------------

    def check_browse_lists_alice(self):
        def listed():
            row = (self.bob.browse(WEB_API_PORT) or {}).get("alice")
            return row if row and row.get("SongCount") == str(SONGS) else None
        row = wait_until(listed, f'bob\'s "/Browse" lists alice with {SONGS} songs',
                         details=lambda: str(self.bob.browse(WEB_API_PORT)))
        if row.get("Location") != "Quay" or row.get("PhotoCount") != str(PHOTOS):
            raise CheckFailed(f"alice's row: {row}")

    def check_friends_page_for_a_browser(self):
        """"/" as a browser asks for it is the friends page made on the
        server: HTML naming alice, with no style-sheet line left for the
        browser to apply."""
        page = self.bob.get(f"http://127.0.0.1:{WEB_API_PORT}/", "friends-page.html", accept=BROWSER_ACCEPT)
        text = (page or b"").decode("utf-8", "replace")
        if "<html" not in text.lower() or "alice" not in text or "xml-stylesheet" in text:
            raise CheckFailed(f"the friends page for a browser: {text[:2000]}")

    def check_web_api_plays_a_song_as_stored(self):
        title = "Harbour Light 05"
        played = os.path.join(self.captures, "web-api-play.mp3")
        done = subprocess.run(self.namespaces.exec_argv(self.namespaces.peers["bob"], [
            clients.PYTHON, WEB_API_PLAY, str(WEB_API_PORT), "ScreenName=alice", title,
            self.song_path(title), played, "300"]), capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise CheckFailed(f"/Play: {done.stdout}{done.stderr}")
        if sha256(played) != sha256(self.song_path(title)):
            raise CheckFailed("the song through /Play differs")

    def check_daap_plays_a_song_as_stored(self):
        port = self.daap_server_for_alice()
        listing = self.bob.daap(port, "daap-list")
        titles = sorted(title for _, title in listing["songs"].values())
        if titles != sorted(self.songs.values()):
            raise CheckFailed(f"bob's DAAP server for alice lists {titles}\n{listing['output']}")
        title = "Harbour Light 07"
        song_id = next(i for i, (_, t) in listing["songs"].items() if t == title)
        played = self.bob.daap(port, "daap-play", fetch=song_id)
        if not played["fetched"] or sha256(played["fetched"]) != sha256(self.song_path(title)):
            raise CheckFailed(f"the song through DAAP differs or is missing\n{played['output']}")

    def check_avahi_browse_lists_the_share(self):
        port = self.daap_server_for_alice()
        discovery = self.peers["bob"].discovery

        def announced():
            return next((found for found in discovery.browse("_daap._tcp")
                         if found[0].split(" - ")[0] == "alice" and found[2] == port), None)
        found = wait_until(announced, "avahi-browse in bob's namespace lists alice's DAAP share",
                           details=lambda: str(discovery.browse("_daap._tcp")))
        print(f"avahi-browse: {found}", flush=True)

    def check_upnp_walk_lists_and_fetches(self):
        title = "Harbour Light 03"

        def walked():
            result = self.bob.upnp_walk("alice", title, "upnp")
            return result if sorted(result["music"]) == sorted(self.songs.values()) and \
                "song" in result["saved"] else None
        result = wait_until(walked, "a GUPnP walk of bob's device for alice lists every song",
                            details=lambda: self.bob.upnp_walk("alice", title, "upnp-last")["output"])
        if sha256(result["saved"]["song"]) != sha256(self.song_path(title)):
            raise CheckFailed("the song through UPnP differs")
        self.upnp_location = result["location"]

    def check_local_servers_bound_hostile_clients(self):
        """bob's web API, his DAAP server for alice and his media-server
        device for alice, as careless or hostile clients meet them: a
        "Host" that does not name the computer (a page of another site
        whose name was rebound to it) gets 403 and the computer's own names
        are answered; past the connection limit the newest silent
        connections are refused (503) and the longest-silent give way to
        an ordinary request, which is answered, and the rest are closed
        once silent for the idle limit; a request sent a
        byte at a time is cut off. Then the program is held to a few spare
        descriptors while a crowd arrives at the web API: once the crowd
        has gone, the web API answers again and the program runs on."""
        location = urllib.parse.urlsplit(self.upnp_location or "")
        if not location.port:
            raise CheckFailed(f"no address of bob's media-server device: {self.upnp_location!r}")
        servers = [f"web:{WEB_API_PORT}:/Status", f"daap:{self.daap_server_for_alice()}:/server-info",
                   f"upnp:{location.port}:{location.path}"]
        output = self.bob.hostile_clients(IDLE_BOUND_SECONDS, CROWD, *servers)
        with open(os.path.join(self.captures, "hostile-clients.txt"), "w", encoding="utf-8") as handle:
            handle.write(output)
        lines = [line.split(" ") for line in output.splitlines()]
        for server in servers:
            name = server.split(":")[0]
            hosts = [words for words in lines if words[:2] == ["host", name]]
            wrong = [" ".join(words[2:]) for words in hosts
                     if words[3] != {"refused": "403", "admitted": "200"}.get(words[2])]
            facts = {words[0]: words[2:] for words in lines if len(words) > 2 and words[1] == name}
            if [str(len(hosts))] != facts.get("hosts") or wrong:
                raise CheckFailed(f"{name}: Host values answered wrongly {wrong}\n{output}")
            if facts.get("answered") != ["200"]:
                raise CheckFailed(f"{name}: an ordinary request beside the crowd: {facts.get('answered')}\n{output}")
            if int((facts.get("replaced") or ["0"])[0]) < CROWD - CONNECTION_LIMIT:
                raise CheckFailed(f"{name}: past {CONNECTION_LIMIT} connections, only "
                                  f"{facts.get('replaced')} of {CROWD} were refused or gave way\n{output}")
            if "idle-closed" not in facts:
                raise CheckFailed(f"{name}: silent connections kept past {IDLE_BOUND_SECONDS} s\n{output}")
            slow = facts.get("slow") or ["", "0"]
            if slow[0] != "closed-after" or float(slow[1]) > SLOW_BOUND_SECONDS:
                raise CheckFailed(f"{name}: a request a byte at a time: {slow}\n{output}")
        print(f"hostile clients: {len(servers)} servers refused foreign Host values, "
              f"refused or let give way {CROWD - CONNECTION_LIMIT}+ silent connections, closed the rest and the slow "
              f"request", flush=True)
        self.outlive_running_out_of_descriptors()

    def outlive_running_out_of_descriptors(self):
        bob = self.peers["bob"]
        pid = bob.process.pid
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        held = len(os.listdir(f"/proc/{pid}/fd"))
        web = f"web:{WEB_API_PORT}:/Status"
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (held + SPARE_DESCRIPTORS, hard))
        try:
            flooded = self.bob.hostile_clients("flood", 5, FLOOD, web)
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        answered = self.bob.hostile_clients("ask", 120, web)
        if "answered web 200" not in answered or not bob.process.running():
            raise CheckFailed(f"after running out of descriptors ({held} held, {SPARE_DESCRIPTORS} spare): "
                              f"{flooded}{answered}, running: {bob.process.running()}\n"
                              + bob.program_log()[-3000:])
        # The shortage was met, and named once rather than at every turn of
        # the accept loop while the crowd stayed.
        shortage = bob.program_log().count(f"HttpServer on port {WEB_API_PORT} cannot accept for now")
        if shortage != 1:
            raise CheckFailed(f"the web API's log named the shortage {shortage} times (once expected): "
                              f"{flooded}{answered}")
        print(f"out of descriptors: {flooded.strip()}, the shortage logged once, then the web API answered",
              flush=True)

    def check_status_tab_and_diagnostics_agree(self):
        """Each program's Status tab ("Available: ...") and its diagnostics
        dialog (read by OCR) name the same counts; bob's are alice's 20
        songs and 10 photos, alice's dialog names what she shares, and no
        run has a failure (such as the card of counts it could not
        retrieve). A computer's own counts reach its list a while after its
        scan, as the dialog itself tells: the diagnostics are run again
        until they are all there, within the one deadline."""
        bob = self.peers["bob"]
        wait_until(lambda: status_counts(bob.status_tab_text()) == {"music": SONGS, "photos": PHOTOS},
                   f"bob's Status tab says {SONGS} music tracks and {PHOTOS} photos are available",
                   details=lambda: read_ocr(self.captures, "bob-status"))
        for name, peer in self.peers.items():
            findings = []

            def agreeing():
                finding = self.diagnostics_finding(name, peer)
                findings.append(finding)
                return finding is None
            wait_until(agreeing, f"{name}'s Status tab and diagnostics agree",
                       details=lambda: findings[-1] if findings else "")

    def diagnostics_finding(self, name, peer):
        """What one diagnostics run shows against the Status tab; None when
        they agree."""
        diagnostics = " ".join(peer.diagnostics_text().split())
        status = status_counts(peer.status_tab_text())
        with open(os.path.join(self.captures, f"{name}-diagnostics.txt"), "w", encoding="utf-8") as handle:
            handle.write(diagnostics + "\n\nStatus tab: " + read_ocr(self.captures, f"{name}-status"))
        if "could not retrieve" in diagnostics.lower():
            return f"{name}'s diagnostics could not retrieve the counts: {diagnostics}"
        # A card the pages read may have missed still counts here.
        finished = [line for line in peer.program_log().splitlines()
                    if "Troubleshooting run finished" in line]
        if not finished or " 0 failures" not in finished[-1]:
            return f"{name}'s diagnostics found failures: {finished[-1:]}: {diagnostics}"
        available = available_counts(diagnostics)
        if available != status:
            return (f"{name}: the Status tab says {status} available, the diagnostics {available}: "
                    f"{diagnostics}")
        if name == "alice" and shared_counts(diagnostics) != {"music": SONGS, "photos": PHOTOS}:
            return f"alice's diagnostics say she shares {shared_counts(diagnostics)}: {diagnostics}"
        return None

    def check_quit_through_the_menu(self):
        statuses = {name: peer.quit_through_menu() for name, peer in self.peers.items()}
        # A sanitizer's report (a leak found as the program ends among them)
        # is named before the exit status it also changes.
        for name, peer in self.peers.items():
            text = peer.output_text()
            for report in SANITIZER_REPORTS:
                if report in text:
                    raise CheckFailed(f"{name}'s program: {report}\n{excerpt(text, report)}")
        if statuses != {"alice": 0, "bob": 0}:
            raise CheckFailed(f"exit statuses {statuses}")
        for name, peer in self.peers.items():
            log = peer.program_log()
            if "Exiting app" not in log:
                raise CheckFailed(f"{name}'s program did not end the orderly way")
            if BROKEN_EXPECTATION in log:
                raise CheckFailed(f"{name}'s program traced a broken expectation")

    CHECKS = ("check_browse_lists_alice", "check_friends_page_for_a_browser",
              "check_web_api_plays_a_song_as_stored",
              "check_daap_plays_a_song_as_stored", "check_avahi_browse_lists_the_share",
              "check_upnp_walk_lists_and_fetches", "check_local_servers_bound_hostile_clients",
              "check_status_tab_and_diagnostics_agree",
              "check_quit_through_the_menu")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--output", required=True)
    return run_checks(Run, parser.parse_args(), TOOLS, RUN_DEADLINE_SECONDS)


if __name__ == "__main__":
    sys.exit(main())
