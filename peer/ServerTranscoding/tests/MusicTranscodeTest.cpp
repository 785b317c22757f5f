// Songs made here with sox, flac, lame and ffmpeg, re-encoded by the music
// streamers through the common loop and checked with ffmpeg and ffprobe.

#include "Base64.h"
#include "ExpectAssertion.h"
#include "LameEncoder.h"
#include "MediaTranscoderRaw.h"
#include "MusicFixtures.h"
#include "MusicTranscoderGeneric.h"
#include "OggVorbisEncoder.h"
#include "StreamTestSupport.h"
#include "TraceCapture.h"
#include "XProfile.h"

#include <cmath>
#include <map>
#include <sstream>

using namespace streamtest;

namespace {

// At 44100 Hz and 1152 samples a frame, six seconds make about 230 MP3 frames, which is why the
// tests can ask for more than 200.
constexpr double kSeconds = 6;

// The order of `formats` is kept and matters: the streamer is chosen by going through them in
// turn. `bitRate` is in kbit/s.
XMusicProfile Profile(std::vector<XFileType> formats, uint32_t bitRate = 128, bool vbr = false) {
    XMusicProfile profile;
    profile.fileFormatsSupported = std::move(formats);
    profile.requestedBitRate = bitRate;
    profile.vbrSupported = vbr;
    return profile;
}

// What ffprobe reports: "duration", "bit_rate", "stream.bit_rate",
// "codec_name" and the tags as "TAG:<name>".
std::map<std::string, std::string> Probe(const std::string& path) {
    std::string output;
    // Without its wrappers ffprobe prints bare key=value lines, with no section names between
    // them, which the loop below can split.
    RunProgram({"ffprobe", "-v", "error", "-show_entries",
                "format=duration,bit_rate:format_tags:stream=codec_name,bit_rate:stream_tags", "-of",
                "default=noprint_wrappers=1", path},
               "", &output, ProgramErrors::Passed);
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Only the first equals sign splits the line, so the padding at the end of a base64 value
        // such as COVERART stays part of the value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        // Streams come after the format's keys; their bit rate has a name of its own.
        if (key == "bit_rate" && values.count("codec_name"))
            key = "stream.bit_rate";
        // emplace keeps the first value seen for a key; a later line with the same key changes
        // nothing.
        values.emplace(key, line.substr(equals + 1));
    }
    return values;
}

// ffmpeg's complaints while decoding the whole file; empty for a clean file.
std::string DecodeErrors(const std::string& path) {
    std::string output;
    // The null output makes ffmpeg decode everything and write no file, and at this log level it
    // prints errors only.
    const int status = RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}, "", &output);
    // A failing exit status gives a text that is never empty, so comparing with "" also catches a
    // run that failed without a message.
    return status == 0 ? output : "exit " + std::to_string(status) + ": " + output;
}

// The length of the file's audio as ffmpeg decodes it, in seconds (an MP3
// of free variable rate has no header that tells it).
double DecodedSeconds(const std::string& path) {
    // The raw samples go beside the source under a longer name, so the file being measured is not
    // overwritten.
    const std::string raw = path + ".raw";
    std::string output;
    if (RunProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "s16le", "-ac", "2", "-ar", "44100", raw}, "",
                   &output) != 0)
        return -1;
    // A frame is two channels of two bytes, so one second takes 176400 bytes and four seconds
    // 705600. The -1 returned above for a failed run lies outside the range of every length check.
    return static_cast<double>(ReadAll(raw).size()) / (44100 * 4);
}

