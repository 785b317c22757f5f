/*
 * Checks how TokenizeString splits a text at one separator character, with a table of texts and
 * the pieces expected of them. A further call shows that pieces are added behind what the vector
 * already holds, and a last test that empty and null text are reported.
 */
#include "ExpectAssertion.h"
#include "StringUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

TEST(StringUtils, TokenizeString) {
    // A separator at the very end opens no further piece, so "a/" gives one, but two in a row
    // enclose an empty one, so "a//b" gives three.
    struct Case {
        const char* text;
        char separator;
        Pieces pieces;
    } const cases[] = {
        {"/a/b", '/', {"a", "b"}},
        {"a//b", '/', {"a", "", "b"}},
        {"a/", '/', {"a"}},
        {"a", '/', {"a"}},
        {"//a", '/', {"", "a"}},  // only one leading separator is skipped
        {"/", '/', {}},
        {"//", '/', {""}},
        {"key=1&x=&y", '&', {"key=1", "x=", "y"}},
        {"Music/Artist \xc3\xa9/Album", '/', {"Music", "Artist \xc3\xa9", "Album"}},
    };
    for (const auto& c : cases) {
        Pieces pieces;
        StringUtils::TokenizeString(pieces, c.text, c.separator);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }

    Pieces pieces{"kept"};
    StringUtils::TokenizeString(pieces, "x/y", '/');
    EXPECT_EQ(pieces, (Pieces{"kept", "x", "y"})) << "appends";
}

TEST(StringUtils, EmptyTextIsABrokenExpectation) {
    ExpectAssertion expectedAssertion("<*s>");
    TraceCapture capture;
    Pieces pieces;
    StringUtils::TokenizeString(pieces, "", '/');
    StringUtils::TokenizeString(pieces, nullptr, '/');
    EXPECT_TRUE(pieces.empty());
    // One level 3 record for each of the two calls: null is reported just like empty text.
    EXPECT_EQ(capture.Count("Assertion failure <*s>", 3), 2u) << capture.Dump();
}

}  // namespace
