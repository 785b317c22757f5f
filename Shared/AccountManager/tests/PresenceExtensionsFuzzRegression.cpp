// Runs the presence extensions fuzz entry point over its stored corpus and
// over a fixed budget of inputs mutated from it, so the normal test run keeps
// every input that ever mattered clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus() { return LoadFuzzCorpus("Shared/AccountManager/tests/corpus-presence"); }

const char kInterestingBytes[] = "<>/='\"&;#x: _hv_pr0123456789abcdef\x00\xff";
const std::string kInteresting(kInterestingBytes, sizeof(kInterestingBytes) - 1);

TEST(PresenceExtensionsFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 6u);
    for (const std::string& input : inputs)
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
}

TEST(PresenceExtensionsFuzzRegression, MutatedInputsRunClean) {
    RunMutatedFuzzInputs(LLVMFuzzerTestOneInput, corpus(), kInteresting, 0x584D, 10000);
}

}  // namespace
