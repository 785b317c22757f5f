// Runs the SOAP, SSDP and GENA callback fuzz entry points over their stored corpora and a
// fixed budget of inputs mutated from them, so CI keeps every input that
// ever mattered clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

extern "C" int UpnpSoapFuzzEntry(const uint8_t* data, size_t size);
extern "C" int UpnpSsdpFuzzEntry(const uint8_t* data, size_t size);
extern "C" int UpnpGenaFuzzEntry(const uint8_t* data, size_t size);

namespace {

using Entry = int (*)(const uint8_t*, size_t);

void runOne(Entry entry, const std::string& input) {
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    const std::vector<uint8_t> exact(input.begin(), input.end());
    entry(exact.data(), exact.size());
}

struct Target {
    const char* name;
    Entry entry;
    const char* corpus;
    std::string interesting;
};

// The bytes that steer each reader (zero bytes included, hence the sizes).
const char kSoapBytes[] = "<>/=\"':&;!?[]-# x\r\n\x00\xff";
const char kSsdpBytes[] = "\r\n: *-\"0123456789\t\x00\xff";
const char kGenaBytes[] = "<>:/?#@[]%. \t0123456789\x00\xff";

const Target kTargets[] = {
    {"soap", UpnpSoapFuzzEntry, "Shared/UPnP/tests/corpus/soap", std::string(kSoapBytes, sizeof(kSoapBytes) - 1)},
    {"ssdp", UpnpSsdpFuzzEntry, "Shared/UPnP/tests/corpus/ssdp", std::string(kSsdpBytes, sizeof(kSsdpBytes) - 1)},
    {"gena", UpnpGenaFuzzEntry, "Shared/UPnP/tests/corpus/gena", std::string(kGenaBytes, sizeof(kGenaBytes) - 1)},
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class UpnpFuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(UpnpFuzzRegression, CorpusAndMutatedInputsRunClean) {
    const Target& target = GetParam();
    const std::vector<std::string> seeds = LoadFuzzCorpus(target.corpus);
    ASSERT_GE(seeds.size(), 5u);
    for (const std::string& input : seeds)
        runOne(target.entry, input);
    std::mt19937 rng(0x5550);
    for (int round = 0; round < 20000; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits)
            MutateFuzzInput(input, seeds, target.interesting, rng);
        runOne(target.entry, input);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, UpnpFuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