// Bit rates in kbit/s of the MPEG-1 layer III frames after an ID3v2 tag.
std::vector<int> Mp3FrameRates(const std::string& mp3) {
    // Indexed by the upper four bits of a frame's third byte: index 9 is 128. The zeros at both
    // ends, like the last sample rate's, mark values with no usable rate and end the walk.
    static const int kRates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kSampleRates[] = {44100, 48000, 32000, 0};
    size_t at = 0;
    // The tag's size is four bytes of seven bits each and leaves out the ten-byte tag header. Size
    // bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the first frame is looked for at 267.
    if (mp3.compare(0, 3, "ID3") == 0 && mp3.size() >= 10)
        at = 10 + ((size_t(mp3[6] & 0x7f) << 21) | (size_t(mp3[7] & 0x7f) << 14) | (size_t(mp3[8] & 0x7f) << 7) |
                   size_t(mp3[9] & 0x7f));
    std::vector<int> rates;
    while (at + 4 <= mp3.size()) {
        const auto b = [&](size_t i) { return static_cast<unsigned char>(mp3[at + i]); };
        // Accepts 0xFA and 0xFB as second byte, that is MPEG-1 layer III with or without a
        // checksum. Anything else ends the walk without an error, so callers check how many frames
        // were found.
        if (b(0) != 0xff || (b(1) & 0xfe) != 0xfa)
            break;
        // A third byte of 0x90 gives index 9, 128 kbit/s, and sample rate index 0, 44100 Hz.
        const int rate = kRates[b(2) >> 4], sampleRate = kSampleRates[(b(2) >> 2) & 3];
        if (!rate || !sampleRate)
            break;
        rates.push_back(rate);
        // Steps to the next header by the frame's length in bytes, rounded down, plus one when the
        // padding bit is set: 144000 * 128 / 44100 gives 417, or 418 with padding.
        at += 144000 * size_t(rate) / size_t(sampleRate) + ((b(2) >> 1) & 1);
    }
    return rates;
}

// Gives each test its own temporary folder, where the tools write their sources and Transcode its
// results. The usual path is Wav, then Encode to the source format, then Transcode, then the
// probing functions above on the written file.
class MusicTranscode : public ::testing::Test {
protected:
    // A fatal failure here keeps the test's body from running, so no tool is started without a
    // folder to write to.
    void SetUp() override { ASSERT_TRUE(_folder.Valid()); }

    std::string Path(const std::string& name) const { return _folder.File(name); }

    // A stereo song of kSeconds with two tones.
    std::string Wav(const std::string& name, const std::vector<std::string>& effects = {}) {
        std::vector<std::string> argv{"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Path(name), "synth",
                                      std::to_string(kSeconds), "sine", "440", "sine", "660"};
        // Extra effects come after the synth in sox's chain and so act on the tones. With "trim 0
        // 3 pad 0 3" the song is three seconds of tone and three of silence, still six in all.
        argv.insert(argv.end(), effects.begin(), effects.end());
        EXPECT_TRUE(RunTool(argv));
        return Path(name);
    }

    // The output path is added as the last argument, so `tool` has to end where the program
    // expects it, for flac right after "-o". The path is returned even when the tool failed; the
    // failure is only recorded.
    std::string Encode(const std::vector<std::string>& tool, const std::string& name) {
        std::vector<std::string> argv = tool;
        argv.push_back(Path(name));
        EXPECT_TRUE(RunTool(argv));
        return Path(name);
    }

    // Returns the picture's bytes, not its path, since the tests pass them to the streamer and
    // look for them in its output.
    std::string Art() {
        const std::string path = Path("art.jpg");
        EXPECT_TRUE(RunTool({"convert", "-size", "64x48", "gradient:orange-navy", path}));
        return ReadAll(path);
    }

    // The song re-encoded through the loop: the streamer's result, the
    // bytes in `out` (also written to the file `name`).
    int Transcode(const std::string& source, XFileType type, const XMusicProfile& profile, const std::string& art,
                  const std::string& name, std::string& out, uint32_t seconds = 0, uint32_t bytes = 0) {
        // Empty art is passed as a null pointer with a count of zero. The channel count and sample
        // rate are those Wav gives its songs.
        std::unique_ptr<MediaTranscoder> streamer = MusicTranscoder::CreateNewTranscoder(
            VekFilePath(source), type, profile, seconds, bytes, 2, 44100,
            art.empty() ? nullptr : reinterpret_cast<const uint8_t*>(art.data()), static_cast<uint32_t>(art.size()));
        // A streamer that refuses its source gives -1 with nothing sent, `out` untouched and no
        // file written.
        if (!streamer->Init())
            return -1;
        RecordingConnection link;
        // The request repeats the start position the streamer was created with, so both agree on
        // where the stream begins.
        const int result = StreamAll(*streamer, link, out, Request(seconds, bytes));
        // Written whatever the result was, so the tools can look at a partial stream too.
        EXPECT_TRUE(WriteTextFile(Path(name), out));
        return result;
    }

    TempFolder _folder{"halvane-transcode"};
};

}  // namespace

