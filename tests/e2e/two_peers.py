#!/usr/bin/env python3
"""Two peers share music and photos, end to end.

In network namespaces of its own the run starts the services (prosody with
TLS, the connection-server stand-in, stund on two addresses), makes alice
and bob friends with an XMPP script, and runs `peer-runner --sign-in` for
each in their own namespace, home and desktop session; alice shares 20
tagged MP3 files and 10 JPEG photos of several sizes and qualities. Then,
from bob's namespace, it checks what bob's computer offers: the web API's
friend list, the DAAP server for alice (songs, a song byte for byte), the
DPAP server for alice (thumbnails), the UPnP device for alice (a song byte
for byte, every picture's photo and thumbnail whole, fetched as a browser
and as a client naming nothing), a second play from the content cache
while alice is stopped, alice's rights taken back to photos only, and both
runners' clean stop with logs that hold no password and no session key.

Every wait is on an observable condition with a generous deadline. Logs,
the clients' answers and the fetched files are kept in --output.
Exit status: 0 all checks passed, 1 a check or the set-up failed, 77
skipped (the reason is printed).

Usage: two_peers.py --runner PEER-RUNNER --server CONNECTION-SERVER --output FOLDER
"""

import argparse
import base64
import os
import signal
import sys

from harness import clients, network, services, traces
from harness.common import HarnessError, wait_until
from harness.peers import WEB_API_PORT, Peer
from harness.run import (BROKEN_EXPECTATION, FRIENDS, SANITIZER_REPORTS, FriendsRun, check, excerpt, run_checks,
                         sha256)

# The whole run's bound, under CTest's: past it the run stops and cleans up.
RUN_DEADLINE_SECONDS = 1000
SONGS, PHOTOS = 20, 10
# The pictures of the UPnP walk are fetched as a browser and as a client
# that names nothing (upnp_player.py).
PICTURE_AGENTS = ("browser", "none")
TOOLS = ("prosody", "prosodyctl", "stund", "openssl", "sox", "lame", "convert", "identify", "perl",
         "dbus-daemon", "gnome-keyring-daemon", "dbus-send")


def secret_forms(name, password):
    """A password as a log could betray it: itself, Base64, and the SASL
    PLAIN message of the sign-in in Base64."""
    plain = f"\0{name}\0{password}".encode()
    return [password, base64.b64encode(password.encode()).decode(), base64.b64encode(plain).decode()]


class Run(FriendsRun):
    OUTPUT_NAME = "runner.out"

    def __init__(self, options):
        super().__init__(options, SONGS, PHOTOS, "halvane-e2e-")
        self.fetched_song = None

    def set_up(self):
        music, photos = self.set_up_services()
        for name, location in FRIENDS:
            self.add_peer(name, Peer(name, self.passwords[name], location, self.options.runner,
                                     self.namespaces, os.path.join(self.folder, name), self.pki.ca))
        self.peers["alice"].write_preferences(music, photos)
        self.peers["bob"].write_preferences()
        for name in ("alice", "bob"):
            self.peers[name].start()
            self.peers[name].wait_output("peer-runner: engine started", f"{name}'s engine starts")
        self.bob = clients.BobsComputer(self.namespaces, "bob", self.captures)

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
        walked = self.bob.upnp_walk("alice", title, "upnp", PICTURE_AGENTS)
        check(sorted(walked["music"]) == sorted(self.songs.values()), walked["output"])
        check(len(walked["pictures"]) == PHOTOS, walked["output"])
        saved = walked["saved"]
        check("song" in saved and "thumbnail" in saved, walked["output"])
        check(sha256(saved["song"]) == sha256(self.song_path(title)), "the song through UPnP differs")
        check(clients.identify(saved["thumbnail"]).startswith("JPEG "), saved["thumbnail"])
        # Every picture's photo and thumbnail, for a browser and for a client
        # naming nothing: whole, its length as stated (or none stated), and
        # a JPEG that reads to its end.
        check(not walked["unfetched"], walked["unfetched"])
        for agent in PICTURE_AGENTS:
            fetched = [f for f in walked["fetched"] if f["agent"] == agent]
            check(len(fetched) == 2 * PHOTOS, f"{agent}: {len(fetched)} pictures fetched\n{walked['output']}")
            for picture in fetched:
                check(picture["status"] == 200, picture)
                check(picture["length"] in (None, picture["size"]), picture)
                read = clients.decoded_whole(picture["path"])
                check(read and read.startswith("JPEG "), f"{picture}: {read}")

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
        # A sanitizer's report (a leak found as the runner ends among them)
        # is named before the exit status it also changes.
        for name, peer in self.peers.items():
            text = peer.logs() + peer.output_text()
            for report in SANITIZER_REPORTS:
                check(report not in text, f"{name}'s runner: {report}\n{excerpt(text, report)}")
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
            check(BROKEN_EXPECTATION not in text, f"{name}'s runner traced a broken expectation")

    CHECKS = ("check_browse_lists_alice", "check_daap_songs_and_a_song_as_stored",
              "check_dpap_thumbnails", "check_upnp_walk_and_files",
              "check_second_play_from_the_content_cache",
              "check_rights_taken_back_to_photos", "check_clean_stop_without_secrets")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--output", required=True)
    return run_checks(Run, parser.parse_args(), TOOLS, RUN_DEADLINE_SECONDS)


if __name__ == "__main__":
    sys.exit(main())
