// Reading documents: every reading rule, as a table of documents and what
// they read as, plus the round trip of a record holding every member kind.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "DaapServerList.h"
#include "XmlTestRecords.h"

namespace {

// Reads into the record it is given without clearing it first, so what the caller stored there
// stays wherever the document is silent. Mode 0 keeps strings as bytes; kVekXmlUtf8Strings keeps
// them as UTF-8.
bool ReadMessage(const std::string& document, TestMessage& message, unsigned mode = 0) {
    return VekXmlReadDocument(document.data(), document.size(), "TestMessage", message, mode);
}

// The name child has to come first, because the reader takes the first child as the message name
// whatever its tag. Without it, the first member of a test's children would be used up as the
// name. Documents written by hand below put <n/> there for the same reason.
std::string Wrap(const std::string& children) {
    return std::string(kTestDeclaration) + "<TestMessage xsi:type=\"TestMessage\">" +
           "<xml-message-name>TestMessage</xml-message-name>" + children + "</TestMessage>";
}

struct Case {
    const char* what;
    std::string document;
    bool reads;
    // Left null where the result alone matters; it isn't called for a row that must fail.
    std::function<void(const TestMessage&)> check;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMessage message;
        // Values that no reset or empty element would give, so "left unchanged" can be told from
        // "read as 0 or empty": <flag/> keeps true, while <flag></flag> gives false.
        message.text = "before";
        message.flag = true;
        message.colour = TEST_BLUE;
        message.count = 77;
        // After a failed read the record's contents aren't looked at; callers get no promise about
        // them here.
        EXPECT_EQ(ReadMessage(c.document, message), c.reads) << c.document;
        if (c.reads && c.check)
            c.check(message);
    }
}

