#!/usr/bin/env python3
"""A friend's shares are announced only where "Bonjour Broadcast" allows, end to end.

In network namespaces of its own the run starts the services (prosody with
TLS, the connection-server stand-in, stund) and makes alice and bob friends
with an XMPP script; each runs `peer-runner --sign-in` in their own
namespace, and alice shares 4 songs and 2 photos. bob's computer has a
discovery daemon (avahi-daemon on a system bus of its own) and a neighbour:
a namespace joined to bob's by a veth pair, the next host on his link. With
"Bonjour Broadcast" off (the default), avahi-browse and python3-zeroconf
(a player with its own multicast DNS stack) on bob's computer resolve his
DAAP and DPAP shares of alice at 127.0.0.1, and python3-zeroconf on the
neighbour hears of no share at all. bob's runner is then stopped and started
again with the setting on: the neighbour resolves both shares at bob's
address on the link.

Every wait is on an observable condition within the run's one deadline.
Logs and the clients' answers are kept in --output. Exit status: 0 all
checks passed, 1 a check or the set-up failed, 77 skipped (the reason is
printed).

Usage: shares_announced.py --runner PEER-RUNNER --server CONNECTION-SERVER --output FOLDER
"""

import os
import subprocess
import sys

from harness import clients, traces
from harness.common import HarnessError, run, wait_until
from harness.desktop import Discovery, _unescape
from harness.peers import WEB_API_PORT, Peer
from harness.run import FRIENDS, SKIPPED, FriendsRun, check, run_checks, runner_arguments

RUN_DEADLINE_SECONDS = 1000
SONGS, PHOTOS = 4, 2
KINDS = ("_daap._tcp", "_dpap._tcp")
NEIGHBOUR_SUBNET = "10.79.5"
# Long enough for a browser's first queries and the answers to them (the
# first goes out at once, the next after a second, then two).
LISTEN_SECONDS = 6
TOOLS = ("prosody", "prosodyctl", "stund", "openssl", "sox", "lame", "convert", "identify",
         "dbus-daemon", "gnome-keyring-daemon", "dbus-send", "avahi-daemon", "avahi-browse")
# A player with its own multicast DNS stack (python3-zeroconf).
HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER = os.path.join(HERE, "..", "..", "peer", "HttpServer", "dnssd", "tests", "mdns_browse.py")


class Neighbour:
    """A namespace joined to `ns` by a veth pair of its own on
    NEIGHBOUR_SUBNET: the next host on that computer's link. Removed, with
    its link, when stopped (and by the harness's stale-namespace sweep when
    the run was killed, as its name starts with the run's tag)."""

    def __init__(self, namespaces, ns):
        self.name = ns + "-nb"
        tag = str(os.getpid())[-6:]
        outer, inner = f"nb{tag}a", f"nb{tag}b"
        run(["ip", "netns", "add", self.name])
        try:
            for step in (["link", "add", outer, "netns", ns, "type", "veth", "peer", "name", inner,
                          "netns", self.name],
                         ["-n", ns, "addr", "add", NEIGHBOUR_SUBNET + ".1/24", "dev", outer],
                         ["-n", ns, "link", "set", outer, "up"],
                         ["-n", self.name, "link", "set", "lo", "up"],
                         ["-n", self.name, "addr", "add", NEIGHBOUR_SUBNET + ".2/24", "dev", inner],
                         ["-n", self.name, "link", "set", inner, "up"],
                         ["-n", self.name, "route", "add", "224.0.0.0/4", "dev", inner]):
                run(["ip"] + step)
        except HarnessError:
            self.stop()
            raise

    def stop(self):
        run(["ip", "netns", "del", self.name], check=False)