// Every decodable kind of source to MP3 (constant and variable bit rate)
// and to Ogg Vorbis: clean files of the source's length at the requested
// rate, carrying the album art.
TEST_F(MusicTranscode, SourcesToEveryTarget) {
    const std::string wav = Wav("song.wav");
    const std::string art = Art();
    ASSERT_FALSE(art.empty());
    struct Source {
        const char* name;
        std::string path;
        XFileType type;
    };
    // ALAC and AAC share the .m4a container here; the type passed along, not the file name, tells
    // the streamer which one it gets.
    const Source sources[] = {
        {"FLAC", Encode({"flac", "-s", "-f", wav, "-o"}, "song.flac"), FILETYPE_FLAC},
        {"ALAC", Encode({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "alac"}, "alac.m4a"), FILETYPE_ALAC},
        {"AAC", Encode({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "192k"}, "aac.m4a"),
         FILETYPE_M4A},
        {"MP3 320", Encode({"lame", "--quiet", "-b", "320", wav}, "song.mp3"), FILETYPE_MP3},
    };
    struct Target {
        const char* name;
        XFileType type;
        bool vbr;
    };
    const Target targets[] = {{"mp3", FILETYPE_MP3, false}, {"mp3", FILETYPE_MP3, true}, {"ogg", FILETYPE_OGGVORBIS, false}};
    for (const Source& source : sources) {
        for (const Target& target : targets) {
            // The VBR mark keeps the two MP3 results of a source in separate files, as in
            // "FLAC.mp3" and "FLAC VBR.mp3".
            const std::string name = std::string(source.name) + (target.vbr ? " VBR" : "") + "." + target.name;
            SCOPED_TRACE(name);
            std::string out;
            ASSERT_EQ(Transcode(source.path, source.type, Profile({target.type}, 128, target.vbr), art, name, out),
                      Zdp::E_OK);
            EXPECT_EQ(DecodeErrors(Path(name)), "");
            std::map<std::string, std::string> probe = Probe(Path(name));
            // A key that ffprobe did not report reads as an empty string, on which stod throws, so
            // a missing duration fails the test as well.
            EXPECT_NEAR(std::stod(probe["duration"]), kSeconds, 0.1);
            if (target.type == FILETYPE_MP3) {
                EXPECT_EQ(probe["codec_name"], "mp3");
                EXPECT_EQ(out.compare(0, 3, "ID3"), 0) << "the art's tag first";
                EXPECT_NE(out.find(art), std::string::npos) << "the picture in the tag";
                const std::vector<int> rates = Mp3FrameRates(out);
                ASSERT_GT(rates.size(), 200u);
                double sum = 0;
                for (int rate : rates)
                    sum += rate;
                // The mean is checked because variable-rate frames differ from each other; it has
                // to lie between 115.2 and 140.8 kbit/s.
                EXPECT_NEAR(sum / rates.size(), 128, 128 * 0.1);
            } else {
                EXPECT_EQ(probe["codec_name"], "vorbis");
                // The stream's own rate is used, in bits per second: the container's rate would
                // also count the picture held in the comments.
                EXPECT_NEAR(std::stod(probe["stream.bit_rate"]), 128000, 128000 * 0.1);
                EXPECT_EQ(probe["TAG:ENCODER"], "Halvane Media");
                std::string decoded;
                EXPECT_TRUE(Base64::Decode(probe["TAG:COVERART"].data(), probe["TAG:COVERART"].size(), decoded));
                // Compared as a bool so that a mismatch does not print the binary picture into the
                // test's output.
                EXPECT_TRUE(decoded == art) << "COVERART holds the art";
                EXPECT_EQ(probe["TAG:COVERART"].find('\n'), std::string::npos);
            }
        }
    }
}

