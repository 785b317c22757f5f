/*
 * Turns one item or container into DIDL-Lite XML appended to the caller's string. Write drives the
 * work: it refuses a bad object before touching the output, writes the required parts directly,
 * and passes the optional ones through ObjectWriter, which asks the filter about each by name. The
 * filter splits its text once, on construction, so one filter can serve a whole listing. Write
 * emits no frame: a caller puts Header before the objects and Footer after them.
 */
#include "UpnpDidl.h"

#include "UpnpXml.h"

#include <charconv>

namespace {

// Text made only of blanks gives an empty string, which the filter's constructor then skips.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void appendAttribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    UpnpXml::AppendEscaped(out, value);
    out += '"';
}

// Numbers and durations are written from a buffer on the stack: a listing
// writes several per item, and each temporary string was an allocation.
struct NumberText {
    // An int64_t needs at most 20 characters with its sign, so to_chars cannot run out of room. No
    // terminator is written; View relies on size and is valid only while this object lives.
    char digits[24];
    size_t size = 0;
    explicit NumberText(int64_t value) { size = std::to_chars(digits, digits + sizeof digits, value).ptr - digits; }
    std::string_view View() const { return {digits, size}; }
};

// "H:MM:SS.000", as FormatDuration writes it.
struct DurationText {
    char text[48];
    size_t size = 0;
    explicit DurationText(int64_t seconds) {
        // A negative length is clamped to zero, so a caller that wants it left out has to test for
        // it first. 3725 seconds gives 1 hour, 2 minutes and 5 seconds: "1:02:05.000".
        if (seconds < 0)
            seconds = 0;
        // The hours are not padded or limited. The largest int64_t leaves 16 digits here, and the
        // ten characters that follow still fit in the buffer.
        char* at = std::to_chars(text, text + 24, seconds / 3600).ptr;
        const auto twoDigits = [&at](int value) {
            *at++ = ':';
            *at++ = static_cast<char>('0' + value / 10);
            *at++ = static_cast<char>('0' + value % 10);
        };
        twoDigits(static_cast<int>(seconds / 60 % 60));
        twoDigits(static_cast<int>(seconds % 60));
        for (const char c : {'.', '0', '0', '0'})
            *at++ = c;
        size = static_cast<size_t>(at - text);
    }
    std::string_view View() const { return {text, size}; }
};

// Optional elements: written when admitted and not empty.
class ObjectWriter {
public:
    // Both references are kept, so the filter and the string must outlive the writer.
    ObjectWriter(const UpnpDidlFilter& filter, std::string& out) : _filter(filter), _out(out) {}

    void Element(const char* name, std::string_view text) {
        if (!text.empty() && _filter.Admits(name))
            UpnpXml::AppendElement(_out, name, text);
    }
    // The filter's name and the written name differ: "res@size" is asked for, "size" is written.
    void Attribute(const char* filterName, const char* name, std::string_view value) {
        if (!value.empty() && _filter.Admits(filterName))
            appendAttribute(_out, name, value);
    }
    void Number(const char* filterName, const char* name, int64_t value) {
        // The temporary NumberText lives until the end of this statement, so its view stays valid
        // throughout the call.
        if (value >= 0)
            Attribute(filterName, name, NumberText(value).View());
    }

private:
    const UpnpDidlFilter& _filter;
    std::string& _out;
};

}  // namespace

UpnpDidlFilter::UpnpDidlFilter(const std::string& filter) {
    size_t start = 0;
    // "<=" lets an empty filter or a trailing comma yield one last empty piece, which is dropped.
    // The last real piece sets start to size + 1 and ends the loop. "dc:date, res@size" gives two
    // names, the second without its blank.
    while (start <= filter.size()) {
        size_t comma = filter.find(',', start);
        if (comma == std::string::npos)
            comma = filter.size();
        const std::string name = trimmed(filter.substr(start, comma - start));
        if (name == "*")
            _all = true;
        else if (!name.empty())
            _names.push_back(name);
        start = comma + 1;
    }
    // A client that names nothing gets the whole object, as most servers do.
    _all = _all || _names.empty();
}

