// Photo conversion against fixtures made with ImageMagick; every result is
// read back with ImageMagick's identify.

#include "PhotoUtils.h"

#include "PngChunks.h"

#include "ExpectAssertion.h"
#include "PhotoFixtures.h"
#include "TraceCapture.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace photofixtures;

XPhotoProfile Profile(uint32_t maxWidth, uint32_t maxHeight, std::vector<XFileType> types) {
    XPhotoProfile profile;
    profile.maxWidth = maxWidth;
    profile.maxHeight = maxHeight;
    profile.fileFormatsSupported = std::move(types);
    return profile;
}

class PhotoUtilsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FreeImage_Initialise(FALSE); }
    static void TearDownTestSuite() { FreeImage_DeInitialise(); }

    // A picture made once per test under this name.
    std::string Picture(const std::string& name, unsigned width, unsigned height,
                        const std::vector<std::string>& options = {}) {
        const std::string path = _folder.File(name);
        EXPECT_TRUE(MakePicture(path, width, height, options));
        return path;
    }

    Identity IdentifyResult(const PhotoUtils::Converted& out) {
        return IdentifyBytes(_folder, out.bytes.get(), out.count, "result-" + std::to_string(++_results));
    }

    TempFolder _folder{"halvane-photo"};
    int _results = 0;
};

TEST_F(PhotoUtilsTest, TypeTableAnswersBothWaysAndOnlyForReadableFormats) {
    struct Row {
        XFileType type;
        int fif;
    };
    const Row rows[] = {
        {FILETYPE_JPEG, FIF_JPEG}, {FILETYPE_PNG, FIF_PNG},     {FILETYPE_GIF, FIF_GIF},
        {FILETYPE_TIFF, FIF_TIFF}, {FILETYPE_G3, FIF_FAXG3},    {FILETYPE_IFF, FIF_LBM},
        {FILETYPE_BMP, FIF_BMP},   {FILETYPE_KOALA, FIF_KOALA}, {FILETYPE_PPMRAW, FIF_PPMRAW},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(PhotoUtils::GetXFileTypeFromFifType(row.fif), row.type);
        EXPECT_EQ(PhotoUtils::GetFifTypeFromXFileType(row.type),
                  FreeImage_FIFSupportsReading(static_cast<FREE_IMAGE_FORMAT>(row.fif)) ? row.fif : -1);
    }
    // Types without a row, and formats without one.
    for (XFileType type : {FILETYPE_MP3, FILETYPE_FOLDER, FILETYPE_UNKNOWN, FILETYPE_INVALID})
        EXPECT_EQ(PhotoUtils::GetFifTypeFromXFileType(type), -1) << type;
    for (int fif : {int(FIF_UNKNOWN), int(FIF_RAW), int(FIF_EXR), int(FIF_WEBP)})
        EXPECT_EQ(PhotoUtils::GetXFileTypeFromFifType(fif), FILETYPE_INVALID) << fif;
}