// A number must fit its member: 4294967296 in 32 bits or 65536 in 16 bits fails the whole read
// instead of wrapping to 0. Blanks around a number are allowed, other characters after it are not.
// Empty elements differ by kind: 32-bit unsigned, truth values and enumerations read 0, while
// 16-bit and double members fail.
TEST(XmlReader, NumbersTruthValuesAndEnumerations) {
    RunCases({
        {"blanks around a number", Wrap("<count> 12 </count>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 12u);
         }},
        {"tab and line feed around a number", Wrap("<count>\t12\n</count>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 12u);
         }},
        {"letters after the digits", Wrap("<count>12ab</count>"), false, nullptr},
        {"above 32 bits", Wrap("<count>4294967296</count>"), false, nullptr},
        {"largest unsigned", Wrap("<count>4294967295</count>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 4294967295u);
         }},
        {"negative unsigned", Wrap("<count>-1</count>"), false, nullptr},
        {"plus sign", Wrap("<count>+7</count>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 7u);
         }},
        {"empty unsigned reads 0", Wrap("<count></count>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 0u);
         }},
        {"self-closing unsigned reads 0", Wrap("<count/>"), true,
         [](const TestMessage& m) {
             // For a number the self-closing form reads 0, replacing the 77 stored before; strings
             // and truth values are left unchanged by it.
             EXPECT_EQ(m.count, 0u);
         }},
        {"signed range", Wrap("<delta>-2147483648</delta>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.delta, INT32_MIN);
         }},
        {"signed overflow", Wrap("<delta>2147483648</delta>"), false, nullptr},
        {"16-bit limit", Wrap("<small>65535</small>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.small, 65535);
         }},
        {"16-bit over", Wrap("<small>65536</small>"), false, nullptr},
        {"16-bit empty", Wrap("<small></small>"), false, nullptr},
        {"8-bit over", Wrap("<tiny>256</tiny>"), false, nullptr},
        {"8-bit trailing", Wrap("<tiny>2x</tiny>"), false, nullptr},
        {"double", Wrap("<ratio> 1.5e3 </ratio>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.ratio, 1500.0);
         }},
        {"double INF any case", Wrap("<ratio>+inf</ratio>"), true,
         [](const TestMessage& m) {
             EXPECT_TRUE(std::isinf(m.ratio) && m.ratio > 0);
         }},
        {"double -INF", Wrap("<ratio>-INF</ratio>"), true,
         [](const TestMessage& m) {
             EXPECT_TRUE(std::isinf(m.ratio) && m.ratio < 0);
         }},
        {"double empty", Wrap("<ratio></ratio>"), false, nullptr},
        {"double junk", Wrap("<ratio>1.5.3</ratio>"), false, nullptr},
        {"true", Wrap("<flag>true</flag>"), true,
         [](const TestMessage& m) {
             EXPECT_TRUE(m.flag);
         }},
        {"42 is true", Wrap("<flag>42</flag>"), true,
         [](const TestMessage& m) {
             // A truth value may be a number, and one other than 0 counts as true; words must be
             // in lower case, as the TRUE row shows.
             EXPECT_TRUE(m.flag);
         }},
        {"0 is false", Wrap("<flag>0</flag>"), true,
         [](const TestMessage& m) {
             EXPECT_FALSE(m.flag);
         }},
        {"TRUE fails", Wrap("<flag>TRUE</flag>"), false, nullptr},
        {"empty truth value is false", Wrap("<flag></flag>"), true,
         [](const TestMessage& m) {
             EXPECT_FALSE(m.flag);
         }},
        {"self-closing truth value unchanged", Wrap("<flag/>"), true,
         [](const TestMessage& m) {
             // The true stored by RunCases survives, since the self-closing form changes nothing
             // here.
             EXPECT_TRUE(m.flag);
         }},
        {"enumeration by name", Wrap("<colour>GREEN</colour>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.colour, TEST_GREEN);
         }},
        {"enumeration by number without row", Wrap("<colour> 9 </colour>"), true,
         [](const TestMessage& m) {
             // No name belongs to 9, so the cast is needed to express it. The number is kept,
             // which lets a value from a newer sender pass through.
             EXPECT_EQ(m.colour, TestColour(9));
         }},
        {"enumeration unknown name", Wrap("<colour>PURPLE</colour>"), false, nullptr},
        {"enumeration wrong case", Wrap("<colour>green</colour>"), false, nullptr},
        {"enumeration empty is 0", Wrap("<colour></colour>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.colour, TEST_RED);
         }},
        {"enumeration name that is a number", Wrap("<usage>USAGE-TWO</usage>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.usage, TestUsage(2));
         }},
        {"long value text counts with 1023 characters",
         Wrap("<count>" + std::string(1023, '0') + "99</count>"), true,
         [](const TestMessage& m) {
             // Only the first 1023 characters of a value count. Here they are all zeros and the
             // final 99 is cut off, so the result is 0, not 99, and the read doesn't fail.
             EXPECT_EQ(m.count, 0u);
         }},
    });
}

