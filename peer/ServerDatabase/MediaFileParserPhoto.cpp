// The photo parser: image properties from the image library, then the
// metadata blocks in their fixed order (comment, EXIF, IPTC, EXIF GPS, XMP),
// each present value replacing an earlier one.

#include "MediaFileParser.h"

#include "PhotoMetadataConversions.h"
#include "PhotoUtils.h"
#include "PhotoXmpReader.h"
#include "VekTrace.h"

#include <FreeImage.h>

#include <cstring>
#include <memory>
#include <string>

using namespace photometadata;

namespace {

struct BitmapRelease {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapRelease>;

// Which metadata blocks each format carries, as far as they are read.
struct FormatBlocks {
    FREE_IMAGE_FORMAT fif;
    bool comments;
    bool exifAndIptc;
    bool gps;
    bool xmp;
};
constexpr FormatBlocks kFormatBlocks[] = {
    {FIF_JPEG, true, true, true, true},
    {FIF_TIFF, false, true, false, true},
    {FIF_PNG, true, false, false, true},
    {FIF_GIF, true, false, false, false},
};

const FormatBlocks* blocksOf(FREE_IMAGE_FORMAT fif) {
    for (const FormatBlocks& row : kFormatBlocks) {
        if (row.fif == fif)
            return &row;
    }
    return nullptr;
}

// One metadata block of a loaded image.
class Block {
public:
    Block(FIBITMAP* dib, FREE_IMAGE_MDMODEL model) : _dib(dib), _model(model) {}

    bool HasTags() const { return FreeImage_GetMetadataCount(_model, _dib) > 0; }

    FITAG* Tag(const char* key) const {
        FITAG* tag = nullptr;
        return FreeImage_GetMetadata(_model, _dib, key, &tag) ? tag : nullptr;
    }

    // The tag as the image library renders it, ISO-8859-1 read as such and
    // given as UTF-8; "" when the tag is absent.
    std::string Text(const char* key) const {
        FITAG* tag = Tag(key);
        if (tag == nullptr)
            return std::string();
        // The library renders into one buffer of its own: the text is copied
        // at once, and only the file server's thread parses photos.
        const char* text = FreeImage_TagToString(_model, tag, nullptr);
        return VekUtf8String(VekLatin1String(text)).ToStdString();
    }

    // A present, non-empty value replaces the field.
    void Read(const char* key, std::string& field) const {
        std::string text = Text(key);
        if (!text.empty())
            field = std::move(text);
    }

