// The PCM decoders on files made here with sox, flac, lame and ffmpeg,
// compared with the source's samples as sox writes them raw.

#include "PcmDecoder.h"

#include "MusicFixtures.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What draining a decoder leaves behind. The counts are of single int16_t values, not of sample
// frames, so one stereo sample counts as two.
struct Decoded {
    std::vector<int16_t> values;
    // 1 means a block is waiting, so DecodeAll can only return with another answer here: the tests
    // expect 0 at the end of the track and -1 after an error.
    int last = 1;           // the final WaitForUpdate answer
    size_t firstBlock = 0;  // values of the first block
    size_t largestBlock = 0;
};

// Repeats WaitForUpdate and GetPcmBuffer until no block is announced. GetPcmBuffer is called only
// after an answer of 1. Values gathered before an error stay in the result, which lets a test
// check that a damaged file still played up to the damage.
Decoded DecodeAll(PcmDecoder& decoder) {
    Decoded result;
    for (;;) {
        result.last = decoder.WaitForUpdate();
        if (result.last != 1)
            return result;
        uint32_t count = 0;
        const int16_t* block = decoder.GetPcmBuffer(count);
        if (result.values.empty())
            result.firstBlock = count;
        result.largestBlock = std::max<size_t>(result.largestBlock, count);
        // The block is copied before the next WaitForUpdate, so the result doesn't depend on how
        // long the decoder keeps its buffer.
        result.values.insert(result.values.end(), block, block + count);
    }
}

