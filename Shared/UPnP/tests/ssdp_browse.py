# Browses SSDP on one interface for one target with GSSDP and prints each
# resource as it becomes available or unavailable, until the time is up.
# Usage: ssdp_browse.py INTERFACE TARGET SECONDS ("-": GSSDP's default interface)
import sys

import gi

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402

interface = None if sys.argv[1] == "-" else sys.argv[1]
client = GSSDP.Client.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
print("interface", client.get_interface(), client.get_host_ip(), flush=True)
browser = GSSDP.ResourceBrowser.new(client, sys.argv[2])
browser.connect("resource-available",
                lambda b, usn, locations: print("available", usn, " ".join(locations), flush=True))
browser.connect("resource-unavailable", lambda b, usn: print("unavailable", usn, flush=True))
browser.set_active(True)
print("browsing", flush=True)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(int(sys.argv[3]), loop.quit)
loop.run()
