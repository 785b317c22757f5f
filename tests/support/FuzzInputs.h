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
