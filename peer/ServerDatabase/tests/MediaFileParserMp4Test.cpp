// The MPEG-4 parser on files made here with sox and ffmpeg: Apple Lossless,
// AAC songs and audiobooks, cover art, files of another brand with a patched
// decoder configuration, and damaged files.

#include "MediaFileParser.h"

#include "ConfigManager.h"
#include "ConfigPlatform.h"
#include "ExpectAssertion.h"
#include "MusicFixtures.h"
#include "MusicTagExpectations.h"
#include "PhotoUtils.h"
#include "PhotoParserTestSupport.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These tests build small audio files with command-line tools, run them through ParseM4x and check
// the song fields, the file type, the cover art or the refusal. The fixture makes the source sine
// and puts its own ConfigManager in TheConfig for the length of a test; Make encodes the sine, and
// Record builds the XFile as it stands before parsing. The refusal tests alter the encoded bytes
// and look for the parser's trace as well as its false answer. The environment is registered
// during static initialisation, before the tests run, and googletest owns and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PhotoParserEnvironment);

// The offset just past an expandable descriptor length.
size_t SkipDescriptorLength(const std::string& bytes, size_t at) {
    // The top bit of each length byte says that another follows, so the first byte without it is
    // the last one. Both 05 and 80 80 80 05 mean five; the result is one byte further in the first
    // case and four in the second. If the bytes run out, the result lies past the end, and a find
    // from there gives npos.
    while (at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0x80) != 0)
        ++at;
    return at + 1;
}

// Each test gets a fresh folder, sine and configuration, so a system version set by one test does
// not reach the next.
class Mp4ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.Valid());
        // Three seconds of 44100 Hz stereo; the 3000 ms, the sample rate and the channel count
        // expected below come from here.
        ASSERT_TRUE(MakeSine(Path("t.wav"), 44100, 2, "3"));
        // The system version as this system gives it.
        ConfigPlatform::SystemVersion version;
        int error = 0;
        ASSERT_EQ(ConfigPlatform::ReadSystemVersion(version, error), ConfigPlatform::VersionPart::None);
        // Major and minor are packed into one number, so 10.4 becomes 1004 and 10.5 becomes 1005.
        _config.Versions().SetOsVersionForTest(version.major * 100 + version.minor);
        // The global pointer is kept before it is replaced, because _config goes away with the
        // fixture and TheConfig must not point to it afterwards.
        _previous = TheConfig;
        TheConfig = &_config;
    }
    void TearDown() override { TheConfig = _previous; }

    std::string Path(const std::string& name) const { return _folder.File(name); }

    // ffmpeg from the sine with `options` (codec, muxer, metadata) to `name`.
    std::string Make(const std::string& name, const std::vector<std::string>& options,
                     const std::string& source = "t.wav") {
        // With -y an existing file is overwritten without a question, which lets a test make the
        // same name more than once.
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-i", Path(source)};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(Path(name));
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(RunTool(argv));
        return Path(name);
    }

    // The size is taken from the file on disk, so the file must be written before its record is
    // made. A path without a slash is kept whole as the name, because npos + 1 is 0.
    static XFile Record(XFileType type, const std::string& path) {
        XFile record;
        record.fileType = type;
        record.displayName = path.substr(path.rfind('/') + 1);
        record.size = ReadAll(path).size();
        return record;
    }

    TempFolder _folder{"halvane-mp4"};
    ConfigManager _config;
    ConfigManager* _previous = nullptr;
};

TEST_F(Mp4ParserTest, AacSongFields) {
    const std::string path =
        Make("song.m4a", {"-c:a", "aac", "-b:a", "128k", "-metadata", "title=Title é", "-metadata", "album=Album",
                          "-metadata", "artist=Artist", "-metadata", "album_artist=Band", "-metadata",
                          "composer=Writer", "-metadata", "comment=Note", "-metadata", "genre=Jazz", "-metadata",
                          "date=2008-05-01", "-metadata", "track=3/12", "-metadata", "disc=1/2", "-metadata",
                          "compilation=1"});
    XFile record = Record(FILETYPE_M4A, path);
    ASSERT_TRUE(MediaFileParser::ParseM4x(record, VekFilePath(path), true));
    EXPECT_EQ(record.fileType, FILETYPE_M4A);
    const XMusic& music = *record.Music();
    ExpectStandardTags(music);
    EXPECT_EQ(music.genre, "Jazz");
    // Three seconds are 132300 samples, or 129.2 frames of 1024, so 130 frames last about 3019 ms.
    // One more frame of encoder lead-in gives about 3042 ms, still within the 50 allowed.
    EXPECT_NEAR(music.stoptime, 3000u, 50u);  // AAC frames round the end up
    EXPECT_EQ(music.time, music.stoptime);
    EXPECT_NEAR(music.bitrate, 128, 16);
    EXPECT_EQ(music.transcodingtype, XFILE_TRANSCODING_EXPECTED);
    EXPECT_EQ(record.usage, XFILE_USAGE_NONE);
    EXPECT_EQ(music.albumartsize, 0u);
    EXPECT_EQ(music.albumarttype, FILETYPE_UNKNOWN);
}

