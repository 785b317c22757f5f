// Runs the parser's fuzz entry point over the stored corpus and over a fixed
// budget of inputs mutated from it with a fixed seed, so CI (built with GCC,
// without libFuzzer) keeps every input that ever mattered clean under the
// sanitizers.

#include "FuzzInputs.h"
#include "LoopbackSockets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

std::string CheckStunParserInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> LoadCorpus() { return LoadFuzzCorpus("Shared/NatDiag/tests/corpus"); }

std::string Check(const std::string& input) {
    return CheckStunParserInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Bytes that matter to the parser: attribute types, families, lengths.
const std::string kInteresting("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x14\x20\x21\x22"
                               "\x50\x80\xFF\x01\x05",
                               21);

// Most inputs get their length field mended, so that the attribute walk is
// reached and not only the length check.
void MendLength(std::string& input) {
    if (input.size() < 20 || input.size() - 20 > 0xFFFF)
        return;
    input[2] = static_cast<char>((input.size() - 20) >> 8);
    input[3] = static_cast<char>(input.size() - 20);
}

// Every refused input writes its line on standard error; thousands of them
// would bury the test's own output, so they go to /dev/null while a
// sanitizer report still reaches the real standard error. Broken invariants
// are reported by the test framework on standard output.
class QuietStderr {
public:
    QuietStderr() {
        fflush(stderr);
        _saved = dup(2);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 2);
        close(null);
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(_saved)));
#endif
    }
    ~QuietStderr() {
        fflush(stderr);
        dup2(_saved, 2);
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(2)));
#endif
        close(_saved);
    }

private:
    int _saved = -1;
};

TEST(StunFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> corpus = LoadCorpus();
    ASSERT_GE(corpus.size(), 10u);
    QuietStderr quiet;
    for (const std::string& input : corpus)
        ASSERT_EQ(Check(input), "") << "input: " << HexBytes(input);
}

TEST(StunFuzzRegression, MutatedAndRandomInputsRunClean) {
    const std::vector<std::string> seeds = LoadCorpus();
    ASSERT_FALSE(seeds.empty());
    QuietStderr quiet;
    std::mt19937 rng(0x57D2);
    for (int round = 0; round < 20000; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits)
            MutateFuzzInput(input, seeds, kInteresting, rng);
        if (round % 8 != 0)
            MendLength(input);
        ASSERT_EQ(Check(input), "") << "input: " << HexBytes(input);
    }
    for (int round = 0; round < 2000; ++round) {
        std::string input(rng() % 600, '\0');
        for (char& c : input)
            c = static_cast<char>(rng());
        if (round % 2 == 0)
            MendLength(input);
        ASSERT_EQ(Check(input), "") << "input: " << HexBytes(input);
    }
}

}  // namespace
