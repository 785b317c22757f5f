#!/usr/bin/env python3
"""Two peers share music and photos, end to end.

In network namespaces of its own the run starts the services (prosody with
TLS, the connection-server stand-in, stund on two addresses), makes alice
and bob friends with an XMPP script, and runs `peer-runner --sign-in` for
each in their own namespace, home and desktop session; alice shares 20
tagged MP3 files (the last a long one) and 10 JPEG photos of several sizes
and qualities. The connection server links the friends through its relay.
Then, from bob's namespace, it checks what bob's computer offers: the web
API's friend list, the DAAP server for alice (songs, a song byte for byte),
a plain HTTP player that reads the long song, stops reading for 90 s and
then finishes it byte for byte (asking for the rest with a range where bob's
server gave up on the paused connection), while alice's answer comes in whole into
bob's content cache meanwhile and another song fetched during the pause
arrives whole, the DPAP server for alice (thumbnails), the UPnP device for
alice (a song byte for byte, every picture's photo and thumbnail whole,
fetched as a browser and as a client naming nothing), a second play from
the content cache and seeks in the long song while alice is stopped, alice's
rights taken back to photos only, and both runners' clean stop with logs
that hold no password and no session key.

Every wait is on an observable condition with a generous deadline. Logs,
the clients' answers and the fetched files are kept in --output.
Exit status: 0 all checks passed, 1 a check or the set-up failed, 77
skipped (the reason is printed).

Usage: two_peers.py --runner PEER-RUNNER --server CONNECTION-SERVER --output FOLDER
"""

import base64
import os
import re
import signal
import sys
import time

from harness import clients, network, services, traces
from harness.common import HarnessError, wait_until
from harness.peers import WEB_API_PORT, Peer
from harness.run import (BROKEN_EXPECTATION, FRIENDS, SANITIZER_REPORTS, FriendsRun, check, excerpt, run_checks,
                         runner_arguments, sha256)

# The whole run's bound, under CTest's: past it the run stops and cleans up.
RUN_DEADLINE_SECONDS = 1000
SONGS, PHOTOS = 20, 10
# The pictures of the UPnP walk are fetched as a browser and as a client
# that names nothing (upnp_player.py).
PICTURE_AGENTS = ("browser", "none")
# alice's last song lasts 8 minutes (7.7 MB): far more than the player's
# connection and any ring between it and the friend link hold.
LONG_SONG_SECONDS = 480
LONG_SONG = f"Harbour Light {SONGS:02}"
# The paused player reads 1 MiB, then nothing for 90 s, while the checks
# after it run.
PAUSE_AFTER_BYTES = 1 << 20
PAUSE_SECONDS = 90
# The ranges read from the long song while alice is stopped: one inside
# it, and its last bytes.
SEEKS = ((2000000, 2999999), (None, 1000))
TOOLS = ("prosody", "prosodyctl", "stund", "openssl", "sox", "lame", "convert", "identify", "perl",
         "dbus-daemon", "gnome-keyring-daemon", "dbus-send")


def secret_forms(name, password):
    """A password as a log could betray it: itself, Base64, and the SASL
    PLAIN message of the sign-in in Base64."""
    plain = f"\0{name}\0{password}".encode()
    return [password, base64.b64encode(password.encode()).decode(), base64.b64encode(plain).decode()]


