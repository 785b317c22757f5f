#!/usr/bin/python3
"""A UPnP player's walk of bob's media-server device for a friend, through
GUPnP and GUPnP-AV (python3-gi) on the namespace's loopback.

Usage: upnp_player.py SECONDS FOLDER FRIEND SONG USER_AGENT [PICTURE_AGENT...]

Finds the MediaServer:1 device whose friendly name names FRIEND, browses
Root -> "Music" -> "All Music" and Root -> "Pictures" -> "All Pictures" by
the containers' titles, then saves the song titled SONG, fetched with
USER_AGENT, as FOLDER/upnp-song and the first picture's thumbnail as
FOLDER/upnp-thumbnail. For each PICTURE_AGENT ("browser": a browser's
User-Agent, "none": no User-Agent at all) it then fetches every resource
and the album art of every picture with libsoup, as GUPnP's own players
do, keeping each body whole under FOLDER/pictures-<agent>/. Prints one line
per finding:
  device <friendly name>
  music <title>          (each item of "All Music")
  picture <title>        (each item of "All Pictures")
  saved <kind> <path>
  fetched <agent> <status> <Content-Length or -> <bytes received> <path> <url>
  unfetched <agent> <url> <error>
  failed <reason>
and exits 0 once both files are saved, 1 otherwise (also when no device
came within SECONDS).
"""

import os
import sys
import urllib.request

import gi

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
gi.require_version("Soup", "3.0")
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV, Soup  # noqa: E402

DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"
PICTURE_AGENTS = {
    "browser": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
               "Chrome/120.0.0.0 Safari/537.36",
    "none": None,
}


def value(kind, setter, content):
    held = GObject.Value(kind)
    getattr(held, setter)(content)
    return held


def browse(directory, object_id):
    """The objects of one container (every child: RequestedCount 0)."""
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = [value(GObject.TYPE_STRING, "set_string", object_id),
              value(GObject.TYPE_STRING, "set_string", "BrowseDirectChildren"),
              value(GObject.TYPE_STRING, "set_string", "*"),
              value(GObject.TYPE_UINT, "set_uint", 0), value(GObject.TYPE_UINT, "set_uint", 0),
              value(GObject.TYPE_STRING, "set_string", "")]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
    directory.call_action(action, None)
    ok, result = action.get_result_list(["Result"], [GObject.TYPE_STRING])
    if not ok:
        raise RuntimeError(f"the Browse of {object_id} failed")
    objects = []
    parser = GUPnPAV.DIDLLiteParser()
    parser.connect("object-available", lambda _parser, found: objects.append(found))
    parser.parse_didl(result[0])
    return objects


def walk(directory, titles):
    """The items at the end of a path of container titles from the root."""
    object_id = "0"
    for title in titles:
        found = [o for o in browse(directory, object_id)
                 if isinstance(o, GUPnPAV.DIDLLiteContainer) and o.get_title() == title]
        if not found:
            raise RuntimeError(f"no container {title!r} in {object_id}")
        object_id = found[0].get_id()
    return [o for o in browse(directory, object_id) if isinstance(o, GUPnPAV.DIDLLiteItem)]


def save(url, path, user_agent=None):
    request = urllib.request.Request(url, headers={"User-Agent": user_agent} if user_agent else {})
    with urllib.request.urlopen(request, timeout=120) as answer, open(path, "wb") as out:
        out.write(answer.read())


def fetch_pictures(pictures, folder, agent):
    """Every resource and the album art of every picture, each whole, with
    the User-Agent PICTURE_AGENTS names for `agent`."""
    out = os.path.join(folder, f"pictures-{agent}")
    os.makedirs(out, exist_ok=True)
    session = Soup.Session(timeout=120)
    urls = []
    for item in pictures:
        urls += [resource.get_uri() for resource in item.get_resources()]
        if item.get_album_art():
            urls.append(item.get_album_art())
    for number, url in enumerate(urls):
        message = Soup.Message.new("GET", url)
        headers = message.get_request_headers()
        headers.remove("User-Agent")
        if PICTURE_AGENTS[agent]:
            headers.replace("User-Agent", PICTURE_AGENTS[agent])
        try:
            body = session.send_and_read(message, None).get_data()
        except GLib.Error as error:
            print("unfetched", agent, url, error.message, flush=True)
            continue
        path = os.path.join(out, f"{number:03}.jpg")
        with open(path, "wb") as handle:
            handle.write(body)
        length = message.get_response_headers().get_one("Content-Length") or "-"
        print("fetched", agent, int(message.get_status()), length, len(body), path, url, flush=True)


def main():
    seconds, folder, friend, song, user_agent = sys.argv[1:6]
    picture_agents = sys.argv[6:]
    context = GUPnP.Context.new_full("lo", None, 0, GSSDP.UDAVersion.VERSION_1_0)
    point = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaServer:1")
    loop = GLib.MainLoop()
    outcome = {"saved": 0}
    kept = []

    def on_device(_point, device):
        name = device.get_friendly_name() or ""
        if friend not in name or kept:
            return
        directory = device.get_service(DIRECTORY)
        kept.extend([device, directory])
        print("device", name, flush=True)
        print("location", device.get_location(), flush=True)
        try:
            music = walk(directory, ["Music", "All Music"])
            for item in music:
                print("music", item.get_title(), flush=True)
            pictures = walk(directory, ["Pictures", "All Pictures"])
            for item in pictures:
                print("picture", item.get_title(), flush=True)
            chosen = [item for item in music if item.get_title() == song]
            if not chosen:
                raise RuntimeError(f"no song {song!r}")
            for kind, url, agent in (("song", chosen[0].get_resources()[0].get_uri(), user_agent),
                                     ("thumbnail", pictures[0].get_album_art(), None)):
                path = os.path.join(folder, f"upnp-{kind}")
                save(url, path, agent)
                print("saved", kind, path, flush=True)
                outcome["saved"] += 1
            for agent in picture_agents:
                fetch_pictures(pictures, folder, agent)
        except (GLib.Error, RuntimeError, IndexError, OSError, TypeError) as error:
            print("failed", error, flush=True)
        loop.quit()

    point.connect("device-proxy-available", on_device)
    point.set_active(True)
    GLib.timeout_add_seconds(int(seconds), loop.quit)
    loop.run()
    if not kept:
        print("failed no device of", friend, flush=True)
    return 0 if outcome["saved"] == 2 else 1


if __name__ == "__main__":
    sys.exit(main())
