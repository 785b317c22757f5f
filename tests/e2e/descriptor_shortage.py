#!/usr/bin/env python3
"""bob's engine at a low open-file limit with three friends online, crowded
past its descriptor budget, end to end.

In network namespaces of its own the run starts the services (prosody with
TLS, the connection-server stand-in, stund) and makes alice, carol and dave
bob's friends with an XMPP script; each runs `peer-runner --sign-in` in
their own namespace and shares 2 songs and a photo. bob's runner is started
with its open-file limit held low (soft and hard, so that it cannot raise
it): his web API and, for each friend, a DAAP, a DPAP and a media-server
device all share the budget the engine sets aside for the local servers'
connections from that limit.

A crowd of silent connections, a hundred or so more than the budget, is
then opened to bob's web API and his servers for his friends at once and
kept that many, as clients that keep coming back do: each one a server
refuses, or closes to make room for a newcomer, is replaced twice a second.
Meanwhile a new computer name is
written through the web API's remote-control command, as this user's own
programs send it (with the engine's token, over the loopback): it must be
answered and stored, every server must still answer an ordinary request,
and nothing the engine opens itself may fail for want of descriptors. Once
the crowd has gone every server answers again and "/Browse" lists each
friend's library. bob's runner is stopped and started again at the same
limit without a computer name on its command line: the engine goes by the
name it stored, and reports it.

Every wait is on an observable condition within the run's one deadline.
Logs and the clients' answers are kept in --output. Exit status: 0 all
checks passed, 1 a check or the set-up failed, 77 skipped (the reason is
printed).

Usage: descriptor_shortage.py --runner PEER-RUNNER --server CONNECTION-SERVER --output FOLDER
"""

import os
import re
import signal
import sys
import threading

from harness import clients, traces
from harness.common import read_text, wait_until
from harness.peers import WEB_API_PORT, Peer, make_music, make_photos
from harness.run import (BROKEN_EXPECTATION, LOCATIONS, SANITIZER_REPORTS, FriendsRun, check, excerpt,
                         run_checks, runner_arguments)
from hostile_clients import SETTLED_SECONDS as SETTLED

