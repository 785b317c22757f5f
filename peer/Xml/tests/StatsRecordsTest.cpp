// Statistics records: adding counts, the copy rules of Stats, defaults and
// resets, and their documents in the element names of the friend lists.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "StatsRecords.h"
#include "XmlSerialize.h"
#include "XmlTestRecords.h"
#include "XmlTestSerialize.h"

namespace {

// The arguments follow the order of the elements in the written document: the media kinds, then
// files and lists for music, photos and videos.
MediaStats Counts(uint32_t types, uint32_t music, uint32_t musicLists, uint32_t photos,
                  uint32_t photoLists, uint32_t videos, uint32_t videoLists) {
    MediaStats stats;
    stats.mediaTypes = types;
    stats.musicFiles = music;
    stats.musicCollectionFiles = musicLists;
    stats.photoFiles = photos;
    stats.photoCollectionFiles = photoLists;
    stats.videoFiles = videos;
    stats.videoCollectionFiles = videoLists;
    return stats;
}

// Comparing documents covers all seven fields at once and prints readable text on a mismatch.
std::string Fields(const MediaStats& s) {
    return TestDocument(s, "m");
}

// The id doubles as the music count, so entries with different ids differ in their statistics too.
PeerStats Friend(const char* screenName, uint32_t id) {
    PeerStats entry;
    entry.peer = Peer(screenName, "Den");
    entry.peerId = id;
    entry.localStats = Counts(1, id, 0, 0, 0, 0, 0);
    return entry;
}

// Entries are named from friend0 and numbered from 100. The list lives on the heap because callers
// release it into a Stats record, which then owns it.
std::unique_ptr<std::vector<PeerStats>> Friends(uint32_t count) {
    auto list = std::make_unique<std::vector<PeerStats>>();
    for (uint32_t i = 0; i < count; ++i)
        list->push_back(Friend(("friend" + std::to_string(i)).c_str(), 100 + i));
    return list;
}

TEST(StatsRecords, AddingUnitesMediaKindsAndSumsEachCountModulo2To32) {
    const uint32_t max = 0xFFFFFFFFu;
    struct Case {
        const char* what;
        MediaStats total;
        MediaStats added;
        MediaStats expected;
    };
    // mediaTypes is a bit set, so 3 and 6 unite to 7 rather than adding up to 9. The file counts
    // are plain unsigned sums: 0xFFFFFFFF plus 2 wraps to 1.
    const Case cases[] = {
        {"music and photo", Counts(1, 1, 2, 3, 4, 5, 6), Counts(2, 10, 20, 30, 40, 50, 60),
         Counts(3, 11, 22, 33, 44, 55, 66)},
        {"kinds overlap", Counts(3, 0, 0, 0, 0, 0, 0), Counts(6, 0, 0, 0, 0, 0, 0),
         Counts(7, 0, 0, 0, 0, 0, 0)},
        {"nothing added", Counts(5, 7, 0, 9, 0, 1, 2), MediaStats(), Counts(5, 7, 0, 9, 0, 1, 2)},
        {"every count wraps", Counts(0, max, max, max, max, max, max), Counts(4, 2, 3, 4, 5, 6, 7),
         Counts(4, 1, 2, 3, 4, 5, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MediaStats total = c.total;
        // The operator must return its left operand itself, not a copy, which comparing the
        // addresses shows.
        EXPECT_EQ(&(total += c.added), &total);
        EXPECT_EQ(Fields(total), Fields(c.expected));
    }
}

TEST(StatsRecords, AssigningStatsReplacesTheFriendListAndKeepsItsOwnName) {
    Stats source;
    // A name other than the default shows whether assignment copies it; the target must stay
    // "Stats".
    source.xmlMessageName = "Snapshot";
    source.localTotalStats = Counts(1, 300, 0, 0, 0, 0, 0);
    source.remoteTotalStats = Counts(3, 400, 0, 5, 0, 0, 0);
    // release gives up ownership before reset takes the pointer, so the list has a single owner.
    source.peerStats.reset(Friends(3).release());

    Stats target;
    // Five entries stand against the source's three, so adding to the old list or overwriting just
    // its front would leave the wrong size.
    target.peerStats.reset(Friends(5).release());
    target = source;

    // The five entries are gone (the leak checker would report them), three
    // copies of the source's entries took their place, and the name stayed.
    ASSERT_TRUE(target.peerStats);
    EXPECT_NE(target.peerStats.get(), source.peerStats.get());
    ASSERT_EQ(target.peerStats->size(), 3u);
    EXPECT_STREQ(target.getName(), "Stats");
    // The message name is part of the document, so the names are made equal before the two texts
    // are compared.
    target.xmlMessageName = source.xmlMessageName;
    EXPECT_EQ(TestDocument(target, "Stats"), TestDocument(source, "Stats"));

    // The copies are independent of the source.
    source.peerStats->at(0).peer.screenName = "changed";
    EXPECT_EQ(target.peerStats->at(0).peer.screenName, "friend0");

    // A source without a list leaves none; assigning to itself keeps it all.
    Stats withoutList;
    target = withoutList;
    EXPECT_FALSE(target.peerStats);
    EXPECT_EQ(target.localTotalStats.musicFiles, 0u);
    // An assignment that freed its own list before copying the source's would lose the entries
    // here.
    source = source;
    ASSERT_TRUE(source.peerStats);
    EXPECT_EQ(source.peerStats->size(), 3u);
    EXPECT_EQ(source.remoteTotalStats.photoFiles, 5u);

    // A copy is a new record with its own list.
    Stats copy(source);
    ASSERT_TRUE(copy.peerStats);
    EXPECT_NE(copy.peerStats.get(), source.peerStats.get());
    EXPECT_EQ(copy.peerStats->size(), 3u);
}

TEST(StatsRecords, ConstructionAndResetGiveTheDeclaredValues) {
    Stats stats;
    EXPECT_STREQ(stats.getName(), "Stats");
    EXPECT_EQ(Fields(stats.localTotalStats), Fields(Counts(0, 0, 0, 0, 0, 0, 0)));
    EXPECT_FALSE(stats.peerStats);

    // Each field is non-zero so that one missed by the reset would show up.
    stats.localTotalStats = Counts(7, 1, 1, 1, 1, 1, 1);
    stats.remoteTotalStats = Counts(7, 1, 1, 1, 1, 1, 1);
    stats.peerStats.reset(Friends(2).release());
    stats.soap_default(nullptr);
    // The reset leaves the name empty, although the constructor sets it to "Stats".
    EXPECT_STREQ(stats.getName(), "");
    EXPECT_FALSE(stats.peerStats);
    EXPECT_EQ(Fields(stats.localTotalStats), Fields(MediaStats()));
    EXPECT_EQ(Fields(stats.remoteTotalStats), Fields(MediaStats()));

    PeerStats entry = Friend("someone", 9);
    entry.peerLoad = -4;
    entry.remoteStats.mediaTypes = 2;
    entry.soap_default(nullptr);
    // For this record reset and construction agree in each written field, so a newly built one
    // serves as the expected value.
    EXPECT_EQ(TestDocument(entry, "e"), TestDocument(PeerStats(), "e"));
    EXPECT_TRUE(entry.peer.screenName.empty());
    EXPECT_TRUE(entry.peer.location.empty());

    const PeerItem item;
    EXPECT_TRUE(item.ScreenName.empty());
    EXPECT_TRUE(item.Location.empty());
    EXPECT_EQ(item.Completion, 0);
}

TEST(StatsRecords, StatsDocumentHasTheElementNamesInOrderAndReadsBack) {
    Stats stats;
    stats.localTotalStats = Counts(1, 2, 3, 4, 5, 6, 7);
    // emplace creates the list, which a new Stats lacks, and gives back a reference to it.
    stats.peerStats.emplace().push_back(Friend("ann", 12));
    stats.peerStats->back().peerLoad = -1;
    stats.peerStats->back().remoteStats.mediaTypes = 3;

    // The seven zero fields are used whole for remoteTotalStats, and with the leading mediaTypes
    // element cut off for the friend's remoteStats, where that value is 3.
    const std::string zeros =
        "<mediaTypes>0</mediaTypes><musicFiles>0</musicFiles>"
        "<musicCollectionFiles>0</musicCollectionFiles><photoFiles>0</photoFiles>"
        "<photoCollectionFiles>0</photoCollectionFiles><videoFiles>0</videoFiles>"
        "<videoCollectionFiles>0</videoCollectionFiles>";
    // The root carries xsi:type and the message name; the nested records carry neither. The friend
    // list has no wrapping element: its entry stands directly in the root under the name
    // peerStats.
    const std::string expected =
        std::string(kTestDeclaration) +
        "<Stats xsi:type=\"Stats\"><xml-message-name>Stats</xml-message-name>"
        "<localTotalStats><mediaTypes>1</mediaTypes><musicFiles>2</musicFiles>"
        "<musicCollectionFiles>3</musicCollectionFiles><photoFiles>4</photoFiles>"
        "<photoCollectionFiles>5</photoCollectionFiles><videoFiles>6</videoFiles>"
        "<videoCollectionFiles>7</videoCollectionFiles></localTotalStats>"
        "<remoteTotalStats>" +
        zeros +
        "</remoteTotalStats>"
        "<peerStats><peer><screenName>ann</screenName><location>Den</location></peer>"
        "<peerId>12</peerId><peerLoad>-1</peerLoad>"
        "<localStats><mediaTypes>1</mediaTypes><musicFiles>12</musicFiles>"
        "<musicCollectionFiles>0</musicCollectionFiles><photoFiles>0</photoFiles>"
        "<photoCollectionFiles>0</photoCollectionFiles><videoFiles>0</videoFiles>"
        "<videoCollectionFiles>0</videoCollectionFiles></localStats>"
        "<remoteStats><mediaTypes>3</mediaTypes>" +
        zeros.substr(std::string("<mediaTypes>0</mediaTypes>").size()) +
        "</remoteStats></peerStats></Stats>";
    const std::string bytes = xmltest::Serialize(stats, false);
    EXPECT_EQ(bytes, expected + '\0');

    const std::unique_ptr<Stats> read = xmltest::Deserialize<Stats>(bytes);
    ASSERT_TRUE(read);
    // Writing the read record again checks the nested list, the negative load and the order of the
    // elements in one comparison.
    EXPECT_EQ(xmltest::Serialize(*read, false), bytes);
}

TEST(StatsRecords, PeerItemsReadAsTheFriendListWritesThem) {
    // The web API's entries have no VideoCount, and no Completion while no
    // statistics are known: those fields keep their reset values.
    const std::string document =
        "<Peer><Id>4</Id><ScreenName>bob</ScreenName><Location>Attic</Location>"
        "<SongCount>10</SongCount><PhotoCount>2</PhotoCount></Peer>";
    PeerItem item;
    // These stand for values left over from earlier use. They end as 0 because Reset clears them
    // and the document names neither.
    item.VideoCount = 9;
    item.Completion = 50;
    VekXmlKind<PeerItem>::Reset(item);
    ASSERT_TRUE(VekXmlReadDocument(document.data(), document.size(), "Peer", item, 0));
    EXPECT_EQ(item.Id, 4u);
    EXPECT_EQ(item.ScreenName, "bob");
    EXPECT_EQ(item.Location, "Attic");
    EXPECT_EQ(item.SongCount, 10u);
    EXPECT_EQ(item.PhotoCount, 2u);
    EXPECT_EQ(item.VideoCount, 0u);
    EXPECT_EQ(item.Completion, 0);

    // Completion is one byte: a percentage above 255 fails the read.
    const char* tooLarge = "<Peer><Completion>256</Completion></Peer>";
    // 256 is the first value that needs nine bits; cut down to a byte it would pass for 0, so the
    // read has to fail instead.
    PeerItem other;
    EXPECT_FALSE(VekXmlReadDocument(tooLarge, std::strlen(tooLarge), "Peer", other, 0));
}

}  // namespace