    // The EXIF dates, in this order, each as local time when it reads as one.
    void ReadDates(uint32_t& dateTaken) const {
        for (const char* key : {"DateTimeDigitized", "DateTime", "DateTimeOriginal"}) {
            const uint32_t date = convertLocalStrTime(Text(key).c_str());
            if (date != 0)
                dateTaken = date;
        }
    }

private:
    FIBITMAP* _dib;
    FREE_IMAGE_MDMODEL _model;
};

void readComments(const Block& comments, const char* path, XPhoto& photo) {
    if (!comments.HasTags())
        return;
    VEK_DEBUG("File %s has FIMD_COMMENTS", path);
    comments.Read("Comment", photo.comments);
}

void readExifAndIptc(FIBITMAP* dib, const char* path, XPhoto& photo) {
    const Block main(dib, FIMD_EXIF_MAIN);
    if (main.HasTags()) {
        VEK_DEBUG("File %s has FIMD_EXIF_MAIN", path);
        main.Read("Artist", photo.author);
        main.Read("Make", photo.cameraMaker);
        main.Read("Model", photo.cameraModel);
        main.ReadDates(photo.dateTaken);
        // The number itself: its text form is a description.
        FITAG* orientation = main.Tag("Orientation");
        if (orientation != nullptr && FreeImage_GetTagType(orientation) == FIDT_SHORT &&
            FreeImage_GetTagCount(orientation) >= 1) {
            WORD value = 0;
            std::memcpy(&value, FreeImage_GetTagValue(orientation), sizeof(value));
            photo.orientation = static_cast<uint8_t>(value & 0xFF);
        }
        main.Read("UserComment", photo.comments);
    }
    const Block exif(dib, FIMD_EXIF_EXIF);
    if (exif.HasTags()) {
        VEK_DEBUG("File %s has FIMD_EXIF_EXIF", path);
        exif.ReadDates(photo.dateTaken);
    }
    const Block iptc(dib, FIMD_IPTC);
    if (iptc.HasTags()) {
        VEK_DEBUG("File %s has FIMD_IPTC", path);
        iptc.Read("Caption-Abstract", photo.title);
        iptc.Read("Keywords", photo.tags);
        if (iptc.Tag("DateCreated") != nullptr) {
            // The creation date always wins over the EXIF dates, even when it
            // does not read as one.
            std::string time = iptc.Text("TimeCreated");
            if (iptc.Tag("TimeCreated") == nullptr)
                time = "000000+0000";
            photo.dateTaken = convertIptcDate(iptc.Text("DateCreated"), time);
        }
    }
}

void readGps(FIBITMAP* dib, const char* path, XPhoto& photo) {
    const Block gps(dib, FIMD_EXIF_GPS);
    if (!gps.HasTags())
        return;
    VEK_DEBUG("File %s has FIMD_EXIF_GPS", path);
    const std::string latitude = gps.Text("GPSLatitude");
    const std::string latitudeRef = gps.Text("GPSLatitudeRef");
    const std::string longitude = gps.Text("GPSLongitude");
    const std::string longitudeRef = gps.Text("GPSLongitudeRef");
    if (latitude.empty() || latitudeRef.empty() || longitude.empty() || longitudeRef.empty()) {
        VEK_WARNING("File %s has FIMD_EXIF_GPS, but geotags could not be parsed", path);
        return;
    }
    const int32_t lat = convertGpsDMStoXGpsScale(latitude.c_str(), latitudeRef[0]);
    const int32_t lon = convertGpsDMStoXGpsScale(longitude.c_str(), longitudeRef[0]);
    if (lat == kNoPosition || lon == kNoPosition)
        return;
    photo.latitude = lat;
    photo.longitude = lon;
    const std::string date = gps.Text("GPSDateStamp");
    if (date.empty())
        return;
    std::string time = gps.Text("GPSTimeStamp");
    if (time.empty())
        time = "12:0:0.00";
    const uint32_t taken = convertGpsDateTime(date.c_str(), time.c_str());
    if (taken > 0)
        photo.dateTaken = taken;
}

void readXmp(FIBITMAP* dib, const char* path, XPhoto& photo) {
    const Block xmp(dib, FIMD_XMP);
    if (!xmp.HasTags())
        return;
    VEK_DEBUG("File %s has FIMD_XMP", path);
    FITAG* packet = xmp.Tag("XMLPacket");
    if (packet == nullptr || FreeImage_GetTagType(packet) != FIDT_ASCII || FreeImage_GetTagValue(packet) == nullptr) {
        VEK_INFO("Could not read XMLPacket for file %s", path);
        return;
    }
    // The packet ends at its length or at a NUL, whichever comes first.
    const auto* text = static_cast<const char*>(FreeImage_GetTagValue(packet));
    photoxmp::ReadPacket(text, strnlen(text, FreeImage_GetTagLength(packet)), photo);
}

}  // namespace

bool MediaFileParser::ParsePhoto(XFile& record, const VekFilePath& path, bool addMissing) {
    const int fifNumber = PhotoUtils::GetFifTypeFromXFileType(record.fileType);
    if (fifNumber == FIF_UNKNOWN) {
        VEK_ASSERT(false);
        VEK_ERROR("Likely coding error or project building error");
        return false;
    }
    const auto fif = static_cast<FREE_IMAGE_FORMAT>(fifNumber);
    // The size, depth and metadata are all in a JPEG's header: a 12-megapixel
    // photo would cost its whole decode for two numbers. A JPEG's reader
    // takes a file cut short in its pixels either way; the other formats'
    // readers refuse one only while decoding them, so they are still decoded
    // (a half-copied PNG must not be listed as a photo).
    const int flags = fif == FIF_JPEG ? FIF_LOAD_NOPIXELS : 0;
    Bitmap dib(PhotoUtils::LoadFile(fif, path.c_str(), flags));
    if (!dib) {
        VEK_WARNING("File %s could not be open", path.c_str());
        return false;
    }

    record.ResetMediaType();
    record.SetMediaType(XMEDIA_TYPE_PHOTO);
    XPhoto& photo = *record.Photo();
    photo.colors = FreeImage_GetColorsUsed(dib.get());
    photo.depth = FreeImage_GetBPP(dib.get());
    photo.width = FreeImage_GetWidth(dib.get());
    photo.height = FreeImage_GetHeight(dib.get());
    // Dots per metre to dots per inch; an unsigned quotient always fits.
    photo.horizontalDPI = static_cast<uint32_t>(FreeImage_GetDotsPerMeterX(dib.get()) / 39.3700787);
    photo.verticalDPI = static_cast<uint32_t>(FreeImage_GetDotsPerMeterY(dib.get()) / 39.3700787);

    if (const FormatBlocks* blocks = blocksOf(fif)) {
        const char* name = path.c_str();
        if (blocks->comments)
            readComments(Block(dib.get(), FIMD_COMMENTS), name, photo);
        if (blocks->exifAndIptc)
            readExifAndIptc(dib.get(), name, photo);
        if (blocks->gps)
            readGps(dib.get(), name, photo);
        if (blocks->xmp)
            readXmp(dib.get(), name, photo);
    }
    dib.reset();

    if (addMissing)
        addMissingPhotoInformation(record, path);
    return true;
}