// A PNG cut short in a text chunk that declares 1.5 GB: the reader set that
// much memory aside before finding the file's end. It is refused unread.
TEST_F(PhotoUtilsTest, APngWhoseChunkRunsPastItsEndIsRefusedUnread) {
    const std::string sound = Picture("sound.png", 8, 8);
    std::vector<uint8_t> bytes = ReadBytes(sound);
    EXPECT_TRUE(pngchunks::FitFile(sound.c_str()));
    EXPECT_TRUE(pngchunks::Fit(bytes.data(), bytes.size()));
    FIBITMAP* photo = PhotoUtils::LoadFile(FIF_PNG, sound.c_str(), 0);
    ASSERT_NE(photo, nullptr);
    FreeImage_Unload(photo);

    // In place of the end chunk: a text chunk of 0x5B00ED25 bytes, then 37.
    ASSERT_GT(bytes.size(), 12u);
    bytes.resize(bytes.size() - 12);
    const uint8_t text[] = {0x5B, 0x00, 0xED, 0x25, 't', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    bytes.insert(bytes.end(), text, text + sizeof(text));
    bytes.insert(bytes.end(), 37, 'x');
    const std::string cut = _folder.File("cut.png");
    ASSERT_TRUE(WriteBytes(cut, bytes.data(), bytes.size()));
    EXPECT_FALSE(pngchunks::FitFile(cut.c_str()));
    EXPECT_FALSE(pngchunks::Fit(bytes.data(), bytes.size()));

    TraceCapture traces;
    EXPECT_EQ(PhotoUtils::LoadFile(FIF_PNG, cut.c_str(), 0), nullptr);
    EXPECT_TRUE(traces.Contains("a chunk runs past its end"));
    PhotoUtils::Converted out;
    EXPECT_FALSE(PhotoUtils::ConvertWithProfile(VekFilePath(cut), FILETYPE_PNG, Profile(4, 4, {}), out));
    EXPECT_FALSE(PhotoUtils::ConvertWithProfile(bytes.data(), static_cast<uint32_t>(bytes.size()), Profile(4, 4, {}), out));
    // What is no PNG is left to its own reader.
    const uint8_t other[] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_TRUE(pngchunks::Fit(other, sizeof(other)));
}

TEST_F(PhotoUtilsTest, JpegSizeHintIsHeldToWhatTheReaderTakes) {
    const struct {
        uint32_t size;
        int flag;
    } rows[] = {
        {0, 0},
        {360, 360 << 16},
        {32767, 32767 << 16},
        {32768, 32767 << 16},
        {65537, 32767 << 16},
        {UINT32_MAX, 32767 << 16},
    };
    for (const auto& row : rows) {
        const int flag = PhotoUtils::JpegSizeHintFlag(row.size);
        EXPECT_EQ(flag, row.flag) << row.size;
        EXPECT_EQ(flag & 0xFFFF, 0) << row.size;  // the reader's own flags stay clear
    }
}

struct FileCase {
    const char* what;
    unsigned width, height;
    const char* extension;
    XFileType type;
    XPhotoProfile profile;
    XFileType resultType;
    const char* resultFormat;
    unsigned resultWidth, resultHeight;
    unsigned quality;  // JPEG only; 0: not checked
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.what; }

class PhotoUtilsFileTest : public PhotoUtilsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PhotoUtilsFileTest, ConvertsTheFileToWhatTheProfileTakes) {
    const FileCase& c = GetParam();
    const std::string path = Picture(std::string("photo.") + c.extension, c.width, c.height);
    PhotoUtils::Converted out;
    ASSERT_TRUE(PhotoUtils::ConvertWithProfile(VekFilePath(path), c.type, c.profile, out));
    EXPECT_EQ(out.type, c.resultType);
    EXPECT_EQ(out.width, c.resultWidth);
    EXPECT_EQ(out.height, c.resultHeight);
    const Identity identity = IdentifyResult(out);
    EXPECT_EQ(identity.format, c.resultFormat);
    EXPECT_EQ(identity.width, c.resultWidth);
    EXPECT_EQ(identity.height, c.resultHeight);
    if (c.quality != 0) {
        EXPECT_EQ(identity.quality, c.quality);
    }
}

const XPhotoProfile kScreenJpeg = Profile(1024, 768, {FILETYPE_JPEG});

