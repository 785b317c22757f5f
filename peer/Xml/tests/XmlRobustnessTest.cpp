// Hostile input: deep nesting, truncation at every length, and documents
// checked by an independent parser (Python's expat).

#include <gtest/gtest.h>

#include <cmath>

#include "DaapServerList.h"
#include "XmlSerialize.h"
#include "XmlTestCommand.h"
#include "XmlTestRecords.h"
#include "XmlTestSerialize.h"

namespace {

using xmltest::Serialize;

bool Reads(const std::string& bytes) {
    TestMessage* out = nullptr;
    const bool ok = XmlAllocateAndDeserialize(bytes.data(), bytes.size(), &out, 0);
    EXPECT_EQ(ok, out != nullptr);
    delete out;
    return ok;
}

std::string Nested(size_t depth) {
    std::string text;
    text.reserve(depth * 7);
    for (size_t i = 0; i < depth; ++i)
        text += "<a>";
    for (size_t i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

TEST(XmlRobustness, HundredThousandNestedUnknownElements) {
    const std::string head = std::string(kTestDeclaration) +
                             "<TestMessage><xml-message-name>TestMessage</xml-message-name>";
    const std::string nested = Nested(100000);
    const std::string document = head + nested + "<count>3</count></TestMessage>";
    TestMessage* out = nullptr;
    ASSERT_TRUE(XmlAllocateAndDeserialize(document.data(), document.size(), &out, 0));
    EXPECT_EQ(out->count, 3u);
    delete out;

    // Inside a member's value, inside a compressed member, and never closed.
    EXPECT_TRUE(Reads(head + "<text>" + nested + "</text></TestMessage>"));
    std::string member;
    ASSERT_TRUE(VekXmlGzipCompress(document.data(), document.size(), member));
    EXPECT_TRUE(Reads(member));
    EXPECT_FALSE(Reads(head + nested.substr(0, nested.size() / 2 + 1)));
    EXPECT_FALSE(Reads(head + std::string(300000, '<')));
}

TEST(XmlRobustness, EveryTruncationFailsCleanly) {
    TestMessage message;
    message.text = "truncated \xC3\xA9";
    message.names = {"a", "b"};
    message.parts.emplace().resize(2);
    message.entries.emplace().resize(1);
    for (bool compressed : {false, true}) {
        const std::string bytes = Serialize(message, compressed);
        ASSERT_TRUE(Reads(bytes));
        // The text form's last byte is its NUL: only that may go.
        const size_t complete = compressed ? bytes.size() : bytes.size() - 1;
        for (size_t length = 1; length < complete; ++length) {
            // A copy of exactly `length` bytes, so the sanitizer sees any read beyond it.
            const std::string prefix = bytes.substr(0, length);
            EXPECT_FALSE(Reads(prefix)) << (compressed ? "compressed " : "text ") << length;
        }
    }
}

TEST(XmlRobustness, WrittenDocumentsAreWellFormedForExpat) {
    // Every byte that a well-formed document can carry, in every string place.
    std::string bytes = "\t\n\r";
    for (int c = 32; c < 256; ++c)
        bytes += static_cast<char>(c);

    std::vector<std::string> documents;
    DaapServerList list;
    documents.push_back(Serialize(list, false));
    list.servers.emplace().resize(2);
    list.servers->at(0).name = bytes;
    list.servers->at(1).host = "127.0.0.1";
    documents.push_back(Serialize(list, false));

    TestMessage message;
    documents.push_back(Serialize(message, false));
    message.Owner = bytes;
    message.Place = "\"'<>&";
    message.text = bytes;
    message.names = {bytes, ""};
    message.ratio = -HUGE_VAL;
    message.colour = TestColour(-3);
    message.part.xmlMessageName = bytes;
    message.optionalPart.emplace();
    message.base.reset(new TestDerived);
    message.base->label = bytes;
    message.entries.emplace().push_back(TestEntry{bytes, 1});
    message.numbers.emplace() = {1, 2};
    documents.push_back(Serialize(message, false));
    // The UTF-8 string mode writes valid UTF-8 unchanged.
    message.text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5";
    message.Owner = message.text;
    message.names.clear();
    message.part.xmlMessageName.clear();
    message.base->label.clear();
    message.entries->clear();
    documents.push_back(Serialize(message, false, kVekXmlUtf8Strings));
    // The compressed form holds the same document.
    std::string inflated;
    const std::string member = Serialize(message, true);
    ASSERT_EQ(VekXmlGzipDecompress(member.data(), member.size(), 1 << 20, inflated),
              VekXmlInflateResult::Ok);
    documents.push_back(inflated + '\0');

    xmltest::TempFolder folder;
    std::vector<std::string> args = {"/usr/bin/python3", "-c", xmltest::kExpatCheck};
    for (size_t i = 0; i < documents.size(); ++i) {
        ASSERT_EQ(documents[i].back(), '\0');
        args.push_back(folder.Write("doc" + std::to_string(i) + ".xml",
                                    documents[i].substr(0, documents[i].size() - 1)));
    }
    const xmltest::CommandResult result = xmltest::RunCommand(args);
    EXPECT_EQ(result.status, 0) << result.output;

    // The check itself rejects what is not well formed.
    const xmltest::CommandResult broken = xmltest::RunCommand(
        {"/usr/bin/python3", "-c", xmltest::kExpatCheck, folder.Write("broken.xml", "<a><b></a>")});
    EXPECT_EQ(broken.status, 1);
}

}  // namespace
