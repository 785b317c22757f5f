// Runs the fuzz entry point over the stored corpus and over a fixed budget of
// inputs mutated from it with a fixed seed, so CI (built with GCC, without
// libFuzzer) keeps every input that ever mattered clean under the sanitizers.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "VekXmlGzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> LoadCorpus() { return LoadFuzzCorpus("peer/Xml/tests/corpus"); }

void RunOne(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Bytes that matter to the parser.
const std::string kInteresting("<>/&;#x=\"' \t\n?!-[]:\x80\xC3\xEF\x1F\x8B");

void Mutate(std::string& input, const std::vector<std::string>& corpus, std::mt19937& rng) {
    MutateFuzzInput(input, corpus, kInteresting, rng);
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
