#pragma once
// DIDL-Lite (ContentDirectory:1) for the results of Browse and Search: the
// document's frame and one item or container per object, with only the
// properties a client's Filter admits and without empty texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UpnpDidlResource {
    std::string uri;
    std::string protocolInfo;
    int64_t size = -1;         // bytes; left out when negative
    int64_t duration = -1;     // seconds; left out when negative
    int64_t bitrate = -1;      // bytes per second; left out when negative
    std::string resolution;    // "<width>x<height>"
    int colorDepth = -1;       // left out when negative
};

struct UpnpDidlObject {
    bool container = false;
    std::string id;
    std::string parentId;
    std::string refId;  // items only
    std::string upnpClass;
    std::string title;
    std::string creator;
    std::string artist;  // written with an empty role
    std::vector<std::string> genres;
    std::string album;
    std::string date;
    std::string albumArtUri;
    int originalTrackNumber = -1;  // left out when negative
    int childCount = -1;           // containers; left out when negative
    bool searchable = false;       // containers
    std::vector<std::string> searchClasses;
    std::vector<UpnpDidlResource> resources;
};

// The filter of one action: "*" (or none at all) admits every property,
// otherwise a comma-separated list of property names ("upnp:album",
// "res@size", "@childCount"). The properties DIDL-Lite requires (id,
// parentID, restricted, dc:title, upnp:class) are written whatever it says.
class UpnpDidlFilter {
public:
    explicit UpnpDidlFilter(const std::string& filter);
    bool Admits(std::string_view property) const;

private:
    bool _all = false;
    std::vector<std::string> _names;
};

namespace UpnpDidl {
constexpr int kNoSuchResource = -1;

// The opening tag with the DIDL-Lite, Dublin Core and UPnP namespaces.
std::string Header();
std::string Footer();
// "H:MM:SS.000".
std::string FormatDuration(int64_t seconds);
// Appends the object to `out`; 0, or kNoSuchResource for a resource
// without a URI (nothing is appended then).
int Write(const UpnpDidlObject& object, const UpnpDidlFilter& filter, std::string& out);
}  // namespace UpnpDidl