// An attribute may be named with or without its element ("res@size" is also
// admitted by "@size"); naming an attribute of "res" admits "res" itself.
bool UpnpDidlFilter::Admits(std::string_view property) const {
    if (_all)
        return true;
    const size_t at = property.find('@');
    for (const std::string& name : _names) {
        if (name == property)
            return true;
        // For "res@size" the part from '@' is "@size". With '@' in front, as in "@childCount",
        // that part is the whole property, already compared above.
        if (at != std::string_view::npos && at > 0 && name == property.substr(at))
            return true;
        // The '@' test keeps a longer element name from admitting a shorter one: "res@size" admits
        // "res", but "resource" would not. Naming "res" alone does not admit "res@size".
        if (at == std::string_view::npos && name.size() > property.size() &&
            name.compare(0, property.size(), property) == 0 && name[property.size()] == '@')
            return true;
    }
    return false;
}

namespace UpnpDidl {

std::string Header() {
    return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
}

std::string Footer() { return "</DIDL-Lite>"; }

std::string FormatDuration(int64_t seconds) { return std::string(DurationText(seconds).View()); }

int Write(const UpnpDidlObject& object, const UpnpDidlFilter& filter, std::string& out) {
    // Checked even when the filter leaves "res" out, so the result for an object does not depend
    // on the filter.
    for (const UpnpDidlResource& resource : object.resources)
        if (resource.uri.empty())
            return kNoSuchResource;

    // Written in place: the checks that can fail are all above.
    std::string& text = out;
    ObjectWriter writer(filter, text);
    const char* tag = object.container ? "container" : "item";
    text += '<';
    text += tag;
    appendAttribute(text, "id", object.id);
    appendAttribute(text, "parentID", object.parentId);
    if (object.container) {
        writer.Number("@childCount", "childCount", object.childCount);
        if (filter.Admits("@searchable"))
            appendAttribute(text, "searchable", object.searchable ? "1" : "0");
    } else {
        writer.Attribute("@refID", "refID", object.refId);
    }
    appendAttribute(text, "restricted", "1");
    text += '>';
    UpnpXml::AppendElement(text, "dc:title", object.title);
    writer.Element("dc:creator", object.creator);
    writer.Element("dc:date", object.date);
    // Written by hand because ObjectWriter's Element has no way to add an attribute; the empty and
    // filter tests are therefore repeated here, as for searchClass below.
    if (!object.artist.empty() && filter.Admits("upnp:artist")) {
        text += "<upnp:artist role=\"\">";
        UpnpXml::AppendEscaped(text, object.artist);
        text += "</upnp:artist>";
    }
    for (const std::string& genre : object.genres)
        writer.Element("upnp:genre", genre);
    writer.Element("upnp:album", object.album);
    // Element tests only for empty text, so without this check an unset number would appear as
    // "-1".
    if (object.originalTrackNumber >= 0)
        writer.Element("upnp:originalTrackNumber", NumberText(object.originalTrackNumber).View());
    writer.Element("upnp:albumArtURI", object.albumArtUri);
    for (const std::string& searchClass : object.searchClasses)
        if (!searchClass.empty() && filter.Admits("upnp:searchClass")) {
            text += "<upnp:searchClass includeDerived=\"1\">";
            UpnpXml::AppendEscaped(text, searchClass);
            text += "</upnp:searchClass>";
        }
    UpnpXml::AppendElement(text, "upnp:class", object.upnpClass);
    // The filter is asked once for the element, then for each optional attribute. protocolInfo is
    // written with every res.
    if (filter.Admits("res")) {
        for (const UpnpDidlResource& resource : object.resources) {
            text += "<res";
            appendAttribute(text, "protocolInfo", resource.protocolInfo);
            writer.Number("res@size", "size", resource.size);
            // Tested here because DurationText would turn an unknown length of -1 into
            // "0:00:00.000".
            if (resource.duration >= 0)
                writer.Attribute("res@duration", "duration", DurationText(resource.duration).View());
            writer.Number("res@bitrate", "bitrate", resource.bitrate);
            writer.Attribute("res@resolution", "resolution", resource.resolution);
            writer.Number("res@colorDepth", "colorDepth", resource.colorDepth);
            text += '>';
            UpnpXml::AppendEscaped(text, resource.uri);
            text += "</res>";
        }
    }
    // Closes with the same tag that was opened, "container" or "item".
    text += "</";
    text += tag;
    text += '>';
    return 0;
}

}  // namespace UpnpDidl
