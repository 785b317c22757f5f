// Runs the frame reader's fuzz entry point over the stored corpus and over
// a fixed budget of inputs mutated from it (version 1, and version 2 with its
// handshake).

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runOne(const std::string& input) {
    const std::vector<uint8_t> exact(input.begin(), input.end());
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
}

std::vector<std::string> corpus() { return LoadFuzzCorpus("Shared/ZdpProtocol/tests/corpus-tcp"); }
// Inputs kept out of the fuzzer's corpus folder: libFuzzer lets inputs grow
// to the largest seed, and one 82 KB seed (a stream's ring going round) made
// every input that long and the fuzzer several times slower.
std::vector<std::string> longInputs() { return LoadFuzzCorpus("Shared/ZdpProtocol/tests/corpus-tcp-long"); }

// Lengths around the limits, the version, the frame types and flags.
const std::string kInteresting("\x00\x06\x10\x06\x10\x07\x01\x02\x03\x04\x05\x08\xFF\x0C", 14);

TEST(ZdpTcpFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 6u);
    for (const std::string& input : inputs)
        runOne(input);
    const std::vector<std::string> longOnes = longInputs();
    ASSERT_FALSE(longOnes.empty());
    for (const std::string& input : longOnes)
        runOne(input);
}

TEST(ZdpTcpFuzzRegression, MutatedInputsRunClean) {
    const std::vector<std::string> seeds = corpus();
    ASSERT_FALSE(seeds.empty());
    std::mt19937 rng(0x7C9);
    for (int round = 0; round < 6000; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits)
            MutateFuzzInput(input, seeds, kInteresting, rng);
        runOne(input);
    }
}

}  // namespace
