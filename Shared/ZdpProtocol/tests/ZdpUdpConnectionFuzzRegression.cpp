// Runs the UDP connection fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus() { return LoadFuzzCorpus("Shared/ZdpProtocol/tests/corpus-udp-connection"); }

// Operation codes, stream ids, flags and packet numbers near the first.
const char kInterestingBytes[] = "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0f\x20\xff";
const std::string kInteresting(kInterestingBytes, sizeof(kInterestingBytes) - 1);

TEST(ZdpUdpConnectionFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 6u);
    for (const std::string& input : inputs)
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
}

TEST(ZdpUdpConnectionFuzzRegression, MutatedInputsRunClean) {
    RunMutatedFuzzInputs(LLVMFuzzerTestOneInput, corpus(), kInteresting, 0x5D90, 3000);
}

}  // namespace