TEST(XmlReader, StringsAndCharacterDecoding) {
    // Under a Latin-1 declaration each byte is a character of its own, so C3 A9 stays two bytes
    // instead of being joined into one character as in a UTF-8 document.
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<TestMessage><n/><text>caf\xE9 \xC3\xA9</text></TestMessage>";
    RunCases({
        {"references written by the program", Wrap("<text>&#195;&#169;</text>"), true,
         [](const TestMessage& m) {
             // Each reference stands for one byte, so the two give C3 and A9 back just as the
             // sender's string held them. Compare the next row, where the same two bytes sent raw
             // are one character.
             EXPECT_EQ(m.text, "\xC3\xA9");
         }},
        {"raw UTF-8 from another writer", Wrap("<text>caf\xC3\xA9</text>"), true,
         [](const TestMessage& m) {
             // Raw C3 A9 is decoded as UTF-8 to the character U+00E9, which in the byte mode is
             // stored as the single byte E9.
             EXPECT_EQ(m.text, "caf\xE9");
         }},
        {"a character above 255 is no byte: U+FFFD", Wrap("<text>\xE2\x82\xAC&#x263A;</text>"),
         true,
         [](const TestMessage& m) {
             // One replacement for each character, written as the three bytes EF BF BD even though
             // the string otherwise holds one byte per character.
             EXPECT_EQ(m.text, "\xEF\xBF\xBD\xEF\xBF\xBD");
         }},
        {"lone high byte before ASCII", Wrap("<text>\xE9t\xE9</text>"), true,
         [](const TestMessage& m) {
             // E9 could start a three-byte character, but neither the letter t nor the end tag
             // continues it, so it is taken as a Latin-1 byte.
             EXPECT_EQ(m.text, "\xE9t\xE9");
         }},
        {"byte-order mark skipped",
         Wrap("<text>a\xEF\xBB\xBF"
              "b</text>"),
         true,
         [](const TestMessage& m) {
             // The mark is dropped in the middle of the text too, not just at the start of the
             // document.
             EXPECT_EQ(m.text, "ab");
         }},
        {"Latin-1 declaration", latin1, true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.text, "caf\xE9 \xC3\xA9");
         }},
        {"entities", Wrap("<text>&lt;&gt;&amp;&quot;&apos;&eacute;&nbsp;&yuml;</text>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.text, "<>&\"'\xE9\xA0\xFF");
         }},
        {"hexadecimal and line feed", Wrap("<text>a&#xA;b&#x41;</text>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.text, "a\nbA");
         }},
        {"unknown entity kept as written", Wrap("<text>&bogus; &toolongname;</text>"), true,
         [](const TestMessage& m) {
             // The ampersand and the semicolon stay as well, so an unknown name, long or short,
             // costs neither text nor the read.
             EXPECT_EQ(m.text, "&bogus; &toolongname;");
         }},
        {"CDATA unchanged", Wrap("<text><![CDATA[<a>&amp;]]></text>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.text, "<a>&amp;");
         }},
        {"white space stays in strings", Wrap("<text>  x \t</text>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.text, "  x \t");
         }},
        {"empty string element", Wrap("<text></text>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.text, "");
         }},
        {"self-closing string unchanged", Wrap("<text/>"), true,
         [](const TestMessage& m) {
             // Unlike <text></text> in the row before, which sets an empty string, the
             // self-closing form leaves the member alone.
             EXPECT_EQ(m.text, "before");
         }},
        {"first of two wins", Wrap("<text>one</text><text>two</text>"), true,
         [](const TestMessage& m) {
             // A repeated element of a single member is skipped. For list members each repetition
             // adds an entry instead.
             EXPECT_EQ(m.text, "one");
         }},
        {"a NUL character ends the string", Wrap("<text>ab&#0;cd</text>"), true,
         [](const TestMessage& m) {
             // The rest of the element, "cd", is dropped, and the read still succeeds.
             EXPECT_EQ(m.text, "ab");
         }},
        {"type attribute naming a string", Wrap("<text xsi:type=\"xsd:string\">s</text>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.text, "s");
         }},
        {"type attribute naming another type", Wrap("<text xsi:type=\"xsd:int\">s</text>"), false,
         nullptr},
        {"number with a wrong type attribute", Wrap("<count xsi:type=\"xsd:string\">1</count>"),
         false, nullptr},
        {"namespace declarations are no type attribute",
         Wrap("<count xmlns:type=\"urn:x\" xmlns=\"urn:y\">5</count>"
              "<text xmlns:type=\"urn:x\">s</text>"),
         true,
         [](const TestMessage& m) {
             // The local name "type" in xmlns:type must not be mistaken for xsi:type; otherwise
             // urn:x would count as a wrong type and fail the read.
             EXPECT_EQ(m.count, 5u);
             EXPECT_EQ(m.text, "s");
         }},
        {"attribute values decoded",
         "<TestMessage Owner=\"a&amp;b&#233;\" Place='p'></TestMessage>", true,
         [](const TestMessage& m) {
             // Attribute values go through the same decoding as text: &#233; becomes the byte E9.
             // Single and double quotes both work, and the attribute Place, which comes after,
             // does no harm.
             EXPECT_EQ(m.Owner, "a&b\xE9");
         }},
    });
}

