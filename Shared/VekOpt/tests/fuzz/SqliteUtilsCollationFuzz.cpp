// Fuzz entry point for the name-key builder and the name comparison.
//
// The libFuzzer build (HALVANE_LIBFUZZER) links it with libFuzzer;
// SqliteUtilsCollationFuzzTest includes it and drives the same entry point
// over corpus/ and a fixed budget of random inputs in the normal test run.
// Each call checks the invariants below and aborts when one is broken, so
// that the fuzzer reports the input.

#include "FuzzInvariant.h"
#include "SqliteUtilsCollation.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A copy of exactly `size` bytes on the heap, so that AddressSanitizer
// reports any read past the length given to the code under test.
std::unique_ptr<char[]> exactCopy(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> copy(new char[size]);
    if (size)
        std::memcpy(copy.get(), data, size);
    return copy;
}

int sign(int value) { return (value > 0) - (value < 0); }

bool isKeyCharacter(char c) {
    return c == ' ' || (c > ' ' && c < '~' && c != '\\' && c != '`' && !(c >= 'A' && c <= 'Z'));
}

// Empty when the key is well formed: the folded alphabet, single spaces
// between tokens, none at either end.
std::string keyShapeProblem(const std::string& key) {
    for (size_t i = 0; i < key.size(); ++i) {
        if (!isKeyCharacter(key[i]))
            return "character outside the key alphabet";
        if (key[i] == ' ' && (i == 0 || i + 1 == key.size() || key[i + 1] == ' '))
            return "space at an end or doubled";
    }
    return "";
}

std::string parseProblem(const uint8_t* data, size_t size) {
    const std::unique_ptr<char[]> text = exactCopy(data, size);
    const int length = static_cast<int>(size);
    std::string key = "\x01untouched";
    if (!HalvaneDbNameParser(text.get(), length, key))
        return key == "\x01untouched" ? "" : "a failed parse changed the key";
    std::string again;
    if (!HalvaneDbNameParser(text.get(), length, again) || again != key)
        return "parsing the same text twice gave different keys";
    return keyShapeProblem(key);
}

std::string compareProblem(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB) {
    const std::unique_ptr<char[]> textA = exactCopy(a, sizeA);
    const std::unique_ptr<char[]> textB = exactCopy(b, sizeB);
    const int lengthA = static_cast<int>(sizeA);
    const int lengthB = static_cast<int>(sizeB);
    if (HalvaneDbCompare(textA.get(), lengthA, textA.get(), lengthA) != 0)
        return "a text does not equal itself";
    const int forward = sign(HalvaneDbCompare(textA.get(), lengthA, textB.get(), lengthB));
    const int backward = sign(HalvaneDbCompare(textB.get(), lengthB, textA.get(), lengthA));
    if (forward != -backward)
        return "comparison is not antisymmetric";
    std::string keyA;
    std::string keyB;
    if (sizeA && sizeB && a[0] && b[0] && HalvaneDbNameParser(textA.get(), lengthA, keyA) &&
        HalvaneDbNameParser(textB.get(), lengthB, keyB) && (keyA == keyB) != (forward == 0))
        return "comparison disagrees with the keys";
    return "";
}

}  // namespace

// Empty when every invariant holds for this input, else what broke.
std::string checkNameParserInput(const uint8_t* data, size_t size) {
    std::string problem = parseProblem(data, size);
    if (problem.empty() && size > 0)
        problem = parseProblem(data, size / 2);  // a length that cuts the text
    if (problem.empty() && size > 0) {
        const size_t split = data[0] % size;
        problem = compareProblem(data + 1, split, data + 1 + split, size - 1 - split);
    }
    return problem;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = checkNameParserInput(data, size);
    if (!problem.empty())
        FuzzInvariantBroken("name parser", problem.c_str(), data, size);
    return 0;
}
