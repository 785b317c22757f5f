// Runs the stream-request fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ExpectAssertion.h"
#include "FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus() { return LoadFuzzCorpus("peer/Xml/tests/corpus-stream-request"); }

// The two modes, size bytes and markup.
const char kInterestingBytes[] = "\x00\x01\x3F\x40\x7F\x80\xFF<>/&;=\"' ?!-:";
const std::string kInteresting(kInterestingBytes, sizeof(kInterestingBytes) - 1);

// The stream readers trace a broken expectation for a size beyond their
// bound, which the peer's bytes provoke on purpose.
constexpr const char kSizeBeyondBound[] = "<false>";

TEST(XmlStreamRequestFuzzRegression, CorpusRunsClean) {
    ExpectAssertion sizeBeyondBound(kSizeBeyondBound);
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 5u);
    for (const std::string& input : inputs)
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
}

TEST(XmlStreamRequestFuzzRegression, MutatedInputsRunClean) {
    ExpectAssertion sizeBeyondBound(kSizeBeyondBound);
    RunMutatedFuzzInputs(LLVMFuzzerTestOneInput, corpus(), kInteresting, 0x57EA, 4000);
}

}  // namespace