// A friend's document is held to the rule this program writes by: what XML
// forbids reads as U+FFFD, in either string mode.
TEST(XmlReader, CharactersXmlForbidsReadAsReplacementCharacters) {
    // U+FFFD in UTF-8, the same three bytes in both string modes.
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::string document;
        // An empty text marks the row whose value is in the attribute; the loop then checks Owner
        // instead.
        std::string text;
    } cases[] = {
        {"raw control bytes", Wrap("<text>ring\x07\x01\x1F!</text>"), "ring" + R + R + R + "!"},
        {"references to control characters", Wrap("<text>a&#7;b&#x1F;c&#x9;</text>"), "a" + R + "b" + R + "c\t"},
        {"references to surrogates and U+FFFE", Wrap("<text>&#xD800;&#xFFFE;.</text>"), R + R + "."},
        {"in a CDATA section", Wrap("<text><![CDATA[x\x08y]]></text>"), "x" + R + "y"},
        {"in an attribute value", "<TestMessage Owner=\"o&#1;\x02\"></TestMessage>", ""},
    };
    // The rule is the same in both modes, so every document is read twice, into a new record each
    // time.
    for (const unsigned mode : {0u, static_cast<unsigned>(kVekXmlUtf8Strings)}) {
        for (const auto& c : cases) {
            TestMessage message;
            ASSERT_TRUE(ReadMessage(c.document, message, mode)) << c.what;
            if (c.text.empty())
                EXPECT_EQ(message.Owner, "o" + R + R) << c.what << " mode " << mode;
            else
                EXPECT_EQ(message.text, c.text) << c.what << " mode " << mode;
        }
    }
}

