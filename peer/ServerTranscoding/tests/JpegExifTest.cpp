// Exif blocks checked before the image library reads them: blocks built
// field by field, and photos made with ImageMagick and tagged with exiftool
// whose block is then broken the way a damaged file's is.

#include "JpegExif.h"
#include "PhotoUtils.h"

#include "PhotoFixtures.h"
#include "TraceCapture.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace photofixtures;

// A little-endian TIFF block: header, then directories written where asked.
class Block {
public:
    Block() : _bytes{'I', 'I', 42, 0, 8, 0, 0, 0} {}
    // A directory at `at` of `entries` {tag, type, count, value}, followed
    // by the offset of the next directory.
    Block& Directory(uint32_t at, const std::vector<std::vector<uint32_t>>& entries, uint32_t next = 0) {
        Put16(at, static_cast<uint16_t>(entries.size()));
        uint32_t entry = at + 2;
        for (const auto& e : entries) {
            Put16(entry, static_cast<uint16_t>(e[0]));
            Put16(entry + 2, static_cast<uint16_t>(e[1]));
            Put32(entry + 4, e[2]);
            Put32(entry + 8, e[3]);
            entry += 12;
        }
        Put32(entry, next);
        return *this;
    }
    Block& Size(size_t size) {
        _bytes.resize(size);
        return *this;
    }
    Block& Put16(uint32_t at, uint16_t value) {
        grow(at + 2);
        _bytes[at] = static_cast<uint8_t>(value);
        _bytes[at + 1] = static_cast<uint8_t>(value >> 8);
        return *this;
    }
    Block& Put32(uint32_t at, uint32_t value) {
        Put16(at, static_cast<uint16_t>(value));
        return Put16(at + 2, static_cast<uint16_t>(value >> 16));
    }
    bool Whole() const { return jpegexif::BlockIsWhole(_bytes.data(), _bytes.size()); }

private:
    void grow(size_t size) {
        if (_bytes.size() < size)
            _bytes.resize(size);
    }
    std::vector<uint8_t> _bytes;
};

constexpr uint32_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

TEST(JpegExifBlock, WhatHoldsTogetherAndWhatDoesNot) {
    const struct {
        const char* what;
        Block block;
        bool whole;
    } rows[] = {
        {"a directory with values inside and beside it",
         Block().Directory(8, {{0x010F, kAscii, 4, 'C' | 'a' << 8 | 'm' << 16}, {0x011A, kRational, 1, 40}}).Size(48),
         true},
        {"the Exif and GPS directories and a thumbnail",
         Block()
             .Directory(8, {{0x8769, kLong, 1, 40}, {0x8825, kLong, 1, 60}}, 80)
             .Directory(40, {{0x9000, 7, 4, 0x30323230}})
             .Directory(60, {{0x0000, 1, 4, 0x02020000}})
             .Directory(80, {{0x0201, kLong, 1, 120}, {0x0202, kLong, 1, 16}})
             .Size(136),
         true},
        {"no directory entries at all", Block().Directory(8, {}).Size(14), true},
        {"a type TIFF does not define, values skipped", Block().Directory(8, {{0x9999, 99, 1000, 9999}}).Size(26),
         true},
        {"too short for a header", Block().Size(6), false},
        {"no byte order", Block().Directory(8, {}).Put16(0, 0x5858), false},
        {"not 42", Block().Directory(8, {}).Put16(2, 43), false},
        {"the first directory past the end", Block().Put32(4, 4000).Size(16), false},
        {"more entries than the block holds", Block().Directory(8, {}).Put16(8, 0xFFFF).Size(64), false},
        {"no room for the next directory's offset", Block().Directory(8, {{0x0100, kShort, 1, 1}}).Size(22), false},
        {"a value past the end", Block().Directory(8, {{0x010F, kAscii, 40, 30}}).Size(48), false},
        {"a count whose bytes overflow", Block().Directory(8, {{0x010F, kRational, 0xFFFFFFFF, 8}}).Size(48), false},
        {"the Exif directory past the end", Block().Directory(8, {{0x8769, kLong, 1, 0xFFFFFF00}}).Size(26), false},
        {"a directory that leads back to itself", Block().Directory(8, {{0x8769, kLong, 1, 8}}).Size(26), false},
        {"a thumbnail past the end",
         Block().Directory(8, {{0x0201, kLong, 1, 40}, {0x0202, kLong, 1, 4000}}).Size(64), false},
        {"the second directory past the end", Block().Directory(8, {}, 3000).Size(14), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.block.Whole(), row.whole) << row.what;
}

class JpegExifTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FreeImage_Initialise(FALSE); }
    static void TearDownTestSuite() { FreeImage_DeInitialise(); }

    // A 40×30 JPEG with camera, date and GPS tags.
    std::string TaggedPhoto(const std::string& name) {
        const std::string path = _folder.File(name);
        EXPECT_TRUE(MakePicture(path, 40, 30));
        EXPECT_TRUE(ExifTool(path, {"-Make=Quay", "-DateTimeOriginal=2020:01:02 03:04:05", "-GPSLatitude=10",
                                    "-GPSLatitudeRef=N"}));
        return path;
    }

    // Where the Exif block's TIFF header starts in the file.
    static size_t TiffStart(const std::vector<uint8_t>& bytes) {
        const std::string text(bytes.begin(), bytes.end());
        const size_t exif = text.find(std::string("Exif\0\0", 6));
        EXPECT_NE(exif, std::string::npos);
        return exif + 6;
    }

    TempFolder _folder{"halvane-exif"};
};

