// Runs the stream-request fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers. A broken expectation
// traced by any input fails these tests (the shared test main's check): the
// sizes on the stream are the friend's choice.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "TraceCapture.h"

namespace {

constexpr const char kCorpus[] = "peer/Xml/tests/corpus-stream-request";

// The two modes, size bytes and markup.
const char kInterestingBytes[] = "\x00\x01\x3F\x40\x7F\x80\xFF<>/&;=\"' ?!-:";
const std::string kInteresting(kInterestingBytes, sizeof(kInterestingBytes) - 1);

HALVANE_FUZZ_REGRESSION_TESTS(XmlStreamRequestFuzzRegression, kCorpus, 7, kInteresting, 0x57EA, 4000)

std::string corpusEntry(const char* name) {
    const char* source = std::getenv("HALVANE_SOURCE_DIR");
    std::ifstream file(std::string(source != nullptr ? source : ".") + "/" + kCorpus + "/" + name,
                       std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A request one byte beyond the serving side's buffer, and an answer beyond
// the largest allocation: each refused with its error trace, neither read.
TEST(XmlStreamRequestFuzzRegression, OversizedSizesAreRefusedAsBadRequests) {
    struct Case {
        const char* input;
        const char* refusal;
    };
    const Case cases[] = {
        {"wire-oversized-request", "CANNOT FIT IN READ BUFFER (16384 bytes, room for 16383)"},
        {"wire-oversized-answer", "blocked unexpectedly large buffer (1048577 bytes)"},
        {"wire-huge-size", "CANNOT FIT IN READ BUFFER (4294967295 bytes, room for 16383)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = corpusEntry(c.input);
        ASSERT_FALSE(input.empty());
        TraceCapture capture;
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
        EXPECT_TRUE(capture.Contains(c.refusal));
    }
}

}  // namespace
