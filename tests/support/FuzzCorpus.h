#pragma once
// Helpers of the tests that drive a fuzz entry point in the normal test run:
// the stored seed corpus, and the random edits a fuzzer makes, from a fixed
// seed so that a failure repeats.

#include <random>
#include <string>
#include <vector>

// Every file of the folder (relative to the source tree, found through
// HALVANE_SOURCE_DIR), as bytes; empty when the folder is missing.
std::vector<std::string> LoadFuzzCorpus(const std::string& folderInSource);

// One random edit: a bit flipped, one of the `interesting` bytes inserted,
// a chunk deleted, repeated or spliced in from another corpus input, or the
// tail cut off.
void MutateFuzzInput(std::string& input, const std::vector<std::string>& corpus,
                     std::mt19937& rng, const std::string& interesting);
