# A GUPnP control point on one interface that walks a MediaServer:1
# device's containers: it browses each ID in turn (printing each child as
# "child <parent> <id> <title>"), saves the first photo of the last and its
# thumbnail in FOLDER as photo.jpg and thumbnail.jpg ("saved <name>"), then
# quits; or gives up when the time is up.
# Usage: media_browse_client.py INTERFACE SECONDS FOLDER ID...
import os
import sys
import urllib.request

import gi

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402

DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"

context = GUPnP.Context.new_full(sys.argv[1], None, 0, GSSDP.UDAVersion.VERSION_1_0)
point = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaServer:1")
folder = sys.argv[3]
loop = GLib.MainLoop()
kept = []


def string(value):
    held = GObject.Value(GObject.TYPE_STRING)
    held.set_string(value)
    return held


def number(value):
    held = GObject.Value(GObject.TYPE_UINT)
    held.set_uint(value)
    return held


def browse(directory, object_id):
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = [string(object_id), string("BrowseDirectChildren"), string("*"), number(0), number(0), string("")]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
    directory.call_action(action, None)
    ok, result = action.get_result_list(["Result", "NumberReturned", "TotalMatches"],
                                        [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
    if not ok:
        raise RuntimeError("Browse of %s failed" % object_id)
    objects = []
    parser = GUPnPAV.DIDLLiteParser()
    parser.connect("object-available", lambda p, obj: objects.append(obj))
    parser.parse_didl(result[0])
    for obj in objects:
        print("child", object_id, obj.get_id(), obj.get_title(), flush=True)
    return objects


def save(url, name):
    with urllib.request.urlopen(url, timeout=60) as answer, open(os.path.join(folder, name), "wb") as out:
        out.write(answer.read())
    print("saved", name, flush=True)


def on_device(cp, device):
    directory = device.get_service(DIRECTORY)
    kept.extend([device, directory])
    try:
        for object_id in sys.argv[4:]:
            children = browse(directory, object_id)
        photos = [obj for obj in children if isinstance(obj, GUPnPAV.DIDLLiteItem)]
        save(photos[0].get_resources()[0].get_uri(), "photo.jpg")
        save(photos[0].get_album_art(), "thumbnail.jpg")
    except (GLib.Error, RuntimeError, IndexError, OSError) as error:
        print("failed", error, flush=True)
    loop.quit()


point.connect("device-proxy-available", on_device)
point.set_active(True)
GLib.timeout_add_seconds(int(sys.argv[2]), loop.quit)
loop.run()
