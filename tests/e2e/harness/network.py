"""Network namespaces of the run's own: the services' one and one per peer,
each peer joined to the services' namespace by a veth pair. The services'
namespace routes between the peers and has no other link, so no packet
leaves them. Removed, with their links, when the object closes."""

import os
import shutil

from .common import HarnessError, run

SERVICE_ADDRESS = "10.79.0.1"       # prosody, the connection server, stund
SECOND_ADDRESS = "10.79.0.2"        # stund's second address
# Each peer's link; a run names the peers it has (alice and bob by default).
PEER_SUBNETS = {"alice": "10.79.1", "bob": "10.79.2", "carol": "10.79.3", "dave": "10.79.4"}


class NamespacesUnavailable(HarnessError):
    """This machine does not let the run make its namespaces or links."""


def skip_reason():
    """Why namespaces cannot be made here; empty when they can."""
    if shutil.which("ip") is None:
        return "the ip program (iproute2) is not installed"
    if os.geteuid() != 0:
        return "needs root to create network namespaces and veth pairs (CTest label root)"
    return ""


class Namespaces:
    def __init__(self, peers=("alice", "bob")):
        tag = f"hve2e{os.getpid()}"
        self.service = f"{tag}-svc"
        self.peers = {peer: f"{tag}-{peer}" for peer in peers}
        self._created = []
        self._remove_stale()
        try:
            self._make(tag)
        except HarnessError:
            self.close()
            raise

    @staticmethod
    def _remove_stale():
        # Left by a run whose process no longer exists (killed harness).
        try:
            names = os.listdir("/run/netns")
        except OSError:
            return
        for name in names:
            if not name.startswith("hve2e"):
                continue
            pid = name[len("hve2e"):].split("-")[0]
            if pid.isdigit() and not os.path.exists(f"/proc/{pid}"):
                run(["ip", "netns", "del", name], check=False)

    def _add(self, name):
        output = run(["ip", "netns", "add", name], check=False)
        if not os.path.exists(f"/run/netns/{name}"):
            raise NamespacesUnavailable(f"this machine does not allow network namespaces: {output}")
        self._created.append(name)

    def _make(self, tag):
        self._add(self.service)
        svc = self.service
        steps = [["-n", svc, "link", "set", "lo", "up"],
                 # The services' own addresses, reached through the veths.
                 ["-n", svc, "addr", "add", SERVICE_ADDRESS + "/32", "dev", "lo"],
                 ["-n", svc, "addr", "add", SECOND_ADDRESS + "/32", "dev", "lo"]]
        for index, (peer, ns) in enumerate(self.peers.items()):
            self._add(ns)
            subnet = PEER_SUBNETS[peer]
            outer, inner = f"{tag[-6:]}s{index}", f"{tag[-6:]}p{index}"
            steps += [["link", "add", outer, "netns", svc, "type", "veth", "peer", "name", inner,
                       "netns", ns],
                      ["-n", svc, "addr", "add", subnet + ".1/24", "dev", outer],
                      ["-n", svc, "link", "set", outer, "up"],
                      ["-n", ns, "link", "set", "lo", "up"],
                      # A player on this computer finds the media-server
                      # devices by multicast on the loopback.
                      ["-n", ns, "link", "set", "lo", "multicast", "on"],
                      ["-n", ns, "addr", "add", subnet + ".2/24", "dev", inner],
                      ["-n", ns, "link", "set", inner, "up"],
                      ["-n", ns, "route", "add", "default", "via", subnet + ".1"]]
        for step in steps:
            try:
                run(["ip"] + step)
            except HarnessError as error:
                if step[0] == "link" and step[1] == "add":
                    raise NamespacesUnavailable(f"this machine does not allow veth pairs: {error}")
                raise
        # The services' namespace forwards between the peers (a sysctl of
        # that namespace alone).
        run(self.exec_argv(svc, ["sysctl", "-q", "-w", "net.ipv4.ip_forward=1"]))

    def address(self, peer):
        return PEER_SUBNETS[peer] + ".2"

    @staticmethod
    def exec_argv(name, argv):
        return ["ip", "netns", "exec", name] + list(argv)

    def close(self):
        for name in reversed(self._created):
            run(["ip", "netns", "del", name], check=False)
        self._created = []
