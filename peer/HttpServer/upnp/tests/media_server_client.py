# A GUPnP control point on one interface: for each MediaServer:1 device it
# prints the name, calls ConnectionManager's GetProtocolInfo, subscribes to
# ContentDirectory and prints each SystemUpdateID it is sent, until the
# time is up.
# Usage: media_server_client.py INTERFACE SECONDS
import sys

import gi

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"
CONNECTIONS = "urn:schemas-upnp-org:service:ConnectionManager:1"

context = GUPnP.Context.new_full(sys.argv[1], None, 0, GSSDP.UDAVersion.VERSION_1_0)
point = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaServer:1")
kept = []


def on_device(cp, device):
    name = device.get_friendly_name()
    print("device", name, device.get_model_number(), flush=True)
    connections = device.get_service(CONNECTIONS)
    directory = device.get_service(DIRECTORY)
    print("proxies", type(directory).__name__, type(connections).__name__, flush=True)
    kept.extend([device, connections, directory])
    action = GUPnP.ServiceProxyAction.new_from_list("GetProtocolInfo", [], [])
    try:
        connections.call_action(action, None)
        ok, values = action.get_result_list(["Source", "Sink"], [GObject.TYPE_STRING, GObject.TYPE_STRING])
        print("source", name, values[0] if ok else "(failed)", flush=True)
    except GLib.Error as error:
        print("source", name, "(error)", error.message, flush=True)
    directory.add_notify("SystemUpdateID", GObject.TYPE_UINT,
                         lambda proxy, variable, value: print("notify", name, variable, value, flush=True))
    directory.set_subscribed(True)


point.connect("device-proxy-available", on_device)
point.set_active(True)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(int(sys.argv[2]), loop.quit)
loop.run()
