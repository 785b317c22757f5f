// The photo parser against photos made with ImageMagick and tagged with
// exiftool (XMP packets written whole from the test's text), and the text
// conversions behind it.

#include "MediaFileParser.h"
#include "PhotoMetadataConversions.h"
#include "PhotoUtils.h"

#include "ExpectAssertion.h"
#include "PhotoParserTestSupport.h"
#include "TraceCapture.h"
#include "../../ServerTranscoding/tests/PhotoFixtures.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace photofixtures;
using namespace photometadata;

// The call runs during static initialization, ahead of the tests, and googletest then owns and
// deletes the environment. The name is local to this file, so the constant of the same name in the
// music tests does not clash with it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PhotoParserEnvironment);

// TZ for the life of the object.
class ScopedTimeZone {
public:
    // TZ belongs to the whole process, so objects of this class must be nested and not used while
    // another thread converts times.
    explicit ScopedTimeZone(const char* zone) {
        // The value is copied into a string at once, because the pointer getenv returns may no
        // longer be valid after setenv changes the variable.
        if (const char* old = std::getenv("TZ"))
            _old = old;
        // A null zone leaves TZ alone, though the destructor still writes back the value found
        // here.
        if (zone != nullptr)
            setenv("TZ", zone, 1);
        // Makes the C library reread TZ; without it, conversions that do not call tzset themselves
        // could go on using the former zone.
        tzset();
    }
    ~ScopedTimeZone() {
        if (_old)
            setenv("TZ", _old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty means that TZ was not set at all. That differs from an empty string, which is a zone
    // setting of its own, so the destructor unsets the variable in the one case and restores it in
    // the other.
    std::optional<std::string> _old;
};

// An XMP packet with the schemas the parser reads, around `properties`.
std::string XmpPacket(const std::string& properties) {
    // The properties go in unescaped and must be well-formed XML. They may use just the prefixes
    // declared here: rdf, dc, tiff, exif and MicrosoftPhoto; a row that needs another schema needs
    // its declaration added.
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
           "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
           "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
           "xmlns:MicrosoftPhoto='http://ns.microsoft.com/photo/1.0/'>\n" +
           properties + "\n</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>\n";
}

// Builds an unordered XMP array with the items in the given order. Items are not escaped, so
// semicolons may be used as they are but an ampersand or an angle bracket would break the packet.
std::string Bag(const char* name, std::vector<std::string> items) {
    std::string text = std::string("<") + name + "><rdf:Bag>";
    for (const std::string& item : items)
        text += "<rdf:li>" + item + "</rdf:li>";
    return text + "</rdf:Bag></" + name + ">";
}

// Expected dates are written as this midnight plus hours and minutes in seconds, so 08:15 UTC is
// k20080512 + 8 * 3600 + 15 * 60.
constexpr uint32_t k20080512 = 1210550400;  // 2008-05-12 00:00:00 UTC

// An empty field means that the test does not look at it, which is different from expecting zero
// or an empty text. True colour, for example, is checked as colors = 0.
struct Expected {
    std::optional<std::string> title, subject, tags, comments, author, cameraMaker, cameraModel;
    std::optional<uint32_t> dateTaken;
    std::optional<int32_t> latitude, longitude;
    std::optional<uint32_t> orientation, colors, depth, width, height;
};

// One row of the table: how to make the photo, how to tag it, and what the parser must then
// report. The picture is made first, and the exiftool assignments and the packet are then applied
// in a single run.
struct MetadataCase {
    const char* what;
    const char* extension;
    XFileType type;
    std::vector<std::string> make;      // ImageMagick options after the gradient
    std::vector<std::string> exiftool;  // tag assignments, may be empty
    std::string xmp;                    // properties of a packet written whole, or ""
    const char* timeZone;               // TZ while parsing, null: as it is
    Expected expected;
};

// Googletest finds this function through the namespace of the type, so it must stay beside
// MetadataCase. Without it, a failing row would be shown as a dump of bytes instead of its
// description.
void PrintTo(const MetadataCase& c, std::ostream* out) { *out << c.what; }

class MediaFileParserPhotoTest : public ::testing::Test {
protected:
    // A 300 × 200 photo named "photo.<extension>", tagged as the case says.
    std::string MakePhoto(const MetadataCase& c) {
        const std::string path = _folder.File(std::string("photo.") + c.extension);
        // The failures in here are non-fatal because the function returns a value; a broken
        // fixture then also shows up as a failed parse in the caller.
        EXPECT_TRUE(MakePicture(path, 300, 200, c.make));
        std::vector<std::string> assignments = c.exiftool;
        if (!c.xmp.empty()) {
            const std::string packet = _folder.File("packet.xmp");
            EXPECT_TRUE(WriteTextFile(packet, XmpPacket(c.xmp)));
            // This form of exiftool assignment loads the tag from a file, here the XMP block as a
            // whole, so values that exiftool would not write itself, such as an orientation of
            // "sideways", still reach the parser.
            assignments.push_back("-xmp<=" + packet);
        }
        // A row without tags keeps the file exactly as the image tool wrote it.
        if (!assignments.empty()) {
            EXPECT_TRUE(ExifTool(path, assignments));
        }
        return path;
    }

    // The default name and date differ from anything in the made photos: the file on disk is
    // called "photo" with the row's extension. Finding "Holiday.jpg" or 1000000000 in a result
    // therefore shows that the parser fell back on the record.
    static XFile Record(XFileType type, const char* name = "Holiday.jpg") {
        XFile record;
        record.fileType = type;
        record.displayName = name;
        record.dateCreated = 1000000000;
        return record;
    }

    TempFolder _folder{"halvane-parser"};
};

// A separate class because googletest does not allow TEST_F and TEST_P in one suite; the plain
// tests below use the base class and need no parameter.
class MediaFileParserMetadataTest : public MediaFileParserPhotoTest,
                                    public ::testing::WithParamInterface<MetadataCase> {};

// Relies on local variables named e and photo where it is used. An empty expectation is skipped,
// and the field's name is added to the message so that a failure tells which one differed.
#define EXPECT_FIELD(field)                                  \
    do {                                                     \
        if (e.field) {                                       \
            EXPECT_EQ(photo.field, *e.field) << #field;      \
        }                                                    \
    } while (0)

TEST_P(MediaFileParserMetadataTest, ReadsEachSourceInItsOrder) {
    const MetadataCase& c = GetParam();
    const std::string path = MakePhoto(c);
    // Set before parsing because EXIF dates are converted in the zone of the process. A row
    // without a zone runs in UTC, so its expected dates do not depend on the machine.
    ScopedTimeZone zone(c.timeZone != nullptr ? c.timeZone : "UTC0");
    XFile record = Record(c.type);
    ASSERT_TRUE(MediaFileParser::ParsePhoto(record, VekFilePath(path), true));
    // Fatal, because the next line dereferences the photo part, which exists only if the record
    // became a photo.
    ASSERT_EQ(record.GetMediaType(), XMEDIA_TYPE_PHOTO);
    const XPhoto& photo = *record.photo;
    const Expected& e = c.expected;
    EXPECT_FIELD(title);
    EXPECT_FIELD(subject);
    EXPECT_FIELD(tags);
    EXPECT_FIELD(comments);
    EXPECT_FIELD(author);
    EXPECT_FIELD(cameraMaker);
    EXPECT_FIELD(cameraModel);
    EXPECT_FIELD(dateTaken);
    EXPECT_FIELD(latitude);
    EXPECT_FIELD(longitude);
    EXPECT_FIELD(orientation);
    EXPECT_FIELD(colors);
    EXPECT_FIELD(depth);
    EXPECT_FIELD(width);
    EXPECT_FIELD(height);
}

Expected Dated(uint32_t date) {
    Expected e;
    e.dateTaken = date;
    return e;
}

// Positions are whole millionths of a degree, with the fraction cut off: 48 degrees 51 minutes 24
// seconds is 48 + 0.85 + 0.006666..., giving 48856666. South and west are negative, and a pair of
// -1 stands for no position.
Expected Positioned(int32_t latitude, int32_t longitude) {
    Expected e;
    e.latitude = latitude;
    e.longitude = longitude;
    return e;
}

// The tags are checked only when they are given; a row that passes just a title says nothing about
// them.
Expected Titled(const char* title, std::optional<std::string> tags = std::nullopt) {
    Expected e;
    e.title = title;
    e.tags = std::move(tags);
    return e;
}

Expected Everything() {
    Expected e;
    e.title = "Caption";
    e.subject = "A description";
    // IPTC keywords are joined with a bare semicolon, while XMP arrays are joined with a semicolon
    // and a space, so the separator shows which source was used.
    e.tags = "alpha;beta";
    e.comments = "a comment";
    e.author = "Ann Author";
    e.cameraMaker = "Maker";
    e.cameraModel = "Model X1";
    e.orientation = 6;
    // Width and height are those of the stored pixels. Orientation 6 means a quarter turn for
    // display, yet the two are not swapped.
    e.width = 300;
    e.height = 200;
    e.depth = 24;
    // Zero because a 24-bit picture has no palette.
    e.colors = 0;
    e.dateTaken = k20080512 + 8 * 3600 + 15 * 60;  // the GPS stamp, last of the EXIF sources
    e.latitude = 48856666;
    e.longitude = 2350833;
    return e;
}

// Four bits per pixel are just enough for 16 colours. The photo has no tags, so the title and date
// expected here are the ones from Record.
Expected Palette16() {
    Expected e;
    e.colors = 16;
    e.depth = 4;
    e.width = 300;
    e.height = 200;
    e.title = "Holiday.jpg";
    e.dateTaken = 1000000000;
    return e;
}

// The stored size and depth of a JPEG, whatever its colours: read from its
// header, they must be what a whole decode gives.
Expected Shape(uint32_t depth, uint32_t colors, uint32_t orientation = 0) {
    // The greyscale row expects 8 bits and 256 colours. The CMYK row expects 24 bits and no
    // palette, although such a JPEG stores four channels.
    Expected e;
    e.width = 300;
    e.height = 200;
    e.depth = depth;
    e.colors = colors;
    // Zero leaves the orientation out of the comparison.
    if (orientation != 0)
        e.orientation = orientation;
    return e;
}

// The dates give the order of sources: XMP beats IPTC, and IPTC beats EXIF. Zones are subtracted,
// so XMP 14:30 at +02:00 becomes 12:30 UTC and IPTC 10:15 at +02:00 becomes 08:15. In POSIX
// notation "XYZ-3" lies three hours east of UTC, so the EXIF time 10:00 becomes 07:00. One bad
// coordinate voids the pair: a latitude of 200 degrees gives -1 for the longitude as well.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaFileParserMetadataTest,
    ::testing::Values(
        MetadataCase{"every EXIF and IPTC source of a JPEG",
                     "jpg",
                     FILETYPE_JPEG,
                     {},
                     {"-Comment=a comment", "-IFD0:Artist=Ann Author", "-IFD0:Make=Maker", "-IFD0:Model=Model X1",
                      "-IFD0:Orientation#=6", "-IFD0:ModifyDate=2008:05:12 10:00:00", "-IPTC:Caption-Abstract=Caption",
                      "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta", "-GPSLatitude=48 51 24.00",
                      "-GPSLatitudeRef=N", "-GPSLongitude=2 21 3.00", "-GPSLongitudeRef=E",
                      "-GPSDateStamp=2008:05:12", "-GPSTimeStamp=08:15:00"},
                     "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>A description</rdf:li></rdf:Alt>"
                     "</dc:description>",
                     nullptr,
                     Everything()},
        MetadataCase{"a greyscale JPEG turned a quarter the other way", "jpg", FILETYPE_JPEG,
                     {"-colorspace", "Gray"}, {"-IFD0:Orientation#=8"}, "", nullptr, Shape(8, 256, 8)},
        MetadataCase{"a CMYK JPEG", "jpg", FILETYPE_JPEG, {"-colorspace", "CMYK"}, {}, "", nullptr, Shape(24, 0)},
        MetadataCase{"a progressive JPEG mirrored and turned", "jpg", FILETYPE_JPEG, {"-interlace", "Plane"},
                     {"-IFD0:Orientation#=5"}, "", nullptr, Shape(24, 0, 5)},
        MetadataCase{"the XMP date beats the EXIF one", "jpg", FILETYPE_JPEG, {},
                     {"-IFD0:ModifyDate=2008:05:12 10:00:00"},
                     "<exif:DateTimeOriginal>2008-05-12T14:30:00+02:00</exif:DateTimeOriginal>", nullptr,
                     Dated(k20080512 + 12 * 3600 + 30 * 60)},
        MetadataCase{"EXIF dates are local time without daylight saving", "jpg", FILETYPE_JPEG, {},
                     {"-IFD0:ModifyDate=2008:05:12 10:00:00"}, "", "XYZ-3", Dated(k20080512 + 7 * 3600)},
        MetadataCase{"IPTC date without time is midnight UTC and beats EXIF", "jpg", FILETYPE_JPEG, {},
                     {"-IFD0:ModifyDate=2008:05:12 10:00:00", "-IPTC:DateCreated=2008:05:12"}, "", nullptr,
                     Dated(k20080512)},
        MetadataCase{"IPTC time with its zone", "jpg", FILETYPE_JPEG, {},
                     {"-IPTC:DateCreated=2008:05:12", "-IPTC:TimeCreated=10:15:00+02:00"}, "", nullptr,
                     Dated(k20080512 + 8 * 3600 + 15 * 60)},
        MetadataCase{"EXIF GPS position", "jpg", FILETYPE_JPEG, {},
                     {"-GPSLatitude=48 51 24.00", "-GPSLatitudeRef=N", "-GPSLongitude=2 21 3.00",
                      "-GPSLongitudeRef=W"},
                     "", nullptr, Positioned(48856666, -2350833)},
        MetadataCase{"XMP position in degrees and decimal minutes", "jpg", FILETYPE_JPEG, {}, {},
                     "<exif:GPSLatitude>48,51.4N</exif:GPSLatitude><exif:GPSLongitude>2,21.05E</exif:GPSLongitude>",
                     nullptr, Positioned(48856666, 2350833)},
        MetadataCase{"XMP position with three parts is no position", "jpg", FILETYPE_JPEG, {}, {},
                     "<exif:GPSLatitude>48,51,24N</exif:GPSLatitude><exif:GPSLongitude>2,21.05E</exif:GPSLongitude>",
                     nullptr, Positioned(-1, -1)},
        MetadataCase{"TIFF GPS tags are not read", "tif", FILETYPE_TIFF, {},
                     {"-GPSLatitude=48 51 24.00", "-GPSLatitudeRef=N", "-GPSLongitude=2 21 3.00",
                      "-GPSLongitudeRef=E"},
                     "", nullptr, Positioned(-1, -1)},
        MetadataCase{"a PNG's XMP is read", "png", FILETYPE_PNG, {}, {},
                     "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour</rdf:li></rdf:Alt></dc:title>",
                     nullptr, Titled("Harbour")},
        MetadataCase{"IPTC keywords stay without an XMP keyword array", "jpg", FILETYPE_JPEG, {},
                     {"-IPTC:Keywords=alpha", "-IPTC:Keywords=beta"},
                     "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour</rdf:li></rdf:Alt></dc:title>",
                     nullptr, Titled("Harbour", "alpha;beta")},
        MetadataCase{"XMP keywords joined the toolkit's way", "jpg", FILETYPE_JPEG, {},
                     {"-IPTC:Keywords=alpha"}, Bag("dc:subject", {"sea", "boat"}), nullptr,
                     Titled("Holiday.jpg", "sea; boat")},
        MetadataCase{"the last-keyword list gives tags, quoted where needed", "jpg", FILETYPE_JPEG, {}, {},
                     Bag("dc:subject", {"sea"}) + Bag("MicrosoftPhoto:LastKeywordXMP", {"red; blue", "sky"}),
                     nullptr, Titled("Holiday.jpg", "\"red; blue\"; sky")},
        MetadataCase{"no title gives the file name, no date the file's", "gif", FILETYPE_GIF, {}, {}, "", nullptr,
                     Titled("Holiday.jpg")},
        MetadataCase{"a 16-colour palette PNG", "png", FILETYPE_PNG,
                     {"+dither", "-colors", "16", "-type", "Palette"}, {}, "", nullptr, Palette16()},
        MetadataCase{"EXIF GPS degrees of 200", "jpg", FILETYPE_JPEG, {},
                     {"-GPSLatitude#=200", "-GPSLatitudeRef=N", "-GPSLongitude=2 21 3.00", "-GPSLongitudeRef=E"},
                     "", nullptr, Positioned(-1, -1)},
        MetadataCase{"EXIF GPS degrees of 2 000 000 000", "jpg", FILETYPE_JPEG, {},
                     {"-GPSLatitude=48 51 24.00", "-GPSLatitudeRef=N", "-GPSLongitude#=2000000000",
                      "-GPSLongitudeRef=E"},
                     "", nullptr, Positioned(-1, -1)},
        MetadataCase{"XMP degrees far beyond the globe", "jpg", FILETYPE_JPEG, {}, {},
                     "<exif:GPSLatitude>999999,0.0N</exif:GPSLatitude><exif:GPSLongitude>2,21.05E</exif:GPSLongitude>",
                     nullptr, Positioned(-1, -1)},
        MetadataCase{"XMP minutes that are not a number", "jpg", FILETYPE_JPEG, {}, {},
                     "<exif:GPSLatitude>48,nanN</exif:GPSLatitude><exif:GPSLongitude>2,21.05E</exif:GPSLongitude>",
                     nullptr, Positioned(-1, -1)},
        MetadataCase{"a malformed XMP value keeps what was read before it", "jpg", FILETYPE_JPEG, {}, {},
                     "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"
                     "<tiff:Orientation>sideways</tiff:Orientation><tiff:make>Never</tiff:make>"
                     "<exif:DateTimeOriginal>2008-05-12T14:30:00Z</exif:DateTimeOriginal>",
                     nullptr, [] {
                         Expected e;
                         e.author = "Ann";
                         // The maker stands after the bad orientation in the packet and is still
                         // read, whereas the date is lost. What survives is thus decided by the
                         // order in which the parser asks for properties, not by their order in
                         // the text.
                         e.cameraMaker = "Never";
                         e.dateTaken = 1000000000;  // the step ended before the date
                         return e;
                     }()}));

TEST_F(MediaFileParserPhotoTest, WithoutAddMissingNothingIsMadeUp) {
    const std::string path = _folder.File("plain.gif");
    ASSERT_TRUE(MakePicture(path, 40, 30));
    // The record carries a name and a creation date, yet with the last argument false neither may
    // be copied into the photo.
    XFile record = Record(FILETYPE_GIF);
    ASSERT_TRUE(MediaFileParser::ParsePhoto(record, VekFilePath(path), false));
    EXPECT_EQ(record.photo->title, "");
    EXPECT_EQ(record.photo->dateTaken, 0u);
    // A missing position is still marked with -1, because zero would be a real place on the
    // equator.
    EXPECT_EQ(record.photo->latitude, -1);
}

TEST_F(MediaFileParserPhotoTest, UnreadableFilesAreRefusedWithoutAPhotoPart) {
    const std::string source = _folder.File("source.jpg");
    ASSERT_TRUE(MakePicture(source, 300, 200));
    // The tags give the JPEG an EXIF block near its start, so that the shortened copies below can
    // end among the headers.
    ASSERT_TRUE(ExifTool(source, {"-IFD0:Artist=Ann", "-GPSLatitude=48 51 24.00", "-GPSLatitudeRef=N"}));
    const std::vector<uint8_t> jpeg = ReadBytes(source);
    const std::string pngSource = _folder.File("source.png");
    ASSERT_TRUE(MakePicture(pngSource, 300, 200));
    const std::vector<uint8_t> png = ReadBytes(pngSource);
    // The seed is fixed and the standard defines this generator's output, so the noise is the same
    // on every run and platform.
    std::mt19937 random(20081205);
    std::vector<uint8_t> noise(4096);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(random());

    struct Row {
        const char* name;
        XFileType type;
        std::vector<uint8_t> bytes;
    };
    // The rows go from no data, through noise in five formats, to real files cut short. The PNG
    // keeps half of its bytes, so it starts as a proper picture and fails only later.
    const std::vector<Row> rows = {
        {"empty.jpg", FILETYPE_JPEG, {}},
        {"empty.png", FILETYPE_PNG, {}},
        {"noise.jpg", FILETYPE_JPEG, noise},
        {"noise.png", FILETYPE_PNG, noise},
        {"noise.gif", FILETYPE_GIF, noise},
        {"noise.tif", FILETYPE_TIFF, noise},
        {"noise.bmp", FILETYPE_BMP, noise},
        {"cut-in-headers.jpg", FILETYPE_JPEG, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 300)},
        {"cut-in-exif.jpg", FILETYPE_JPEG, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 60)},
        {"cut.png", FILETYPE_PNG, std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"jpeg-header-then-noise.jpg", FILETYPE_JPEG, [&] {
             // The first two bytes of a JPEG are its start marker, so this row looks like a JPEG
             // at first sight and then turns into noise.
             std::vector<uint8_t> bytes(jpeg.begin(), jpeg.begin() + 2);
             bytes.insert(bytes.end(), noise.begin(), noise.end());
             return bytes;
         }()},
    };
    // One capture serves all rows, so the messages pile up. The check below stays specific to its
    // row because the text contains the path, and each row has a file name of its own.
    TraceCapture trace;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = _folder.File(row.name);
        ASSERT_TRUE(WriteBytes(path, row.bytes.data(), row.bytes.size()));
        XFile record = Record(row.type);
        EXPECT_FALSE(MediaFileParser::ParsePhoto(record, VekFilePath(path), true));
        // Zero means that no media part was attached, so a failed parse must not leave a
        // half-filled photo behind.
        EXPECT_EQ(record.GetMediaType(), 0);
        EXPECT_TRUE(trace.Contains("File " + path + " could not be open", 2));
        PhotoUtils::Converted out;
        XPhotoProfile profile;
        profile.maxWidth = profile.maxHeight = 100;
        profile.fileFormatsSupported = {FILETYPE_JPEG};
        // The converter must refuse the same input in both its forms, from a path and from memory;
        // only the first form is told the type.
        EXPECT_FALSE(PhotoUtils::ConvertWithProfile(VekFilePath(path), row.type, profile, out));
        // For the empty rows the size is 0 and the pointer may be null, so this form must cope
        // with both.
        EXPECT_FALSE(PhotoUtils::ConvertWithProfile(row.bytes.data(), uint32_t(row.bytes.size()), profile, out));
    }
}

