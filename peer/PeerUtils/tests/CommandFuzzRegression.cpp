// Runs the command fuzz entry point over its stored corpus and over a fixed
// budget of inputs mutated from it, so the normal test run keeps every input
// that ever mattered clean under the sanitizers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus() { return LoadFuzzCorpus("peer/PeerUtils/tests/corpus-command"); }

const char kInterestingBytes[] = "\x00\x01<>/&;=\"' ?!-:0123456789";
const std::string kInteresting(kInterestingBytes, sizeof(kInterestingBytes) - 1);

TEST(CommandFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 2u);  // a command and a list response at least
    for (const std::string& input : inputs)
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
}

TEST(CommandFuzzRegression, MutatedInputsRunClean) {
    RunMutatedFuzzInputs(LLVMFuzzerTestOneInput, corpus(), kInteresting, 0xC0DE, 6000);
}

}  // namespace
