// Texts made fit for XML 1.0: what it forbids becomes U+FFFD, the rest stays.

#include "VekXmlChars.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// Held as a std::string so that the tables can join it to literals with +.
const std::string R = kVekReplacementCharacter;

TEST(VekXmlChars, CharactersOfXml) {
    // Values on both sides of each limit: D7FF and E000 frame the surrogates, FFFD and FFFE the
    // end of the first plane, 10FFFF and 110000 the end of Unicode. The control characters 7F and
    // 85 are allowed, unlike those below 20 other than tab, line feed and carriage return.
    const struct {
        uint32_t code;
        bool allowed;
    } cases[] = {
        {0x0, false},     {0x1, false},      {0x7, false},      {0x8, false},       {0x9, true},
        {0xA, true},      {0xB, false},      {0xC, false},      {0xD, true},        {0x1F, false},
        {0x20, true},     {0x7F, true},      {0x85, true},      {0xD7FF, true},     {0xD800, false},
        {0xDFFF, false},  {0xE000, true},    {0xFFFD, true},    {0xFFFE, false},    {0xFFFF, false},
        {0x10000, true},  {0x10FFFF, true},  {0x110000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VekXmlIsCharacter(c.code), c.allowed) << std::hex << c.code;
}

TEST(VekXmlChars, ForbiddenAndBrokenBecomeReplacementCharacters) {
    // An ill-formed sequence gives one replacement however long it is, even the old six-byte form,
    // while FF FE counts as two. A sequence cut short does not swallow what follows: after C3 the
    // space and the x remain.
    const struct {
        const char* what;
        std::string text;
        std::string clean;
    } cases[] = {
        {"plain", "Rock & <Roll>", "Rock & <Roll>"},
        {"empty", "", ""},
        {"tab, line feed, return", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"bell, 0x01, 0x1F", "ring\x07\x01\x1F!", "ring" + R + R + R + "!"},
        {"NUL inside", "nul\0here"s, "nul" + R + "here"},
        {"two-, three-, four-byte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"replacement itself", R, R},
        {"stray continuation", "a\x80z", "a" + R + "z"},
        {"cut at the end", "end\xE2\x82", "end" + R},
        {"cut before ASCII", "\xC3 x", R + " x"},
        {"Latin-1 byte", "caf\xE9!", "caf" + R + "!"},
        {"overlong slash", "\xC0\xAF/", R + "/"},
        {"encoded surrogate", "\xED\xA0\x80.", R + "."},
        {"past U+10FFFF", "\xF4\x90\x80\x80.", R + "."},
        {"U+FFFE", "\xEF\xBF\xBE.", R + "."},
        {"0xFF", "\xFF\xFE", R + R},
        {"old five-byte form", "\xF8\x88\x80\x80\x80.", R + "."},
        {"old six-byte form", "\xFC\x84\x80\x80\x80\x80.", R + "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VekXmlCleanText(c.text), c.clean) << c.what;
        // Cleaning twice must equal cleaning once, which works because U+FFFD is itself an allowed
        // character.
        EXPECT_EQ(VekXmlCleanText(c.clean), c.clean) << c.what << " (once clean, stays clean)";
    }
}

}  // namespace
