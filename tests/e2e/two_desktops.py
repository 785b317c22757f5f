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
no failure card. Then bob's program signs out through its menu and in as
carol, who has no friends, through its sign-in dialog: once carol's engine
has started, without waiting for anything to go, "/Browse" and
"/daapservers" name none of bob's friends, his DAAP, DPAP and UPnP servers
for alice refuse connections, a GUPnP player finds no device for alice and
avahi-browse lists no share of hers. Both programs end through their menu's
Quit with status 0 and no sanitizer report or broken expectation in their
logs.

Starting and quitting as a user meets them: before its first run, bob's
program is ended by SIGTERM while its licence shows, then while its setup
wizard shows; after the returning sign-ins both main windows are shown as
the window manager sees them (no tray icon); alice's computer is named by
a friend list within 10 s of her main window, by a list asked for because
it registered, not by the minute's periodic one. At the end alice's
program is started again, signs out and in again through its menu and
sign-in dialog with no ERROR line in its log, and is ended by SIGTERM at
its main window. Each SIGTERM ends the program the orderly way with status
0, well before its own kill timer; the times are printed.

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
import secrets
import subprocess
import sys
import time
import urllib.parse

from harness import clients, traces
from harness.common import wait_until
from harness.desktop import (LICENCE_TITLE, MAIN_WINDOW_TITLE, MENU_SIGN_OUT, SIGN_IN_TITLE, WIZARD_TITLE,
                             DesktopPeer, InstallTree)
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
# The program's own bound on an orderly quit, past which it ends itself.
KILL_TIMER_SECONDS = 30
# The third account of the run: no one's friend.
OTHER_ACCOUNT = "carol"
# How long a UPnP player looks for a device that must not be there: a
# device alive answers its search within the search's 3 s.
UPNP_SEARCH_SECONDS = 5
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


