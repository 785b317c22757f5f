// Runs the network-record fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "VekXmlGzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus() { return LoadFuzzCorpus("peer/Xml/tests/corpus-records"); }

// Markup, the record selectors and Base64's own letters.
const char kInterestingBytes[] = "<>/&;=\"' ?!-:\x00\x01\x02\x03\x0B\x0C+/=AQgw\x80\xC3\x1F\x8B";
const std::string kInteresting(kInterestingBytes, sizeof(kInterestingBytes) - 1);

TEST(XmlRecordsFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    // One seed at least for each record the first byte picks.
    ASSERT_GE(inputs.size(), 13u);
    for (const std::string& input : inputs)
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
}

// A catalogue delta (selector 10) whose compressed document inflates to
// the product's cap, and to one byte past it: the entry point runs the cap
// the product has, and the largest document a friend can make a reader
// inflate is read (and refused as a document) without a fault.
TEST(XmlRecordsFuzzRegression, CompressedRecordsAtTheProductsCap) {
    const size_t cap = VekXmlMaxInflatedSize();
    ASSERT_EQ(cap, kVekXmlDefaultMaxInflatedSize);
    for (const size_t size : {cap, cap + 1}) {
        std::string document = "<XFileSetDelta>";
        document.resize(size, ' ');
        std::string input(1, '\x0A');
        ASSERT_TRUE(VekXmlGzipCompress(document.data(), document.size(), input));
        document = std::string();
        EXPECT_LT(input.size(), size / 500) << size;
        std::string inflated;
        EXPECT_EQ(VekXmlGzipDecompress(input.data() + 1, input.size() - 1, cap, inflated),
                  size > cap ? VekXmlInflateResult::TooLarge : VekXmlInflateResult::Ok);
        inflated = std::string();
        RunFuzzInput(LLVMFuzzerTestOneInput, input);
    }
}

TEST(XmlRecordsFuzzRegression, MutatedInputsRunClean) {
    RunMutatedFuzzInputs(LLVMFuzzerTestOneInput, corpus(), kInteresting, 0x7EC0, 8000);
}

}  // namespace