TEST_F(Mp4ParserTest, KindsAndTranscodingTypes) {
    struct Case {
        const char* name;
        XFileType incoming;
        std::vector<std::string> options;
        int systemVersion;  // 0: this system's
        XFileType type;
        XFileTranscoding transcoding;
    };
    // The incoming type follows the extension, and the parse may replace it: Apple Lossless in an
    // .m4a becomes FILETYPE_ALAC and an .m4b becomes FILETYPE_M4A. The same audiobook appears with
    // 1004 and 1005 to hold both sides of the version limit, while .m4v and .m4p stay raw-only.
    const Case cases[] = {
        {"lossless.m4a", FILETYPE_M4A, {"-c:a", "alac"}, 0, FILETYPE_ALAC, XFILE_TRANSCODING_EXPECTED},
        {"song.m4a", FILETYPE_M4A, {"-c:a", "aac"}, 0, FILETYPE_M4A, XFILE_TRANSCODING_EXPECTED},
        {"book.m4b", FILETYPE_M4B, {"-c:a", "aac", "-f", "ipod"}, 0, FILETYPE_M4A, XFILE_TRANSCODING_EXPECTED},
        {"book.m4b", FILETYPE_M4B, {"-c:a", "aac", "-f", "ipod"}, 1004, FILETYPE_M4A, XFILE_RAW_FORMAT_ONLY},
        {"book.m4b", FILETYPE_M4B, {"-c:a", "aac", "-f", "ipod"}, 1005, FILETYPE_M4A, XFILE_TRANSCODING_EXPECTED},
        {"iso.m4a", FILETYPE_M4A, {"-c:a", "aac", "-f", "mp4"}, 0, FILETYPE_M4A, XFILE_TRANSCODING_EXPECTED},
        {"film.m4v", FILETYPE_M4V, {"-c:a", "aac", "-f", "mp4"}, 0, FILETYPE_M4V, XFILE_RAW_FORMAT_ONLY},
        {"bought.m4p", FILETYPE_M4P, {"-c:a", "aac", "-f", "mp4"}, 0, FILETYPE_M4P, XFILE_RAW_FORMAT_ONLY},
    };
    // Read before the loop, which overwrites the configured version. The audiobook row with
    // version 0 expects transcoding, and that holds only above 1004.
    const int thisSystem = _config.Versions().GetOsVersion();
    ASSERT_GT(thisSystem, 1004);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.systemVersion));
        // Set in every round, so that the 1004 of one row does not carry over to the next.
        _config.Versions().SetOsVersionForTest(c.systemVersion != 0 ? c.systemVersion : thisSystem);
        const std::string path = Make(c.name, c.options);
        XFile record = Record(c.incoming, path);
        ASSERT_TRUE(MediaFileParser::ParseM4x(record, VekFilePath(path), true));
        EXPECT_EQ(record.fileType, c.type);
        EXPECT_EQ(record.Music()->transcodingtype, c.transcoding);
        EXPECT_EQ(record.Music()->samplerate, 44100u);
        EXPECT_EQ(record.Music()->channels, 2);
        EXPECT_NEAR(record.Music()->stoptime, 3000u, 50u);
    }
}

