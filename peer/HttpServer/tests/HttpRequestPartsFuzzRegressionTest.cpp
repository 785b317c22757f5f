// Runs the request-parts fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus() { return LoadFuzzCorpus("peer/HttpServer/tests/corpus-request-parts"); }

// Separators, quotes and the reader selectors.
const char kInterestingBytes[] = "\x00\x01\x02\x03\x04,'\"()=-+:/ \t.0123456789";
const std::string kInteresting(kInterestingBytes, sizeof(kInterestingBytes) - 1);

TEST(HttpRequestPartsFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 5u);  // one seed at least for each reader
    for (const std::string& input : inputs)
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
}

TEST(HttpRequestPartsFuzzRegression, MutatedInputsRunClean) {
    RunMutatedFuzzInputs(LLVMFuzzerTestOneInput, corpus(), kInteresting, 0x2A9E, 20000);
}

}  // namespace
