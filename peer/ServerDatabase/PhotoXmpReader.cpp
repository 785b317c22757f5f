#include "PhotoXmpReader.h"

#include "PhotoMetadataConversions.h"
#include "VekTrace.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <memory>
#include <string>
#include <vector>

namespace photoxmp {

namespace {

constexpr const char* kMicrosoftPhotoNamespace = "http://ns.microsoft.com/photo/1.0/";
constexpr const char* kMicrosoftPhotoPrefix = "MicrosoftPhoto";

struct XmpRelease {
    void operator()(_Xmp* xmp) const { xmp_free(xmp); }
};
struct StringRelease {
    void operator()(_XmpString* text) const { xmp_string_free(text); }
};
using XmpString = std::unique_ptr<_XmpString, StringRelease>;

// What the toolkit raises for a malformed packet or value; it ends the XMP
// step and never leaves this file.
struct ToolkitError {};

// A parsed packet. Reads answer false for an absent value and raise
// ToolkitError where the toolkit reports an error.
class Packet {
public:
    Packet(const char* bytes, size_t length) : _xmp(xmp_new(bytes, length)) {
        if (!_xmp)
            throw ToolkitError{};
    }

    bool Property(const char* schema, const char* name, std::string& value, uint32_t& options) {
        XmpString text(xmp_string_new());
        if (!check(xmp_get_property(_xmp.get(), schema, name, text.get(), &options)))
            return false;
        value = xmp_string_cstr(text.get());
        return true;
    }

    bool Item(const char* schema, const char* name, int32_t index, std::string& value, uint32_t& options) {
        XmpString text(xmp_string_new());
        if (!check(xmp_get_array_item(_xmp.get(), schema, name, index, text.get(), &options)))
            return false;
        value = xmp_string_cstr(text.get());
        return true;
    }

    // A present, non-empty simple value replaces the field.
    void Read(const char* schema, const char* name, std::string& field) {
        std::string value;
        uint32_t options = 0;
        if (Property(schema, name, value, options) && !value.empty())
            field = value;
    }

    // The first item of an array replaces the field when it is not empty.
    void ReadFirstItem(const char* schema, const char* name, std::string& field) {
        std::string value;
        uint32_t options = 0;
        if (Item(schema, name, 1, value, options) && !value.empty())
            field = value;
    }

    // Every item of an existing array, joined as the toolkit joins them.
    // Only ordered or unordered arrays of simple items can be joined.
    void ReadJoinedItems(const char* schema, const char* name, std::string& field) {
        std::string value;
        uint32_t options = 0;
        if (!Property(schema, name, value, options))
            return;
        if (!XMP_IS_PROP_ARRAY(options) || XMP_IS_ARRAY_ALT(options))
            throw ToolkitError{};
        std::vector<std::string> items;
        for (int32_t index = 1; Item(schema, name, index, value, options); ++index) {
            if ((options & XMP_PROP_COMPOSITE_MASK) != 0)
                throw ToolkitError{};
            items.push_back(value);
        }
        field = photometadata::joinXmpArrayItems(items);
    }

    // A date present as one, moved to UTC; 0 when absent.
    uint32_t Date(const char* schema, const char* name) {
        XmpDateTime date{};
        uint32_t options = 0;
        if (!check(xmp_get_property_date(_xmp.get(), schema, name, &date, &options)))
            return 0;
        return photometadata::convertXmpTime({date.year, date.month, date.day, date.hour, date.minute, date.second,
                                              date.tzSign, date.tzHour, date.tzMinute});
    }

    void ReadDate(const char* schema, const char* name, uint32_t& field) {
        const uint32_t date = Date(schema, name);
        if (date != 0)
            field = date;
    }

    bool Integer(const char* schema, const char* name, int32_t& value) {
        uint32_t options = 0;
        return check(xmp_get_property_int32(_xmp.get(), schema, name, &value, &options));
    }

private:
    // The toolkit clears its error at each call: false with an error code
    // is an error, false without one an absent value.
    static bool check(bool found) {
        if (!found && xmp_get_error() != 0)
            throw ToolkitError{};
        return found;
    }

    std::unique_ptr<_Xmp, XmpRelease> _xmp;
};

void readPosition(Packet& packet, XPhoto& photo) {
    std::string latitude;
    std::string longitude;
    uint32_t options = 0;
    if (!packet.Property(NS_EXIF, "GPSLatitude", latitude, options) || latitude.empty() ||
        !packet.Property(NS_EXIF, "GPSLongitude", longitude, options) || longitude.empty())
        return;
    const int32_t lat = photometadata::convertGpsDMinFractionToXGpsScale(latitude.c_str());
    const int32_t lon = photometadata::convertGpsDMinFractionToXGpsScale(longitude.c_str());
    if (lat == photometadata::kNoPosition || lon == photometadata::kNoPosition)
        return;
    photo.latitude = lat;
    photo.longitude = lon;
    std::string stamp;
    if (!packet.Property(NS_EXIF, "GPSTimeStamp", stamp, options) || stamp.empty())
        return;
    const uint32_t taken = photometadata::convertUtcStrTime(stamp.c_str());
    if (taken > 0)
        photo.dateTaken = taken;
}

void readAll(Packet& packet, XPhoto& photo) {
    packet.ReadFirstItem(NS_DC, "creator", photo.author);
    packet.ReadFirstItem(NS_DC, "title", photo.title);
    packet.ReadFirstItem(NS_DC, "description", photo.subject);
    packet.ReadJoinedItems(NS_DC, "subject", photo.tags);

    packet.Read(NS_TIFF, "artist", photo.author);
    packet.Read(NS_TIFF, "make", photo.cameraMaker);
    packet.Read(NS_TIFF, "model", photo.cameraModel);
    int32_t orientation = 0;
    if (packet.Integer(NS_TIFF, "Orientation", orientation))
        photo.orientation = static_cast<uint8_t>(orientation);

    packet.ReadDate(NS_EXIF, "DateTimeDigitized", photo.dateTaken);
    packet.ReadDate(NS_EXIF, "DateTimeOriginal", photo.dateTaken);
    packet.ReadFirstItem(NS_EXIF, "UserComment", photo.comments);
    readPosition(packet, photo);

    packet.ReadDate(kMicrosoftPhotoNamespace, "DateAcquired", photo.dateTaken);
    packet.ReadJoinedItems(kMicrosoftPhotoNamespace, "LastKeywordXMP", photo.tags);
}

}  // namespace

bool Initialize() {
    static const bool started = [] {
        if (!xmp_init())
            return false;
        XmpString registered(xmp_string_new());
        if (!xmp_register_namespace(kMicrosoftPhotoNamespace, kMicrosoftPhotoPrefix, registered.get()))
            VEK_ERROR("The XMP toolkit refused the namespace prefix %s", kMicrosoftPhotoPrefix);
        return true;
    }();
    return started;
}

void ReadPacket(const char* bytes, size_t length, XPhoto& photo) {
    try {
        Packet packet(bytes, length);
        readAll(packet, photo);
    } catch (const ToolkitError&) {
        // Values read before the error stay.
    }
}

}  // namespace photoxmp
