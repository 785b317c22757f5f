#!/usr/bin/python3
"""A player with its own multicast DNS stack (python3-zeroconf), for the
announcement tests, run in the network namespace the test chooses.

  mdns_browse.py resolve KIND NAME   resolves the instance NAME of KIND
      ("_daap._tcp"), asking again for up to 30 s; prints "port P", one
      "address A" per address and one "txt HEX" per TXT string in wire
      order; exit status 1 when none answered.
  mdns_browse.py list SECONDS KIND...   listens for SECONDS and prints
      "name N" for every instance of the kinds it heard of, then "done".
"""
import sys
import time

from zeroconf import InterfaceChoice, IPVersion, ServiceBrowser, Zeroconf


def resolve(kind, name):
    kind += ".local."
    zc = Zeroconf(interfaces=InterfaceChoice.All, ip_version=IPVersion.V4Only)
    info = None
    deadline = time.monotonic() + 30
    while info is None and time.monotonic() < deadline:
        info = zc.get_service_info(kind, name + "." + kind, timeout=2000)
    zc.close()
    if info is None:
        print("not found")
        return 1
    print("port", info.port)
    for address in info.parsed_addresses():
        print("address", address)
    raw = info.text or b""
    i = 0
    while i < len(raw):
        n = raw[i]
        print("txt", raw[i + 1:i + 1 + n].hex())
        i += 1 + n
    return 0


def list_names(seconds, kinds):
    kinds = [kind + ".local." for kind in kinds]
    seen = set()

    class Listener:
        def add_service(self, zc, kind, name):
            seen.add(name[:-len(kind) - 1])

        def update_service(self, zc, kind, name):
            seen.add(name[:-len(kind) - 1])

        def remove_service(self, zc, kind, name):
            pass

    zc = Zeroconf(interfaces=InterfaceChoice.All, ip_version=IPVersion.V4Only)
    ServiceBrowser(zc, kinds, Listener())
    time.sleep(seconds)
    zc.close()
    for name in sorted(seen):
        print("name", name)
    print("done")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "resolve":
        sys.exit(resolve(sys.argv[2], sys.argv[3]))
    if len(sys.argv) >= 4 and sys.argv[1] == "list":
        sys.exit(list_names(float(sys.argv[2]), sys.argv[3:]))
    sys.exit(__doc__)
