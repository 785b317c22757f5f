# Reads a DIDL-Lite document on standard input with GUPnP-AV's parser and
# prints one line per object and per resource:
#   item|container <id> <parentID> refID=<refID> class=<class> title=<title>
#     artist=<artist> creator=<creator> genre=<genre> album=<album>
#     track=<n> date=<date> art=<albumArtURI> [children=<n>, containers only]
#   res <uri> <protocolInfo> size=<n> duration=<n> bitrate=<n> resolution=<WxH> depth=<n>
# Absent values print as "-".
# With --soap the input is a whole Browse or Search answer: the envelope is
# read first (a document that is not well-formed fails), then its Result.
import sys
import warnings
import xml.etree.ElementTree as ElementTree

import gi

gi.require_version("GUPnPAV", "1.0")
from gi.repository import GUPnPAV  # noqa: E402

# The plain getters are deprecated in favour of contributor lists; their text is what is checked.
warnings.simplefilter("ignore", DeprecationWarning)


def text(value):
    return "-" if value is None or value == "" else str(value)


def number(value):
    return "-" if value is None or value < 0 else str(value)


def on_object(parser, obj):
    kind = "container" if isinstance(obj, GUPnPAV.DIDLLiteContainer) else "item"
    fields = [kind, obj.get_id(), obj.get_parent_id()]
    if kind == "item":
        fields.append("refID=" + text(obj.get_ref_id()))
    fields += ["class=" + text(obj.get_upnp_class()), "title=" + text(obj.get_title()),
               "artist=" + text(obj.get_artist()), "creator=" + text(obj.get_creator()),
               "genre=" + text(obj.get_genre()), "album=" + text(obj.get_album()),
               "track=" + number(obj.get_track_number()), "date=" + text(obj.get_date()),
               "art=" + text(obj.get_album_art())]
    if kind == "container":
        fields.append("children=" + number(obj.get_child_count()))
    print(" ".join(fields))
    for res in obj.get_resources():
        info = res.get_protocol_info()
        protocol = ":".join([info.get_protocol(), info.get_network(), info.get_mime_type(),
                             text(info.get_dlna_profile())])
        width, height = res.get_width(), res.get_height()
        resolution = "%dx%d" % (width, height) if width > 0 and height > 0 else "-"
        print("res", res.get_uri(), protocol, "size=" + number(res.get_size64()),
              "duration=" + number(res.get_duration()), "bitrate=" + number(res.get_bitrate()),
              "resolution=" + resolution, "depth=" + number(res.get_color_depth()))


parser = GUPnPAV.DIDLLiteParser()
parser.connect("object-available", on_object)
try:
    document = sys.stdin.buffer.read()
    if sys.argv[1:] == ["--soap"]:
        document = ElementTree.fromstring(document).find(".//Result").text.encode("utf-8")
    parser.parse_didl(document.decode("utf-8"))
except Exception as error:  # a document the parser refuses
    print("error", error)
    sys.exit(1)