// A stream that starts inside the track: MP3 without the art and without
// the minimum at the full rate; Ogg Vorbis still with the art.
TEST_F(MusicTranscode, ResumedStreams) {
    // A tone, then silence, which a free variable rate encodes far below 128.
    const std::string flac = Encode({"flac", "-s", "-f", Wav("half.wav", {"vol", "0.5", "trim", "0", "3", "pad", "0", "3"}), "-o"}, "half.flac");
    const std::string art = Art();
    // Two seconds are a third of the six-second song, so this is a third of 32767, rounded down to
    // 10922.
    const uint32_t fromTwoSeconds = 32767 / 3;
    {
        SCOPED_TRACE("VBR MP3 from the start");
        std::string out;
        ASSERT_EQ(Transcode(flac, FILETYPE_FLAC, Profile({FILETYPE_MP3}, 128, true), art, "start.mp3", out), Zdp::E_OK);
        EXPECT_EQ(out.compare(0, 3, "ID3"), 0);
        const std::vector<int> rates = Mp3FrameRates(out);
        ASSERT_GT(rates.size(), 10u);
        // Ten frames last about 0.26 seconds, well inside the tone, and each must sit exactly at
        // the requested rate.
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ(rates[i], 128) << "frame " << i;
    }
    {
        SCOPED_TRACE("VBR MP3 resumed");
        std::string out;
        ASSERT_EQ(Transcode(flac, FILETYPE_FLAC, Profile({FILETYPE_MP3}, 128, true), art, "resumed.mp3", out, 2,
                            fromTwoSeconds),
                  Zdp::E_OK);
        EXPECT_NE(out.compare(0, 3, "ID3"), 0);
        // The first 64 bytes are enough to find the picture, even if only part of it had been
        // sent.
        EXPECT_EQ(out.find(art.substr(0, 64)), std::string::npos);
        EXPECT_EQ(DecodeErrors(Path("resumed.mp3")), "");
        const std::vector<int> rates = Mp3FrameRates(out);
        ASSERT_GT(rates.size(), 10u);
        // Starting at two seconds leaves one second of tone and three of silence. The silent
        // frames can fall below 128 only when the encoder is not held to a minimum.
        EXPECT_LT(*std::min_element(rates.begin(), rates.end()), 128) << "no minimum at the full rate";
        EXPECT_NEAR(DecodedSeconds(Path("resumed.mp3")), 4, 0.1);
    }
    {
        SCOPED_TRACE("Ogg Vorbis resumed");
        std::string out;
        ASSERT_EQ(Transcode(flac, FILETYPE_FLAC, Profile({FILETYPE_OGGVORBIS}), art, "resumed.ogg", out, 2,
                            fromTwoSeconds),
                  Zdp::E_OK);
        std::map<std::string, std::string> probe = Probe(Path("resumed.ogg"));
        std::string decoded;
        EXPECT_TRUE(Base64::Decode(probe["TAG:COVERART"].data(), probe["TAG:COVERART"].size(), decoded));
        EXPECT_TRUE(decoded == art);
        // The resumed stream is a complete Ogg file with its own timing, so it reports the four
        // seconds left, not six.
        EXPECT_NEAR(std::stod(probe["duration"]), 4, 0.1);
    }
}

// Art larger than the loop's working buffer: the block that carries it goes
// out whole, in several sends.
TEST_F(MusicTranscode, ArtLargerThanTheWorkingBufferArrivesWhole) {
    const std::string flac = Encode({"flac", "-s", "-f", Wav("song.wav"), "-o"}, "song.flac");
    // Noise does not compress: a JPEG of about 150 000 bytes.
    ASSERT_TRUE(RunTool({"convert", "-size", "420x420", "xc:gray", "+noise", "Random", "-quality", "95", Path("big.jpg")}));
    const std::string art = ReadAll(Path("big.jpg"));
    // The picture must exceed the 131072-byte working buffer, or the test would not reach the case
    // it is about.
    ASSERT_GT(art.size(), 131072u);
    for (const XFileType target : {FILETYPE_MP3, FILETYPE_OGGVORBIS}) {
        SCOPED_TRACE(target);
        // Created here and not through Transcode, because the sizes of the single sends on `link`
        // are needed below.
        std::unique_ptr<MediaTranscoder> streamer = MusicTranscoder::CreateNewTranscoder(
            VekFilePath(flac), FILETYPE_FLAC, Profile({target}, 128, true), 0, 0, 2, 44100,
            reinterpret_cast<const uint8_t*>(art.data()), static_cast<uint32_t>(art.size()));
        ASSERT_TRUE(streamer->Init());
        RecordingConnection link;
        std::string out;
        ASSERT_EQ(StreamAll(*streamer, link, out), Zdp::E_OK);
        ASSERT_FALSE(link.sends.empty());
        // The first block carries the art and is larger than the buffer, so its first send is
        // exactly one full buffer; the rest follows in later sends.
        EXPECT_EQ(link.sends[0], 131072u);
        const std::string name = target == FILETYPE_MP3 ? "big-art.mp3" : "big-art.ogg";
        ASSERT_TRUE(WriteTextFile(Path(name), out));
        EXPECT_EQ(DecodeErrors(Path(name)), "");
        if (target == FILETYPE_MP3) {
            // Finding the art as one run of bytes shows that nothing was lost, repeated or put in
            // between where the sends meet.
            EXPECT_NE(out.find(art), std::string::npos);
        } else {
            std::map<std::string, std::string> probe = Probe(Path(name));
            // Base64 turns three bytes into four characters, so this picture takes at least 174764
            // characters in the comment, well beyond the buffer.
            std::string decoded;
            EXPECT_TRUE(Base64::Decode(probe["TAG:COVERART"].data(), probe["TAG:COVERART"].size(), decoded));
            EXPECT_TRUE(decoded == art);
        }
    }
}

