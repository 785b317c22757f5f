// Runs the fuzz entry point over the stored corpus and over a fixed budget of
// inputs mutated from it with a fixed seed, so CI (built with GCC, without
// libFuzzer) keeps every input that ever mattered clean under the sanitizers.

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "VekXmlGzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> LoadCorpus() {
    const char* source = std::getenv("HALVANE_SOURCE_DIR");
    const std::string folder =
        std::string(source != nullptr ? source : ".") + "/peer/Xml/tests/corpus";
    std::vector<std::string> inputs;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return inputs;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream file(folder + "/" + entry->d_name, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        inputs.push_back(bytes.str());
    }
    closedir(dir);
    return inputs;
}

void RunOne(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// One random edit of the kinds a fuzzer makes: byte changes biased to the
// characters that matter to the parser, inserted, deleted, repeated and
// spliced chunks.
void Mutate(std::string& input, const std::vector<std::string>& corpus, std::mt19937& rng) {
    static const char kInteresting[] = "<>/&;#x=\"' \t\n?!-[]:\x80\xC3\xEF\x1F\x8B";
    auto pick = [&rng](size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    const size_t at = pick(input.size() + 1);
    switch (pick(6)) {
        case 0:
            if (!input.empty())
                input[pick(input.size())] ^= static_cast<char>(1 << pick(8));
            break;
        case 1:
            input.insert(at, 1, kInteresting[pick(sizeof kInteresting - 1)]);
            break;
        case 2:
            input.erase(at, pick(32) + 1);
            break;
        case 3: {
            const size_t from = pick(input.size() + 1);
            const std::string chunk = input.substr(from, pick(64) + 1);
            for (size_t times = pick(4) + 1; times > 0; --times)
                input.insert(std::min(at, input.size()), chunk);
            break;
        }
        case 4: {
            const std::string& other = corpus[pick(corpus.size())];
            const size_t from = pick(other.size() + 1);
            input.insert(at, other.substr(from, pick(128) + 1));
            break;
        }
        default:
            input.resize(std::min(input.size(), at));
            break;
    }
}

TEST(XmlFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> corpus = LoadCorpus();
    ASSERT_GE(corpus.size(), 5u);
    for (const std::string& input : corpus)
        RunOne(input);
}

TEST(XmlFuzzRegression, MutatedAndRandomInputsRunClean) {
    std::vector<std::string> seeds = LoadCorpus();
    ASSERT_FALSE(seeds.empty());
    // Compressed forms of the text seeds, so mutations reach the inflater too.
    const size_t textSeeds = seeds.size();
    for (size_t i = 0; i < textSeeds; ++i) {
        if (!seeds[i].empty() && seeds[i][0] == '<') {
            std::string member;
            ASSERT_TRUE(VekXmlGzipCompress(seeds[i].data(), seeds[i].size(), member));
            seeds.push_back(member);
        }
    }
    std::mt19937 rng(0x5EED1);
    for (int round = 0; round < 6000; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits)
            Mutate(input, seeds, rng);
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
