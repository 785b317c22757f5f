// Runs the update inputs fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus() { return LoadFuzzCorpus("desktop/tests/corpus-update-inputs"); }

// Separators and digits of the version file; tar's octal fields and
// name bytes.
const char kInterestingBytes[] = "=\r\n \t01234567VERMINURLINTREL./\x00\xff";
const std::string kInteresting(kInterestingBytes, sizeof(kInterestingBytes) - 1);

TEST(UpdateInputsFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 6u);
    for (const std::string& input : inputs)
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
}

TEST(UpdateInputsFuzzRegression, MutatedInputsRunClean) {
    RunMutatedFuzzInputs(LLVMFuzzerTestOneInput, corpus(), kInteresting, 0x5550, 3000);
}

}  // namespace
