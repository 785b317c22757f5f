#!/usr/bin/env python3
"""Two peers share music and photos, end to end.

In network namespaces of its own the run starts the services (prosody with
TLS, the connection-server stand-in, stund on two addresses), makes alice
and bob friends with an XMPP script, and runs `peer-runner --sign-in` for
each in their own namespace, home and desktop session; alice shares 20
tagged MP3 files and 10 JPEG photos. Then, from bob's namespace, it checks
what bob's computer offers: the web API's friend list, the DAAP server for
alice (songs, a song byte for byte), the DPAP server for alice (thumbnails),
a second play from the content cache while alice is stopped, alice's
rights taken back to photos only, and both runners' clean stop with logs
that hold no password and no session key.

Every wait is on an observable condition with a generous deadline. Logs,
the clients' answers and the fetched files are kept in --output.
Exit status: 0 all checks passed, 1 a check or the set-up failed, 77
skipped (the reason is printed).

Usage: two_peers.py --runner PEER-RUNNER --server CONNECTION-SERVER --output FOLDER
"""

import argparse
import base64
import hashlib
import os
import secrets
import shutil
import signal
import sys
import tempfile
import traceback

from harness import clients, network, services, traces
from harness.common import HarnessError, wait_until
from harness.peers import WEB_API_PORT, Peer, make_music, make_photos

SKIPPED = 77
# The whole run's bound, under CTest's: past it the run stops and cleans up.
RUN_DEADLINE_SECONDS = 1000
SONGS, PHOTOS = 20, 10
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: UndefinedBehaviorSanitizer")


def secret_forms(name, password):
    """A password as a log could betray it: itself, Base64, and the SASL
    PLAIN message of the sign-in in Base64."""
    plain = f"\0{name}\0{password}".encode()
    return [password, base64.b64encode(password.encode()).decode(), base64.b64encode(plain).decode()]


def check(condition, detail):
    """Fails the run with `detail` unless `condition` holds (explicit, so that
    python3 -O cannot drop the check)."""
    if not condition:
        raise HarnessError(f"check failed: {detail}")


