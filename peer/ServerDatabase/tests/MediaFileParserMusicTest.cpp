// The MP3 and FLAC parsers and the album-art reader on songs made here with
// sox, lame, flac and ffmpeg.

#include "MediaFileParser.h"

#include "PhotoParserTestSupport.h"
#include "MusicFixtures.h"
#include "MusicTagExpectations.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Evaluated while the program's statics are set up, so the environment is registered before
// googletest starts running tests. Googletest takes ownership of the object; nothing here may
// delete it. The constant exists only to make the call happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PhotoParserEnvironment);

// Googletest builds a fresh fixture for each test, so the sources made in SetUp and the songs made
// from them belong to one test and can reuse names such as "t.wav" without meeting another test's
// files.
class MusicParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so a missing tool shows up
        // here and not as a puzzling parser failure.
        ASSERT_TRUE(_folder.Valid());
        // Three seconds at 44100 Hz are 132300 samples per channel. The FLAC bit-rate check and
        // the 3000 ms lengths rest on these numbers, so change them together.
        ASSERT_TRUE(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Path("t.wav"), "synth", "3", "sine", "440"}));
        // A large noisy picture, so that its thumbnail is the smaller one.
        ASSERT_TRUE(RunTool({"convert", "-size", "800x600", "plasma:fractal", "-quality", "95", Path("front.jpg")}));
        // One flat colour at 64x64 gives a very small file, which the back-cover test needs: there
        // the reported art size must equal the size of the whole picture.
        ASSERT_TRUE(RunTool({"convert", "-size", "64x64", "xc:navy", Path("back.jpg")}));
    }

    std::string Path(const std::string& name) const { return _folder.File(name); }

    // An MP3 of the sine, tagged by ffmpeg with `metadata` and, when given,
    // a picture of that kind ("Cover (front)", "Cover (back)").
    std::string MakeMp3(const std::string& name, const std::vector<std::string>& metadata,
                        const std::string& picture = "", const std::string& pictureKind = "",
                        const std::string& wav = "t.wav") {
        // Tagging takes two passes because ffmpeg cannot write to the file it is reading: lame
        // encodes to the plain name, then ffmpeg copies that to the final name with the tags
        // added.
        const std::string plain = Path(name + ".plain.mp3");
        // EXPECT and not ASSERT, since googletest's fatal checks return without a value and so
        // compile only in functions returning void.
        EXPECT_TRUE(RunTool({"lame", "--quiet", "-b", "128", Path(wav), plain}));
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-i", plain};
        // With a second input, ffmpeg would choose streams by itself, so both inputs are mapped
        // explicitly. For MP3 output, ffmpeg takes the kind of an attached picture from the
        // comment on its video stream.
        if (!picture.empty())
            argv.insert(argv.end(), {"-i", Path(picture), "-map", "0", "-map", "1", "-metadata:s:v",
                                     "comment=" + pictureKind});
        // Copying keeps lame's frames as they are, so the bit rate and length stay those of the
        // encoder. These are output options and must stand after the inputs and before the output
        // name.
        argv.insert(argv.end(), {"-c", "copy", "-id3v2_version", "3"});
        for (const std::string& assignment : metadata)
            argv.insert(argv.end(), {"-metadata", assignment});
        argv.push_back(Path(name));
        EXPECT_TRUE(RunTool(argv));
        return Path(name);
    }

    // Builds the record as it stands before parsing. The display name is passed separately from
    // the path, so a test can tell which of the two the parser falls back on.
    static XFile Record(XFileType type, const std::string& path, const std::string& displayName) {
        XFile record;
        record.fileType = type;
        record.displayName = displayName;
        // This has to be the real file size: the FLAC and duration tests compute their expected
        // bit rate from it.
        record.size = ReadAll(path).size();
        return record;
    }

    TempFolder _folder{"halvane-music"};
};