TEST(MusicEncoderTest, OggQualityFollowsTheRequestedRate) {
    // Listed rates have their own quality. The last three are not in that list and take the value
    // of 128: 100 is not rounded to a neighbour, and 500 is not held to the 0.9 of 320.
    const std::pair<uint32_t, float> cases[] = {{45, -0.1f}, {64, 0.0f},  {80, 0.1f},  {96, 0.2f},
                                                {112, 0.3f}, {128, 0.4f}, {160, 0.5f}, {192, 0.6f},
                                                {224, 0.7f}, {256, 0.8f}, {320, 0.9f}, {0, 0.4f},
                                                {100, 0.4f}, {500, 0.4f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(OggVorbisEncoder::BaseQuality(c.first), c.second) << c.first;
}

TEST(MusicEncoderTest, CreationByTarget) {
    EXPECT_TRUE(dynamic_cast<LameEncoder*>(MusicEncoder::CreateEncoder(2, 44100, FILETYPE_MP3, false, 128).get()));
    EXPECT_TRUE(
        dynamic_cast<OggVorbisEncoder*>(MusicEncoder::CreateEncoder(2, 44100, FILETYPE_OGGVORBIS, false, 128).get()));
    // Targets without an encoder give null, not an assertion, so a caller has to test the result.
    EXPECT_EQ(MusicEncoder::CreateEncoder(2, 44100, FILETYPE_WMA, false, 128), nullptr);
    EXPECT_EQ(MusicEncoder::CreateEncoder(2, 44100, FILETYPE_M4A, false, 128), nullptr);

    // A missing count or rate is a coding error; the defaults stand in.
    ExpectAssertion expected("_numChannels && _sampleRate");
    for (const XFileType target : {FILETYPE_MP3, FILETYPE_OGGVORBIS}) {
        // The zero count and rate raise the expected assertion once per target, which makes the
        // two seen at the end.
        std::unique_ptr<MusicEncoder> encoder = MusicEncoder::CreateEncoder(0, 0, target, false, 128);
        ASSERT_TRUE(encoder->Init(false, nullptr, 0));
        const std::vector<int16_t> silence(4410 * 2, 0);
        int length = 0, total = 0;
        MusicEncoder::Block block = encoder->ConvertedBufferNew(silence.data(), silence.size(), length);
        ASSERT_GE(length, 0);
        // An encoder may hold samples back until the final call, so either block may be empty;
        // only their sum has to be above zero.
        total += length;
        block = encoder->FinalConvertedBufferNew(length);
        ASSERT_GE(length, 0);
        EXPECT_GT(total + length, 0);
    }
    EXPECT_EQ(expected.Seen(), 2u);
}

// An empty block never ends an Ogg stream early.
TEST(MusicEncoderTest, EmptyBlockKeepsTheOggStreamGoing) {
    OggVorbisEncoder ogg(2, 44100, 128);
    ASSERT_TRUE(ogg.Init(false, nullptr, 0));
    // Starts at -1 so that the zero checked below must have been written by the call.
    int length = -1;
    EXPECT_EQ(ogg.ConvertedBufferNew(nullptr, 0, length), nullptr);
    EXPECT_EQ(length, 0);
    const std::vector<int16_t> tone = [] {
        std::vector<int16_t> values(44100 * 2);
        // The integer division comes first, so both samples of a frame get the same value: 0 and 1
        // are frame 0, 2 and 3 are frame 1. A step of 0.0627 radians a frame is about 440 Hz at
        // 44100 Hz.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<int16_t>(8000 * std::sin(i / 2 * 0.0627));
        return values;
    }();
    std::string stream;
    for (int i = 0; i < 3; ++i) {
        const MusicEncoder::Block block = ogg.ConvertedBufferNew(tone.data(), tone.size(), length);
        // A negative length stands for an error and would become a huge size in the cast below.
        ASSERT_GE(length, 0);
        stream.append(block.get(), static_cast<size_t>(length));
    }
    const MusicEncoder::Block last = ogg.FinalConvertedBufferNew(length);
    ASSERT_GT(length, 0);
    stream.append(last.get(), static_cast<size_t>(length));
    // The granule position of the last page counts the frames the stream holds.
    const size_t page = stream.rfind("OggS");
    ASSERT_NE(page, std::string::npos);
    // The position is eight bytes, lowest first, at offset 6 of the page, so the loop runs from
    // the highest byte down. The bytes CC 04 02 followed by zeros read as 132300.
    uint64_t frames = 0;
    for (int i = 7; i >= 0; --i)
        frames = frames << 8 | static_cast<unsigned char>(stream[page + 6 + static_cast<size_t>(i)]);
    // Three blocks of one second each: the empty block before them added no frames and did not end
    // the stream.
    EXPECT_EQ(frames, 3u * 44100);
}

// Which streamer serves a music profile.
TEST_F(MusicTranscode, TheProfileChoosesTheStreamer) {
    const std::string wav = Wav("song.wav");
    const std::string flac = Encode({"flac", "-s", "-f", wav, "-o"}, "song.flac");
    {
        SCOPED_TRACE("WMA then MP3");
        TraceCapture trace;
        std::string out;
        // WMA stands on both sides of MP3: the first is reported and passed over, MP3 is taken,
        // and the second is never reached. That is why the message may appear only once.
        ASSERT_EQ(Transcode(flac, FILETYPE_FLAC, Profile({FILETYPE_WMA, FILETYPE_MP3, FILETYPE_WMA}), "", "wma.mp3", out),
                  Zdp::E_OK);
        EXPECT_EQ(trace.Count("Target encoding 6 unsupported by the server", 1), 1u) << trace.Dump();
        EXPECT_EQ(trace.Count("Target encoding"), 1u);
        EXPECT_GT(Mp3FrameRates(out).size(), 200u);
        EXPECT_EQ(Probe(Path("wma.mp3"))["codec_name"], "mp3");
    }
    {
        SCOPED_TRACE("only M4A: the file as stored");
        TraceCapture trace;
        // Created apart from the Transcode call below to look at the streamer's class and at the
        // messages its creation leaves.
        std::unique_ptr<MediaTranscoder> streamer = MusicTranscoder::CreateNewTranscoder(
            VekFilePath(flac), FILETYPE_FLAC, Profile({FILETYPE_M4A}), 0, 0, 2, 44100, nullptr, 0);
        EXPECT_TRUE(dynamic_cast<MediaTranscoderRaw*>(streamer.get()));
        EXPECT_TRUE(trace.Contains("Target encoding 4 unsupported by the server", 1));
        EXPECT_TRUE(trace.Contains(
            "No transcoding capabilities on this platform for source filetype 8, serving file raw", 1));
        std::string out;
        ASSERT_EQ(Transcode(flac, FILETYPE_FLAC, Profile({FILETYPE_M4A}), "", "raw.flac", out), Zdp::E_OK);
        // Served raw, the output must equal the source byte for byte, not merely decode to the
        // same sound.
        EXPECT_TRUE(out == ReadAll(flac));
    }
    {
        SCOPED_TRACE("Ogg Vorbis source to MP3");
        const std::string ogg = Encode({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libvorbis"}, "song.ogg");
        TraceCapture trace;
        std::unique_ptr<MediaTranscoder> streamer = MusicTranscoder::CreateNewTranscoder(
            VekFilePath(ogg), FILETYPE_OGGVORBIS, Profile({FILETYPE_MP3}), 0, 0, 2, 44100, nullptr, 0);
        // Creation still returns a streamer for this source; the refusal comes from Init, so
        // callers have to check its result.
        EXPECT_FALSE(streamer->Init());
        EXPECT_TRUE(trace.Contains("FileType 9 not supported by this transcoder", 3));
    }
    {
        SCOPED_TRACE("a source that cannot be decoded");
        TraceCapture trace;
        // Only the content is wrong here: name and type both say FLAC, so the fault shows first
        // when the decoder opens the file.
        ASSERT_TRUE(WriteTextFile(Path("noise.flac"), Pattern(5000)));
        std::string out;
        EXPECT_EQ(Transcode(Path("noise.flac"), FILETYPE_FLAC, Profile({FILETYPE_MP3}), "", "x.mp3", out), -1);
        EXPECT_TRUE(trace.Contains("Could not initialize the PCM Stream for file " + Path("noise.flac"), 3));
    }
    {
        SCOPED_TRACE("types outside the transcoder's");
        // The text has to match the asserted condition in the streamer, so a change to its list of
        // source types has to be repeated here.
        ExpectAssertion source("_fileType == FILETYPE_MP3 || _fileType == FILETYPE_WMA || _fileType == FILETYPE_M4A || "
                               "_fileType == FILETYPE_ALAC || _fileType == FILETYPE_M4P || _fileType == FILETYPE_M4B || "
                               "_fileType == FILETYPE_M4V || _fileType == FILETYPE_FLAC || _fileType == FILETYPE_OGGVORBIS");
        ExpectAssertion target("targetFileType == FILETYPE_MP3 || targetFileType == FILETYPE_OGGVORBIS");
        const XMusicProfile profile = Profile({FILETYPE_MP3});
        // Built directly, past the factory that picks a target, so that a wrong source and a wrong
        // target can be given in one call. Both assertions come from the constructor, and Init
        // then refuses.
        MusicTranscoderGeneric streamer(VekFilePath(flac), FILETYPE_JPEG, FILETYPE_WMA, profile, 0, 0, 2, 44100,
                                        nullptr, 0);
        EXPECT_EQ(source.Seen(), 1u);
        EXPECT_EQ(target.Seen(), 1u);
        EXPECT_FALSE(streamer.Init());
    }
}

// A damaged source or a failing encoder ends the loop with 10; the stream is
// never closed as a complete transfer.
TEST_F(MusicTranscode, FailuresEndTheStreamAsAnError) {
    // Noise hardly compresses, so the FLAC file stays large and its middle is sure to hold audio
    // frames.
    const std::string wav = Wav("song.wav", {"synth", std::to_string(kSeconds), "whitenoise", "vol", "0.3"});
    std::string flac = ReadAll(Encode({"flac", "-s", "-f", wav, "-o"}, "song.flac"));
    // Damages 2000 bytes from the middle on and leaves the start whole, so that Init succeeds and
    // the failure comes while the song is streaming.
    for (size_t i = flac.size() / 2; i < flac.size() / 2 + 2000; ++i)
        flac[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(WriteTextFile(Path("bad.flac"), flac));
    const std::string good = Encode({"flac", "-s", "-f", Wav("good.wav"), "-o"}, "good.flac");
    struct Case {
        const char* name;
        std::string path;
        int failEncodeAfter;
    };
    // With -1 no encoder failure is set up, so the first case fails through its source alone; the
    // second has a sound source and a failure set with 3.
    const Case cases[] = {{"damaged middle frame", Path("bad.flac"), -1}, {"encoder error", good, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        LameEncoder::FailEncodeAfterForTest(c.failEncodeAfter);
        const XMusicProfile profile = Profile({FILETYPE_MP3});
        std::unique_ptr<MediaTranscoder> streamer = MusicTranscoder::CreateNewTranscoder(
            VekFilePath(c.path), FILETYPE_FLAC, profile, 0, 0, 2, 44100, nullptr, 0);
        ASSERT_TRUE(streamer->Init());
        RecordingConnection link;
        std::string out;
        EXPECT_EQ(StreamAll(*streamer, link, out), Zdp::E_SOCKET_ERROR);
        // The setting is made through the class and would outlast this streamer, so it is taken
        // back before the next case creates an encoder.
        LameEncoder::FailEncodeAfterForTest(-1);
        // The stream must still be open after the error: closing it is how a complete transfer is
        // told apart from a broken one.
        EXPECT_TRUE(link.IsStreamOpened(link.streamId));
        EXPECT_TRUE(trace.Contains("Stream conversion failed for file " + c.path, 3)) << trace.Dump();
    }
}