def sha256(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


class Run:
    def __init__(self, options):
        self.options = options
        self.output = options.output
        self.captures = os.path.join(self.output, "captures")
        self.folder = tempfile.mkdtemp(prefix="halvane-e2e-")
        self.passwords = {name: f"{name}-{secrets.token_urlsafe(18)}" for name in ("alice", "bob")}
        self.namespaces = None
        self.started = []
        self.peers = {}
        self.songs = {}
        self.fetched_song = None

    # The world of the run -------------------------------------------------

    def set_up(self):
        os.makedirs(self.captures, exist_ok=True)
        self.namespaces = network.Namespaces()
        service = os.path.join(self.folder, "services")
        os.makedirs(service, mode=0o700)
        self.pki = services.TestPki(service)
        self.prosody = services.Prosody(self.namespaces, self.pki, service, self.passwords)
        self.started.append(self.prosody)
        self.server = services.ConnectionServer(self.options.server, self.namespaces, self.pki,
                                                service, self.passwords)
        self.started.append(self.server)
        self.started.append(services.Stund(self.namespaces, service))
        print(clients.friends("befriend", self.namespaces, "alice", network.SERVICE_ADDRESS,
                              services.XMPP_PORT, self.pki.ca, services.XMPP_DOMAIN,
                              [self.passwords["alice"], self.passwords["bob"]]), flush=True)

        library = os.path.join(self.folder, "alice-library")
        self.songs = make_music(os.path.join(library, "Music"), SONGS)
        make_photos(os.path.join(library, "Photos"), PHOTOS)
        for name, location in (("alice", "Quay"), ("bob", "Attic")):
            peer = Peer(name, self.passwords[name], location, self.options.runner, self.namespaces,
                        os.path.join(self.folder, name), self.pki.ca)
            self.peers[name] = peer
            self.started.append(peer)
        self.peers["alice"].write_preferences(os.path.join(library, "Music"),
                                              os.path.join(library, "Photos"))
        self.peers["bob"].write_preferences()
        for name in ("alice", "bob"):
            self.peers[name].start()
            self.peers[name].wait_output("peer-runner: engine started", f"{name}'s engine starts")
        self.bob = clients.BobsComputer(self.namespaces, "bob", self.captures)

    def tear_down(self):
        for part in reversed(self.started):
            try:
                part.stop()
            except Exception:  # the rest must still go
                traceback.print_exc()
        if self.namespaces:
            self.namespaces.close()
        self._keep_logs()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _keep_logs(self):
        logs = os.path.join(self.output, "logs")
        os.makedirs(logs, exist_ok=True)
        for name, peer in self.peers.items():
            if os.path.exists(peer.output):
                shutil.copy(peer.output, os.path.join(logs, f"{name}-runner.out"))
            for index, path in enumerate(peer.log_files()):
                shutil.copy(path, os.path.join(logs, f"{name}-{index}-{os.path.basename(path)}"))
        service = os.path.join(self.folder, "services")
        for name in ("prosody.log", "prosody.out", "connection-server.log", "connection-server.out",
                     "stund.out"):
            if os.path.exists(os.path.join(service, name)):
                shutil.copy(os.path.join(service, name), os.path.join(logs, name))

    # Helpers ---------------------------------------------------------------

    def alice_listed(self, songs, photos):
        def listed():
            peers = self.bob.browse(WEB_API_PORT) or {}
            row = peers.get("alice")
            return row if row and row.get("SongCount") == str(songs) and \
                row.get("PhotoCount") == str(photos) else None
        return wait_until(listed, f'bob\'s "/Browse" lists alice with {songs} songs and {photos} photos',
                          details=lambda: str(self.bob.browse(WEB_API_PORT)))

    def friend_server_port(self, kind):
        """The port of bob's `kind` ("Daap" or "Dpap") server for alice now;
        None while there is none. Every check finds the servers here: the
        DAAP ones in bob's own list of them, the DPAP one (which no list
        offers) in bob's traces."""
        if kind == "Daap":
            servers = self.bob.daap_servers(WEB_API_PORT) or []
            return next((port for name, host, port in servers
                         if host == "127.0.0.1" and name.split(" - ")[0] == "alice"), None)
        return traces.friend_server_port(self.peers["bob"].logs(), kind, "alice")

    def friend_server(self, kind):
        """Waits for bob's `kind` server for alice; its port."""
        bob = self.peers["bob"]
        return wait_until(lambda: self.friend_server_port(kind), f"bob's {kind} server for alice is made",
                          details=lambda: "\n".join(l for l in bob.logs().splitlines()
                                                    if "HttpD" in l or "HttpServer" in l)[-4000:])

    def song_path(self, title):
        return next(path for path, name in self.songs.items() if name == title)

    # The checks, in order --------------------------------------------------

    def check_browse_lists_alice(self):
        row = self.alice_listed(SONGS, PHOTOS)
        check(row.get("Location") == "Quay", row)

    def check_daap_songs_and_a_song_as_stored(self):
        port = self.friend_server("Daap")
        first = self.bob.daap(port, "daap-list")
        check([db for db, _ in first["databases"]] == [1], first["output"])
        titles = sorted(title for _, title in first["songs"].values())
        check(titles == sorted(self.songs.values()), first["output"])
        song_id, title = next((i, t) for i, (_, t) in sorted(first["songs"].items())
                              if t == "Harbour Light 07")
        played = self.bob.daap(port, "daap-play", fetch=song_id)
        check(played["fetched"], played["output"])
        check(sha256(played["fetched"]) == sha256(self.song_path(title)), "the song differs")
        self.fetched_song = (song_id, title)

    def check_dpap_thumbnails(self):
        port = self.friend_server("Dpap")
        albums, thumbnails = self.bob.dpap_thumbnails(port, "dpap")
        check(len(set(os.path.basename(t) for t in thumbnails)) == PHOTOS, (albums, thumbnails))
        for path in thumbnails:
            check(clients.identify(path).startswith("JPEG "), path)

    def check_upnp_walk_and_files(self):
        # Another song than the DAAP check's, so that each file is asked of
        # alice once.
        title = "Harbour Light 03"
        walked = self.bob.upnp_walk("alice", title, "upnp")
        check(sorted(walked["music"]) == sorted(self.songs.values()), walked["output"])
        check(len(walked["pictures"]) == PHOTOS, walked["output"])
        saved = walked["saved"]
        check("song" in saved and "thumbnail" in saved, walked["output"])
        check(sha256(saved["song"]) == sha256(self.song_path(title)), "the song through UPnP differs")
        check(clients.identify(saved["thumbnail"]).startswith("JPEG "), saved["thumbnail"])

    def check_second_play_from_the_content_cache(self):
        check(self.fetched_song, "no song was played before")
        song_id, title = self.fetched_song
        alice = self.peers["alice"]
        alice.process.signal(signal.SIGSTOP)
        try:
            again = self.bob.daap(self.friend_server("Daap"), "daap-replay", fetch=song_id)
        finally:
            alice.process.signal(signal.SIGCONT)
        check(again["fetched"], again["output"])
        check(sha256(again["fetched"]) == sha256(self.song_path(title)), "the second play differs")
        count = traces.requests_for(alice.logs(), self.song_path(title))
        check(count == 1, f"alice traced {count} requests for {title}")

    def check_rights_taken_back_to_photos(self):
        clients.friends("regroup", self.namespaces, "alice", network.SERVICE_ADDRESS,
                        services.XMPP_PORT, self.pki.ca, services.XMPP_DOMAIN, [self.passwords["alice"]])
        self.alice_listed(0, PHOTOS)
        # bob's servers for alice may be replaced while the catalogue is taken
        # again under the new rights: a try on a server that went is repeated
        # on the one that is there now. Without music from alice bob makes no
        # DAAP server for her; one that stayed must list no song.
        def daap_without_songs():
            port = self.friend_server_port("Daap")
            if port is None:
                return "no DAAP server for alice"
            try:
                listing = self.bob.daap(port, "daap-after")
            except HarnessError:
                return None
            check(listing["songs"] == {}, listing["output"])
            return "alice's DAAP server lists no song"
        print(wait_until(daap_without_songs, "bob's DAAP side for alice answers"), flush=True)

        def photos_served():
            port = self.friend_server_port("Dpap")
            if port is None:
                return None
            try:
                return self.bob.dpap_thumbnails(port, "dpap-after")
            except HarnessError:
                return None
        albums, thumbnails = wait_until(photos_served, "bob's DPAP server for alice serves photos")
        check(len(set(os.path.basename(t) for t in thumbnails)) == PHOTOS, (albums, thumbnails))

    def check_clean_stop_without_secrets(self):
        statuses = {}
        for name in ("alice", "bob"):
            statuses[name] = self.peers[name].process.stop()
        check(statuses == {"alice": 0, "bob": 0}, statuses)
        keys = self.server.session_keys()
        check(keys, "the connection server handed out no session key")
        for name, peer in self.peers.items():
            text = peer.logs() + peer.output_text()
            check("DEBUG" in peer.logs(), f"{name}'s log is not at DEBUG level")
            for owner, password in self.passwords.items():
                for form in secret_forms(owner, password):
                    check(form not in text, f"{name}'s log holds {owner}'s password")
            for key in keys:
                check(key.lower() not in text.lower(), f"{name}'s log holds a session key")
            for report in SANITIZER_REPORTS:
                check(report not in text, f"{name}'s runner: {report}")

    CHECKS = ("check_browse_lists_alice", "check_daap_songs_and_a_song_as_stored",
              "check_dpap_thumbnails", "check_upnp_walk_and_files",
              "check_second_play_from_the_content_cache",
              "check_rights_taken_back_to_photos", "check_clean_stop_without_secrets")


class RunStopped(BaseException):
    """The run was told to stop (SIGTERM) or took longer than its bound; not
    an Exception, so that no check takes it for its own failure."""


def stop_run(number, _frame):
    raise RunStopped("SIGTERM" if number == signal.SIGTERM else
                     f"the run took longer than {RUN_DEADLINE_SECONDS} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    reason = network.skip_reason()
    for program in ("prosody", "prosodyctl", "stund", "openssl", "sox", "lame", "convert", "identify",
                    "perl", "dbus-daemon", "gnome-keyring-daemon", "dbus-send"):
        if not reason and shutil.which(program) is None:
            reason = f"{program} is not installed (scripts/install-deps.sh test)"
    if reason:
        print(f"SKIPPED: {reason}")
        return SKIPPED
    shutil.rmtree(options.output, ignore_errors=True)
    os.makedirs(options.output)
    run = Run(options)
    passed = failed = 0
    signal.signal(signal.SIGTERM, stop_run)
    signal.signal(signal.SIGALRM, stop_run)
    signal.alarm(RUN_DEADLINE_SECONDS)
    try:
        try:
            run.set_up()
        except network.NamespacesUnavailable as error:
            print(f"SKIPPED: {error}", flush=True)
            return SKIPPED
        except (HarnessError, OSError) as error:
            print(f"FAIL set-up: {error}", flush=True)
            return 1
        for name in Run.CHECKS:
            try:
                getattr(run, name)()
                print(f"PASS {name}", flush=True)
                passed += 1
            except (AssertionError, HarnessError, StopIteration) as error:
                print(f"FAIL {name}: {error}", flush=True)
                traceback.print_exc()
                failed += 1
    except RunStopped as reason:
        print(f"FAIL stopped: {reason}", flush=True)
        failed += 1
    finally:
        signal.alarm(0)
        run.tear_down()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
