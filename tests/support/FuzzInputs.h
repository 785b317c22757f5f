#pragma once
// Inputs for the regression tests that drive a fuzz entry point in the normal
// test run: the stored corpus of a folder of the source tree, and one random
// edit of the kinds a fuzzer makes (fixed seed, so a failure repeats).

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
