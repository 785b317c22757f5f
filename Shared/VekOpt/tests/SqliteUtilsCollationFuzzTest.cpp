// Runs the name parser's fuzz entry point in the normal test run: over the
// seed corpus and over a fixed budget of random inputs (fixed seed, so a
// failure repeats). Under AddressSanitizer a read past the given length fails.

#include "fuzz/SqliteUtilsCollationFuzz.cpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

std::string corpusFolder() {
    const char* source = std::getenv("HALVANE_SOURCE_DIR");
    if (source)
        return std::string(source) + "/Shared/VekOpt/tests/fuzz/corpus";
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/fuzz/corpus";
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    const std::string folder = corpusFolder();
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(folder + "/" + entry->d_name);
        closedir(dir);
    }
    return files;
}

TEST(SqliteUtilsCollationFuzz, SeedCorpusKeepsEveryInvariant) {
    const std::vector<std::string> files = corpusFiles();
    ASSERT_GE(files.size(), 30u) << "corpus not found in " << corpusFolder();
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(checkNameParserInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << file;
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}

TEST(SqliteUtilsCollationFuzz, RandomInputsKeepEveryInvariant) {
    // Bytes drawn mostly from what the decoder and the scanner treat
    // specially, so that random inputs reach the rules and not only the
    // decoding errors.
    static const char kInteresting[] =
        "aelnthsyud019 .,&#'/-!:;()\t\\`~"
        "\xc0\xc1\xc2\xc3\x80\x97\xa9\xbf\xc4\xe2\xff";
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> lengthOf(0, 48);
    std::uniform_int_distribution<int> pick(0, sizeof kInteresting - 2);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::vector<uint8_t> input;
    for (int round = 0; round < 20000; ++round) {
        input.resize(static_cast<size_t>(lengthOf(random)));
        for (uint8_t& byte : input)
            byte = static_cast<uint8_t>(round % 4 == 0 ? anyByte(random) : kInteresting[pick(random)]);
        const std::string problem = checkNameParserInput(input.data(), input.size());
        ASSERT_EQ(problem, "") << "input: " << std::string(input.begin(), input.end());
    }
}

}  // namespace