TEST_F(Mp4ParserTest, CoverArt) {
    // The plasma image is random and differs from run to run, so the checks below compare with the
    // file just made and not with fixed sizes. Its fine detail at quality 95 keeps the JPEG larger
    // than its thumbnail.
    ASSERT_TRUE(RunTool({"convert", "-size", "800x600", "plasma:fractal", "-quality", "95", Path("front.jpg")}));
    const std::string plain = Make("plain.m4a", {"-c:a", "aac"});
    const std::string path = Path("cover.m4a");
    // Copying the streams leaves the JPEG bytes as they are; a re-encoded cover could not equal
    // front.jpg in the comparison below.
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-y", "-i", plain, "-i", Path("front.jpg"), "-map", "0", "-map", "1",
                         "-c", "copy", "-disposition:v:0", "attached_pic", path}));
    XFile record = Record(FILETYPE_M4A, path);
    ASSERT_TRUE(MediaFileParser::ParseM4x(record, VekFilePath(path), true));
    EXPECT_EQ(record.usage, XFILE_USAGE_M4A_ALBUM_ART);
    EXPECT_EQ(record.Music()->albumarttype, FILETYPE_JPEG);
    const std::string front = ReadAll(Path("front.jpg"));
    // The size of the 240-pixel thumbnail at quality 75, which is smaller.
    PhotoUtils::Bytes thumbnail;
    uint32_t thumbnailCount = 0;
    ASSERT_TRUE(PhotoUtils::CreateThumbnail(reinterpret_cast<const uint8_t*>(front.data()),
                                            static_cast<uint32_t>(front.size()), 240, thumbnail, thumbnailCount, 75));
    // The recorded size is that of the thumbnail, although ReadAlbumArt hands out the full cover.
    // Using the same edge, 240, and quality, 75, as the parser is what makes the two counts agree.
    EXPECT_EQ(record.Music()->albumartsize, thumbnailCount);
    EXPECT_LT(thumbnailCount, front.size());

    std::unique_ptr<char[]> bytes;
    uint32_t count = 1;
    ASSERT_TRUE(MediaFileParser::ReadAlbumArt(VekFilePath(path), record.usage, bytes, count));
    EXPECT_EQ(std::string(bytes.get(), count), front);
    // Without a cover there is nothing to read.
    EXPECT_FALSE(MediaFileParser::ReadAlbumArt(VekFilePath(plain), XFILE_USAGE_M4A_ALBUM_ART, bytes, count));
    // The count still held the size of the first cover, so zero shows that a failed read resets
    // it.
    EXPECT_EQ(count, 0u);
}