INSTANTIATE_TEST_SUITE_P(
    Table, PhotoUtilsFileTest,
    ::testing::Values(
        FileCase{"landscape JPEG fits exactly", 4000, 3000, "jpg", FILETYPE_JPEG, kScreenJpeg, FILETYPE_JPEG, "JPEG",
                 1024, 768, 60},
        FileCase{"portrait JPEG scales by its height", 3000, 4000, "jpg", FILETYPE_JPEG, kScreenJpeg, FILETYPE_JPEG,
                 "JPEG", 576, 768, 60},
        FileCase{"PNG for a JPEG-only player becomes JPEG", 800, 600, "png", FILETYPE_PNG, kScreenJpeg,
                 FILETYPE_JPEG, "JPEG", 800, 600, 60},
        FileCase{"PNG accepted without a size limit stays an unscaled PNG", 2000, 1500, "png", FILETYPE_PNG,
                 Profile(0, 768, {FILETYPE_JPEG, FILETYPE_PNG}), FILETYPE_PNG, "PNG", 2000, 1500, 0},
        FileCase{"a small image is never enlarged", 200, 120, "jpg", FILETYPE_JPEG, kScreenJpeg, FILETYPE_JPEG,
                 "JPEG", 200, 120, 60},
        FileCase{"square limit: the longer side becomes the size", 4000, 3000, "jpg", FILETYPE_JPEG,
                 Profile(360, 360, {FILETYPE_JPEG}), FILETYPE_JPEG, "JPEG", 360, 270, 60},
        FileCase{"a profile far beyond 16 bits decodes at full size", 4000, 3000, "jpg", FILETYPE_JPEG,
                 Profile(65537, 65537, {FILETYPE_JPEG}), FILETYPE_JPEG, "JPEG", 4000, 3000, 60},
        FileCase{"accepted TIFF keeps its format", 300, 200, "tif", FILETYPE_TIFF,
                 Profile(150, 150, {FILETYPE_TIFF}), FILETYPE_TIFF, "TIFF", 150, 100, 0}));

struct GifCase {
    const char* what;
    std::vector<std::string> options;
    XPhotoProfile profile;
    unsigned width, height;
};

void PrintTo(const GifCase& c, std::ostream* out) { *out << c.what; }

class PhotoUtilsGifTest : public PhotoUtilsTest, public ::testing::WithParamInterface<GifCase> {};

// Scaling turns a GIF's palette into true colour (32 bits with its
// transparency, else 24); an accepted GIF goes back to an 8-bit palette.
TEST_P(PhotoUtilsGifTest, AcceptedGifComesBackWithAPalette) {
    const GifCase& c = GetParam();
    const std::string path = Picture("photo.gif", 400, 300, c.options);
    PhotoUtils::Converted out;
    ASSERT_TRUE(PhotoUtils::ConvertWithProfile(VekFilePath(path), FILETYPE_GIF, c.profile, out));
    EXPECT_EQ(out.type, FILETYPE_GIF);
    const Identity identity = IdentifyResult(out);
    EXPECT_EQ(identity.format, "GIF");
    EXPECT_EQ(identity.width, c.width);
    EXPECT_EQ(identity.height, c.height);
    EXPECT_EQ(identity.depth, 8u);
    EXPECT_NE(identity.type.find("Palette"), std::string::npos) << identity.type;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PhotoUtilsGifTest,
    ::testing::Values(GifCase{"transparent GIF through the thumbnail maker (32 bits)",
                              {"-alpha", "set", "-fill", "none", "-draw", "rectangle 0,0 50,50"},
                              Profile(100, 100, {FILETYPE_GIF}), 100, 75},
                      GifCase{"opaque GIF through the bilinear filter (24 bits)", {},
                              Profile(200, 100, {FILETYPE_GIF}), 133, 100}));

