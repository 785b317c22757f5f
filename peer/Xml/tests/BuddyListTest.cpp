// The buddy list: the media-type hint from group names, the names, and the
// document the local web API answers with.

#include <gtest/gtest.h>

#include "BuddyListXml.h"
#include "XmlTestRecords.h"

namespace {

Buddy MakeBuddy(const std::string& name, std::vector<std::string> groups) {
    Buddy buddy;
    buddy.name = name;
    buddy.groups = std::move(groups);
    return buddy;
}

// The expected hints are sums of bits: Music counts 1, Photo 2 and Video 4, so Photo with Video
// gives 6. Groups are pooled over the buddies that share the name: ann's Music and Photo give 3,
// while bob's Video stays out. An unknown name, or a buddy without groups, gives 1; a group of
// another name counts 0, and so does "music" in lower case.
TEST(BuddyList, MediaTypesHintFromGroupNames) {
    struct Case {
        const char* what;
        std::vector<Buddy> buddies;
        std::string name;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"not in the list", {MakeBuddy("ann", {"Photo"})}, "bob", 1},
        {"empty list, empty name", {}, "", 1},
        {"photo and video", {MakeBuddy("ann", {"Photo", "Video"})}, "ann", 6},
        {"music alone", {MakeBuddy("ann", {"Music"})}, "ann", 1},
        {"all three and others",
         {MakeBuddy("ann", {"Friends", "Video", "Music", "Photo"})},
         "ann",
         7},
        {"lower-case music", {MakeBuddy("ann", {"music"})}, "ann", 0},
        {"no groups", {MakeBuddy("ann", {})}, "ann", 1},
        {"only another group", {MakeBuddy("ann", {"Family"})}, "ann", 0},
        {"two buddies of one name",
         {MakeBuddy("ann", {"Music"}), MakeBuddy("bob", {"Video"}), MakeBuddy("ann", {"Photo"})},
         "ann",
         3},
        {"one of the same name has only another group",
         {MakeBuddy("ann", {"Family"}), MakeBuddy("ann", {})},
         "ann",
         0},
        {"name differs in case", {MakeBuddy("Ann", {"Photo"})}, "ann", 1},
        {"name is a prefix", {MakeBuddy("anna", {"Photo"})}, "ann", 1},
        {"name with a NUL", {MakeBuddy(std::string("ann\0x", 5), {"Photo"})}, "ann", 1},
    };
    // The name with a NUL is built with an explicit length of 5, so it differs from "ann" only if
    // the comparison does not stop at the NUL.
    for (const Case& c : cases) {
        BuddyList list;
        list.buddies = c.buddies;
        EXPECT_EQ(list.GetMediaTypesHint(c.name), c.expected) << c.what;
    }
}

// GetNames adds to what the vector already holds: "kept" survives both calls, and an empty list
// adds nothing. A buddy with an empty name still gets its entry.
TEST(BuddyList, GetNamesAppendsInListOrder) {
    BuddyList list;
    std::vector<std::string> names = {"kept"};
    list.GetNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});

    list.buddies = {MakeBuddy("ann", {"Music"}), MakeBuddy("", {}), MakeBuddy("carl", {})};
    list.GetNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "ann", "", "carl"}));
}

TEST(BuddyList, SerializeWritesThePlainDocumentAndTwoLineFeeds) {
    BuddyList list;
    // The old content has to be gone afterwards, which shows that the serialiser replaces the
    // string instead of appending to it.
    std::string out = "replaced";
    ASSERT_TRUE(SerializeBuddyList(list, out));
    EXPECT_EQ(out, std::string(kTestDeclaration) + "<BuddyList></BuddyList>\n\n");

    list.buddies = {MakeBuddy("ann & co", {"Music", "Photo"}), MakeBuddy("", {}),
                    MakeBuddy("caf\xC3\xA9", {"Family"})};
    ASSERT_TRUE(SerializeBuddyList(list, out));
    // Each non-ASCII byte becomes a character reference of its own: C3 and A9, the UTF-8 bytes of
    // one letter, are written as 195 and 169. A buddy without groups has no groups element, while
    // an empty name keeps its element.
    const std::string body =
        "<BuddyList>"
        "<buddies><name>ann &amp; co</name><groups>Music</groups><groups>Photo</groups></buddies>"
        "<buddies><name></name></buddies>"
        "<buddies><name>caf&#195;&#169;</name><groups>Family</groups></buddies>"
        "</BuddyList>";
    EXPECT_EQ(out, std::string(kTestDeclaration) + body + "\n\n");

    // Reading has to join the two references back into the two bytes; otherwise the text
    // serialised again would differ from the first.
    BuddyList read;
    ASSERT_TRUE(ReadBuddyList(out.data(), out.size(), read));
    ASSERT_EQ(read.buddies.size(), 3u);
    EXPECT_EQ(read.buddies[0].groups, (std::vector<std::string>{"Music", "Photo"}));
    EXPECT_EQ(read.buddies[2].name, "caf\xC3\xA9");
    std::string again;
    ASSERT_TRUE(SerializeBuddyList(read, again));
    EXPECT_EQ(again, out);

    // Read again into a list that held others: the document's buddies only.
    read.buddies = {MakeBuddy("zed", {"Video"})};
    ASSERT_TRUE(ReadBuddyList(out.data(), out.size(), read));
    ASSERT_EQ(read.buddies.size(), 3u);
    EXPECT_EQ(read.buddies[0].name, "ann & co");
    // Well-formed XML with another root tag is refused.
    const std::string other = "<?xml version=\"1.0\"?><Other></Other>";
    EXPECT_FALSE(ReadBuddyList(other.data(), other.size(), read));
}

}  // namespace
