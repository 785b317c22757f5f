# Walks a media-server device as a player does: Browse actions sent to its
# ContentDirectory control URL, each answer read with GUPnP-AV's DIDL-Lite
# parser. Each request is an argument "ObjectID,Flag,Start,Count", where the
# ObjectID "@container" or "@item" stands for the first container or item
# of the previous answer. Prints per request:
#   browse <id> <flag> returned=<n> total=<n>   (or: error <code>)
# then one line per object:
#   container <id> <parentID> class=<class> title=<title> children=<n> searchable=<0|1>
#   item <id> <parentID> refID=<refID> class=<class> title=<title> album=<album>
# Usage: media_server_walk.py CONTROL_URL REQUEST...
import sys
import urllib.error
import urllib.request
import xml.etree.ElementTree as ElementTree

import gi

gi.require_version("GUPnPAV", "1.0")
from gi.repository import GUPnPAV  # noqa: E402

DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"


def text(value):
    return "-" if value is None or value == "" else str(value)


def browse(url, object_id, flag, start, count):
    arguments = "".join("<%s>%s</%s>" % (name, value.replace("&", "&amp;").replace("<", "&lt;"), name)
                        for name, value in [("ObjectID", object_id), ("BrowseFlag", flag), ("Filter", "*"),
                                            ("StartingIndex", start), ("RequestedCount", count),
                                            ("SortCriteria", "")])
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:Browse xmlns:u="%s">%s</u:Browse></s:Body></s:Envelope>' % (DIRECTORY, arguments))
    request = urllib.request.Request(url, body.encode(), {"Content-Type": 'text/xml; charset="utf-8"',
                                                          "SOAPACTION": '"%s#Browse"' % DIRECTORY})
    try:
        with urllib.request.urlopen(request, timeout=60) as answer:
            envelope = ElementTree.fromstring(answer.read())
    except urllib.error.HTTPError as error:
        fault = ElementTree.fromstring(error.read())
        code = [node.text for node in fault.iter() if node.tag.endswith("errorCode")]
        return None, code[0] if code else str(error.code)
    values = {node.tag: node.text or "" for node in envelope.iter()}
    return values, None


def walk(url, requests):
    first = {"container": None, "item": None}
    for request in requests:
        object_id, flag, start, count = request.split(",")
        if object_id.startswith("@"):
            object_id = first[object_id[1:]] or "(none)"
        values, error = browse(url, object_id, flag, start, count)
        if error is not None:
            print("error", error, flush=True)
            continue
        print("browse", object_id, flag, "returned=" + values["NumberReturned"],
              "total=" + values["TotalMatches"], flush=True)
        first = {"container": None, "item": None}

        def on_object(parser, obj):
            if isinstance(obj, GUPnPAV.DIDLLiteContainer):
                first["container"] = first["container"] or obj.get_id()
                print("container", obj.get_id(), obj.get_parent_id(), "class=" + text(obj.get_upnp_class()),
                      "title=" + text(obj.get_title()), "children=%d" % obj.get_child_count(),
                      "searchable=%d" % int(obj.get_searchable()), flush=True)
            else:
                first["item"] = first["item"] or obj.get_id()
                print("item", obj.get_id(), obj.get_parent_id(), "refID=" + text(obj.get_ref_id()),
                      "class=" + text(obj.get_upnp_class()), "title=" + text(obj.get_title()),
                      "album=" + text(obj.get_album()), flush=True)

        parser = GUPnPAV.DIDLLiteParser()
        parser.connect("object-available", on_object)
        parser.parse_didl(values["Result"])


walk(sys.argv[1], sys.argv[2:])