// Reads the bytes in the machine's own order, while Source has sox write little-endian, so the two
// agree on a little-endian host. An odd last byte is dropped: 5 bytes give 2 values.
std::vector<int16_t> Samples(const std::string& bytes) {
    std::vector<int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

// Signal to error ratio in dB of `decoded` against `source` over the values
// both hold.
double SignalToError(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
    double signal = 0, error = 0;
    // Compares position by position from the start without lining the two up, so a shift between
    // them counts as error. The length must be checked separately, since a surplus in either
    // vector is ignored.
    const size_t count = std::min(source.size(), decoded.size());
    for (size_t i = 0; i < count; ++i) {
        signal += double(source[i]) * source[i];
        // The difference is taken in double: two int16_t values can lie 65535 apart, and the
        // square of that overflows a 32-bit int.
        error += (double(source[i]) - decoded[i]) * (double(source[i]) - decoded[i]);
    }
    // Differences are whole numbers, so any mismatch makes the error at least 1. The floor
    // therefore only matters for identical input, where it prevents a division by zero. An error
    // of a hundredth of the signal's energy gives 20 dB.
    return 10 * std::log10(signal / std::max(error, 1.0));
}

// The helpers return values, so they check with EXPECT: the ASSERT macros need a function
// returning void. A failing tool or Init is therefore recorded while the test runs on. googletest
// builds a new fixture, and with it a new _folder, for each test.
class PcmDecoderTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no tool is started without a
    // folder to write to.
    void SetUp() override { ASSERT_TRUE(_folder.Valid()); }

    std::string Path(const std::string& name) const { return _folder.File(name); }

    // A sine of `length` in `name`.wav and its raw samples.
    std::vector<int16_t> Source(const std::string& name, int rate, int channels, const std::string& length,
                                const char* signal = "sine") {
        // The rate before "-n" too: a length in samples counts at the input's.
        EXPECT_TRUE(RunTool({"sox", "-r", std::to_string(rate), "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                             Path(name + ".wav"), "synth", length, signal, "440"}));
        // The expected values come from the finished wav, not from a second synthesis. Whatever
        // rounding or dither went into the wav is thus in both the encoder's input and the values
        // compared with it.
        EXPECT_TRUE(RunTool({"sox", Path(name + ".wav"), "-t", "raw", "-e", "signed", "-b", "16", "-L",
                             Path(name + ".raw")}));
        // Interleaved values over all channels: 3 s of stereo at 44100 Hz give 264600.
        return Samples(ReadAll(Path(name + ".raw")));
    }

    // The options go between input and output, where ffmpeg applies them to the output. With none,
    // it picks the codec by the extension of `name`.
    std::string Ffmpeg(const std::string& source, const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-i", Path(source)};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(Path(name));
        EXPECT_TRUE(RunTool(argv));
        return Path(name);
    }
    // -f lets a name be used again: two cases of OutputTakesTheStreamersChannelsAndRate write the
    // same t48.flac from the same wav.
    std::string Flac(const std::string& source, const std::string& name) {
        EXPECT_TRUE(RunTool({"flac", "-s", "-f", Path(source), "-o", Path(name)}));
        return Path(name);
    }
    std::string Lame(const std::string& source, const std::string& name) {
        EXPECT_TRUE(RunTool({"lame", "--quiet", "-b", "192", Path(source), Path(name)}));
        return Path(name);
    }

    // Creates and initialises in the order each decoder needs before its first WaitForUpdate.
    // `bytes` is a start position in 32767ths of the track rather than a byte count, and 0 for
    // both offsets starts at the beginning.
    static std::unique_ptr<PcmDecoder> Open(const std::string& path, XFileType type, int channels = 2,
                                            int rate = 44100, uint32_t seconds = 0, uint32_t bytes = 0) {
        std::unique_ptr<PcmDecoder> decoder = PcmDecoder::CreateDecoder(channels, rate, type);
        EXPECT_TRUE(decoder->Init(VekFilePath(path), seconds, bytes)) << path;
        return decoder;
    }

    TempFolder _folder{"halvane-pcm"};
};

// The largest block of each lossless decoder: a FLAC frame of 65535
// samples in two channels, an Apple Lossless frame of 4096.
constexpr size_t kFlacBlockValues = 131070;
constexpr size_t kAlacBlockValues = 8192;
// The general decoder's blocks of at most 32768 bytes.
constexpr size_t kBlockValues = 16384;

TEST_F(PcmDecoderTest, LosslessSourcesDecodeBitExact) {
    // Noise doesn't repeat, so a displaced result can't match by chance. The default 440 Hz sine
    // comes round every 2205 samples at this rate.
    const std::vector<int16_t> source = Source("t", 44100, 2, "3", "whitenoise");
    struct Case {
        const char* name;
        std::string path;
        XFileType type;
        size_t largestBlock;
    };
    const Case cases[] = {
        {"FLAC", Flac("t.wav", "t.flac"), FILETYPE_FLAC, kFlacBlockValues},
        {"Apple Lossless", Ffmpeg("t.wav", "t.m4a", {"-c:a", "alac"}), FILETYPE_ALAC, kAlacBlockValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<PcmDecoder> decoder = Open(c.path, c.type);
        const Decoded decoded = DecodeAll(*decoder);
        EXPECT_EQ(decoded.last, 0);
        EXPECT_EQ(decoded.values.size(), source.size());
        // The sizes are compared on their own first, so a wrong length is reported with its
        // numbers while this check only says whether the contents match.
        EXPECT_TRUE(decoded.values == source);
        EXPECT_LE(decoded.largestBlock, c.largestBlock);
        EXPECT_EQ(decoder->WaitForUpdate(), 0);  // the end stays the end
    }
}

// Lossy sources come out as long as the source, give or take the encoders'
// delay and padding that the files do not record, and close to it.
TEST_F(PcmDecoderTest, LossySourcesDecodeCloseToTheSource) {
    const std::vector<int16_t> source = Source("t", 44100, 2, "3");
    struct Case {
        const char* name;
        std::string path;
        XFileType type;
    };
    const Case cases[] = {
        {"MP3", Lame("t.wav", "t.mp3"), FILETYPE_MP3},
        {"AAC", Ffmpeg("t.wav", "t.m4a", {"-c:a", "aac", "-b:a", "192k"}), FILETYPE_M4A},
        {"AAC audiobook", Ffmpeg("t.wav", "t.m4b", {"-c:a", "aac", "-f", "ipod"}), FILETYPE_M4B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<PcmDecoder> decoder = Open(c.path, c.type);
        const Decoded decoded = DecodeAll(*decoder);
        EXPECT_EQ(decoded.last, 0);
        // 4096 values, which is 2048 samples in each of the two channels.
        EXPECT_NEAR(double(decoded.values.size()), double(source.size()), 2 * 2048.0);
        EXPECT_EQ(decoded.values.size() % 2, 0u);
        EXPECT_LE(decoded.largestBlock, kBlockValues);
        // This also bounds the shift. At 440 Hz and 44100 Hz a displacement of two samples alone
        // leaves about 18 dB, three samples about 14.5 dB, so the decoder has to drop the encoder
        // delay that a file does record.
        EXPECT_GT(SignalToError(source, decoded.values), 15.0);
    }
}

TEST_F(PcmDecoderTest, FlacStartsAtTheFractionOfTheTrack) {
    // The trailing "s" makes this a length in samples per channel, hence 2000000 values in stereo.
    const std::vector<int16_t> source = Source("long", 44100, 2, "1000000s", "whitenoise");
    ASSERT_EQ(source.size(), 2000000u);
    const std::unique_ptr<PcmDecoder> decoder = Open(Flac("long.wav", "long.flac"), FILETYPE_FLAC, 2, 44100, 0, 16383);
    const Decoded decoded = DecodeAll(*decoder);
    EXPECT_EQ(decoded.last, 0);
    // The quotient is 499984.74 and is cut, not rounded. It counts samples per channel, so it is
    // doubled wherever it is used on values.
    constexpr size_t kStart = 499984;  // 1000000 × 16383 / 32767
    // Has to be fatal: std::equal reads as many source values as were decoded, and a longer result
    // would run past the end of `source`.
    ASSERT_EQ(decoded.values.size(), source.size() - 2 * kStart);
    EXPECT_TRUE(std::equal(decoded.values.begin(), decoded.values.end(), source.begin() + 2 * kStart));
}

TEST_F(PcmDecoderTest, AppleLosslessStartsAtAFrameOnlyWithSeconds) {
    const std::vector<int16_t> source = Source("t", 44100, 2, "3", "whitenoise");
    const std::string path = Ffmpeg("t.wav", "t.m4a", {"-c:a", "alac"});
    // offsetInSeconds 0: from the start, whatever offsetInBytes says.
    const std::unique_ptr<PcmDecoder> whole = Open(path, FILETYPE_ALAC, 2, 44100, 0, 16383);
    EXPECT_TRUE(DecodeAll(*whole).values == source);

    // 3 s in frames of 4096 samples: 33 frames, of which trunc(0.5 × 33) = 16
    // are skipped.
    const std::unique_ptr<PcmDecoder> half = Open(path, FILETYPE_ALAC, 2, 44100, 1, 16383);
    const Decoded decoded = DecodeAll(*half);
    // 132300 samples fill 32 frames and part of a 33rd. Skipping 16 leaves 264600 - 131072 =
    // 133528 values.
    constexpr size_t kStart = 16 * 4096;
    ASSERT_EQ(decoded.values.size(), source.size() - 2 * kStart);
    EXPECT_TRUE(std::equal(decoded.values.begin(), decoded.values.end(), source.begin() + 2 * kStart));
}

TEST_F(PcmDecoderTest, GeneralDecoderStartsAtThePacketOfTheFraction) {
    const std::vector<int16_t> source = Source("t", 44100, 2, "4");
    const std::string mp3 = Lame("t.wav", "t.mp3");
    const std::string aac = Ffmpeg("t.wav", "t.m4a", {"-c:a", "aac"});
    // Both files are opened as FILETYPE_MP3, so the AAC one has to be accepted under that type
    // too.
    for (const std::string& path : {mp3, aac}) {
        SCOPED_TRACE(path);
        // 32767 of 32767 is the whole track, so the very first answer is already the end.
        const std::unique_ptr<PcmDecoder> end = Open(path, FILETYPE_MP3, 2, 44100, 0, 32767);
        EXPECT_EQ(end->WaitForUpdate(), 0);

        // Integer division gives 8191, a fraction of 0.24998. About 264600 of the 352800 values
        // should remain, and the margin below allows 8704 either way.
        const std::unique_ptr<PcmDecoder> quarter = Open(path, FILETYPE_MP3, 2, 44100, 0, 32767 / 4);
        const Decoded decoded = DecodeAll(*quarter);
        EXPECT_EQ(decoded.last, 0);
        // Three quarters of the track, within two packets of 1152 samples.
        EXPECT_NEAR(double(decoded.values.size()), 0.75 * double(source.size()), 2 * 2 * 1152.0 + 2 * 2048.0);
        EXPECT_LE(decoded.largestBlock, kBlockValues);
    }
}

// Damaged files end the track with an error, so a cut transcoding is never
// taken for a whole one.
TEST_F(PcmDecoderTest, DamagedMediaEndsWithAnError) {
    // Called only for the t.wav it writes; the damaged results aren't compared with the samples.
    Source("t", 44100, 2, "3", "whitenoise");
    std::string flac = ReadAll(Flac("t.wav", "t.flac"));
    // The damage starts halfway, so the header and the first half stay readable: Init succeeds and
    // some values come out before the error.
    for (size_t i = flac.size() / 2; i < flac.size() / 2 + 2000; ++i)
        flac[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(WriteTextFile(Path("bad.flac"), flac));
    // +faststart puts the index ahead of the audio data, so the cut below loses audio only and
    // Init still succeeds. With the index at the end, the cut would remove it and the file would
    // already fail at Init.
    const std::string alac = ReadAll(Ffmpeg("t.wav", "t.m4a", {"-c:a", "alac", "-movflags", "+faststart"}));
    ASSERT_TRUE(WriteTextFile(Path("cut.m4a"), alac.substr(0, alac.size() * 2 / 3)));

    struct Case {
        const char* name;
        XFileType type;
        const char* trace;
    };
    const Case cases[] = {
        {"bad.flac", FILETYPE_FLAC, "Got error callback"},
        {"cut.m4a", FILETYPE_ALAC, "cannot be read whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands before Open so that it is in place for everything the decoder reports, from Init
        // on.
        TraceCapture traces;
        const std::unique_ptr<PcmDecoder> decoder = Open(Path(c.name), c.type);
        const Decoded decoded = DecodeAll(*decoder);
        EXPECT_EQ(decoded.last, -1);
        EXPECT_GT(decoded.values.size(), 0u);
        EXPECT_TRUE(traces.Contains(c.trace));
        // The error is lasting: asking again must not turn it into a normal end.
        EXPECT_EQ(decoder->WaitForUpdate(), -1);
    }
}

TEST_F(PcmDecoderTest, FlacOtherThanStereo16BitIsAnError) {
    struct Case {
        const char* name;
        int channels;
        const char* bits;
    };
    // Each file breaks one condition only: "deep" is stereo with 24 bits, "mono" has 16 bits but
    // one channel.
    const Case cases[] = {{"deep", 2, "24"}, {"mono", 1, "16"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = std::string(c.name) + ".wav";
        ASSERT_TRUE(MakeSine(Path(wav), 44100, c.channels, "1", c.bits));
        TraceCapture traces;
        const std::unique_ptr<PcmDecoder> decoder = Open(Flac(wav, std::string(c.name) + ".flac"), FILETYPE_FLAC);
        // Open expects Init to succeed on these files, so the refusal comes with the first request
        // for data and not earlier.
        EXPECT_EQ(decoder->WaitForUpdate(), -1);
        EXPECT_TRUE(traces.Contains("ERROR: this example only supports 16bit stereo streams"));
    }
}

// The decoders hand out what the encoder was created for: a six-channel
// 48 kHz file, recorded as stereo, comes out as stereo; a FLAC stream at
// another rate is resampled; a count of 0 means stereo at 44.1 kHz.
TEST_F(PcmDecoderTest, OutputTakesTheStreamersChannelsAndRate) {
    ASSERT_TRUE(MakeSine(Path("six.wav"), 48000, 6, "2"));
    ASSERT_TRUE(MakeSine(Path("t48.wav"), 48000, 2, "2"));
    struct Case {
        const char* name;
        std::string path;
        XFileType type;
        int channels;
        int rate;
        // Counts values over all output channels: 2 s of stereo at 48000 Hz are 192000, at 44100
        // Hz 176400, and mono at 48000 Hz is 96000.
        size_t values;  // 2 s of the output
    };
    const Case cases[] = {
        {"six channels", Ffmpeg("six.wav", "six.m4a", {"-c:a", "aac"}), FILETYPE_M4A, 2, 48000, 2 * 96000},
        {"FLAC at 48 kHz", Flac("t48.wav", "t48.flac"), FILETYPE_FLAC, 2, 44100, 2 * 88200},
        {"FLAC in mono", Flac("t48.wav", "t48.flac"), FILETYPE_FLAC, 1, 48000, 96000},
        {"Apple Lossless in mono", Ffmpeg("t48.wav", "t48.m4a", {"-c:a", "alac"}), FILETYPE_ALAC, 1, 48000, 96000},
        {"unset", Ffmpeg("t48.wav", "t48.mp3", {}), FILETYPE_MP3, 0, 0, 2 * 88200},
        {"three channels", Ffmpeg("six.wav", "six3.m4a", {"-c:a", "aac"}), FILETYPE_M4A, 3, 48000, 2 * 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<PcmDecoder> decoder = Open(c.path, c.type, c.channels, c.rate);
        const Decoded decoded = DecodeAll(*decoder);
        EXPECT_EQ(decoded.last, 0);
        // Only a request for 1 gives mono. Both 0 and 3 are expected to come out as stereo,
        // whatever the file holds.
        const size_t channels = c.channels == 1 ? 1 : 2;
        EXPECT_EQ(decoded.values.size() % channels, 0u);
        EXPECT_NEAR(double(decoded.values.size()), double(c.values), channels * 2048.0);
    }
}

// Here Init itself has to return false, unlike the files of DamagedMediaEndsWithAnError, which
// open and fail later.
TEST_F(PcmDecoderTest, DamagedFilesAreRefusedAtInit) {
    Source("t", 44100, 2, "1");
    const std::string mp3 = ReadAll(Lame("t.wav", "t.mp3"));
    const std::string m4a = ReadAll(Ffmpeg("t.wav", "t.m4a", {"-c:a", "aac"}));
    const std::string flac = ReadAll(Flac("t.wav", "t.flac"));
    std::string noise(20000, '\0');
    // The product is unsigned, so it may wrap without undefined behaviour, and the bytes are the
    // same on every run.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        const char* name;
        XFileType type;
        std::string bytes;
    };
    // Besides noise and an empty file, this has files cut short. The m4a is made without
    // +faststart, so its index is at the end and half the file lacks it. The last case is an
    // intact file whose codec doesn't fit the requested type.
    const Case cases[] = {
        {"random.mp3", FILETYPE_MP3, noise},
        {"random.m4a", FILETYPE_M4A, noise},
        {"random.m4b", FILETYPE_M4B, noise},
        {"random.flac", FILETYPE_FLAC, noise},
        {"random-alac.m4a", FILETYPE_ALAC, noise},
        {"empty.mp3", FILETYPE_MP3, ""},
        {"cut.mp3", FILETYPE_MP3, mp3.substr(0, 20)},
        {"cut.m4a", FILETYPE_M4A, m4a.substr(0, m4a.size() / 2)},
        {"cut.m4b", FILETYPE_M4B, m4a.substr(0, 40)},
        {"cut-alac.m4a", FILETYPE_ALAC, m4a.substr(0, m4a.size() / 2)},
        {"cut.flac", FILETYPE_FLAC, flac.substr(0, 30)},
        {"aac-as-alac.m4a", FILETYPE_ALAC, m4a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteTextFile(Path(c.name), c.bytes));
        TraceCapture traces;
        // The decoder is a temporary, so each case also runs its destructor right after a failed
        // Init.
        EXPECT_FALSE(PcmDecoder::CreateDecoder(2, 44100, c.type)->Init(VekFilePath(Path(c.name)), 0, 0));
    }
    TraceCapture traces;
    // none.flac is never written, so this covers a path that doesn't exist: Init must return false
    // and leave a trace of the failed opening.
    EXPECT_FALSE(PcmDecoder::CreateDecoder(2, 44100, FILETYPE_FLAC)->Init(VekFilePath(Path("none.flac")), 0, 0));
    EXPECT_TRUE(traces.Contains("opening file"));
}

}  // namespace
