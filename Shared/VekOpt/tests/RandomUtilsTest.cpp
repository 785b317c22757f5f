/*
 * Checks hashlittle twice over: against fixed rows of text, seed and result, and against its own
 * result for the same bytes placed at different offsets on the heap.
 */
#include "RandomUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(RandomUtils, HashlittleGivesThePublishedValues) {
    struct Case {
        const char* text;
        size_t length;
        uint32_t initval;
        uint32_t hash;
    } const cases[] = {
        {"", 0, 0, 0xdeadbeef},
        {"", 0, 0xdeadbeef, 0xbd5b7dde},
        {"Four score and seven years ago", 30, 0, 0x17770551},
        {"Four score and seven years ago", 30, 1, 0xcd628161},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hashlittle(c.text, c.length, c.initval), c.hash) << c.text << " " << c.initval;
}

TEST(RandomUtils, HashlittleReadsOnlyItsInputAtAnyAlignment) {
    const std::string text = "Four score and seven years ago our fathers brought forth";
    // Counting up from zero takes in the empty input and each possible remainder after whole
    // words.
    for (size_t length = 0; length <= text.size(); ++length) {
        // An exact-size heap copy: a read past its end is caught by the
        // address sanitizer.
        std::unique_ptr<char[]> exact(new char[length]);
        std::memcpy(exact.get(), text.data(), length);
        const uint32_t expected = hashlittle(exact.get(), length, 7);
        // With the aligned start of a fresh array, shifts 1 to 3 cover the other positions
        // relative to a four-byte boundary.
        for (size_t shift = 1; shift < 4; ++shift) {
            std::unique_ptr<char[]> shifted(new char[length + shift]);
            std::memcpy(shifted.get() + shift, text.data(), length);
            EXPECT_EQ(hashlittle(shifted.get() + shift, length, 7), expected) << length << "+" << shift;
        }
        // Length zero is left out because length - 1 would wrap round to the largest size_t.
        if (length > 0) {
            EXPECT_NE(hashlittle(exact.get(), length - 1, 7), expected) << length;
        }
    }
}

}  // namespace
