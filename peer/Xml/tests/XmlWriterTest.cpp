// Writing documents: exact bytes of records, member kinds, escaping, record
// shapes, and the copy and reset operations derived from the member tables.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DaapServerList.h"
#include "XmlSerialize.h"
#include "XmlTestRecords.h"
#include "XmlTestSerialize.h"

namespace {

using xmltest::Serialize;

TEST(XmlWriter, DaapServerListIsWrittenByteForByteWithItsNul) {
    DaapServerList list;
    list.servers.emplace().push_back(DaapServer());
    // The reference points into the vector, so it stays valid only as long as nothing more is
    // added to the list.
    DaapServer& server = list.servers->back();
    server.name = "Music";
    server.host = "127.0.0.1";
    server.port = 50000;

    // The sequence has no wrapping element: each server becomes its own servers element. The
    // entries carry no type attribute, unlike the message record at the root.
    const std::string expected = std::string(kTestDeclaration) +
                                 "<DaapServerList xsi:type=\"DaapServerList\">"
                                 "<xml-message-name>DaapServerList</xml-message-name>"
                                 "<servers><name>Music</name><host>127.0.0.1</host>"
                                 "<port>50000</port></servers></DaapServerList>";
    // The NUL is added as a character, since appending the string literal "\0" would add nothing.
    EXPECT_EQ(Serialize(list, false), expected + '\0');
}

// A list that was never created and one that holds no items give the same bytes, so whoever reads
// the document cannot tell the two apart.
TEST(XmlWriter, AnEmptyAndAnAbsentServerListAreWrittenAlike) {
    const std::string expected = std::string(kTestDeclaration) +
                                 "<DaapServerList xsi:type=\"DaapServerList\">"
                                 "<xml-message-name>DaapServerList</xml-message-name>"
                                 "</DaapServerList>" +
                                 '\0';
    DaapServerList absent;
    DaapServerList empty;
    empty.servers.emplace();
    EXPECT_EQ(Serialize(absent, false), expected);
    EXPECT_EQ(Serialize(empty, false), expected);
}

TEST(XmlWriter, EscapesEveryByteAsItsTableSays) {
    struct Case {
        std::string bytes;
        const char* element;
        const char* attribute;
    };
    // The two columns differ in three places: > is escaped only in element text, while the double
    // quote and the tab are escaped only in attributes. Control bytes such as 01 are replaced by
    // U+FFFD, whose UTF-8 bytes EF BF BD appear as the references 239, 191 and 189, whereas 7F
    // passes unchanged. Text ends at its first NUL, so the 8 bytes of "cut\0here" give "cut".
    const Case cases[] = {
        {"a&b", "a&amp;b", "a&amp;b"},
        {"<tag>", "&lt;tag&gt;", "&lt;tag>"},
        {"say \"hi\" 'there'", "say \"hi\" 'there'", "say &quot;hi&quot; 'there'"},
        {"a\tb", "a\tb", "a&#x9;b"},
        {"line\nfeed\rreturn", "line&#xA;feed&#xD;return", "line&#xA;feed&#xD;return"},
        {"caf\xC3\xA9", "caf&#195;&#169;", "caf&#195;&#169;"},
        {"\x80\xFF", "&#128;&#255;", "&#128;&#255;"},
        {"\x01\x1F\x7F", "&#239;&#191;&#189;&#239;&#191;&#189;\x7F",
         "&#239;&#191;&#189;&#239;&#191;&#189;\x7F"},
        {std::string("cut\0here", 8), "cut", "cut"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string element;
        std::string attribute;
        // The fourth argument selects attribute rules; the size is passed along so that the
        // writer, not the caller, decides what an embedded NUL does.
        VekXmlAppendEscaped(element, c.bytes.data(), c.bytes.size(), false, 0);
        VekXmlAppendEscaped(attribute, c.bytes.data(), c.bytes.size(), true, 0);
        EXPECT_EQ(element, c.element) << c.bytes;
        EXPECT_EQ(attribute, c.attribute) << c.bytes;
    }
}

TEST(XmlWriter, Utf8StringModeKeepsHighBytesAndEscapesTheRest) {
    TestMessage message;
    message.text = "caf\xC3\xA9 <&>\n";
    // A three-byte character followed by a quote shows that attributes keep the high bytes raw
    // while their delimiter is still escaped.
    message.Owner = "\xE2\x82\xAC\"";
    const std::string document = TestDocument(message, "TestMessage", kVekXmlUtf8Strings);
    EXPECT_NE(document.find("<text>caf\xC3\xA9 &lt;&amp;&gt;&#xA;</text>"), std::string::npos)
        << document;
    EXPECT_NE(document.find("Owner=\"\xE2\x82\xAC&quot;\""), std::string::npos) << document;
}

// Raw bytes must be UTF-8 in this mode: what is not, and what XML forbids,
// is written as U+FFFD so that the document stays readable.
TEST(XmlWriter, Utf8StringModeRepairsWhatXmlCannotHold) {
    // This is U+FFFD in UTF-8, written raw in this mode and not as three references.
    const std::string R = "\xEF\xBF\xBD";
    // A lone E9 and a C3 cut off at the end each become one replacement. ED A0 80 encodes a
    // surrogate, which UTF-8 forbids, and its three bytes together give a single replacement. In
    // the last case the control byte stands behind the NUL, so it is dropped and not replaced.
    const struct {
        std::string bytes;
        std::string element;
    } cases[] = {
        {"bell\x07 \x01\x1F", "bell" + R + " " + R + R},
        {"caf\xE9 \xC3", "caf" + R + " " + R},
        {"\xED\xA0\x80<", R + "&lt;"},
        {"fine \xE2\x82\xAC\t", "fine \xE2\x82\xAC\t"},
        {std::string("cut\0\x07", 5), "cut"},
    };
    for (const auto& c : cases) {
        std::string element;
        VekXmlAppendEscaped(element, c.bytes.data(), c.bytes.size(), false, kVekXmlUtf8Strings);
        EXPECT_EQ(element, c.element) << c.bytes;
    }
}

TEST(XmlWriter, DefaultMessageShowsOrderShapesAndDefaults) {
    TestMessage message;
    // Both members are declared internal in their tables, so these texts must not turn up in the
    // document.
    message.cache = "never written";
    message.part.artData = "never written";
    // An empty string still gives an element, but empty sequences, absent optional members and
    // empty attributes leave nothing, which is why names, numbers and Owner are missing here.
    // Elements follow the order of the member table, with the message name first.
    const std::string expected =
        std::string(kTestDeclaration) +
        "<TestMessage xsi:type=\"TestMessage\"><xml-message-name>TestMessage</xml-message-name>"
        "<text></text><count>0</count><delta>0</delta><small>0</small><tiny>0</tiny>"
        "<ratio>0</ratio><flag>false</flag><colour>RED</colour><usage>USAGE-NONE</usage>"
        "<mediaTypes>1</mediaTypes><point><x>0</x><y>0</y></point>"
        "<part xsi:type=\"TestPart\"><xml-message-name>TestPart</xml-message-name>"
        "<channels>2</channels><kind>2</kind></part></TestMessage>";
    EXPECT_EQ(TestDocument(message, message.getName()), expected);
}

TEST(XmlWriter, PrimitiveKindsWriteTheirTexts) {
    struct Case {
        void (*set)(TestMessage&);
        const char* element;
    };
    // Doubles are written with up to 17 significant digits, enough to read back the same value,
    // hence 0.10000000000000001 for 0.1. An enum value takes the text of its first matching row,
    // so usage 2 gives "2" and not "USAGE-TWO"; a value without a row, such as colour -7, is
    // written as its number.
    const Case cases[] = {
        {[](TestMessage& m) { m.count = 4294967295u; }, "<count>4294967295</count>"},
        {[](TestMessage& m) { m.delta = std::numeric_limits<int32_t>::min(); },
         "<delta>-2147483648</delta>"},
        {[](TestMessage& m) { m.small = 65535; }, "<small>65535</small>"},
        {[](TestMessage& m) { m.tiny = 255; }, "<tiny>255</tiny>"},
        {[](TestMessage& m) { m.ratio = 0.1; }, "<ratio>0.10000000000000001</ratio>"},
        {[](TestMessage& m) { m.ratio = -2.5e-300; }, "<ratio>-2.5e-300</ratio>"},
        {[](TestMessage& m) { m.ratio = 1e300; }, "<ratio>1.0000000000000001e+300</ratio>"},
        {[](TestMessage& m) { m.ratio = HUGE_VAL; }, "<ratio>INF</ratio>"},
        {[](TestMessage& m) { m.ratio = -HUGE_VAL; }, "<ratio>-INF</ratio>"},
        {[](TestMessage& m) { m.flag = true; }, "<flag>true</flag>"},
        {[](TestMessage& m) { m.colour = TEST_BLUE; }, "<colour>BLUE</colour>"},
        {[](TestMessage& m) { m.colour = TestColour(-7); }, "<colour>-7</colour>"},
        {[](TestMessage& m) { m.usage = TestUsage(1); }, "<usage>USAGE-ONE</usage>"},
        {[](TestMessage& m) { m.usage = TestUsage(2); }, "<usage>2</usage>"},
        {[](TestMessage& m) { m.usage = TestUsage(3); }, "<usage>3</usage>"},
        {[](TestMessage& m) {
             // The expected text starts at the closing part tag, which shows that nothing comes
             // before the names. The empty item keeps its element, so the number of items
             // survives.
             m.names = {"a", ""};
         },
         "</part><names>a</names><names></names>"},
        {[](TestMessage& m) {
             // Ending the expected text with the closing root tag proves that exactly these three
             // elements are written and nothing follows them.
             m.numbers.emplace() = {17, 18, 40};
         },
         "<numbers>17</numbers><numbers>18</numbers><numbers>40</numbers></TestMessage>"},
        {[](TestMessage& m) { m.numbers.emplace(); }, "</part></TestMessage>"},
    };
    for (const Case& c : cases) {
        TestMessage message;
        c.set(message);
        const std::string document = TestDocument(message, "TestMessage");
        EXPECT_NE(document.find(c.element), std::string::npos) << c.element << "\n" << document;
    }
}

TEST(XmlWriter, RecordShapesDecideTheTypeAttribute) {
    TestMessage message;
    message.Owner = "a<b\"c";
    message.Place = "";
    message.points.emplace_back(1, -1);
    // The message takes ownership through reset below; the plain pointer is kept only to fill in
    // members that the declared type TestBase does not have.
    TestDerived* derived = new TestDerived;
    derived->label = "L";
    derived->extra = 9;
    message.base.reset(derived);
    // Only channels is changed here; kind keeps its constructor value.
    message.optionalPart.emplace().channels = 1;
    message.entries.emplace().push_back(TestEntry{"T", 3});
    const std::string document = TestDocument(message, "TestMessage");

    // Attributes in table order, empty ones left out, escaped as attribute text.
    EXPECT_NE(document.find("<TestMessage xsi:type=\"TestMessage\" Owner=\"a&lt;b&quot;c\">"),
              std::string::npos)
        << document;
    // Plain records carry no attribute; a derived record is written as its own
    // type, base members first, whatever the member's declared type.
    EXPECT_NE(document.find("<points><x>1</x><y>-1</y></points>"), std::string::npos);
    // The type attribute names the derived type even though the member is declared as TestBase,
    // since without it a reader could not know that extra belongs to the element.
    EXPECT_NE(
        document.find("<base xsi:type=\"TestDerived\"><label>L</label><extra>9</extra></base>"),
        std::string::npos);
    // A nested message record has its own type attribute and name.
    EXPECT_NE(document.find("<optionalPart xsi:type=\"TestPart\"><xml-message-name>TestPart"
                            "</xml-message-name><channels>1</channels>"),
              std::string::npos);
    // Entry records are written without a type attribute, although their type checks one on input.
    EXPECT_NE(document.find("<entries><Title>T</Title><Count>3</Count></entries>"),
              std::string::npos);
}

TEST(XmlWriter, CopiesAreDeepAndKeepTheMostDerivedType) {
    TestMessage original;
    original.parts.emplace().resize(2);
    original.base.reset(new TestDerived);
    TestMessage copy(original);
    // The change is made in the copy, and the original must keep its constructor value 2; a shared
    // vector would show 9 in both.
    copy.parts->at(0).channels = 9;
    EXPECT_EQ(original.parts->at(0).channels, 2);
    EXPECT_NE(copy.parts.get(), original.parts.get());
    // The copy has to be made through the dynamic type. Copying by the declared type would slice
    // the record to a TestBase and lose extra.
    ASSERT_NE(dynamic_cast<TestDerived*>(copy.base.get()), nullptr);
    EXPECT_NE(copy.base.get(), original.base.get());

    TestMessage assigned;
    assigned.numbers.emplace().push_back(1);
    // Assigning a record whose list is absent must remove the existing list, not leave the old
    // items in place.
    assigned = TestMessage();
    EXPECT_FALSE(assigned.numbers);
    assigned = original;
    // Self-assignment must not release the owned members before copying them; the two parts have
    // to be there afterwards.
    assigned = assigned;
    EXPECT_EQ(assigned.parts->size(), 2u);
}

TEST(XmlWriter, ResetGivesTheDeclaredResetValues) {
    TestMessage message;
    message.Owner = "o";
    message.text = "t";
    message.mediaTypes = 4;
    message.colour = TEST_GREEN;
    message.names = {"n"};
    message.numbers.emplace().push_back(1);
    message.optionalPart.emplace();
    message.cache = "c";
    message.part.artData = "art";
    // The reset follows the member table and works without a context. Internal members such as
    // cache are cleared as well.
    message.soap_default(nullptr);

    // The reset name is empty, so a record has to be given a name again before it can be written
    // as a document.
    EXPECT_STREQ(message.getName(), "");
    EXPECT_TRUE(message.Owner.empty());
    EXPECT_TRUE(message.text.empty());
    // The value 1 is the reset value given as the third argument in the member table; members
    // without one go back to zero, empty or absent.
    EXPECT_EQ(message.mediaTypes, 1u);
    EXPECT_EQ(message.colour, TEST_RED);
    EXPECT_TRUE(message.names.empty());
    EXPECT_FALSE(message.numbers);
    EXPECT_FALSE(message.optionalPart);
    EXPECT_TRUE(message.cache.empty());
    // Nested records by value are reset to their own reset values.
    EXPECT_EQ(message.part.channels, 0);
    // The constructor sets 2, but the table declares no reset value, so a reset gives 0. A reset
    // record therefore differs from a newly constructed one.
    EXPECT_EQ(message.part.kind, 0);
    EXPECT_TRUE(message.part.artData.empty());
    EXPECT_STREQ(message.part.getName(), "");
}

TEST(XmlWriter, RegistryKnowsRecordsByIdentifierAndName) {
    // Registering a record also registers the types its member table reaches, which is why
    // TestPart, TestEntry and TestColour are found below without calls of their own.
    VekXmlRegisterType<TestMessage>();
    VekXmlRegisterType<TestDerived>();
    VekXmlRegistry& registry = VekXmlRegistry::Instance();
    const int id = registry.FindByName("TestDerived");
    // An identifier of 0 means that the name is unknown.
    ASSERT_NE(id, 0);
    // Item types of sequences and optional members are known by name too.
    EXPECT_NE(registry.FindByName("TestPart"), 0);
    EXPECT_NE(registry.FindByName("TestEntry"), 0);
    TestDerived derived;
    // A record reports the identifier of its own type, so a base and a derived record can be told
    // apart at run time.
    EXPECT_EQ(derived.soap_type(), id);
    EXPECT_NE(TestBase().soap_type(), id);
    EXPECT_EQ(registry.Find(VekXmlTypeId<TestColour>())->name, "TestColour");

    // Generic creation, writing and reading by identifier.
    void* value = registry.Instantiate(id);
    // The registry returns an untyped pointer, so the value has to be released through
    // registry.Delete with the same identifier; a plain delete on it would not run the destructor.
    ASSERT_NE(value, nullptr);
    static_cast<TestDerived*>(value)->extra = 5;
    std::string out;
    {
        VekXmlContext context(out, 0);
        EXPECT_TRUE(registry.PutElement(context, value, "TestDerived", id));
    }
    registry.Delete(id, value);
    // PutElement writes a whole document including the XML declaration, and so the output can be
    // passed straight to a reading context.
    EXPECT_EQ(out, std::string(kTestDeclaration) +
                       "<TestDerived xsi:type=\"TestDerived\"><label></label><extra>5</extra>"
                       "</TestDerived>");
    VekXmlContext reading(out.data(), out.size(), 0);
    int readId = 0;
    // The reader is not told the type: it finds it from the document and reports it through
    // readId, which the cast and the later Delete depend on.
    void* read = registry.GetElement(reading, &readId);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(readId, id);
    EXPECT_EQ(static_cast<TestDerived*>(read)->extra, 5u);
    registry.Delete(readId, read);
}

}  // namespace