TEST_F(MusicParserTest, Mp3FieldsFollowTheFrames) {
    // lame writes the frames as named, the compilation and comment frames too.
    const std::string path = Path("tagged.mp3");
    // With --id3v2-only lame writes no ID3v1 tag, so the values checked below can come only from
    // the ID3v2 frames. lame also embeds the picture itself, so no ffmpeg pass is involved.
    ASSERT_TRUE(RunTool({"lame", "--quiet", "-b", "128", "--id3v2-only", "--tt", "Title é", "--ta", "Artist", "--tl",
                         "Album", "--ty", "2008", "--tn", "3/12", "--tv", "TCON=(17)", "--tv", "TPE2=Band", "--tv",
                         "TCOM=Writer", "--tv", "TPOS=1/2", "--tv", "TBPM=120", "--tv", "TCMP=1", "--tv",
                         "COMM=Other=first", "--tv", "COMM=COMM=Note", "--ti", Path("front.jpg"), Path("t.wav"),
                         path}));
    XFile record = Record(FILETYPE_MP3, path, "tagged.mp3");
    ASSERT_TRUE(MediaFileParser::ParseMp3(record, VekFilePath(path), true));
    const XMusic& music = *record.Music();
    ExpectStandardTags(music);
    // The frame holds the text "(17)", so getting "Rock" shows that the number was looked up and
    // not copied through.
    EXPECT_EQ(music.genre, "Rock");
    EXPECT_EQ(music.bpm, 120);
    EXPECT_NEAR(music.bitrate, 128, 1);  // the average over the whole stream
    // 132300 samples are about 114.8 MP3 frames of 1152, so the encoded stream runs slightly over
    // three seconds. The exact 3000 holds because lengths are kept in whole seconds, expressed in
    // milliseconds.
    EXPECT_EQ(music.stoptime, 3000u);
    EXPECT_EQ(music.time, music.stoptime);
    EXPECT_EQ(music.transcodingtype, XFILE_TRANSCODING_EXPECTED);
    EXPECT_EQ(record.usage, XFILE_USAGE_ID3_ALBUM_ART);
    const std::string front = ReadAll(Path("front.jpg"));
    EXPECT_GT(music.albumartsize, 0u);
    EXPECT_LT(music.albumartsize, front.size());  // the thumbnail's size

    std::unique_ptr<char[]> bytes;
    uint32_t count = 1;
    // The usage set by ParseMp3 is handed back to tell ReadAlbumArt where the picture lies. What
    // comes back is the full embedded picture, byte for byte, although albumartsize above gave the
    // smaller thumbnail's size.
    ASSERT_TRUE(MediaFileParser::ReadAlbumArt(VekFilePath(path), record.usage, bytes, count));
    EXPECT_EQ(std::string(bytes.get(), count), front);
}

TEST_F(MusicParserTest, Mp3GenreAndTrackTexts) {
    struct Case {
        const char* genre;
        const char* track;
        const char* expectedGenre;
        uint16_t number;
        uint16_t count;
    };
    // A known number gives its name, and 0 is a real genre (Blues), not a missing one. For the
    // unlisted 200, "Custom" replaces the whole text but the single letter "X" does not; 300
    // leaves the text untouched. In the track texts a missing count, as in "3" or "7/", gives 0,
    // and so does a text without digits.
    const Case cases[] = {
        {"(17)", "3/12", "Rock", 3, 12},
        {"(200)Custom", "3", "Custom", 3, 0},
        {"(200)X", "7/", "(200)X", 7, 0},
        {"(abc)", "x", "(abc)", 0, 0},
        {"(147)", "1", "Synthpop", 1, 0},
        {"(0)", "1", "Blues", 1, 0},
        {"(300)Long", "1", "(300)Long", 1, 0},
        {"Jazz Fusion", "1", "Jazz Fusion", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genre);
        // Each round writes the same file name again; the -y given to ffmpeg lets it replace the
        // previous round's song.
        const std::string path = MakeMp3("genre.mp3", {std::string("genre=") + c.genre, std::string("track=") + c.track});
        XFile record = Record(FILETYPE_MP3, path, "genre.mp3");
        ASSERT_TRUE(MediaFileParser::ParseMp3(record, VekFilePath(path), false));
        EXPECT_EQ(record.Music()->genre, c.expectedGenre);
        EXPECT_EQ(record.Music()->tracknumber, c.number);
        EXPECT_EQ(record.Music()->trackcount, c.count);
    }
}

