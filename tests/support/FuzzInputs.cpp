/*
 * Loads stored fuzz inputs, edits them at random and feeds them to an entry point.
 * RunMutatedFuzzInputs ties the parts together: each round copies a corpus entry, applies
 * MutateFuzzInput to it and passes the result to RunFuzzInput. All random choices come from one
 * generator, so a round depends on the draws of the rounds before it and cannot be replayed alone.
 */
#include "FuzzInputs.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

std::vector<std::string> LoadFuzzCorpus(const std::string& folderInSourceTree) {
    // Without the variable the folder is looked up from the current directory.
    const char* source = std::getenv("HALVANE_SOURCE_DIR");
    const std::string folder = std::string(source != nullptr ? source : ".") + "/" + folderInSourceTree;
    std::vector<std::string> inputs;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return inputs;
    while (dirent* entry = readdir(dir)) {
        // Skips "." and ".." as well as hidden files.
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream file(folder + "/" + entry->d_name, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        inputs.push_back(bytes.str());
    }
    closedir(dir);
    return inputs;
}

void MutateFuzzInput(std::string& input, const std::vector<std::string>& corpus,
                     const std::string& interesting, std::mt19937& rng) {
    // Gives 0 to n - 1, and 0 without a draw when n is 0.
    auto pick = [&rng](size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    // May equal the size: for "abc" it is 0 to 3. At 3 an insert appends and an erase removes
    // nothing, while a larger position would throw.
    const size_t at = pick(input.size() + 1);
    switch (pick(6)) {
        case 0:
            if (!input.empty())
                input[pick(input.size())] ^= static_cast<char>(1 << pick(8));
            break;
        case 1:
            if (!interesting.empty())
                input.insert(at, 1, interesting[pick(interesting.size())]);
            break;
        case 2:
            input.erase(at, pick(32) + 1);
            break;
        case 3: {
            const size_t from = pick(input.size() + 1);
            // Copied out first, since the inserts below change the input. It is empty when `from`
            // is the end, and otherwise holds at most 64 bytes, inserted one to four times.
            const std::string chunk = input.substr(from, pick(64) + 1);
            for (size_t times = pick(4) + 1; times > 0; --times)
                input.insert(std::min(at, input.size()), chunk);
            break;
        }
        case 4: {
            if (corpus.empty())
                break;
            const std::string& other = corpus[pick(corpus.size())];
            const size_t from = pick(other.size() + 1);
            input.insert(at, other.substr(from, pick(128) + 1));
            break;
        }
        // Reached for 5, the last value of pick(6). The input never grows here, and stays whole
        // when `at` is its end.
        default:
            input.resize(std::min(input.size(), at));
            break;
    }
}

void RunFuzzInput(FuzzEntryPoint entry, const std::string& input) {
    // An empty input gives size 0 and a data pointer that may be null, so entry points must accept
    // that.
    const std::vector<uint8_t> exact(input.begin(), input.end());
    entry(exact.data(), exact.size());
}

void RunMutatedFuzzInputs(FuzzEntryPoint entry, const std::vector<std::string>& corpus,
                          const std::string& interesting, uint32_t seed, int rounds) {
    if (corpus.empty())
        return;
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        std::string input = corpus[rng() % corpus.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits)
            MutateFuzzInput(input, corpus, interesting, rng);
        RunFuzzInput(entry, input);
    }
}