// Every character the string cannot hold, from a reference or raw, reads as
// U+FFFD in UTF-8, never as part of its code: a friend cannot plant a control
// character through the low byte of a larger one, nor start a character with
// a stray byte. In the byte mode a character is one byte (up to 255); the
// UTF-8 string mode holds every character XML allows.
TEST(XmlReader, CharactersTheModeCannotHoldReadAsReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    const unsigned bytes = 0;
    const unsigned utf8 = kVekXmlUtf8Strings;
    // In the byte mode 257 is 0x101, whose low byte 1 would be a control character, so the whole
    // character is replaced. A malformed sequence gives one replacement, as the three bytes of an
    // encoded surrogate do, but stray continuation bytes give one each: 80 BF gives two. A
    // sequence cut short by another lead byte doesn't swallow it: E2 C3 A9 gives a replacement and
    // then E9. B4 stays a byte before ASCII but is replaced before a high byte.
    const struct {
        const char* what;
        unsigned mode;
        std::string text;  // the element's content as sent
        std::string read;
    } cases[] = {
        {"U+0101 by decimal reference", bytes, "a&#257;b", "a" + R + "b"},
        {"U+0116 by hexadecimal reference", bytes, "&#x116;", R},
        {"U+0100, just past a byte", bytes, "&#256;&#xFF;", R + "\xFF"},
        {"U+0101 raw", bytes, "a\xC4\x81" "b", "a" + R + "b"},
        {"U+2001 raw", bytes, "\xE2\x80\x81.", R + "."},
        {"U+1F3B5 raw and referenced", bytes, "\xF0\x9F\x8E\xB5&#x1F3B5;", R + R},
        {"U+00E9 raw is its byte", bytes, "caf\xC3\xA9", "caf\xE9"},
        {"stray continuation byte before a high byte", bytes, "\xB4\xC3\xA9", R + "\xE9"},
        {"two stray continuation bytes before a high byte", bytes, "\x80\xBF\xC3\xA9", R + R + "\xE9"},
        {"a high byte before ASCII stays a byte", bytes, "\xB4x", "\xB4x"},
        {"overlong slash", bytes, "\xC0\xAF/", R + "/"},
        {"overlong NUL", bytes, "\xC0\x80z", R + "z"},
        {"overlong three-byte", bytes, "\xE0\x80\xAF.", R + "."},
        {"cut before ASCII", bytes, "\xE2\x82x", R + "x"},
        {"cut before the end tag", bytes, "end\xE2\x82", "end" + R},
        {"cut by another lead byte", bytes, "\xE2\xC3\xA9", R + "\xE9"},
        {"encoded surrogate", bytes, "\xED\xA0\x80.", R + "."},
        {"past U+10FFFF", bytes, "\xF4\x90\x80\x80.", R + "."},
        {"old five-byte form", bytes, "\xF8\x88\x80\x80\x80.", R + "."},
        {"in a CDATA section", bytes, "<![CDATA[\xC4\x81\xB4\xC3\xA9]]>", R + R + "\xE9"},
        {"U+0101 by reference", utf8, "a&#257;b", "a\xC4\x81" "b"},
        {"U+0101 raw", utf8, "a\xC4\x81" "b", "a\xC4\x81" "b"},
        {"U+1F3B5 raw and referenced", utf8, "\xF0\x9F\x8E\xB5&#x1F3B5;",
         "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5"},
        {"past U+10FFFF by reference", utf8, "&#x110000;.", R + "."},
        {"stray continuation byte", utf8, "\xB4\xC3\xA9", R + "\xC3\xA9"},
        {"a Latin-1 byte is no UTF-8", utf8, "caf\xE9!", "caf" + R + "!"},
        {"overlong slash", utf8, "\xC0\xAF/", R + "/"},
        {"cut before ASCII", utf8, "\xE2\x82x", R + "x"},
        {"encoded surrogate", utf8, "\xED\xA0\x80.", R + "."},
        {"U+FFFE raw", utf8, "\xEF\xBF\xBE.", R + "."},
    };
    for (const auto& c : cases) {
        TestMessage message;
        // A character that can't be held doesn't fail the read; the text around it must come
        // through as well.
        ASSERT_TRUE(ReadMessage(Wrap("<text>" + c.text + "</text>"), message, c.mode)) << c.what;
        // Some descriptions occur once for each mode, so the mode is printed to tell the rows
        // apart.
        EXPECT_EQ(message.text, c.read) << c.what << " mode " << c.mode;
    }
    // In an attribute value alike.
    TestMessage message;
    // Four pieces in one value: the reference to 257 is replaced, B4 is replaced, C3 A9 becomes
    // E9, and E2 82, cut off by the closing quote, is replaced.
    ASSERT_TRUE(ReadMessage("<TestMessage Owner=\"&#257;\xB4\xC3\xA9\xE2\x82\"></TestMessage>", message));
    EXPECT_EQ(message.Owner, R + R + "\xE9" + R);
}

// A Latin-1 document read into UTF-8 strings: each byte is its character.
TEST(XmlReader, Utf8StringModeStoresLatin1DocumentsAsUtf8) {
    // The raw byte E9 and the reference to 233 are the same character, and both are stored as C3
    // A9. In the byte mode the same document would leave a single E9 for each.
    TestMessage message;
    ASSERT_TRUE(ReadMessage("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                            "<TestMessage><n/><text>caf\xE9 &#233;</text></TestMessage>",
                            message, kVekXmlUtf8Strings));
    EXPECT_EQ(message.text, "caf\xC3\xA9 \xC3\xA9");
}