// A photo stored landscape with an EXIF orientation comes back upright:
// fitted into the box as it is seen, its pixels turned, tagged 1 (or not at
// all). The stored picture is 400x300, its left half red and right half
// blue; the corner pixels tell which way it was turned.
TEST_F(PhotoUtilsTest, ExifOrientationIsAppliedToThePixels) {
    const struct {
        int orientation;
        unsigned width, height;      // the result in a 64x64 box
        const char* topLeftColour;   // "red" or "blue"
        const char* bottomLeftColour;
    } cases[] = {
        {1, 64, 48, "red", "red"},
        {3, 64, 48, "blue", "blue"},   // half a turn: the right half comes to the left
        {6, 48, 64, "red", "blue"},    // a quarter turn clockwise: the left half goes to the top
        {8, 48, 64, "blue", "red"},    // a quarter turn counter-clockwise: the left half goes to the bottom
    };
    const XPhotoProfile box = Profile(64, 64, {FILETYPE_JPEG});
    for (const auto& c : cases) {
        const std::string path = _folder.File("turned" + std::to_string(c.orientation) + ".jpg");
        ASSERT_TRUE(Convert({"-size", "200x300", "xc:red", "-size", "200x300", "xc:blue", "+append", path}));
        ASSERT_TRUE(ExifTool(path, {"-n", "-Orientation=" + std::to_string(c.orientation)}));
        for (const bool fromMemory : {false, true}) {
            const std::string what = std::to_string(c.orientation) + (fromMemory ? " from memory" : " from a file");
            PhotoUtils::Converted out;
            if (fromMemory) {
                const std::vector<uint8_t> bytes = ReadBytes(path);
                ASSERT_TRUE(PhotoUtils::ConvertWithProfile(bytes.data(), static_cast<uint32_t>(bytes.size()), box, out));
            } else {
                ASSERT_TRUE(PhotoUtils::ConvertWithProfile(VekFilePath(path), FILETYPE_JPEG, box, out));
            }
            EXPECT_EQ(out.width, c.width) << what;
            EXPECT_EQ(out.height, c.height) << what;
            const std::string result = _folder.File("result" + std::to_string(++_results) + ".jpg");
            ASSERT_TRUE(WriteBytes(result, out.bytes.get(), out.count));
            // ImageMagick's reading of the result: size, orientation tag and
            // whether the pixels near two left corners are red (1) or blue (0).
            const std::string bottom = std::to_string(c.height - 5);
            std::string seen;
            ASSERT_EQ(RunProgram({"convert", result, "-format",
                                  "%w %h %[orientation] %[fx:p{4,4}.r>0.5?1:0] %[fx:p{4," + bottom + "}.r>0.5?1:0]",
                                  "info:"},
                                 "", &seen, ProgramErrors::Passed),
                      0);
            std::istringstream fields(seen);
            unsigned width = 0, height = 0;
            std::string orientation, topLeft, bottomLeft;
            fields >> width >> height >> orientation >> topLeft >> bottomLeft;
            EXPECT_EQ(width, c.width) << what << ": " << seen;
            EXPECT_EQ(height, c.height) << what << ": " << seen;
            EXPECT_TRUE(orientation == "TopLeft" || orientation == "Undefined") << what << ": " << seen;
            EXPECT_EQ(topLeft, std::string(c.topLeftColour) == "red" ? "1" : "0") << what << ": " << seen;
            EXPECT_EQ(bottomLeft, std::string(c.bottomLeftColour) == "red" ? "1" : "0") << what << ": " << seen;
        }
    }
}

TEST_F(PhotoUtilsTest, MemoryFormReadsTheFormatFromTheBytes) {
    struct Row {
        const char* name;
        XFileType resultType;
        const char* resultFormat;
    };
    const XPhotoProfile profile = Profile(300, 300, {FILETYPE_PNG, FILETYPE_GIF, FILETYPE_JPEG});
    for (const Row& row : {Row{"a.png", FILETYPE_PNG, "PNG"}, Row{"a.jpg", FILETYPE_JPEG, "JPEG"},
                           Row{"a.gif", FILETYPE_GIF, "GIF"}, Row{"a.tif", FILETYPE_JPEG, "JPEG"}}) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = ReadBytes(Picture(row.name, 600, 400));
        PhotoUtils::Converted out;
        ASSERT_TRUE(PhotoUtils::ConvertWithProfile(bytes.data(), uint32_t(bytes.size()), profile, out));
        EXPECT_EQ(out.type, row.resultType);
        EXPECT_EQ(out.width, 300u);
        EXPECT_EQ(out.height, 200u);
        EXPECT_EQ(IdentifyResult(out).format, row.resultFormat);
    }
    PhotoUtils::Converted none;
    const uint8_t noise[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(PhotoUtils::ConvertWithProfile(noise, sizeof(noise), profile, none));
    EXPECT_FALSE(PhotoUtils::ConvertWithProfile(nullptr, 10, profile, none));
    EXPECT_FALSE(PhotoUtils::ConvertWithProfile(noise, 0, profile, none));
    EXPECT_EQ(none.count, 0u);
    EXPECT_FALSE(none.bytes);
}