// A damaged photo's first directory counts far more entries than its block
// holds: the library's reader followed them out of its buffers and ended
// the program. The photo is read without the block, whole otherwise.
TEST_F(JpegExifTest, APhotoWhoseBlockIsNotWholeIsReadWithoutIt) {
    const std::string sound = TaggedPhoto("sound.jpg");
    EXPECT_FALSE(jpegexif::WithoutBrokenBlocks(sound.c_str()));

    std::vector<uint8_t> bytes = ReadBytes(sound);
    const size_t tiff = TiffStart(bytes);
    const bool motorola = bytes[tiff] == 'M';
    const size_t first = motorola ? (size_t(bytes[tiff + 6]) << 8 | bytes[tiff + 7])
                                  : (size_t(bytes[tiff + 5]) << 8 | bytes[tiff + 4]);
    bytes[tiff + first] = 0xFF;
    bytes[tiff + first + 1] = 0xFF;
    const std::string broken = _folder.File("broken.jpg");
    ASSERT_TRUE(WriteBytes(broken, bytes.data(), bytes.size()));

    const auto kept = jpegexif::WithoutBrokenBlocks(broken.c_str());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->find(std::string("Exif\0\0", 6)), std::string::npos);
    const auto fromMemory = jpegexif::WithoutBrokenBlocks(bytes.data(), bytes.size());
    ASSERT_TRUE(fromMemory);
    EXPECT_EQ(*fromMemory, *kept);
    // Before the block's marker: stray bytes, which the JPEG reader passes
    // over to the next marker, and a marker it does not know, after whose
    // code the library has it look on. The block is found all the same.
    const size_t marker = tiff - 10;
    ASSERT_EQ(bytes[marker], 0xFF);
    for (const std::vector<uint8_t>& before :
         {std::vector<uint8_t>{0x00, 0x13, 0xFF, 0x00, 0x42}, std::vector<uint8_t>{0xFF, 0xFF, 0x7B, 0xDC, 0x99}}) {
        std::vector<uint8_t> stray = bytes;
        stray.insert(stray.begin() + static_cast<long>(marker), before.begin(), before.end());
        const auto skipped = jpegexif::WithoutBrokenBlocks(stray.data(), stray.size());
        ASSERT_TRUE(skipped) << int(before[2]);
        EXPECT_EQ(skipped->find(std::string("Exif\0\0", 6)), std::string::npos);
    }
    // A block cut short by the file's end goes with the rest of the file.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(tiff + 40));
    const auto cutKept = jpegexif::WithoutBrokenBlocks(cut.data(), cut.size());
    ASSERT_TRUE(cutKept);
    EXPECT_EQ(cutKept->size(), marker);

    TraceCapture traces;
    FIBITMAP* photo = PhotoUtils::LoadFile(FIF_JPEG, broken.c_str(), 0);
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(photo), 40u);
    EXPECT_EQ(FreeImage_GetHeight(photo), 30u);
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, photo), 0u);
    FreeImage_Unload(photo);
    EXPECT_TRUE(traces.Contains("an Exif block that is not whole"));

    // The sound photo keeps its tags.
    photo = PhotoUtils::LoadFile(FIF_JPEG, sound.c_str(), 0);
    ASSERT_NE(photo, nullptr);
    EXPECT_GT(FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, photo), 0u);
    FreeImage_Unload(photo);

    // Converted for a player, from the file and from memory.
    XPhotoProfile profile;
    profile.maxWidth = profile.maxHeight = 20;
    PhotoUtils::Converted fromFile, fromBytes;
    ASSERT_TRUE(PhotoUtils::ConvertWithProfile(VekFilePath(broken), FILETYPE_JPEG, profile, fromFile));
    EXPECT_EQ(IdentifyBytes(_folder, fromFile.bytes.get(), fromFile.count, "from-file").width, 20u);
    ASSERT_TRUE(PhotoUtils::ConvertWithProfile(bytes.data(), static_cast<uint32_t>(bytes.size()), profile, fromBytes));
    EXPECT_EQ(IdentifyBytes(_folder, fromBytes.bytes.get(), fromBytes.count, "from-bytes").width, 20u);
}

TEST_F(JpegExifTest, FilesThatAreNoJpegAreLeftAlone) {
    const std::string png = _folder.File("p.png");
    ASSERT_TRUE(MakePicture(png, 8, 8));
    EXPECT_FALSE(jpegexif::WithoutBrokenBlocks(png.c_str()));
    EXPECT_FALSE(jpegexif::WithoutBrokenBlocks(_folder.File("missing.jpg").c_str()));
    const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xE1, 0x40, 0x00, 'E', 'x', 'i', 'f', 0, 0};
    EXPECT_FALSE(jpegexif::WithoutBrokenBlocks(gif, sizeof(gif)));
}

}  // namespace