// What the writer cannot carry it writes as U+FFFD; the reader gives back
// exactly that, and the record read writes the same document again.
TEST(XmlReader, ForbiddenCharactersRoundTripAsTheWriterWroteThem) {
    const std::string R = "\xEF\xBF\xBD";
    // Control characters are lost in both modes. The high bytes differ: the byte mode gives C4, 81
    // and B4 back one by one, while the UTF-8 mode keeps C4 81 as a character and replaces the
    // stray B4 and the surrogate ED A0 80, one replacement each.
    const struct {
        unsigned mode;
        std::string text;
        std::string read;
    } cases[] = {
        {0, "bell\x07 \x01\x1F\x0B|\x7F\xC4\x81\xB4", "bell" + R + " " + R + R + R + "|\x7F\xC4\x81\xB4"},
        {kVekXmlUtf8Strings, "bell\x07 \x01\x1F\x0B|\x7F\xC4\x81\xB4\xED\xA0\x80",
         "bell" + R + " " + R + R + R + "|\x7F\xC4\x81" + R + R},
    };
    for (const auto& c : cases) {
        TestMessage original;
        // The same text goes into an element and an attribute, since both must follow the rule.
        original.text = c.text;
        original.Owner = c.text;
        const std::string document = TestDocument(original, "TestMessage", c.mode);
        TestMessage read;
        ASSERT_TRUE(ReadMessage(document, read, c.mode)) << document;
        EXPECT_EQ(read.text, c.read) << "mode " << c.mode;
        EXPECT_EQ(read.Owner, c.read) << "mode " << c.mode;
        // The loss happens once: replacement characters are ordinary text on the second writing,
        // so the document no longer changes.
        EXPECT_EQ(TestDocument(read, "TestMessage", c.mode), document) << "mode " << c.mode;
    }
}

TEST(XmlReader, Utf8StringModeStoresUtf8) {
    // The raw character, the references and the entity end up in one encoding. The reference 20AC
    // takes three bytes here, where the byte mode would store a replacement character.
    TestMessage message;
    ASSERT_TRUE(ReadMessage(Wrap("<text>caf\xC3\xA9 &#233;&#x20AC;&lt;</text>"), message,
                            kVekXmlUtf8Strings));
    EXPECT_EQ(message.text, "caf\xC3\xA9 \xC3\xA9\xE2\x82\xAC<");
}

// Prefixes are ignored and tags must match in case. Unknown elements are skipped but must still be
// properly closed, and nothing after the root's end tag is looked at. Loose text among the
// children is no error: it ends the reading of members, and those after it keep their values.
TEST(XmlReader, StructureRules) {
    RunCases({
        {"prefixed root", "<ns:TestMessage><ns:n/><ns:count>3</ns:count></ns:TestMessage>", true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 3u);
         }},
        {"root in another case", "<testmessage></testmessage>", false, nullptr},
        {"another root", "<DaapServerList></DaapServerList>", false, nullptr},
        {"comments and instructions before the root",
         "  <!-- hi --><?pi x?><!DOCTYPE x [<!ENTITY a 'b'>]>\n<TestMessage/>", true,
         [](const TestMessage& m) {
             // An empty root has no child to take the name from, so the record keeps the name its
             // constructor gave it.
             EXPECT_STREQ(m.getName(), "TestMessage");
         }},
        {"text before the root", "x<TestMessage/>", false, nullptr},
        {"empty input", "", false, nullptr},
        {"unknown elements at any depth skipped",
         Wrap("<a><b><c>1</c><d/></b></a><count>5</count><z x='>'/>"), true,
         [](const TestMessage& m) {
             // The '>' inside the quoted attribute of the last element doesn't end its tag; if it
             // did, the rest would be loose text.
             EXPECT_EQ(m.count, 5u);
         }},
        {"children in any order", Wrap("<flag>false</flag><count>4</count><text>t</text>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 4u);
             EXPECT_EQ(m.text, "t");
             EXPECT_FALSE(m.flag);
         }},
        {"comments between children", Wrap("<!-- c --><count>4</count><?p?>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 4u);
         }},
        {"text before the children: nothing read", Wrap("word<count>4</count><text>t</text>"), true,
         [](const TestMessage& m) {
             // The read succeeds although no member was taken: 77 and "before" are the values
             // RunCases stored. Callers can't conclude from success that a member was present.
             EXPECT_EQ(m.count, 77u);
             EXPECT_EQ(m.text, "before");
         }},
        {"text between children ends the members", Wrap("<count>4</count>word<text>t</text>"), true,
         [](const TestMessage& m) {
             EXPECT_EQ(m.count, 4u);
             EXPECT_EQ(m.text, "before");
         }},
        {"first child is the message name whatever its tag",
         "<TestMessage><count>Renamed</count><xml-message-name>X</xml-message-name>"
         "<count>8</count></TestMessage>",
         true,
         [](const TestMessage& m) {
             // The first count element serves as the name and isn't parsed as a number, which
             // would have failed. It doesn't count as the first of two either, so the later one is
             // read as 8.
             EXPECT_STREQ(m.getName(), "Renamed");
             EXPECT_EQ(m.count, 8u);
         }},
        {"mismatched end tag", Wrap("<count>1</counter>"), false, nullptr},
        {"mismatched end tag of a skipped element", Wrap("<a><b/></c>"), false, nullptr},
        {"prefix on an end tag is ignored", Wrap("<count>1</x:count>"), true, nullptr},
        {"anything after the root is ignored", Wrap("") + "<junk>&&& <<", true, nullptr},
        {"input ends inside the root", Wrap("<count>1</count>").substr(0, 80), false, nullptr},
        {"unterminated start tag", Wrap("<count a='1'"), false, nullptr},
        {"markup inside a number: rest skipped", Wrap("<count>6<b>7</b>8</count>"), true,
         [](const TestMessage& m) {
             // The number ends where the markup starts; the nested 7 and the 8 after it are
             // skipped, so neither 678 nor 68 is read.
             EXPECT_EQ(m.count, 6u);
         }},
    });
}

