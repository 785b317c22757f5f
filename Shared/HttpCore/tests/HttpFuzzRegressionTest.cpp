// Runs the fuzz entry point over the stored corpus and over a fixed budget
// of inputs mutated from it, so CI keeps every input that ever mattered
// clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runOne(const std::string& input) {
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    const std::vector<uint8_t> exact(input.begin(), input.end());
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
}

std::vector<std::string> corpus() { return LoadFuzzCorpus("Shared/HttpCore/tests/corpus"); }

// The bytes that steer an HTTP/1.1 reader: line ends, separators, escapes,
// digits of lengths and chunk sizes.
const std::string kInteresting("\r\n:% ?&=+/;\t0fF9\x00\xff", 18);

TEST(HttpFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 8u);
    for (const std::string& input : inputs)
        runOne(input);
}

TEST(HttpFuzzRegression, MutatedInputsRunClean) {
    const std::vector<std::string> seeds = corpus();
    ASSERT_FALSE(seeds.empty());
    std::mt19937 rng(0x4854);
    for (int round = 0; round < 20000; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits)
            MutateFuzzInput(input, seeds, kInteresting, rng);
        runOne(input);
    }
}

}  // namespace