TEST_F(PhotoUtilsTest, FileFormRefusesWithItsTraces) {
    TraceCapture trace;
    PhotoUtils::Converted out;
    {
        ExpectAssertion expected("<false>");
        EXPECT_FALSE(PhotoUtils::ConvertWithProfile(VekFilePath(Picture("a.jpg", 10, 10)), FILETYPE_MP3, kScreenJpeg, out));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_TRUE(trace.Contains("Likely coding error or project building error", 3));

    const std::string missing = _folder.File("missing.jpg");
    EXPECT_FALSE(PhotoUtils::ConvertWithProfile(VekFilePath(missing), FILETYPE_JPEG, kScreenJpeg, out));
    EXPECT_TRUE(trace.Contains("File " + missing + " could not be open", 2));

    const std::string garbage = _folder.File("garbage.png");
    ASSERT_TRUE(WriteTextFile(garbage, "not a picture at all"));
    EXPECT_FALSE(PhotoUtils::ConvertWithProfile(VekFilePath(garbage), FILETYPE_PNG, kScreenJpeg, out));
    EXPECT_TRUE(trace.Contains("File " + garbage + " could not be open", 2));

    // A profile without formats is traced, and the photo still converted (to JPEG).
    const std::string png = Picture("b.png", 40, 30);
    EXPECT_TRUE(PhotoUtils::ConvertWithProfile(VekFilePath(png), FILETYPE_PNG, Profile(0, 0, {}), out));
    EXPECT_TRUE(trace.Contains("Profile " + png + " contains no photo format", 2));
    EXPECT_EQ(out.type, FILETYPE_JPEG);
}

TEST_F(PhotoUtilsTest, ThumbnailsAreSmallJpegsOrNothing) {
    const std::vector<uint8_t> large = ReadBytes(Picture("large.png", 1000, 800));
    PhotoUtils::Bytes thumbnail;
    uint32_t count = 99;
    ASSERT_TRUE(PhotoUtils::CreateThumbnail(large.data(), uint32_t(large.size()), 240, thumbnail, count, 75));
    ASSERT_GT(count, 0u);
    EXPECT_LT(count, large.size());
    const Identity identity = IdentifyBytes(_folder, thumbnail.get(), count);
    EXPECT_EQ(identity.format, "JPEG");
    EXPECT_EQ(identity.width, 240u);
    EXPECT_EQ(identity.height, 192u);
    EXPECT_EQ(identity.quality, 75u);

    // Below 16 pixels, and a picture whose thumbnail would not be smaller.
    EXPECT_FALSE(PhotoUtils::CreateThumbnail(large.data(), uint32_t(large.size()), 15, thumbnail, count, 75));
    EXPECT_EQ(count, 0u);
    const std::vector<uint8_t> tiny = ReadBytes(Picture("tiny.jpg", 48, 48, {"-quality", "5"}));
    EXPECT_FALSE(PhotoUtils::CreateThumbnail(tiny.data(), uint32_t(tiny.size()), 240, thumbnail, count, 75));
    EXPECT_EQ(count, 0u);
    const uint8_t noise[] = {0xFF, 0xD8, 0xFF, 0x00};
    EXPECT_FALSE(PhotoUtils::CreateThumbnail(noise, sizeof(noise), 240, thumbnail, count, 75));
}

}  // namespace
