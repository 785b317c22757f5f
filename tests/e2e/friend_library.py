#!/usr/bin/env python3
"""A friend's large library reaches a player, end to end.

The two friends' world of two_peers.py, with alice sharing a library of
--songs songs (10 000 by default) and no photos. From bob's namespace the run
checks, and keeps in --output/metrics.json:
- bob's "/Browse" lists alice with every song: seconds from the end of
  alice's scan to the first listing of her and to the whole library;
- a DAAP player's first look at bob's DAAP server for alice (one "/update",
  one song listing of the fields a desktop player asks for) shows the whole
  library with every field, timed;
- libdmapsharing, the library desktop players browse shared libraries with,
  reading that server in one session lists every song by its title
  (dmap_lister);
- both runners stop cleanly.

Exit status: 0 all checks passed, 1 a check or the set-up failed, 77
skipped (the reason is printed).

Usage: friend_library.py --runner PEER-RUNNER --server CONNECTION-SERVER
                         --lister DMAP-LISTER --output FOLDER [--songs N]
"""

import argparse
import json
import os
import sys
import time

from harness import clients
from harness.common import run, wait_until
from harness.peers import WEB_API_PORT, Peer, make_many_songs
from harness.run import BROKEN_EXPECTATION, FRIENDS, SANITIZER_REPORTS, FriendsRun, check, run_checks

RUN_DEADLINE_SECONDS = 2400
# Bounds on observable conditions, generous for a sanitizer build on a busy
# machine; the measured seconds are what the run reports.
SCAN_DEADLINE_SECONDS = 1200
LISTING_DEADLINE_SECONDS = 900
SCAN_END = "Local file scan successful"
TOOLS = ("prosody", "prosodyctl", "stund", "openssl", "sox", "lame", "convert", "dbus-daemon",
         "gnome-keyring-daemon", "dbus-send")
HERE = os.path.dirname(os.path.abspath(__file__))


class Run(FriendsRun):
    OUTPUT_NAME = "runner.out"

    def __init__(self, options):
        super().__init__(options, options.songs, 0, "halvane-library-")
        self.metrics = {"songs": options.songs}

    def make_songs(self, folder, count):
        return make_many_songs(folder, count)

    def set_up(self):
        music, _ = self.set_up_services()
        for name, location in FRIENDS:
            self.add_peer(name, Peer(name, self.passwords[name], location, self.options.runner,
                                     self.namespaces, os.path.join(self.folder, name), self.pki.ca))
        # INFO rather than DEBUG: a trace line per song would slow the scan
        # and the catalogue's arrival this run measures.
        quiet = {"Trace Level": "INFO"}
        self.peers["alice"].write_preferences(music, texts=quiet)
        self.peers["bob"].write_preferences(texts=quiet)
        for name in ("alice", "bob"):
            self.peers[name].start()
            self.peers[name].wait_output("peer-runner: engine started", f"{name}'s engine starts")
        self.bob = clients.BobsComputer(self.namespaces, "bob", self.captures)

    def tear_down(self):
        os.makedirs(self.output, exist_ok=True)
        with open(os.path.join(self.output, "metrics.json"), "w", encoding="utf-8") as handle:
            json.dump(self.metrics, handle, indent=1)
        super().tear_down()

    def alice_row(self):
        return (self.bob.browse(WEB_API_PORT) or {}).get("alice")

    def daap_port(self):
        servers = self.bob.daap_servers(WEB_API_PORT) or []
        return next((port for name, host, port in servers
                     if host == "127.0.0.1" and name.split(" - ")[0] == "alice"), None)

    # The checks, in order --------------------------------------------------

    def check_browse_lists_the_whole_library(self):
        alice = self.peers["alice"]
        wait_until(lambda: SCAN_END in alice.logs(), "alice's scan ends", deadline=SCAN_DEADLINE_SECONDS)
        scanned = time.monotonic()
        first = None

        def whole():
            nonlocal first
            row = self.alice_row()
            songs = int(row.get("SongCount") or 0) if row else 0
            if songs and first is None:
                first = time.monotonic() - scanned
            return songs == self.song_count
        wait_until(whole, f'bob\'s "/Browse" lists alice with {self.song_count} songs',
                   deadline=LISTING_DEADLINE_SECONDS, details=lambda: str(self.alice_row()))
        self.metrics["first_listing_s"] = first
        self.metrics["whole_listing_s"] = time.monotonic() - scanned
        print(f"alice listed after {first:.1f} s, whole after {self.metrics['whole_listing_s']:.1f} s",
              flush=True)

    def check_a_players_first_look_shows_every_song(self):
        port = wait_until(self.daap_port, "bob's DAAP server for alice is made")
        output = run(self.bob._in_ns(["/usr/bin/python3", os.path.join(HERE, "daap_first_look.py"),
                                      "127.0.0.1", str(port)]))
        look = json.loads(output.strip().splitlines()[-1])
        self.metrics["daap_first_look"] = look
        check(look["status"] == 200, look)
        check(look["songs"] == self.song_count and look["total"] == self.song_count, look)
        check(all(count == self.song_count for count in look["with_field"].values()), look["with_field"])

    def check_dmapsharing_lists_every_song(self):
        port = wait_until(self.daap_port, "bob's DAAP server for alice is made")
        started = time.monotonic()
        output = run(self.bob._in_ns([self.options.lister, "127.0.0.1", str(port)]))
        self.metrics["dmapsharing_s"] = time.monotonic() - started
        with open(os.path.join(self.captures, "dmap_lister.out"), "w", encoding="utf-8") as handle:
            handle.write(output)
        lines = output.splitlines()
        counted = next((line for line in lines if line.startswith("songs ")), "songs -1")
        titles = sorted(line for line in lines if line.startswith("Tide Song "))
        self.metrics["dmapsharing_songs"] = int(counted.split()[1])
        check(counted == f"songs {self.song_count}", counted)
        check(titles == sorted(self.songs.values()), f"{len(titles)} titles listed")

    def check_clean_stop(self):
        statuses = {name: self.peers[name].process.stop() for name in ("alice", "bob")}
        check(statuses == {"alice": 0, "bob": 0}, statuses)
        for name, peer in self.peers.items():
            text = peer.logs() + peer.output_text()
            for report in SANITIZER_REPORTS:
                check(report not in text, f"{name}'s runner: {report}")
            check(BROKEN_EXPECTATION not in text, f"{name}'s runner traced a broken expectation")

    CHECKS = ("check_browse_lists_the_whole_library", "check_a_players_first_look_shows_every_song",
              "check_dmapsharing_lists_every_song", "check_clean_stop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--lister", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--songs", type=int, default=10000)
    return run_checks(Run, parser.parse_args(), TOOLS, RUN_DEADLINE_SECONDS)


if __name__ == "__main__":
    sys.exit(main())
