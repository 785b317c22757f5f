# A GUPnP control point on one interface: finds the MediaServer:1 device,
# prints its service proxies, subscribes to its ContentDirectory and prints
# each SystemUpdateID it is sent, until the time is up.
# Usage: gupnp_control_point.py INTERFACE SECONDS
import sys

import gi

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

context = GUPnP.Context.new_full(sys.argv[1], None, 0, GSSDP.UDAVersion.VERSION_1_0)
point = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaServer:1")
kept = []


def on_device(cp, device):
    print("device", device.get_friendly_name(), device.get_model_name(), flush=True)
    for service in device.list_services():
        print("proxy", service.get_service_type(), type(service).__name__, flush=True)
        kept.append(service)
        if service.get_service_type() == "urn:schemas-upnp-org:service:ContentDirectory:1":
            service.add_notify("SystemUpdateID", GObject.TYPE_UINT,
                               lambda proxy, variable, value: print("notify", variable, value, flush=True))
            service.set_subscribed(True)


point.connect("device-proxy-available", on_device)
point.set_active(True)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(int(sys.argv[2]), loop.quit)
loop.run()