class Run(FriendsRun):
    OUTPUT_NAME = "runner.out"
    # A player's pause must not reach the friend link through the relay,
    # where the link has no other way to learn of a reader that stopped.
    TRANSPORT = "relay"
    LAST_SONG_SECONDS = LONG_SONG_SECONDS

    def __init__(self, options):
        super().__init__(options, SONGS, PHOTOS, "halvane-e2e-")
        self.fetched_song = None
        self.daap_songs = {}
        self.paused_player = None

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
        self.daap_songs = {t: i for i, (_, t) in first["songs"].items()}

    def song_bytes(self, title):
        with open(self.song_path(title), "rb") as handle:
            return handle.read()

    def check_paused_player_leaves_the_friend_link_alone(self):
        port = self.friend_server("Daap")
        long_id = self.daap_songs[LONG_SONG]
        size = len(self.song_bytes(LONG_SONG))
        player = self.bob.start_paused_player(port, f"/databases/1/items/{long_id}.mp3", "paused-player",
                                              PAUSE_AFTER_BYTES, PAUSE_SECONDS)
        self.started.append(player)
        self.paused_player = player
        wait_until(lambda: "paused after" in player.log(), "the player pauses",
                   details=player.log)
        paused_at = time.monotonic()
        # alice's answer comes in whole while the player reads nothing: the
        # content cache stores its last block (no other song is as long).
        stored_end = re.compile(r"CacheWriteRequest inserted for peerId=-?\d+ remoteId=\d+ "
                                rf"\[ \d+, \+\d+, {size} \]")
        bob = self.peers["bob"]
        wait_until(lambda: stored_end.search(bob.logs()), f"bob stores {LONG_SONG} whole during the pause",
                   deadline=PAUSE_SECONDS - 30)
        print(f"{LONG_SONG} ({size} bytes) stored whole {time.monotonic() - paused_at:.1f} s into the pause",
              flush=True)
        # Another song asked of alice meanwhile comes whole.
        title = "Harbour Light 11"
        other = self.bob.daap(port, "daap-during-pause", fetch=self.daap_songs[title])
        check(other["fetched"], other["output"])
        check(sha256(other["fetched"]) == sha256(self.song_path(title)), "the song fetched during the pause differs")
        check("resumed" not in player.log(), "the pause was over before the checks during it")
        print(f"{title} arrived whole {time.monotonic() - paused_at:.1f} s into the pause", flush=True)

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

    def check_paused_player_finishes_byte_exact(self):
        check(self.paused_player, "no player paused")
        result = clients.paused_player_result(self.paused_player, PAUSE_SECONDS + 120)
        whole = self.song_bytes(LONG_SONG)
        check(result["status"] == 200 and result["length"] == len(whole), result["output"])
        check(result["paused"] is not None and result["paused"] >= PAUSE_AFTER_BYTES, result["output"])
        check(f"resumed after {PAUSE_SECONDS} seconds" in result["output"], result["output"])
        with open(result["body"], "rb") as handle:
            check(handle.read() == whole, f"the paused player's song differs\n{result['output']}")
        # The local server gives up on a connection whose player took
        # nothing for its write time-out (60 s): the player asks for the
        # rest with a range, which the content cache answers.
        rest = "" if result["rest"] is None else f", the rest from byte {result['rest']} by a range"
        print(f"paused player: {result['paused']} bytes, {PAUSE_SECONDS} s pause, {result['read']} bytes "
              f"in {result['seconds']} s{rest}", flush=True)

    def check_seeks_in_the_cached_song_while_alice_is_stopped(self):
        alice = self.peers["alice"]
        port = self.friend_server("Daap")
        long_id = self.daap_songs[LONG_SONG]
        whole = self.song_bytes(LONG_SONG)
        alice.process.signal(signal.SIGSTOP)
        try:
            results = [self.bob.read_range(port, f"/databases/1/items/{long_id}.mp3", f"seek-{number}",
                                           f"{'' if first is None else first}-{last}")
                       for number, (first, last) in enumerate(SEEKS)]
        finally:
            alice.process.signal(signal.SIGCONT)
        for (first, last), result in zip(SEEKS, results):
            if first is None:
                first, last = len(whole) - last, len(whole) - 1
            expected = whole[first:last + 1]
            check(result["status"] == 206, result["output"])
            check(result["range"] == f"bytes {first}-{last}/{len(whole)}", result["output"])
            with open(result["body"], "rb") as handle:
                check(handle.read() == expected, f"bytes {first}-{last} differ\n{result['output']}")
        count = traces.requests_for(alice.logs(), self.song_path(LONG_SONG))
        check(count == 1, f"alice traced {count} requests for {LONG_SONG}")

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

    # The paused player's pause runs through the checks after it up to
    # the one that waits for its end.
    CHECKS = ("check_browse_lists_alice", "check_daap_songs_and_a_song_as_stored",
              "check_paused_player_leaves_the_friend_link_alone",
              "check_dpap_thumbnails", "check_upnp_walk_and_files",
              "check_second_play_from_the_content_cache",
              "check_paused_player_finishes_byte_exact",
              "check_seeks_in_the_cached_song_while_alice_is_stopped",
              "check_rights_taken_back_to_photos", "check_clean_stop_without_secrets")


def main():
    parser = runner_arguments(__doc__)
    return run_checks(Run, parser.parse_args(), TOOLS, RUN_DEADLINE_SECONDS)


if __name__ == "__main__":
    sys.exit(main())