TEST(XmlReader, MembersNotInTheDocumentKeepTheirValues) {
    // The root keeps its constructor values (also in records nested by value);
    // records created while reading start from their reset values.
    TestMessage message;
    ASSERT_TRUE(ReadMessage(
        Wrap("<part><xml-message-name>TestPart</xml-message-name><kind>3</kind></part>"
             "<optionalPart></optionalPart><parts/><parts><kind>Named</kind><kind>2</kind></parts>"
             "<names/><names>b</names><numbers>4</numbers><text>x</text><numbers>5</numbers>"),
        message));
    EXPECT_EQ(message.mediaTypes, 1u);
    // The part is held by value and was built by the root's constructor, so channels, missing from
    // the document, is still 2.
    EXPECT_EQ(message.part.channels, 2);
    EXPECT_EQ(message.part.kind, 3);
    EXPECT_STREQ(message.part.getName(), "TestPart");
    ASSERT_TRUE(message.optionalPart);
    // This part was created by the reader and starts from reset values, so channels is 0 and not
    // 2. Its element has no child, which leaves the name empty as well.
    EXPECT_EQ(message.optionalPart->channels, 0);
    EXPECT_STREQ(message.optionalPart->getName(), "");
    ASSERT_TRUE(message.parts);
    ASSERT_EQ(message.parts->size(), 2u);
    // Even the self-closing <parts/> adds an entry, with reset values; that makes two in the list.
    EXPECT_EQ(message.parts->at(0).kind, 0);
    // A nested message record takes its first child as its name.
    EXPECT_STREQ(message.parts->at(1).getName(), "Named");
    // Of the two kind elements the first was taken as the name, so the second supplies the value.
    EXPECT_EQ(message.parts->at(1).kind, 2);
    // In a list the self-closing element adds an empty string, whereas for a single string member
    // it changes nothing.
    EXPECT_EQ(message.names, (std::vector<std::string>{"", "b"}));
    ASSERT_TRUE(message.numbers);
    // The entries needn't stand together: a text element lies between 4 and 5, and the order of
    // the document is kept.
    EXPECT_EQ(*message.numbers, (std::vector<uint32_t>{4, 5}));
    // An optional list without any element stays absent, which differs from being present and
    // empty.
    EXPECT_FALSE(message.entries);
}