TEST_F(MusicParserTest, Mp3BackCoverMonoAndUntagged) {
    // The back cover is the only picture in this song, and it is still taken as the album art.
    const std::string back = MakeMp3("back.mp3", {"album=A"}, "back.jpg", "Cover (back)");
    XFile record = Record(FILETYPE_MP3, back, "back.mp3");
    ASSERT_TRUE(MediaFileParser::ParseMp3(record, VekFilePath(back), true));
    EXPECT_EQ(record.usage, XFILE_USAGE_ID3_ALBUM_ART);
    // The small picture is its own best size.
    EXPECT_EQ(record.Music()->albumartsize, ReadAll(Path("back.jpg")).size());

    ASSERT_TRUE(RunTool({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", Path("mono.wav"), "synth", "1", "sine", "440"}));
    const std::string mono = Path("mono.mp3");
    // No tag options are given, so there is nothing to read a title from. The name expected below
    // is the record's "07 Mono.mp3" and not the path's "mono.mp3".
    ASSERT_TRUE(RunTool({"lame", "--quiet", "-m", "m", Path("mono.wav"), mono}));
    XFile monoRecord = Record(FILETYPE_MP3, mono, "07 Mono.mp3");
    ASSERT_TRUE(MediaFileParser::ParseMp3(monoRecord, VekFilePath(mono), true));
    const XMusic& music = *monoRecord.Music();
    EXPECT_EQ(music.channels, 1);
    EXPECT_EQ(music.name, "07 Mono.mp3");
    EXPECT_EQ(music.tracknumber, 0);  // no album: the name's digits are not a track
    EXPECT_EQ(monoRecord.usage, XFILE_USAGE_NONE);
    EXPECT_EQ(music.albumartsize, 0u);
}

TEST_F(MusicParserTest, FlacFieldsAndPicture) {
    const std::string path = Path("t.flac");
    ASSERT_TRUE(RunTool({"flac", "-s", "-f", "-T", "TITLE=Song", "-T", "ARTIST=Artist", "-T", "ALBUM=Album", "-T",
                     "DATE=2008", "-T", "TRACKNUMBER=3", "-T", "GENRE=Jazz", "-T", "COMMENT=c=d",
                     "--picture=" + Path("front.jpg"), Path("t.wav"), "-o", path}));
    XFile record = Record(FILETYPE_FLAC, path, "t.flac");
    ASSERT_TRUE(MediaFileParser::ParseFLAC(record, VekFilePath(path), true));
    const XMusic& music = *record.Music();
    EXPECT_EQ(music.name, "Song");
    EXPECT_EQ(music.artist, "Artist");
    EXPECT_EQ(music.album, "Album");
    EXPECT_EQ(music.year, 2008);
    EXPECT_EQ(music.tracknumber, 3);
    EXPECT_EQ(music.genre, "Jazz");
    // The comment was given as "COMMENT=c=d": only the first equals sign separates the field's
    // name from its value.
    EXPECT_EQ(music.comment, "c=d");
    EXPECT_EQ(music.channels, 2);
    EXPECT_EQ(music.samplerate, 44100u);
    EXPECT_EQ(music.stoptime, 3000u);
    // Three seconds times 125 is 375, and bytes divided by 125 per second are kbit/s, so a file of
    // 375000 bytes would give 1000. The division is in integers, and the size is that of the whole
    // file, picture included.
    EXPECT_EQ(music.bitrate, record.size / (132300ull * 125 / 44100));
    EXPECT_EQ(record.usage, XFILE_USAGE_FLAC_ALBUM_ART);
    EXPECT_EQ(music.albumarttype, FILETYPE_JPEG);
    const std::string front = ReadAll(Path("front.jpg"));
    EXPECT_LT(music.albumartsize, front.size());

    std::unique_ptr<char[]> bytes;
    uint32_t count = 0;
    ASSERT_TRUE(MediaFileParser::ReadAlbumArt(VekFilePath(path), record.usage, bytes, count));
    EXPECT_EQ(std::string(bytes.get(), count), front);
}

TEST_F(MusicParserTest, FlacOtherThanStereo16BitIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> soxOptions;
    };
    // Each row departs from 16-bit stereo in one respect only, so the sample size and the channel
    // count are tested separately.
    const Case cases[] = {{"24bit", {"-b", "24", "-c", "2"}}, {"mono", {"-b", "16", "-c", "1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".flac");
        std::vector<std::string> argv{"sox", "-n", "-r", "44100"};
        // sox reads format options as belonging to the file name that follows them, and effects
        // come after the output, hence this order. The .flac ending selects the encoder.
        argv.insert(argv.end(), c.soxOptions.begin(), c.soxOptions.end());
        argv.insert(argv.end(), {path, "synth", "1", "sine", "440"});
        ASSERT_TRUE(RunTool(argv));
        // Made anew in each round, so the message found below was traced by this case and not by
        // the one before.
        TraceCapture traces;
        XFile record = Record(FILETYPE_FLAC, path, "x.flac");
        EXPECT_FALSE(MediaFileParser::ParseFLAC(record, VekFilePath(path), true));
        EXPECT_TRUE(traces.Contains("Unsupported FLAC file"));
        EXPECT_NE(record.GetMediaType(), XMEDIA_TYPE_MUSIC);
    }
}

TEST_F(MusicParserTest, DamagedFilesAreRefused) {
    const std::string front = ReadAll(Path("front.jpg"));
    struct Case {
        const char* name;
        XFileType type;
        std::string bytes;
    };
    // The two random files are a slice from inside a JPEG. The string for short.flac needs its
    // explicit length of 8 because it contains zero bytes; it has the FLAC marker and a block
    // header announcing 34 bytes, then ends.
    const Case cases[] = {
        {"random.mp3", FILETYPE_MP3, front.substr(100, 5000)},
        {"empty.mp3", FILETYPE_MP3, ""},
        {"random.flac", FILETYPE_FLAC, front.substr(100, 5000)},
        {"short.flac", FILETYPE_FLAC, std::string("fLaC\0\0\0\x22", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        ASSERT_TRUE(WriteTextFile(path, c.bytes));
        XFile record = Record(c.type, path, c.name);
        const bool parsed = c.type == FILETYPE_MP3 ? MediaFileParser::ParseMp3(record, VekFilePath(path), true)
                                                   : MediaFileParser::ParseFLAC(record, VekFilePath(path), true);
        EXPECT_FALSE(parsed);
    }
}

// Two minutes of sound whose first quarter is silent, so that a variable
// bit rate starts low and rises; each encoding's listed length is within 1 %
// of the truth (whole seconds, as listed), whether the length comes from the
// encoder's header or, without one, from the frames.
TEST_F(MusicParserTest, Mp3DurationWithinOnePercent) {
    // The null input is silent, so trimming it to 30 seconds makes the quiet quarter. The two
    // inputs are joined end to end further down, 30 + 90 = 120 seconds.
    ASSERT_TRUE(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Path("quiet.wav"), "trim", "0", "30"}));
    ASSERT_TRUE(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Path("noise.wav"), "synth", "90",
                         "pinknoise", "vol", "0.3"}));
    ASSERT_TRUE(RunTool({"sox", Path("quiet.wav"), Path("noise.wav"), Path("long.wav")}));
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // writes "out.mp3" from "long.wav"
    };
    const std::string in = Path("long.wav");
    const std::string out = Path("out.mp3");
    // lame's -t leaves out the Info or Xing header, so the length must come from the frames. In
    // the last row 22.05 kHz makes the stream MPEG-2, whose Layer III frames hold 576 samples
    // instead of 1152; counting them as MPEG-1 frames would double the length.
    const Case cases[] = {
        {"CBR 192", {"lame", "--quiet", "-b", "192", in, out}},
        {"CBR 128 without the Info header", {"lame", "--quiet", "-b", "128", "-t", in, out}},
        {"VBR with the Xing header", {"lame", "--quiet", "-V", "4", in, out}},
        {"VBR without a header", {"lame", "--quiet", "-V", "4", "-t", in, out}},
        {"ABR without a header", {"lame", "--quiet", "--abr", "160", "-t", in, out}},
        {"MPEG-2 mono VBR without a header", {"lame", "--quiet", "-m", "m", "--resample", "22.05", "-V", "6", "-t",
                                              in, out}},
    };
    constexpr uint32_t kTruth = 120000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one output name, so the old file goes first; a failed encode then cannot
        // leave the previous song to be parsed. On the first round there is nothing to remove, and
        // the result is ignored.
        std::remove(out.c_str());
        ASSERT_TRUE(RunTool(c.argv));
        XFile record = Record(FILETYPE_MP3, out, "out.mp3");
        ASSERT_TRUE(MediaFileParser::ParseMp3(record, VekFilePath(out), true));
        const XMusic& music = *record.Music();
        // One per cent of 120000 is 1200 ms, enough for a length cut to whole seconds plus the
        // encoder's padding.
        EXPECT_NEAR(static_cast<double>(music.stoptime), kTruth, kTruth / 100.0);
        // The average bit rate agrees with the size and that length.
        const double average = static_cast<double>(record.size) * 8 / kTruth;
        // Bits per millisecond equal kbit/s: 1920000 bytes times 8 over 120000 ms is 128. The 5 %
        // leaves room for the rounding of the listed rate.
        EXPECT_NEAR(music.bitrate, average, average * 0.05);
    }
}

TEST(MusicParser, WmaIsRefused) {
    XFile record;
    record.fileType = FILETYPE_WMA;
    EXPECT_FALSE(MediaFileParser::ParseSfa(record, VekFilePath("/nonexistent/a.wma"), true));
    std::unique_ptr<char[]> bytes;
    // Starts at 7 so that the final check proves ReadAlbumArt resets the count when it fails, and
    // does not merely leave it alone.
    uint32_t count = 7;
    EXPECT_FALSE(MediaFileParser::ReadAlbumArt(VekFilePath("/nonexistent/a.wma"), XFILE_USAGE_NONE, bytes, count));
    EXPECT_EQ(count, 0u);
}

}  // namespace