TEST_F(MediaFileParserPhotoTest, TypesTheImageLibraryCannotReadAreCodingErrors) {
    TraceCapture trace;
    XFile record = Record(FILETYPE_MP3);
    {
        // Lives in its own block so that the expected assertion covers this one call. The count of
        // 1 shows that it fired exactly once.
        ExpectAssertion expected("<false>");
        // No song.mp3 is ever written, so the outcome here cannot come from the contents of a
        // file.
        EXPECT_FALSE(MediaFileParser::ParsePhoto(record, VekFilePath(_folder.File("song.mp3")), true));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_TRUE(trace.Contains("Likely coding error or project building error", 3));
    EXPECT_EQ(record.GetMediaType(), 0);
}

TEST_F(MediaFileParserPhotoTest, ImageLibraryMessagesAreTracedWithTheirFormat) {
    TraceCapture trace;
    // FreeImage passes such messages to the handler the program has installed, so calling its
    // function directly exercises that handler without a damaged picture. This format has no name,
    // hence the word "unknown" in the expected trace.
    FreeImage_OutputMessageProc(FIF_UNKNOWN, "%s", "no idea");
    FreeImage_OutputMessageProc(FIF_PNG, "%s", "bad chunk");
    EXPECT_TRUE(trace.Contains("Processing error for unknown image format: no idea", 3)) << trace.Dump();
    EXPECT_TRUE(trace.Contains("Processing error for PNG image format: bad chunk", 3)) << trace.Dump();
}

TEST(PhotoMetadataConversions, GpsTexts) {
    // The limits are exact: 180:0:0.00 is accepted and a hundredth of a second more is not. For
    // 33:51:35.9 S the sum is 33 + 0.85 + 0.009972, giving -33859972. An unknown or absent
    // reference letter, a missing part, and "nan" or "inf" yield -1; the C number readers accept
    // those last two words, so they need a check of their own.
    const struct {
        const char* text;
        char reference;
        int32_t position;
    } dms[] = {
        {"48:51:24.00", 'N', 48856666}, {"2:21:3.00", 'E', 2350833},   {"2:21:3.00", 'W', -2350833},
        {"33:51:35.9", 'S', -33859972}, {"180:0:0.00", 'E', 180000000}, {"180:0:0.01", 'E', -1},
        {"200:0:0.00", 'N', -1},        {"2000000000:-1888399360:7200000000000.00", 'E', -1},
        {"48:51", 'N', -1},             {"48:51:24", 'X', -1},          {"48:51:24", '\0', -1},
        {"99999999999:0:0", 'N', -1},   {"48:51:nan", 'N', -1},         {"48:51:inf", 'N', -1},
        {"", 'N', -1},
    };
    // The text and reference are added to the message, since the rows have no names of their own.
    for (const auto& row : dms)
        EXPECT_EQ(convertGpsDMStoXGpsScale(row.text, row.reference), row.position) << row.text << row.reference;
    EXPECT_EQ(convertGpsDMStoXGpsScale(nullptr, 'N'), -1);

    // The minutes carry the fraction: 21.05 / 60 is 0.350833, so "2,21.05E" gives 2350833. The
    // hexadecimal 0x10 must be refused although strtod would read it, and 4294967296 is 2 to the
    // 32nd, which would wrap to an innocent 0 in 32 bits.
    const struct {
        const char* text;
        int32_t position;
    } dmin[] = {
        {"48,51.4N", 48856666}, {"2,21.05E", 2350833}, {"2,21.05W", -2350833}, {"48,51,24N", -1},
        {"999999,0.0N", -1},    {"48,nanN", -1},       {"48,infN", -1},        {"48,51.4", -1},
        {"48,51.4Q", -1},       {"48,0x10N", -1},      {"4294967296,0N", -1},  {"", -1},
    };
    for (const auto& row : dmin)
        EXPECT_EQ(convertGpsDMinFractionToXGpsScale(row.text), row.position) << row.text;
}

TEST(PhotoMetadataConversions, Dates) {
    // The offset is taken off to reach UTC: 10:15 at +0200 is 08:15, and at -0230 it is 12:45. A
    // date or time of the wrong length, or with a letter among the digits, gives 0, as does a date
    // before 1970, which the unsigned result cannot hold.
    const struct {
        const char* date;
        const char* time;
        uint32_t seconds;
    } iptc[] = {
        {"20080512", "000000+0000", k20080512},
        {"20080512", "101500+0200", k20080512 + 8 * 3600 + 15 * 60},
        {"20080512", "101500-0230", k20080512 + 12 * 3600 + 45 * 60},
        {"20080512", "101500 0200", k20080512 + 8 * 3600 + 15 * 60},  // any sign but '-' is '+'
        {"2008051", "101500+0200", 0},
        {"20080512", "101500+020", 0},
        {"2008O512", "101500+0200", 0},
        {"19690101", "000000+0000", 0},  // before 1970
    };
    for (const auto& row : iptc)
        EXPECT_EQ(convertIptcDate(row.date, row.time), row.seconds) << row.date << " " << row.time;

    // Unlike the IPTC form, the parts need not be padded with zeros, and the seconds may have a
    // fraction.
    EXPECT_EQ(convertGpsDateTime("2008:05:12", "8:15:0.00"), k20080512 + 8 * 3600 + 15 * 60);
    EXPECT_EQ(convertGpsDateTime("2008:05", "8:15:0"), 0u);
    EXPECT_EQ(convertUtcStrTime("2008:05:12 08:15:00"), k20080512 + 8 * 3600 + 15 * 60);
    // This function wants colons in the date and a space before the time; the form used in XMP
    // gives 0.
    EXPECT_EQ(convertUtcStrTime("2008-05-12T08:15:00Z"), 0u);
    // Years at both ends of the int range must give 0. Turning the smallest one into years since
    // 1900 would not even fit in an int.
    EXPECT_EQ(convertUtcStrTime("2147483647:1:1 0:0:0"), 0u);
    EXPECT_EQ(convertUtcStrTime("-2147483648:1:1 0:0:0"), 0u);
    // The last three numbers are the sign, hours and minutes of the zone. East of UTC is
    // subtracted, so 10:00 at +2:00 is 08:00; west is added, so 10:00 at -2:30 is 12:30. A sign of
    // 0 means UTC.
    EXPECT_EQ(convertXmpTime({2008, 5, 12, 10, 0, 0, +1, 2, 0}), k20080512 + 8 * 3600);
    EXPECT_EQ(convertXmpTime({2008, 5, 12, 10, 0, 0, -1, 2, 30}), k20080512 + 12 * 3600 + 30 * 60);
    EXPECT_EQ(convertXmpTime({2008, 5, 12, 10, 0, 0, 0, 0, 0}), k20080512 + 10 * 3600);
    {
        // The block limits the zone to the local-time checks; with three hours east of UTC, 10:00
        // local time is 07:00 UTC.
        ScopedTimeZone zone("XYZ-3");
        EXPECT_EQ(convertLocalStrTime("2008:05:12 10:00:00"), k20080512 + 7 * 3600);
        EXPECT_EQ(convertLocalStrTime("2008:05:12"), 0u);
        EXPECT_EQ(convertLocalStrTime(nullptr), 0u);
    }
}

TEST(PhotoMetadataConversions, ArrayItemsJoinAsTheToolkitJoinsThem) {
    // An item is quoted when it contains a semicolon, a comma (the wide one too), two spaces in a
    // row or a line break. A single space, an accented letter or a quotation mark alone does not
    // cause it. Inner quotation marks are doubled only in an item that gets quoted, so the same
    // word "hi" appears both ways in the rows.
    const struct {
        std::vector<std::string> items;
        const char* joined;
    } rows[] = {
        {{}, ""},
        {{"sea"}, "sea"},
        {{"sea", "blue sky"}, "sea; blue sky"},
        {{"red; blue", "sky"}, "\"red; blue\"; sky"},
        {{"a,b"}, "\"a,b\""},
        {{"two  spaces"}, "\"two  spaces\""},
        {{"say \"hi\", now"}, "\"say \"\"hi\"\", now\""},
        {{"say \"hi\""}, "say \"hi\""},
        {{"line\nbreak"}, "\"line\nbreak\""},
        {{"\xE3\x80\x81wide comma"}, "\"\xE3\x80\x81wide comma\""},
        {{"caf\xC3\xA9"}, "caf\xC3\xA9"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(joinXmpArrayItems(row.items), row.joined);
}

}  // namespace