class Run(FriendsRun):
    OUTPUT_NAME = "runner.out"

    def __init__(self, options):
        super().__init__(options, SONGS, PHOTOS, "halvane-e2e-announced-")
        self.discovery = None
        self.neighbour = None

    def set_up(self):
        music, photos = self.set_up_services()
        for name, location in FRIENDS:
            self.add_peer(name, Peer(name, self.passwords[name], location, self.options.runner,
                                     self.namespaces, os.path.join(self.folder, name), self.pki.ca))
        bob = self.peers["bob"]
        ns = self.namespaces.peers["bob"]
        # Stopped after bob (tear-down goes in reverse): the program's
        # services are withdrawn while the daemon still runs.
        discovery_folder = os.path.join(self.folder, "bob-discovery")
        os.makedirs(discovery_folder, mode=0o700)
        self.discovery = Discovery(self.namespaces, ns, discovery_folder, "bobs-computer", bob.session.env)
        self.started.insert(0, self.discovery)
        self.neighbour = Neighbour(self.namespaces, ns)
        self.started.insert(0, self.neighbour)
        self.peers["alice"].write_preferences(music, photos)
        bob.write_preferences()
        for name in ("alice", "bob"):
            self.peers[name].start()
            self.peers[name].wait_output("peer-runner: engine started", f"{name}'s engine starts")
        self.bob = clients.BobsComputer(self.namespaces, "bob", self.captures)

    # Helpers ---------------------------------------------------------------

    def share_ports(self, log_start=0):
        """bob's DAAP and DPAP servers for alice: {kind: port}, as traced
        past `log_start` of bob's logs, waited for."""
        bob = self.peers["bob"]
        return {f"_{kind.lower()}._tcp": wait_until(
            lambda: traces.friend_server_port(bob.logs()[log_start:], kind, "alice"),
            f"bob's {kind} server for alice is made") for kind in ("Daap", "Dpap")}

    def share_name(self):
        return f"alice - {dict(FRIENDS)['alice']}"

    def resolve(self, ns, kind, env=None):
        """python3-zeroconf in `ns` resolving alice's share: (port,
        [addresses]), or None when it found none."""
        done = subprocess.run(self.namespaces.exec_argv(ns, [
            clients.PYTHON, BROWSER, "resolve", kind, self.share_name()]),
            capture_output=True, text=True, check=False, env=env)
        if done.returncode != 0:
            return None
        lines = [line.split(" ", 1) for line in done.stdout.splitlines() if " " in line]
        ports = [int(value) for word, value in lines if word == "port"]
        return (ports[0] if ports else 0, sorted(value for word, value in lines if word == "address"))

    def avahi_browse(self, kind):
        """avahi-browse on bob's computer: [(interface, name, address, port)]."""
        output = run(self.namespaces.exec_argv(self.namespaces.peers["bob"], ["avahi-browse", "-prt", kind]),
                     check=False, env=self.peers["bob"].session.env)
        found = []
        for line in output.splitlines():
            fields = line.split(";")
            if fields[0] == "=" and len(fields) >= 9 and fields[8].isdigit():
                found.append((fields[1], _unescape(fields[3]), fields[7], int(fields[8])))
        return sorted(found)

    def heard_by_neighbour(self):
        output = run(self.namespaces.exec_argv(self.neighbour.name, [
            clients.PYTHON, BROWSER, "list", str(LISTEN_SECONDS)] + list(KINDS)), check=False)
        if "done" not in output:
            raise HarnessError(f"python3-zeroconf on the neighbour failed: {output}")
        return [line[len("name "):] for line in output.splitlines() if line.startswith("name ")]

    # The checks, in order --------------------------------------------------

    def check_broadcast_off_this_computer_resolves_the_shares_at_loopback(self):
        ports = self.share_ports()
        # The web API's list for this computer's players names the same.
        servers = wait_until(lambda: self.bob.daap_servers(WEB_API_PORT), "bob's /daapservers answers")
        check((self.share_name(), "127.0.0.1", ports["_daap._tcp"]) in servers, f"/daapservers: {servers}")
        ns = self.namespaces.peers["bob"]
        for kind, port in ports.items():
            expected = [("lo", self.share_name(), "127.0.0.1", port)]
            found = wait_until(lambda: self.avahi_browse(kind) == expected and expected,
                               f"avahi-browse on bob's computer resolves alice's {kind} share at 127.0.0.1 only",
                               details=lambda: str(self.avahi_browse(kind)))
            print(f"avahi-browse {kind}: {found}", flush=True)
            # The computer's name stands for each of its own addresses, one
            # of which a player may hear first.
            resolved = self.resolve(ns, kind)
            own = {"127.0.0.1", self.namespaces.address("bob"), NEIGHBOUR_SUBNET + ".1"}
            check(resolved and resolved[0] == port and resolved[1] and set(resolved[1]) <= own,
                  f"python3-zeroconf on bob's computer resolves alice's {kind} share as {resolved}")

    def check_broadcast_off_the_neighbour_hears_of_no_share(self):
        heard = self.heard_by_neighbour()
        check(heard == [], f"the next host on bob's link heard of {heard}")

    def check_broadcast_on_the_neighbour_resolves_the_shares(self):
        bob = self.peers["bob"]
        check(bob.process.stop() == 0, "bob's runner stops cleanly")
        log_start = len(bob.logs())
        bob.write_preferences(integers={"Bonjour Broadcast": 1})
        bob.output = os.path.join(bob.folder, "runner-broadcast.out")
        bob.start()
        bob.wait_output("peer-runner: engine started", "bob's engine starts again")
        for kind, port in self.share_ports(log_start).items():
            resolved = wait_until(lambda: self.resolve(self.neighbour.name, kind),
                                  f"python3-zeroconf on the neighbour resolves alice's {kind} share")
            # At bob's address on the link they share.
            check(resolved == (port, [NEIGHBOUR_SUBNET + ".1"]),
                  f"the neighbour resolved alice's {kind} share as {resolved} (port {port})")
        check(bob.process.stop() == 0, "bob's runner stops cleanly")

    CHECKS = ("check_broadcast_off_this_computer_resolves_the_shares_at_loopback",
              "check_broadcast_off_the_neighbour_hears_of_no_share",
              "check_broadcast_on_the_neighbour_resolves_the_shares")


def main():
    parser = runner_arguments(__doc__)
    options = parser.parse_args()
    if subprocess.run([clients.PYTHON, "-c", "import zeroconf"], capture_output=True,
                      check=False).returncode != 0:
        print("SKIPPED: python3-zeroconf is not installed")
        return SKIPPED
    return run_checks(Run, options, TOOLS, RUN_DEADLINE_SECONDS)


if __name__ == "__main__":
    sys.exit(main())