TEST(XmlReader, EntryRecordsCheckTheirTypeAttributeAndOthersIgnoreIt) {
    TestMessage message;
    EXPECT_TRUE(ReadMessage(Wrap("<entries xsi:type=\"TestEntry\"><Count>2</Count></entries>"
                                 "<point xsi:type=\"Whatever\"><x>1</x></point>"),
                            message));
    ASSERT_TRUE(message.entries);
    EXPECT_EQ(message.entries->at(0).Count, 2u);
    EXPECT_EQ(message.point.x, 1);
    // A new record, so that the entry read above can't affect the result. The type attribute names
    // another record, which fails for entries though point accepted an unknown type.
    TestMessage other;
    EXPECT_FALSE(
        ReadMessage(Wrap("<entries xsi:type=\"TestPoint\"><Count>2</Count></entries>"), other));
}

TEST(XmlReader, EveryKindRoundTrips) {
    TestMessage original;
    original.Owner = "o \"&\t\n";
    // The length is given because it must match the 14 bytes of the literal; adjust it when adding
    // characters. They cover white space, all the characters that need escaping, and high bytes
    // that are partly valid UTF-8 and partly not.
    original.text = std::string("\t\n\r <>&'\"\x7F\x80\xC3\xA9\xFF", 14);
    // Above the signed 32-bit maximum of 2147483647, so treating it as signed anywhere on the way
    // would show.
    original.count = 4000000000u;
    original.delta = -5;
    original.small = 65000;
    original.tiny = 200;
    // A third has no exact decimal form, and the check below wants the very same double, so enough
    // digits must be written to restore it.
    original.ratio = -1.0 / 3;
    original.flag = true;
    // A value without a name has to travel as its number.
    original.colour = TestColour(77);
    original.usage = TestUsage(2);
    original.mediaTypes = 6;
    original.point = TestPoint(-1, 2);
    original.part.channels = 1;
    // The empty string in the middle must keep its place rather than be left out.
    original.names = {"x", "", "y"};
    original.numbers.emplace() = {0, 4294967295u};
    original.points = {TestPoint(1, 1)};
    // Two parts with constructor values. The reader creates its parts from reset values, so these
    // defaults survive only because the writer puts them into the document.
    original.parts.emplace().resize(2);
    original.optionalPart.emplace().kind = 9;
    original.base.emplace().label = "b";
    original.entries.emplace().push_back(TestEntry{"e", 1});
    const std::string document = TestDocument(original, "TestMessage");

    TestMessage read;
    ASSERT_TRUE(ReadMessage(document, read));
    EXPECT_EQ(read.text, original.text);
    EXPECT_EQ(read.Owner, original.Owner);
    EXPECT_EQ(read.ratio, original.ratio);
    // Covers the members not compared one by one above, among them the lists, the optional parts
    // and the enumerations.
    EXPECT_EQ(TestDocument(read, "TestMessage"), document);
}

// A record type other than TestMessage, read with its own root name. The second, self-closing
// servers element still adds a server, with an empty name, and port may come before name.
TEST(XmlReader, DaapServerListReadsItsServers) {
    const std::string document = std::string(kTestDeclaration) +
                                 "<DaapServerList><xml-message-name>DaapServerList"
                                 "</xml-message-name><servers><port>1</port><name>A</name>"
                                 "</servers><servers/></DaapServerList>";
    DaapServerList list;
    ASSERT_TRUE(VekXmlReadDocument(document.data(), document.size(), "DaapServerList", list, 0));
    // The list is optional, so its presence is asserted before its size is asked for.
    ASSERT_TRUE(list.servers);
    ASSERT_EQ(list.servers->size(), 2u);
    EXPECT_EQ(list.servers->at(0).name, "A");
    EXPECT_EQ(list.servers->at(0).port, 1u);
    EXPECT_EQ(list.servers->at(1).name, "");
}

}  // namespace
