// Runs the box reader's fuzz entry point over files made here with ffmpeg,
// boxes built by hand around its edge cases, and a fixed budget of inputs
// mutated from them with a fixed seed, so CI (built with GCC, without
// libFuzzer) keeps them clean under the sanitizers.

#include "Mp4BoxReader.h"

#include "FuzzInputs.h"
#include "MusicFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Feeds well-formed and damaged MPEG-4 bytes to the fuzz entry point as ordinary tests. Seeds()
// builds six inputs; the first test also checks what the reader reports for them, the second
// mutates them and adds random bytes. A broken invariant does not return from the entry point, so
// RunOne() needs no assertion of its own. Seeds() must keep its order, because the first test
// picks the hand-made file by index.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunOne(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Big-endian, as MPEG-4 stores its numbers: 44100 (0xAC44) becomes 00 00 AC 44.
std::string Be32(uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

// The size counts its own four bytes and the four of the type, so an empty body gives 8. The type
// must have four characters.
std::string Box(const std::string& type, const std::string& body) {
    return Be32(static_cast<uint32_t>(8 + body.size())) + type + body;
}

// Seeds of the real kinds, and boxes at the edges of the size rules.
std::vector<std::string> Seeds() {
    std::vector<std::string> seeds;
    TempFolder folder("halvane-mp4fuzz");
    EXPECT_TRUE(MakeSine(folder.File("t.wav"), 8000, 2, "0.3"));
    const std::vector<std::vector<std::string>> kinds = {
        {"-c:a", "aac", "-f", "ipod"},
        {"-c:a", "alac", "-f", "ipod", "-movflags", "+faststart"},
        {"-c:a", "aac", "-f", "mp4", "-metadata", "title=T"},
    };
    for (const std::vector<std::string>& kind : kinds) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-i", folder.File("t.wav")};
        argv.insert(argv.end(), kind.begin(), kind.end());
        argv.push_back(folder.File("seed.mp4"));
        EXPECT_TRUE(RunTool(argv));
        seeds.push_back(ReadAll(folder.File("seed.mp4")));
    }
    const std::string ftyp = Box("ftyp", "M4A " + Be32(0));
    // The explicit 27 keeps the zero bytes, at which a plain literal would end. The lengths inside
    // nest: 0x16 is the 22 bytes after the first tag and its four length bytes, 0x11 the 13 fixed
    // bytes and the 4 of the last descriptor. The bit rate 0x0001F400 is 128000.
    const std::string esds = Box("esds", Be32(0) + std::string("\x03\x80\x80\x80\x16\x00\x01\x00"
                                                               "\x04\x11\x40\x15\x00\x00\x00\x00\x01\xF4\x00\x00\x01\xF4\x00"
                                                               "\x05\x02\x12\x10",
                                                               27));
    const std::string entry = Box("mp4a", std::string(16, '\0') + std::string("\x00\x02\x00\x10", 4) +
                                               std::string(8, '\0') + esds);
    // A common sample size of 0 means that the two sizes follow one by one: 100 + 200 gives the
    // 300 media bytes expected below.
    const std::string stbl = Box("stbl", Box("stsd", Be32(0) + Be32(1) + entry) +
                                             Box("stsz", Be32(0) + Be32(0) + Be32(2) + Be32(100) + Be32(200)));
    const std::string mdhd = Box("mdhd", Be32(0) + Be32(0) + Be32(0) + Be32(44100) + Be32(88200));
    const std::string moov = Box("moov", Box("trak", Box("mdia", mdhd + Box("minf", stbl))));
    seeds.push_back(ftyp + moov);
    // Size 0 lets the last box run to the end of the file.
    seeds.push_back(ftyp + moov + Be32(0) + "mdat" + "to the end");
    // Size 1 announces a 64-bit size after the type. The header then takes 16 bytes instead of 8,
    // hence 16 + moov.size() - 8, and substr(8) drops the short header.
    seeds.push_back(ftyp + Be32(1) + "moov" + std::string(4, '\0') + Be32(16 + moov.size() - 8) + moov.substr(8));
    return seeds;
}

TEST(Mp4BoxFuzzRegression, SeedsAreReadAndRunClean) {
    const std::vector<std::string> seeds = Seeds();
    ASSERT_EQ(seeds.size(), 6u);
    for (const std::string& seed : seeds) {
        Mp4Summary summary;
        EXPECT_TRUE(ReadMp4Summary(reinterpret_cast<const uint8_t*>(seed.data()), seed.size(), summary));
        EXPECT_TRUE(summary.hasTrack);
        RunOne(seed);
    }
    // The hand-made track.
    Mp4Summary summary;
    const std::string& made = seeds[3];
    ASSERT_TRUE(ReadMp4Summary(reinterpret_cast<const uint8_t*>(made.data()), made.size(), summary));
    EXPECT_EQ(summary.majorBrand, "M4A ");
    EXPECT_EQ(summary.timeScale, 44100u);
    // 88200 units at 44100 a second are 2 s.
    EXPECT_EQ(summary.DurationInMilliseconds(), 2000u);
    EXPECT_EQ(summary.channels, 2);
    EXPECT_EQ(summary.objectTypeId, 0x40);
    // The top five bits of 0x12 are 00010, which is 2.
    EXPECT_EQ(summary.Mpeg4AudioType(), 2u);
    EXPECT_EQ(summary.decoderConfig, (std::vector<uint8_t>{0x12, 0x10}));
    EXPECT_EQ(summary.BitRate(), 128000u);
    EXPECT_EQ(summary.mediaBytes, 300u);
}

TEST(Mp4BoxFuzzRegression, MutatedAndRandomInputsRunClean) {
    const std::vector<std::string> seeds = Seeds();
    ASSERT_FALSE(seeds.empty());
    // Bytes that matter to the reader: size escapes, descriptor tags and
    // length continuations, the SBR extension mark.
    const std::string interesting("\x00\x01\x03\x04\x05\x80\xFF\x56\xE5\x7F", 10);
    std::mt19937 rng(0x4D503441);
    for (int round = 0; round < 4000; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits)
            MutateFuzzInput(input, seeds, interesting, rng);
        RunOne(input);
    }
    for (int round = 0; round < 500; ++round) {
        std::string input(rng() % 512, '\0');
        for (char& c : input)
            c = static_cast<char>(rng());
        RunOne(input);
    }
}

}  // namespace