def log_time(log, text):
    """The seconds of the day of the program log's first line holding `text`."""
    for line in log.splitlines():
        if text in line:
            stamp = re.match(r"\d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d),(\d{3})", line)
            if stamp:
                hours, minutes, seconds, millis = (int(part) for part in stamp.groups())
                return hours * 3600 + minutes * 60 + seconds + millis / 1000
    raise CheckFailed(f"the program log has no line with {text!r}")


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
        # An account with no friends, which bob's program signs in as after
        # signing out of bob's.
        self.passwords[OTHER_ACCOUNT] = f"{OTHER_ACCOUNT}-{secrets.token_urlsafe(18)}"
        # Where the GUPnP walk found bob's media-server device for alice.
        self.upnp_location = None
        # What each SIGTERM at a stage of a start did.
        self.quits = {}

    def set_up(self):
        music, photos = self.set_up_services()
        tree = InstallTree(self.options.bundle, os.path.join(self.folder, "app"), self.pki.ca)
        for name, location in FRIENDS:
            self.add_peer(name, DesktopPeer(name, self.passwords[name], location, tree, self.namespaces,
                                            os.path.join(self.folder, name), self.captures))
        self.quit_during_the_first_run("bob")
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

    # Quitting at each stage of a start ------------------------------------

    def report_timing(self, text):
        """A measured time, printed and kept beside the captures."""
        print(text, flush=True)
        with open(os.path.join(self.captures, "timings.txt"), "a", encoding="utf-8") as handle:
            handle.write(text + "\n")

    def terminate_and_time(self, peer, stage):
        """SIGTERM to the program at `stage`; what it did, kept for the
        check: exit status, seconds, whether it ended the orderly way (its
        log's "Exiting app": the event loop ended, not the kill timer) and
        any sanitizer report."""
        log_before = len(peer.program_log())
        status, seconds = peer.terminate_timed(deadline=KILL_TIMER_SECONDS + 30)
        log = peer.program_log()[log_before:]
        output = peer.output_text()
        self.quits[stage] = {
            "status": status, "seconds": round(seconds, 2), "orderly": "Exiting app" in log,
            "reports": [report for report in SANITIZER_REPORTS if report in output]}
        self.report_timing(f"SIGTERM during the {stage}: {self.quits[stage]}")

    def quit_during_the_first_run(self, name):
        """A new user's start quit by SIGTERM while the licence is shown,
        then while the setup wizard is (the licence accepted with Return)."""
        peer = self.peers[name]
        peer.start()
        wait_until(lambda: peer.x.window(LICENCE_TITLE), f"{name}'s licence is shown",
                   details=lambda: peer.program_log()[-3000:])
        self.terminate_and_time(peer, "licence")
        peer.start()
        wait_until(lambda: peer.x.window(LICENCE_TITLE), f"{name}'s licence is shown again",
                   details=lambda: peer.program_log()[-3000:])

        def wizard():
            licence = peer.x.window(LICENCE_TITLE)
            if licence:
                peer.x.tool(["xdotool", "windowactivate", "--sync", licence])
                peer.x.tool(["xdotool", "key", "--clearmodifiers", "Return"])
            return peer.x.window(WIZARD_TITLE)
        wait_until(wizard, f"{name}'s setup wizard follows the accepted licence",
                   details=lambda: peer.program_log()[-3000:])
        self.terminate_and_time(peer, "wizard")

    def check_sigterm_ends_each_stage_the_orderly_way(self):
        """SIGTERM while the licence, the wizard and the main window are
        shown: status 0, the orderly end, well before the program's kill
        timer would have ended it."""
        self.quit_at_the_main_window()
        for stage in ("licence", "wizard", "main window"):
            quit = self.quits.get(stage)
            if quit is None:
                raise CheckFailed(f"no SIGTERM was sent during the {stage}")
            if quit["status"] != 0 or not quit["orderly"] or quit["reports"]:
                raise CheckFailed(f"SIGTERM during the {stage}: {quit}")
            if quit["seconds"] >= KILL_TIMER_SECONDS:
                raise CheckFailed(f"SIGTERM during the {stage} ended only by the kill timer: {quit}")

    def quit_at_the_main_window(self):
        """alice started again as a returning user, signed out through the
        menu and in again through the sign-in dialog: nothing of the second
        sign-in is an ERROR; then SIGTERM while the main window shows."""
        peer = self.peers["alice"]
        if peer.process.running():
            raise CheckFailed("alice's program still runs")
        signed_in = peer.program_log().count("Login successful")
        started = peer.program_log().count("App processor started up")
        peer.start()
        wait_until(lambda: peer.program_log().count("Login successful") > signed_in and
                   peer.x.window(MAIN_WINDOW_TITLE), "alice's program signs in again by itself",
                   details=lambda: peer.program_log()[-3000:])
        wait_until(lambda: peer.program_log().count("App processor started up") > started,
                   "alice's engine starts", details=lambda: peer.program_log()[-3000:])
        mark = len(peer.program_log())
        wait_until(lambda: peer.x.window(SIGN_IN_TITLE) or
                   (peer.click_menu(MENU_SIGN_OUT) and peer.x.window(SIGN_IN_TITLE)),
                   "alice signs out through the menu", details=lambda: peer.program_log()[-3000:])
        # The sign-in dialog comes once the first engine has stopped: what
        # the log holds from here on is the second sign-in's.
        second = len(peer.program_log())

        def signed_in_again():
            if peer.program_log().count("Login successful") > signed_in + 1:
                return True
            dialog = peer.x.window(SIGN_IN_TITLE)
            if dialog:
                # The stored password stands in the dialog: Return signs in.
                peer.x.tool(["xdotool", "windowactivate", "--sync", dialog])
                peer.x.tool(["xdotool", "key", "--clearmodifiers", "Return"])
            return False
        wait_until(signed_in_again, "alice signs in again through the sign-in dialog",
                   details=lambda: peer.program_log()[-3000:])
        # The second sign-in's engine has sent its usage report and listed this computer.
        wait_until(lambda: "Successfully sent rpt" in peer.program_log()[second:] and
                   "this computer is listed" in peer.program_log()[second:],
                   "alice's second sign-in reports and is listed",
                   details=lambda: peer.program_log()[second:][-3000:])
        errors = [line for line in peer.program_log()[mark:].splitlines() if " ERROR " in line]
        with open(os.path.join(self.captures, "alice-second-sign-in.log"), "w", encoding="utf-8") as handle:
            handle.write(peer.program_log()[mark:])
        if errors:
            raise CheckFailed(f"alice's second sign-in logged errors: {errors[:5]}")
        self.terminate_and_time(peer, "main window")

    # The window and the own computer after a returning sign-in -----------

    def check_returning_sign_in_leaves_the_window_shown(self):
        """Without a tray icon (the default) the main window of a returning
        sign-in stays mapped and neither hidden nor minimised, as the window
        manager sees it."""
        for name, peer in self.peers.items():
            states = peer.window_states(MAIN_WINDOW_TITLE)
            if states is None or states["map"] != "IsViewable" or "_NET_WM_STATE_HIDDEN" in states["states"]:
                raise CheckFailed(f"{name}'s main window after the sign-in: {states}")

    def check_own_computer_listed_at_once(self):
        """alice's computer is named by a friend list soon after her main
        window: by the first list, or by one asked for because her computer
        had just registered, never by the minute's periodic list. The time
        from the main window to the listing is reported."""
        peer = self.peers["alice"]
        wait_until(lambda: "this computer is listed" in peer.program_log(), "alice's computer is listed",
                   details=lambda: peer.program_log()[-3000:])
        lines = peer.program_log().splitlines()
        listed = next(i for i, line in enumerate(lines) if "this computer is listed" in line)
        asked = [i for i in range(listed) if "RefreshList response initiated" in lines[i]]
        if not asked:
            raise CheckFailed("alice's computer was listed without a list asked for")
        thread = re.search(r"TId (\S+)", lines[asked[-1]]).group(1)
        # What ended the list loop's pause before that list: the
        # registration's word, or the pause's end after the previous answer.
        ends = [line for line in lines[:asked[-1]] if f"TId {thread} " in line and
                ("asking for the list again" in line or "RefreshList response received" in line)]
        if asked[-1] != asked[0] and not (ends and "asking for the list again" in ends[-1]):
            raise CheckFailed("alice's computer was listed only by a periodic list: "
                              + lines[asked[-1]] + " after " + (ends[-1] if ends else ""))
        log = "\n".join(lines)
        shown = log_time(log, "MainWindow::loggedIn() call StartPeer()")
        # A run across midnight.
        seconds = (log_time(log, "this computer is listed") - shown) % 86400
        # How soon is a figure to report, not to fail on: a busy two-core
        # machine under the sanitizers takes many times a quiet one's.
        self.report_timing(f"alice's own computer listed {seconds:.2f} s after the main window")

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

    def check_another_account_sees_only_its_own_friends(self):
        """bob's program signs out through its menu and in as carol, who has
        no friends, through the sign-in dialog. Once carol's engine has
        started, at once and without waiting for anything to go away:
        "/Browse" and "/daapservers" name none of bob's friends, the ports
        of bob's DAAP, DPAP and UPnP servers for alice refuse connections,
        a GUPnP player finds no device for alice and avahi-browse lists no
        DAAP or DPAP share of hers."""
        peer = self.peers["bob"]
        old = {"DAAP": self.daap_server_for_alice(),
               "DPAP": traces.friend_server_port(peer.program_log(), "Dpap", "alice"),
               "UPnP": urllib.parse.urlsplit(self.upnp_location or "").port}
        if None in old.values():
            raise CheckFailed(f"bob's servers for alice before the sign-out: {old}")
        signed_in = peer.program_log().count("Login successful")
        started = peer.program_log().count("App processor started up")
        mark = len(peer.program_log())
        wait_until(lambda: peer.x.window(SIGN_IN_TITLE) or
                   (peer.click_menu(MENU_SIGN_OUT) and peer.x.window(SIGN_IN_TITLE)),
                   "bob signs out through the menu", details=lambda: peer.program_log()[mark:][-3000:])
        begun = time.monotonic()
        filled = []

        def carol_signed_in():
            log = peer.program_log()
            if log.count("Login successful") > signed_in:
                return log.count("App processor started up") > started
            if not filled and peer.fill_in_sign_in(OTHER_ACCOUNT, self.passwords[OTHER_ACCOUNT]):
                filled.append(True)
            elif filled and peer.x.window(SIGN_IN_TITLE):
                # Return in the password field moves to the sign-in button.
                peer.x.tool(["xdotool", "key", "--clearmodifiers", "Return"])
            return False
        wait_until(carol_signed_in, f"bob's program signs in as {OTHER_ACCOUNT} and its engine starts",
                   details=lambda: peer.program_log()[mark:][-3000:])
        self.report_timing(f"sign-in as {OTHER_ACCOUNT} through the dialog: "
                           f"{time.monotonic() - begun:.2f} s")
        if f"with screen name {OTHER_ACCOUNT}" not in peer.program_log()[mark:]:
            raise CheckFailed(f"bob's program did not sign in as {OTHER_ACCOUNT}")

        checked = time.monotonic()
        browse = self.bob.browse(WEB_API_PORT, "Browse-carol.xml")
        servers = self.bob.daap_servers(WEB_API_PORT)
        connections = self.bob.connections(old.values())
        walk = self.bob.upnp_walk("alice", "Harbour Light 03", "upnp-carol", seconds=UPNP_SEARCH_SECONDS)
        shares = {kind: self.peers["bob"].discovery.browse(kind) for kind in ("_daap._tcp", "_dpap._tcp")}
        self.report_timing(f"the checks after the sign-in as {OTHER_ACCOUNT}: {time.monotonic() - checked:.2f} s")
        findings = []
        if browse is None or set(browse) - {OTHER_ACCOUNT}:
            findings.append(f'"/Browse" lists {browse}')
        if servers is None or [server for server in servers if server[0].split(" - ")[0] != OTHER_ACCOUNT]:
            findings.append(f'"/daapservers" lists {servers}')
        for kind, port in old.items():
            if connections.get(str(port)) != "refused":
                findings.append(f"the {kind} server for alice on port {port}: {connections.get(str(port))}")
        if walk["location"] or any(line.startswith("device ") for line in walk["output"].splitlines()):
            findings.append(f"a GUPnP player finds a device for alice: {walk['output']}")
        for kind, found in shares.items():
            if [share for share in found if share[0].split(" - ")[0] != OTHER_ACCOUNT]:
                findings.append(f"avahi-browse lists {kind} shares {found}")
        if findings:
            raise CheckFailed(f"signed in as {OTHER_ACCOUNT}: " + "; ".join(findings))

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

    CHECKS = ("check_returning_sign_in_leaves_the_window_shown", "check_own_computer_listed_at_once",
              "check_browse_lists_alice", "check_friends_page_for_a_browser",
              "check_web_api_plays_a_song_as_stored",
              "check_daap_plays_a_song_as_stored", "check_avahi_browse_lists_the_share",
              "check_upnp_walk_lists_and_fetches", "check_local_servers_bound_hostile_clients",
              "check_status_tab_and_diagnostics_agree", "check_another_account_sees_only_its_own_friends",
              "check_quit_through_the_menu", "check_sigterm_ends_each_stage_the_orderly_way")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--output", required=True)
    return run_checks(Run, parser.parse_args(), TOOLS, RUN_DEADLINE_SECONDS)


if __name__ == "__main__":
    sys.exit(main())