// A file of another brand must be plain MPEG-4 audio of the low-complexity
// or main kind without the SBR mark.
TEST_F(Mp4ParserTest, OtherBrandWithAnotherDecoderConfigurationIsRefused) {
    const std::string original = ReadAll(Make("iso.m4a", {"-c:a", "aac", "-f", "mp4"}));
    const size_t esds = original.find("esds");
    ASSERT_NE(esds, std::string::npos);
    // The decoder configuration descriptor's object type, and the last byte
    // of its decoder-specific part (the SBR mark's byte of the five).
    const size_t config = original.find('\x04', SkipDescriptorLength(original, esds + 9) + 3);
    ASSERT_NE(config, std::string::npos);
    const size_t objectType = SkipDescriptorLength(original, config + 1);
    ASSERT_EQ(static_cast<unsigned char>(original[objectType]), 64);
    // The object type takes 1 byte, the stream type 1, the buffer size 3 and the two bit rates 4
    // each: 13 bytes before tag 5. The assertion on the exact offset rules out a chance 5 further
    // on.
    const size_t specific = original.find('\x05', objectType + 13);
    ASSERT_EQ(specific, objectType + 13);
    const size_t specificBody = SkipDescriptorLength(original, specific + 1);
    ASSERT_EQ(static_cast<unsigned char>(original[specificBody - 1]), 5);  // five bytes
    // These two bytes hold the 11-bit sync mark 0x2B7 and the 5-bit object type 5, which announce
    // SBR. The top bit of the byte after them is the SBR flag, so writing 0x80 there turns it on.
    ASSERT_EQ(original.substr(specificBody + 2, 2), "\x56\xE5");

    struct Case {
        const char* name;
        size_t offset;
        char value;
        const char* trace;
    };
    const Case cases[] = {
        {"object type 32", objectType, 32, "Invalid type 32 and/or sub-type 2 or sbr 0"},
        {"SBR", specificBody + 4, '\x80', "Invalid type 64 and/or sub-type 2 or sbr 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string patched = original;
        // One byte is replaced in place, so box sizes and offsets stay valid and only the decoder
        // configuration can cause the refusal.
        patched[c.offset] = c.value;
        const std::string path = Path("patched.m4a");
        ASSERT_TRUE(WriteTextFile(path, patched));
        TraceCapture traces;
        XFile record = Record(FILETYPE_M4A, path);
        EXPECT_FALSE(MediaFileParser::ParseM4x(record, VekFilePath(path), true));
        EXPECT_TRUE(traces.Contains(std::string("MP4 file skipped. ") + c.trace));
        // A refused file must not leave its record marked as a song.
        EXPECT_NE(record.GetMediaType(), XMEDIA_TYPE_MUSIC);
    }
}

// Six channels come out as the two bits of the decoder configuration give
// them, or as the sample description counts them.
TEST_F(Mp4ParserTest, SixChannelAacIsRecordedAsStereo) {
    ASSERT_TRUE(MakeSine(Path("six.wav"), 48000, 6, "2"));
    const std::string path = Make("six.m4a", {"-c:a", "aac"}, "six.wav");
    XFile record = Record(FILETYPE_M4A, path);
    ASSERT_TRUE(MediaFileParser::ParseM4x(record, VekFilePath(path), true));
    EXPECT_EQ(record.Music()->channels, 2);
    // The rate differs from the 44100 of the fixture's sine, so it shows that six.wav was the
    // source.
    EXPECT_EQ(record.Music()->samplerate, 48000u);
}

// A record of another type, or one that is already a song, is traced and
// parsed anyway.
TEST_F(Mp4ParserTest, UnexpectedRecordsAreTracedAndParsed) {
    const std::string path = Make("song.m4a", {"-c:a", "aac"});
    XFile record = Record(FILETYPE_MP3, path);
    {
        // The text has to match the asserted condition as the parser writes it. The block ends
        // this expectation before the next one begins.
        ExpectAssertion expected("xfile.fileType == FILETYPE_M4V || xfile.fileType == FILETYPE_M4A || "
                                 "xfile.fileType == FILETYPE_M4B || xfile.fileType == FILETYPE_M4P");
        EXPECT_TRUE(MediaFileParser::ParseM4x(record, VekFilePath(path), false));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    // The first parse made the record a song. With the type put right, only the check for an
    // existing song is left to fire.
    record.fileType = FILETYPE_M4A;
    ExpectAssertion expected("(xfile.GetMediaType() != XMEDIA_TYPE_MUSIC)");
    EXPECT_TRUE(MediaFileParser::ParseM4x(record, VekFilePath(path), false));
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_EQ(record.Music()->samplerate, 44100u);
}

TEST_F(Mp4ParserTest, DamagedFilesAreRefused) {
    const std::string song = ReadAll(Make("song.m4a", {"-c:a", "aac"}));
    // With faststart the index comes before the media data, so half of this file keeps the index
    // and loses media. In the plain song the index comes last, and a cut at the end damages it.
    const std::string start = ReadAll(Make("start.m4a", {"-c:a", "alac", "-movflags", "+faststart"}));
    struct Case {
        const char* name;
        XFileType type;
        std::string bytes;
    };
    // The damage runs from reversed bytes and a piece out of the middle to the loss of a single
    // last byte. Twelve bytes hold just the size, name and brand of the first box.
    const Case cases[] = {
        {"random.m4a", FILETYPE_M4A, std::string(song.rbegin(), song.rend())},
        {"random.m4b", FILETYPE_M4B, song.substr(100, 3000)},
        {"empty.m4a", FILETYPE_M4A, ""},
        {"cut.m4a", FILETYPE_M4A, song.substr(0, song.size() * 2 / 3)},
        {"cut.m4b", FILETYPE_M4B, song.substr(0, song.size() - 1)},
        {"cutmedia.m4a", FILETYPE_M4A, start.substr(0, start.size() / 2)},
        {"header.m4a", FILETYPE_M4A, song.substr(0, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        ASSERT_TRUE(WriteTextFile(path, c.bytes));
        // A new capture for each case, so the message of an earlier file cannot satisfy the check.
        TraceCapture traces;
        XFile record = Record(c.type, path);
        EXPECT_FALSE(MediaFileParser::ParseM4x(record, VekFilePath(path), true));
        EXPECT_TRUE(traces.Contains("does not seem to have a valid MPEG-4 container"));
    }
}

}  // namespace