RUN_DEADLINE_SECONDS = 1200
SONGS, PHOTOS = 2, 1
FRIENDS_OF_BOB = ("alice", "carol", "dave")
# bob's open-file limit, low for a computer with three friends online. The
# engine keeps a reserve of it for its own files, databases, links and the
# servers' listening sockets: a quarter, at least 64 and at most half, and
# never less than what the program holds itself and 64 more. The rest is
# the local servers' budget for their connections together. (With three
# friends and a library of his own bob holds some 70 descriptors before any
# client comes: at this limit more than a quarter, so what he holds sets
# the budget.)
OPEN_FILES = 256
LEAST_RESERVE = 64
MOST_BUDGET = OPEN_FILES - min(OPEN_FILES // 2, max(LEAST_RESERVE, OPEN_FILES // 4))
# Silent connections kept open to each of bob's 10 servers: together a
# hundred or so more than the budget, each server's share below its own
# connection limit (100), so that what refuses the crowd is the budget.
CROWD_PER_SERVER = 50
# The crowd is let go at the latest after this long (once the checks made
# while it is there are done, at the latest).
HOLD_SECONDS = 240
# How long a command or an ordinary request is tried again while refused.
ANSWER_SECONDS = 60
# The computer name written while the crowd is there.
NEW_NAME = "Lantern"
# What the engine traces when it cannot open a file, a socket or its
# preferences for want of descriptors.
SHORTAGE_TRACES = ("Too many open files", "cannot accept for now", "Failed to lock the preference folder",
                   "Failed to create the preference folder", "Failed to write the preference file",
                   "cannot be written for now", "could not be written and are lost")
BUDGET_LINE = re.compile(r"Open files: up to (\d+); the local servers' connections may hold (\d+) of them")
# A server's warning when the servers hold their whole budget, with the
# budget of that moment.
BUDGET_FULL = re.compile(r"the local servers hold all the (\d+) descriptors they may")
# Descriptors a count of another process's may see twice while they are
# closed and opened during it (a few thousand connections a second).
READING_SLACK = 8
TOOLS = ("prosody", "prosodyctl", "stund", "openssl", "sox", "lame", "convert", "identify", "prlimit",
         "dbus-daemon", "gnome-keyring-daemon", "dbus-send")
RESTARTED_OUTPUT = "runner-restarted.out"


def descriptors(pid):
    """How many descriptors the process `pid` holds now."""
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def descriptor_kinds(pid):
    """What the process's descriptors are: {"socket": N, "pipe": N, ...}."""
    kinds = {}
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return kinds
    for name in names:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            continue
        kind = target.split(":", 1)[0] if ":" in target and not target.startswith("/") else "file"
        if kind == "anon_inode":
            kind = target.split(":", 1)[1].strip("[]")
        kinds[kind] = kinds.get(kind, 0) + 1
    return dict(sorted(kinds.items()))


class DescriptorSampler:
    """Counts a process's descriptors ten times a second on a thread of its
    own until stopped: the most it held, and what they were then."""

    def __init__(self, pid):
        self.pid = pid
        self.most, self.kinds = 0, {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.1):
            count = descriptors(self.pid)
            if count > self.most:
                self.most, self.kinds = count, descriptor_kinds(self.pid)

    def stop(self):
        self._stop.set()
        self._thread.join()


def open_file_limits(pid):
    """The process's (soft, hard) open-file limit as the kernel holds it."""
    for line in read_text(f"/proc/{pid}/limits").splitlines():
        if line.startswith("Max open files"):
            words = line.split()
            return int(words[3]), int(words[4])
    return None


def tallies(output, word):
    """hostile_clients.py's "mark" or "held" lines, the last of each
    server's: {name: {"open": N, "refused": N, "closed": N, "swept": N}}."""
    found = {}
    for line in output.splitlines():
        words = line.split()
        if len(words) >= 4 and len(words) % 2 == 0 and words[0] == word:
            found[words[1]] = {key: int(value) for key, value in zip(words[2::2], words[3::2])}
    return found


def answers(output):
    """hostile_clients.py's "answered NAME STATUS" lines: {name: status}."""
    return {words[1]: int(words[2]) for words in (line.split() for line in output.splitlines())
            if len(words) == 3 and words[0] == "answered"}


class Run(FriendsRun):
    PEERS = FRIENDS_OF_BOB + ("bob",)
    OUTPUT_NAME = "latest-runner.out"
    PEER_EXTRAS = ("runner.out", RESTARTED_OUTPUT)

    def __init__(self, options):
        super().__init__(options, SONGS, PHOTOS, "halvane-e2e-descriptors-")
        self.servers = []
        self.baseline = self.baseline_sockets = 0
        self.token = None

    def set_up(self):
        libraries = {"alice": self.set_up_services()}
        for name in FRIENDS_OF_BOB[1:]:
            folder = os.path.join(self.folder, f"{name}-library")
            music, photos = os.path.join(folder, "Music"), os.path.join(folder, "Photos")
            make_music(music, SONGS)
            make_photos(photos, PHOTOS)
            libraries[name] = (music, photos)
        for name in self.PEERS:
            self.add_peer(name, Peer(name, self.passwords[name], LOCATIONS[name], self.options.runner,
                                     self.namespaces, os.path.join(self.folder, name), self.pki.ca))
        for name in FRIENDS_OF_BOB:
            self.peers[name].write_preferences(*libraries[name])
            self.peers[name].start()
        # bob shares a song and a photo with his friends: they list his
        # computer, by the name it goes by, and so do his own servers.
        bob = self.peers["bob"]
        bob.write_preferences(*self.bobs_library())
        bob.start(open_files=OPEN_FILES)
        for name in self.PEERS:
            self.peers[name].wait_output("peer-runner: engine started", f"{name}'s engine starts")
        self.bob = clients.BobsComputer(self.namespaces, "bob", self.captures)

    # Helpers ---------------------------------------------------------------

    def bobs_library(self):
        folder = os.path.join(self.folder, "bob-library")
        music, photos = os.path.join(folder, "Music"), os.path.join(folder, "Photos")
        make_music(music, 1)
        make_photos(photos, 1)
        return music, photos

    def bob_text(self):
        bob = self.peers["bob"]
        return bob.logs() + "".join(read_text(os.path.join(bob.folder, name)) for name in self.PEER_EXTRAS)

    def budget_of(self, text):
        """(the open-file limit, the servers' budget) the engine traced last."""
        found = BUDGET_LINE.findall(text)
        return (int(found[-1][0]), int(found[-1][1])) if found else None

    def friend_ports(self, friend, log_start=0):
        """{"daap"|"dpap"|"upnp": port} of bob's servers for `friend` now,
        as traced past `log_start`; None while one is missing."""
        log = self.peers["bob"].logs()[log_start:]
        ports = {"daap": traces.friend_server_port(log, "Daap", friend),
                 "dpap": traces.friend_server_port(log, "Dpap", friend),
                 "upnp": traces.friend_device_port(log, friend)}
        return ports if all(ports.values()) else None

    def wait_for_servers(self, log_start=0):
        """bob's servers, once there for every friend: ["NAME:PORT:PATH"]
        with PATH an address each answers with 200."""
        servers = [f"web:{WEB_API_PORT}:/Status"]
        for friend in FRIENDS_OF_BOB:
            ports = wait_until(lambda: self.friend_ports(friend, log_start), f"bob's servers for {friend} are made",
                               details=lambda: str(self.friend_ports(friend, log_start)))
            servers += [f"daap-{friend}:{ports['daap']}:/server-info", f"dpap-{friend}:{ports['dpap']}:/server-info",
                        f"upnp-{friend}:{ports['upnp']}:/DeviceDescription.xml"]
        return servers

    def friends_listed(self):
        """bob's "/Browse" once it lists every friend with the library they
        share."""
        def listed():
            peers = self.bob.browse(WEB_API_PORT) or {}
            rows = {name: peers.get(name) or {} for name in FRIENDS_OF_BOB}
            return peers if all(row.get("SongCount") == str(SONGS) and row.get("PhotoCount") == str(PHOTOS) and
                                row.get("Location") == LOCATIONS[name] for name, row in rows.items()) else None
        return wait_until(listed, f'bob\'s "/Browse" lists {", ".join(FRIENDS_OF_BOB)} with {SONGS} songs and '
                          f"{PHOTOS} photo(s) each", details=lambda: str(self.bob.browse(WEB_API_PORT)))

    def bob_listed_as(self, location):
        """Waits until bob's own "/Browse" and alice's list bob's computer
        by the name `location`."""
        for viewer in ("bob", "alice"):
            computer = clients.BobsComputer(self.namespaces, viewer, self.captures)
            page = f"{viewer}-Browse.xml"
            wait_until(lambda: ((computer.browse(WEB_API_PORT, page) or {}).get("bob") or {}).get("Location")
                       == location, f'{viewer}\'s "/Browse" lists bob\'s computer as {location}',
                       details=lambda: str(computer.browse(WEB_API_PORT, page)))

    def shortage_traces(self):
        text = self.bob_text()
        return [line for line in text.splitlines() if any(trace in line for trace in SHORTAGE_TRACES)]

    # The checks, in order --------------------------------------------------

    def check_servers_for_every_friend_within_the_low_limit(self):
        bob = self.peers["bob"]
        limits = open_file_limits(bob.process.pid)
        check(limits == (OPEN_FILES, OPEN_FILES), f"bob's runner runs with the open-file limit {limits}")
        self.servers = self.wait_for_servers()
        self.friends_listed()
        self.bob_listed_as(LOCATIONS["bob"])
        # bob's servers for his own library too, before his descriptors
        # are counted.
        wait_until(lambda: self.friend_ports("bob"), "bob's servers for his own library are made")
        self.baseline = descriptors(bob.process.pid)
        kinds = descriptor_kinds(bob.process.pid)
        self.baseline_sockets = kinds.get("socket", 0)
        # The budget the engine set, as the runner reports it: what the
        # limit allows less what the runner held then.
        traced = self.budget_of(self.bob_text())
        check(traced and traced[0] == OPEN_FILES and 0 < traced[1] <= OPEN_FILES - LEAST_RESERVE
              and traced[1] <= MOST_BUDGET, f"bob's engine set the limit and budget {traced}")
        check(CROWD_PER_SERVER * len(self.servers) >= MOST_BUDGET + 100,
              f"a crowd of {CROWD_PER_SERVER * len(self.servers)} is not well past the budget {MOST_BUDGET}")
        print(f"bob: open files up to {OPEN_FILES}, the local servers' budget {traced[1]} at the start "
              f"(as reported), {len(self.servers)} servers, "
              f"{self.baseline} descriptors held before the crowd {kinds}", flush=True)

    def mark(self, crowd):
        """The crowd's counts now: {name: {"open", "refused", "closed", "swept"}}."""
        number = sum(1 for line in crowd.log().splitlines() if line.startswith("marked ")) + 1
        crowd.signal(signal.SIGUSR2)
        wait_until(lambda: f"marked {number}" in crowd.log().splitlines() or not crowd.running(),
                   "the crowd counts", details=crowd.log)
        return tallies(crowd.log(), "mark")

    def swept_past(self, crowd, earlier):
        """The crowd's counts once every server's crowd has come back twice
        since `earlier`; None before."""
        now = self.mark(crowd)
        return now if all(now.get(name, {}).get("swept", 0) >= count["swept"] + 2
                          for name, count in earlier.items()) else None

    def check_preference_written_while_crowded_past_the_budget(self):
        bob = self.peers["bob"]
        pid = bob.process.pid
        check(self.servers, "no servers to crowd")
        self.token = read_text(bob.control_token_path()).strip()
        check(self.token, "bob's engine keeps no remote-control token")
        log_start = len(bob.logs())
        sampler = DescriptorSampler(pid)
        crowd = self.bob.hold_crowd(HOLD_SECONDS, CROWD_PER_SERVER, self.servers, "crowd")
        self.started.append(crowd)
        try:
            wait_until(lambda: "holding" in crowd.log() or not crowd.running(), "the crowd is there",
                       details=crowd.log)
            check(bob.process.running(), f"bob's runner ended under the crowd:\n{bob.output_text()[-3000:]}")
            before = self.mark(crowd)
            # The name, written while the crowd is there.
            status, tries, body = self.bob.command(WEB_API_PORT, "/Options", f"Computer_Name={NEW_NAME}",
                                                   bob.control_token_path(), ANSWER_SECONDS)
            stored = f"Peer Location={NEW_NAME}" in bob.preferences_text()
            during = answers(self.bob.hostile_clients("ask", ANSWER_SECONDS, *self.servers))
            running = bob.process.running()
            # Up to a round of the crowd's that began once the servers were
            # asked.
            asked = self.mark(crowd)
            after = wait_until(lambda: self.swept_past(crowd, asked), "the crowd comes back once more",
                               details=crowd.log)
        finally:
            crowd.signal(signal.SIGUSR1)
            wait_until(lambda: "released" in crowd.log() or not crowd.running(), "the crowd is let go",
                       details=crowd.log)
            sampler.stop()
        output = crowd.log()
        lines = [line.split() for line in output.splitlines()]
        opened = sum(int(words[2]) for words in lines if len(words) == 3 and words[0] == "opened")
        most = next((int(words[1]) for words in lines if len(words) == 2 and words[0] == "most-held"), None)
        held = tallies(output, "held")
        refused = sum(count["refused"] for count in held.values())
        closed = sum(count["closed"] for count in held.values())
        # What the servers did with the crowd while the name was written
        # and they were asked (and in the crowd's next round): each 503 and
        # each silent connection closed to make room for a newcomer happens
        # only with the budget all taken.
        turned = {word: sum(count[word] - before.get(name, count)[word] for name, count in after.items())
                  for word in ("refused", "closed")}
        log = bob.logs()[log_start:]
        connections = sampler.kinds.get("socket", 0) - self.baseline_sockets
        # The budget while the crowd was there, as the servers said when
        # they refused for it: the limit less what bob held himself and
        # the least reserve.
        budgets = [int(found) for found in BUDGET_FULL.findall(log)]
        budget = max(budgets) if budgets else None
        print(f"crowd: {opened} connections to {len(self.servers)} servers, kept that many (budget {min(budgets or [0])}-{budget}): "
              f"the servers kept at most {most} of them at once for {SETTLED} s or more, refused {refused} with "
              f"503 and closed {closed} ({turned['refused']} and {turned['closed']} while the name was written and "
              f"the servers asked); bob held at most {sampler.most} descriptors of {OPEN_FILES} {sampler.kinds}, "
              f"{connections} of them the servers' connections (before the crowd {self.baseline}); the name "
              f"written in {tries} tries ({status} {body}); ordinary requests meanwhile: {during}", flush=True)
        print("crowd per server: " + ", ".join(f"{name} {count['refused']}/{count['closed']}"
                                               for name, count in held.items()) + " (refused/closed)", flush=True)
        check(opened == CROWD_PER_SERVER * len(self.servers), f"only {opened} connections of the crowd were opened:\n"
              f"{output}")
        check(running, "bob's runner ended under the crowd")
        check(refused > 0 and budget is not None, f"no connection was refused for the budget ({refused} refused)")
        check(opened > budget, f"a crowd of {opened} is not past the budget {budget}")
        check(budget <= min(MOST_BUDGET, OPEN_FILES - LEAST_RESERVE - self.baseline + READING_SLACK),
              f"the servers' budget {budget} leaves less than {LEAST_RESERVE} beside the {self.baseline} "
              f"descriptors bob held before the crowd, of {OPEN_FILES}")
        # The servers together stayed within the budget: those past it
        # were refused, for want of the budget's room (the crowd stays
        # below each server's own connection limit). Connections closed to
        # make room count until their descriptors are closed: beside those
        # only the one each server is refusing may be open. Held means a
        # descriptor of bob's, as sampled: the crowd's own count of
        # connections open for SETTLED seconds also takes in those the
        # system keeps for bob before he accepts them, which on a machine
        # short of CPU wait longer than that (printed above, not checked).
        check(most is not None, f"the crowd gave no count of what it held:\n{output}")
        check(connections <= budget + len(self.servers) + READING_SLACK,
              f"the servers' sockets reached {connections}, past their budget {budget}")
        check("are busy" not in log, "a server refused connections at its own limit")
        check(status == 200 and body == "OK", f"the computer name's command: {status} {body!r} after {tries} tries")
        check(stored, f"bob's preferences do not hold the new computer name:\n{bob.preferences_text()}")
        check(turned["refused"] + turned["closed"] > 0,
              "the crowd was neither refused nor made room from while the name was written: the budget was not "
              "taken then")
        # Every server answered an ordinary request: with room made from
        # its own silent connections, or refused at once, for the moment.
        for server in self.servers:
            name = server.split(":")[0]
            check(during.get(name) in (200, 503), f"{name} answered an ordinary request with {during.get(name)}")
        shortage = self.shortage_traces()
        check(not shortage, "bob's engine ran short of descriptors:\n" + "\n".join(shortage[:20]))

    def check_every_server_answers_once_the_crowd_left(self):
        bob = self.peers["bob"]
        check(bob.process.running(), "bob's runner is not running")
        last = {}

        def all_answered():
            last.update(answers(self.bob.hostile_clients("ask", ANSWER_SECONDS, *self.servers)))
            return all(last.get(server.split(":")[0]) == 200 for server in self.servers)
        wait_until(all_answered, "every one of bob's servers answers 200 again", details=lambda: str(last))
        self.friends_listed()
        check(bob.process.running(), "bob's runner ended")
        # Every connection of the crowd, refused, replaced or held, gave its
        # descriptor back.
        wait_until(lambda: descriptors(bob.process.pid) <= self.baseline + 16,
                   f"bob holds about the {self.baseline} descriptors he held before the crowd",
                   details=lambda: str(descriptors(bob.process.pid)))
        print(f"after the crowd: every server answered 200, bob holds {descriptors(bob.process.pid)} descriptors",
              flush=True)

    def check_written_name_found_after_restart(self):
        bob = self.peers["bob"]
        check(bob.process.stop() == 0, "bob's runner stops cleanly")
        log_start = len(bob.logs())
        # A returning user's start: the name the engine stored, none given.
        bob.location = None
        bob.output = os.path.join(bob.folder, RESTARTED_OUTPUT)
        bob.start(open_files=OPEN_FILES)
        bob.wait_output("peer-runner: engine started", "bob's engine starts again")
        check(open_file_limits(bob.process.pid) == (OPEN_FILES, OPEN_FILES), "bob's limit after the restart")
        started = wait_until(lambda: re.search(r"Screen Name: bob\s+-\s+Location: (\S+)", bob.logs()[log_start:]),
                             "bob's engine names the computer it runs as")
        check(started.group(1) == NEW_NAME, f"bob's engine started as {started.group(1)}")
        # The engine goes by that name: bob's own "/Browse" and his friend
        # alice's list his computer by it, and his players find his own
        # music under it.
        self.bob_listed_as(NEW_NAME)
        wait_until(lambda: f"bob - {NEW_NAME}" in [name for name, _, _ in self.bob.daap_servers(WEB_API_PORT) or []],
                   f'bob\'s "/daapservers" offers his own music as "bob - {NEW_NAME}"',
                   details=lambda: str(self.bob.daap_servers(WEB_API_PORT)))
        self.wait_for_servers(log_start)
        self.friends_listed()
        print(f"after the restart: bob's engine runs as {NEW_NAME} at the limit {OPEN_FILES}", flush=True)

    def check_clean_stop_without_reports(self):
        statuses = {name: peer.process.stop() for name, peer in self.peers.items()}
        texts = {name: peer.logs() + "".join(read_text(os.path.join(peer.folder, extra)) for extra in self.PEER_EXTRAS)
                 for name, peer in self.peers.items()}
        for name, text in texts.items():
            for report in SANITIZER_REPORTS:
                check(report not in text, f"{name}'s runner: {report}\n{excerpt(text, report)}")
            check(BROKEN_EXPECTATION not in text, f"{name}'s runner traced a broken expectation\n"
                  f"{excerpt(text, BROKEN_EXPECTATION)}")
        check(all(status == 0 for status in statuses.values()), statuses)
        # The command's token went nowhere but into the request.
        check(not self.token or self.token not in texts["bob"], "bob's log holds his remote-control token")
        shortage = self.shortage_traces()
        check(not shortage, "bob's engine ran short of descriptors:\n" + "\n".join(shortage[:20]))

    CHECKS = ("check_servers_for_every_friend_within_the_low_limit",
              "check_preference_written_while_crowded_past_the_budget",
              "check_every_server_answers_once_the_crowd_left",
              "check_written_name_found_after_restart",
              "check_clean_stop_without_reports")


def main():
    parser = runner_arguments(__doc__)
    return run_checks(Run, parser.parse_args(), TOOLS, RUN_DEADLINE_SECONDS)


if __name__ == "__main__":
    sys.exit(main())
