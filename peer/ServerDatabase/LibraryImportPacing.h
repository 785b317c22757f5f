#pragma once
// What the library importers share while they read a large catalogue: the
// numbers the catalogues write, and the processor share raised step by step
// as the number of handled elements grows.

#include "Pacer.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace libraryimport {

// A decimal number as a catalogue writes it; 0 for text that is none or does
// not fit.
inline int decimal(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

// At exactly `count` handled elements the share becomes at least `percent`.
struct ShareStep {
    uint64_t count;
    uint32_t percent;
};

// The steps of a parse of a catalogue file, by elements (leaves) handled.
constexpr ShareStep kLeafShareSteps[] = {{4096, 30}, {16384, 40}, {32768, 50}, {65536, 60}, {131072, 70}};

// Raises the pacer's share when `count` reaches one of the steps; never
// lowers it.
template <size_t N>
void raiseShare(Pacer& pacer, uint64_t count, const ShareStep (&steps)[N]) {
    for (const ShareStep& step : steps) {
        if (count == step.count && pacer.GetPercent() < step.percent)
            pacer.SetPercent(step.percent);
    }
}

}  // namespace libraryimport
