#pragma once
// Inputs for the regression tests that drive a fuzz entry point in the normal
// test run: the stored corpus of a folder of the source tree, and one random
// edit of the kinds a fuzzer makes (fixed seed, so a failure repeats).

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Every file of the folder (relative to the source tree), read as bytes.
std::vector<std::string> LoadFuzzCorpus(const std::string& folderInSourceTree);

// Changes a bit, inserts one of the `interesting` bytes, deletes, repeats or
// splices in a chunk (from the input or from another corpus entry), or
// truncates.
void MutateFuzzInput(std::string& input, const std::vector<std::string>& corpus,
                     const std::string& interesting, std::mt19937& rng);

// A fuzz entry point as libFuzzer calls it.
using FuzzEntryPoint = int (*)(const uint8_t* data, size_t size);

// Calls the entry point once with an exact-size copy of the input, so a read
// past its end is caught by the address sanitizer.
void RunFuzzInput(FuzzEntryPoint entry, const std::string& input);

// Calls the entry point with `rounds` inputs, each a corpus entry given one
// to four edits of MutateFuzzInput (seeded, so a failure repeats).
void RunMutatedFuzzInputs(FuzzEntryPoint entry, const std::vector<std::string>& corpus,
                          const std::string& interesting, uint32_t seed, int rounds);

// The bytes of a string literal, zero bytes inside it included.
template <size_t N>
std::string FuzzBytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// The two regression tests of a fuzz entry point linked into a test program
// of its own as LLVMFuzzerTestOneInput (include <gtest/gtest.h> before
// using it): every input of the corpus folder (relative to the source tree,
// at least `minimum` of them) runs clean, and so do `rounds` inputs mutated
// from them with the `interesting` bytes (seeded, so a failure repeats).
#define HALVANE_FUZZ_REGRESSION_TESTS(suite, folder, minimum, interesting, seed, rounds)              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);                          \
    TEST(suite, CorpusRunsClean) {                                                                    \
        const std::vector<std::string> inputs = LoadFuzzCorpus(folder);                               \
        ASSERT_GE(inputs.size(), static_cast<size_t>(minimum));                                       \
        for (const std::string& input : inputs)                                                       \
            RunFuzzInput(LLVMFuzzerTestOneInput, input);                                              \
    }                                                                                                 \
    TEST(suite, MutatedInputsRunClean) {                                                              \
        RunMutatedFuzzInputs(LLVMFuzzerTestOneInput, LoadFuzzCorpus(folder), interesting, seed, rounds); \
    }
