// The local web API's schema records: their documents element by element,
// the attributes of the browse lists, the entry records' type check, the
// message names that differ from the type names, lists absent or empty,
// assignment, reset and the registry.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "LocalApiRecords.h"
#include "XmlSerialize.h"
#include "XmlTestRecords.h"
#include "XmlTestSerialize.h"

namespace {

// The root tag of a record's documents: a message record's message name,
// otherwise its type name.
template <class R>
std::string RootOf(const R& record) {
    // The choice has to be made at compile time: the branch not taken is discarded, so a record
    // without getName still compiles here.
    if constexpr (std::is_base_of_v<VekXml, R>)
        return record.getName();
    else
        return R::kXmlTypeName;
}

template <class R>
std::string Write(const R& record) {
    // Everything in this file that compares documents goes through this helper, so a record's
    // message name affects the root tag as well as the contents.
    return TestDocument(record, RootOf(record).c_str());
}

template <class R>
bool Read(const std::string& document, R& record) {
    // The expected root comes from a fresh record and not from the one being filled, so a target
    // that was renamed or reset earlier does not change which document is accepted.
    return VekXmlReadDocument(document.data(), document.size(), RootOf(R()).c_str(), record, 0);
}

// Holds both directions of one check: written is produced when the row is built, while rewritten
// runs later, inside the test loop, and must reproduce expected.
struct Golden {
    const char* what;
    std::string written;
    std::string expected;
    std::function<std::string()> rewritten;  // the expected document read and written again
};

template <class R>
Golden MakeGolden(const char* what, const R& record, const std::string& expected) {
    const std::string document = std::string(kTestDeclaration) + expected;
    // The lambda takes the document by value because it runs after this function has returned. A
    // failed read gives a text no document can equal, so it shows up as an ordinary mismatch in
    // the loop.
    return {what, Write(record), document, [document] {
                R read;
                if (!Read(document, read))
                    return std::string("read failed");
                return Write(read);
            }};
}

// The initialisers follow the declaration order of SongItem, so reordering its members would
// silently put texts in the wrong fields. With "So What" and 77 the result matches kSongElements,
// including the fixed track number 4 and size 5000.
SongItem Song(const char* title, uint32_t id) {
    return SongItem{std::string("Display ") + title, title, "Artist Shown", "artist", "Jazz",
                    "jazz",  "Album Shown",               "album", 4,        5000,     id};
}

// The element is spelled "DisplayArtis" like the member, without a final t, and the expected bytes
// depend on that spelling.
const char* const kSongElements =
    "<DisplayTitle>Display So What</DisplayTitle><Title>So What</Title>"
    "<DisplayArtis>Artist Shown</DisplayArtis><Artist>artist</Artist>"
    "<DisplayGenre>Jazz</DisplayGenre><Genre>jazz</Genre><DisplayAlbum>Album Shown</DisplayAlbum>"
    "<Album>album</Album><TrackNumber>4</TrackNumber><Size>5000</Size><Id>77</Id>";

// Each record is compared with an exact document and then read from that document and written
// again. The second step catches a reader that drops or misplaces a member which the writer
// handles well.
TEST(LocalApiRecords, EveryRecordIsWrittenInItsElementNamesAndReadsBack) {
    Peers peers;
    peers.Peer.emplace().push_back(PeerItem{1, "ann", "Den", 2, 3, 4, 100});

    Containers containers;
    containers.Location = "Den";
    containers.ScreenName = "ann";
    containers.PeerId = "7";
    // The list members are absent until emplace creates them and returns a reference to the new
    // list, which is why each one is created before anything is added.
    containers.Container.emplace().push_back(ContainerItem{"All Songs", "All Songs", 12, "Songs"});

    Artists artists;
    artists.PeerId = "7";
    // In the expected document each UTF-8 byte of the display name becomes its own numeric
    // reference: 0xC3 is &#195; and 0xB6 is &#182;. The percent-encoded name is plain ASCII and
    // passes through unchanged; nothing decodes it.
    artists.Artist.emplace().push_back(ArtistItem{"Bj\xC3\xB6rk", "Bj%C3%B6rk", 3});

    Albums albums;
    albums.Album.emplace().push_back(AlbumItem{"Shown", "shown", "Title Shown", "title", 9});

    Genres genres;
    genres.Location = "Den";
    // The second genre is left at its defaults, so the expected text shows that an entry writes
    // all its elements even when they are empty or zero.
    genres.Genre.emplace() = {GenreItem{"Jazz", "jazz", 2}, GenreItem{}};

    Songs songs;
    songs.Song.emplace().push_back(Song("So What", 77));

    HttpXmlPeerList peerList;
    peerList.peers.emplace().resize(1);
    peerList.peers->back().screenName = "ann";
    peerList.peers->back().location = "Den";
    peerList.peers->back().id = 5;

    HttpXPlayLists playlists;
    // Playlists inside the list are message records themselves, so each entry carries its own
    // xsi:type and message name. Note that the type is HttpXPlayList while the message name is
    // HttpXPlaylist, with a small l.
    playlists.playlists.emplace().resize(1);
    playlists.playlists->back().id = 3;
    playlists.playlists->back().name = "Road & Rail";

    HttpXPlayList playlist;
    playlist.id = 8;

    Favorites favorites;
    // The first item shows the path written as one displayPath element per step; the second, left
    // empty, shows that an empty path writes none while the plain strings still get their
    // elements.
    favorites.items.resize(2);
    favorites.items[0].peer = Peer("ann", "Den");
    favorites.items[0].displayPath = {"Music", "Jazz"};
    favorites.items[0].displayName = "So What.mp3";
    favorites.items[0].title = "So What";
    favorites.items[0].author = "Miles";

    const Golden cases[] = {
        MakeGolden("Peers", peers,
                   "<Peers><Peer><Id>1</Id><ScreenName>ann</ScreenName><Location>Den</Location>"
                   "<SongCount>2</SongCount><PhotoCount>3</PhotoCount><VideoCount>4</VideoCount>"
                   "<Completion>100</Completion></Peer></Peers>"),
        MakeGolden("Containers", containers,
                   "<Containers PeerId=\"7\" ScreenName=\"ann\" Location=\"Den\"><Container>"
                   "<DisplayName>All Songs</DisplayName><Name>All Songs</Name><Count>12</Count>"
                   "<ContainerType>Songs</ContainerType></Container></Containers>"),
        MakeGolden("Artists", artists,
                   "<Artists PeerId=\"7\"><Artist><DisplayName>Bj&#195;&#182;rk</DisplayName>"
                   "<Name>Bj%C3%B6rk</Name><Count>3</Count></Artist></Artists>"),
        MakeGolden("Albums", albums,
                   "<Albums><Album><DisplayArtist>Shown</DisplayArtist><Artist>shown</Artist>"
                   "<DisplayTitle>Title Shown</DisplayTitle><Title>title</Title><Count>9</Count>"
                   "</Album></Albums>"),
        MakeGolden("Genres", genres,
                   "<Genres Location=\"Den\"><Genre><DisplayName>Jazz</DisplayName><Name>jazz</Name>"
                   "<Count>2</Count></Genre><Genre><DisplayName></DisplayName><Name></Name>"
                   "<Count>0</Count></Genre></Genres>"),
        MakeGolden("Songs", songs, std::string("<Songs><Song>") + kSongElements + "</Song></Songs>"),
        MakeGolden("HttpXmlPeerList", peerList,
                   "<HttpXmlPeerList xsi:type=\"HttpXmlPeerList\">"
                   "<xml-message-name>HttpXmlPeerList</xml-message-name>"
                   "<peers xsi:type=\"HttpXmlPeer\"><screenName>ann</screenName>"
                   "<location>Den</location><id>5</id></peers></HttpXmlPeerList>"),
        MakeGolden("HttpXPlayLists", playlists,
                   "<HttpPlayLists xsi:type=\"HttpXPlayLists\">"
                   "<xml-message-name>HttpPlayLists</xml-message-name>"
                   "<playlists xsi:type=\"HttpXPlayList\">"
                   "<xml-message-name>HttpXPlaylist</xml-message-name><id>3</id>"
                   "<name>Road &amp; Rail</name></playlists></HttpPlayLists>"),
        MakeGolden("HttpXPlayList", playlist,
                   "<HttpXPlaylist xsi:type=\"HttpXPlayList\">"
                   "<xml-message-name>HttpXPlaylist</xml-message-name><id>8</id><name></name>"
                   "</HttpXPlaylist>"),
        MakeGolden("Favorites", favorites,
                   "<Favorites><items><peer><screenName>ann</screenName><location>Den</location>"
                   "</peer><displayPath>Music</displayPath><displayPath>Jazz</displayPath>"
                   "<displayName>So What.mp3</displayName><title>So What</title>"
                   "<author>Miles</author></items><items><peer><screenName></screenName>"
                   "<location></location></peer><displayName></displayName><title></title>"
                   "<author></author></items></Favorites>"),
    };
    // Both comparisons are non-fatal, so one run reports writing and reading faults for every
    // record.
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.written, c.expected);
        EXPECT_EQ(c.rewritten(), c.expected);
    }
}

// The attributes come out as SearchTerm, Container, PeerId, ScreenName, Location. Leaving some
// unset removes them without disturbing the order of the rest, and an empty string counts as
// unset.
TEST(LocalApiRecords, BrowseListAttributesComeInReverseOfTheirSettingOrderAndOnlyWhenSet) {
    struct Case {
        const char* what;
        std::function<std::string()> write;
        const char* startTag;
    };
    const Case cases[] = {
        {"all five song attributes",
         [] {
             Songs s;
             s.Location = "Den";
             s.ScreenName = "ann";
             s.PeerId = "7";
             s.Container = "Search Songs";
             s.SearchTerm = "love";
             return Write(s);
         },
         "<Songs SearchTerm=\"love\" Container=\"Search Songs\" PeerId=\"7\" ScreenName=\"ann\" "
         "Location=\"Den\">"},
        {"empty ones left out",
         [] {
             Songs s;
             s.Location = "Den";
             s.SearchTerm = "love";
             return Write(s);
         },
         "<Songs SearchTerm=\"love\" Location=\"Den\">"},
        {"a song list naming only its container",
         [] {
             Songs s;
             s.Container = "Kind of Blue";
             return Write(s);
         },
         "<Songs Container=\"Kind of Blue\">"},
        {"attribute text escaped",
         [] {
             // Within an attribute the quote, ampersand and less-than sign become entities, while
             // the greater-than sign stays as it is. The tab becomes &#x9; because an XML reader
             // may turn a raw tab in an attribute into a space.
             Albums a;
             a.ScreenName = "a\"b&<c>\t";
             return Write(a);
         },
         "<Albums ScreenName=\"a&quot;b&amp;&lt;c>&#x9;\">"},
        {"no attributes at all",
         [] {
             Genres g;
             return Write(g);
         },
         "<Genres>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string document = c.write();
        // The comparison covers just the declaration and the start tag. Since the expected tag
        // ends in ">", an extra attribute would still fail it; the full document is printed to
        // help with a mismatch.
        EXPECT_EQ(document.substr(0, std::strlen(kTestDeclaration) + std::strlen(c.startTag)),
                  std::string(kTestDeclaration) + c.startTag)
            << document;
    }
}

TEST(LocalApiRecords, SongListsReadAsTheWebApiWritesThem) {
    // The web API's form: a style-sheet instruction, the friend's attributes
    // in another order with a DisplayContainer the record does not have, and
    // "DisplayArtist" in its song entries.
    const std::string document =
        std::string(kTestDeclaration) +
        "<?xml-stylesheet type=\"text/xsl\" href=\"/songs.xsl\"?>\n"
        "<Songs PeerId=\"7\" ScreenName=\"ann\" Location=\"\" DisplayContainer=\"All Songs\" "
        "Container=\"All%20Songs\">\n"
        "<Song><DisplayTitle>T</DisplayTitle><Title>t</Title><DisplayArtist>A</DisplayArtist>"
        "<Artist>a</Artist><TrackNumber>2</TrackNumber><Id>9</Id></Song>\n"
        "<Song xsi:type=\"SongItem\"><DisplayArtis>B</DisplayArtis></Song>\n"
        "</Songs>";
    Songs songs;
    // Success here already means that the style-sheet instruction, the line breaks between
    // entries, the unknown DisplayContainer attribute and the unknown DisplayArtist element were
    // all skipped rather than treated as errors.
    ASSERT_TRUE(Read(document, songs));
    EXPECT_EQ(songs.PeerId, "7");
    EXPECT_EQ(songs.ScreenName, "ann");
    EXPECT_EQ(songs.Location, "");
    // Attribute values are kept as sent, so the percent encoding remains and decoding is left to
    // whoever uses the container name.
    EXPECT_EQ(songs.Container, "All%20Songs");
    // A missing attribute and one that is present but empty, as Location is here, both end up as
    // an empty string.
    EXPECT_EQ(songs.SearchTerm, "");
    ASSERT_TRUE(songs.Song);
    ASSERT_EQ(songs.Song->size(), 2u);
    const SongItem& first = songs.Song->at(0);
    EXPECT_EQ(first.DisplayTitle, "T");
    // The first entry says DisplayArtist, which does not match the record's element, so the member
    // stays empty. The second uses the record's own spelling and is read.
    EXPECT_EQ(first.DisplayArtis, "");
    EXPECT_EQ(first.Artist, "a");
    EXPECT_EQ(first.TrackNumber, 2u);
    EXPECT_EQ(first.Id, 9u);
    EXPECT_EQ(songs.Song->at(1).DisplayArtis, "B");
}

// An entry's xsi:type is optional, but when given it must name the entry's own type; a mismatch
// fails the whole read and not just that entry.
TEST(LocalApiRecords, AnEntryTypeAttributeMustNameTheEntryType) {
    struct Case {
        const char* what;
        std::function<bool()> read;
        bool reads;
    };
    const Case cases[] = {
        {"song entry as SongItem",
         [] {
             // The Id is checked as well, so the row passes when the entry was really filled and
             // not merely skipped.
             Songs s;
             return Read("<Songs><Song xsi:type=\"SongItem\"><Id>1</Id></Song></Songs>", s) &&
                    s.Song->at(0).Id == 1;
         },
         true},
        {"song entry as AlbumItem",
         [] {
             Songs s;
             return Read("<Songs><Song xsi:type=\"AlbumItem\"><Id>1</Id></Song></Songs>", s);
         },
         false},
        {"a prefix on the type name",
         [] {
             // The prefix is ignored and "AlbumItem" alone is compared, even though the document
             // never declares ns.
             Albums a;
             return Read("<Albums><Album xsi:type=\"ns:AlbumItem\"/></Albums>", a);
         },
         true},
        {"friend entry as another entry type",
         [] {
             Peers p;
             return Read("<Peers><Peer xsi:type=\"SongItem\"/></Peers>", p);
         },
         false},
        {"a wrong type on a later entry fails the whole list",
         [] {
             // The first entry is fine and the second is wrong; the read returns false instead of
             // handing over a list of one.
             Containers c;
             return Read("<Containers><Container/><Container xsi:type=\"GenreItem\"/></Containers>",
                         c);
         },
         false},
        {"the list records themselves do not look at it",
         [] {
             // The root claims to be Songs and is still read as Genres, since the type check
             // applies to entries. Testing the list as well shows that the entry inside was taken.
             Genres g;
             return Read("<Genres xsi:type=\"Songs\"><Genre/></Genres>", g) && g.Genre;
         },
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.read(), c.reads) << c.what;
}

// Whether the entry point reads the text as a record of type R.
template <class R>
bool Reads(const char* document) {
    // The record is dropped at once; callers learn whether the text was accepted and nothing about
    // its contents.
    return xmltest::Deserialize<R>(document) != nullptr;
}

// The type name and the message name differ for two of these records, and the message name is the
// one that identifies a document. Renaming either would change what is exchanged with the other
// side.
TEST(LocalApiRecords, MessageRecordsTravelUnderTheirMessageNames) {
    EXPECT_STREQ(HttpXPlayLists().getName(), "HttpPlayLists");
    EXPECT_STREQ(HttpXPlayList().getName(), "HttpXPlaylist");
    EXPECT_STREQ(HttpXmlPeerList().getName(), "HttpXmlPeerList");

    HttpXPlayLists lists;
    lists.playlists.emplace().resize(2);
    lists.playlists->at(1).name = "B";
    // The compressed form is used for this round trip, so the differing names are checked through
    // compression too.
    const std::string bytes = xmltest::Serialize(lists, true);
    const std::unique_ptr<HttpXPlayLists> owned = xmltest::Deserialize<HttpXPlayLists>(bytes);
    ASSERT_TRUE(owned);
    ASSERT_TRUE(owned->playlists);
    ASSERT_EQ(owned->playlists->size(), 2u);
    EXPECT_EQ(owned->playlists->at(1).name, "B");
    // The entry read from the document reports the message name of its own type, not that of the
    // list around it.
    EXPECT_STREQ(owned->playlists->at(1).getName(), "HttpXPlaylist");

    // A document under the type name is another message.
    EXPECT_FALSE(Reads<HttpXPlayLists>(
        "<HttpXPlayLists><xml-message-name>HttpXPlayLists</xml-message-name></HttpXPlayLists>"));
    EXPECT_FALSE(Reads<HttpXPlayList>(
        "<HttpXPlayList><xml-message-name>HttpXPlayList</xml-message-name></HttpXPlayList>"));
    // This document has the same shape as the one refused just above and differs only in the name,
    // which shows that the name caused the refusal.
    EXPECT_TRUE(Reads<HttpXPlayList>(
        "<HttpXPlaylist><xml-message-name>HttpXPlaylist</xml-message-name></HttpXPlaylist>"));
}

// An absent and an empty list are written alike, without any entry element,
// and both read back absent.
template <class R, class Item>
void CheckAbsentAndEmptyList(VekXmlOwnedPtr<std::vector<Item>> R::*list, const std::string& tag) {
    SCOPED_TRACE(tag);
    R absent;
    R empty;
    (empty.*list).emplace();
    // The document of the absent list serves as the reference for the empty one, so the two states
    // cannot be told apart once written.
    const std::string document = Write(absent);
    EXPECT_EQ(Write(empty), document);
    // Two searches are needed because an entry tag may be followed by ">" or by a space and
    // attributes. Searching for "<Peer" alone would also hit the root "<Peers>".
    EXPECT_EQ(document.find("<" + tag + ">"), std::string::npos) << document;
    EXPECT_EQ(document.find("<" + tag + " "), std::string::npos) << document;
    R read;
    ASSERT_TRUE(Read(document, read));
    EXPECT_FALSE(read.*list);
}

TEST(LocalApiRecords, AbsentAndEmptyListsAreWrittenAlikeAndReadAbsent) {
    // The member pointer picks both the record type and the entry type for the template, so a new
    // list needs one line here with the element name its entries use.
    CheckAbsentAndEmptyList(&Peers::Peer, "Peer");
    CheckAbsentAndEmptyList(&Containers::Container, "Container");
    CheckAbsentAndEmptyList(&Artists::Artist, "Artist");
    CheckAbsentAndEmptyList(&Albums::Album, "Album");
    CheckAbsentAndEmptyList(&Genres::Genre, "Genre");
    CheckAbsentAndEmptyList(&Songs::Song, "Song");
    CheckAbsentAndEmptyList(&HttpXmlPeerList::peers, "peers");
    CheckAbsentAndEmptyList(&HttpXPlayLists::playlists, "playlists");

    // The favourites' list is a plain one: empty, written as nothing.
    Favorites favorites;
    // With no owning pointer there is no absent state to check, so the read list is tested for
    // being empty. The root is still written as a start tag and an end tag.
    EXPECT_EQ(Write(favorites), std::string(kTestDeclaration) + "<Favorites></Favorites>");
    Favorites read;
    ASSERT_TRUE(Read(Write(favorites), read));
    EXPECT_TRUE(read.items.empty());
}

// Assignment gives a copy of the source's list (none for none), the list held
// before is deleted, and assigning a record to itself keeps everything.
template <class R, class Item>
void CheckListAssignment(VekXmlOwnedPtr<std::vector<Item>> R::*list, R source) {
    (source.*list).emplace().resize(2);
    // The target holds five entries against the source's two, so entries left over from before
    // would make the written documents differ.
    R target;
    (target.*list).emplace().resize(5);
    target = source;
    ASSERT_TRUE(target.*list);
    // The documents can match even when both records point at one list, so the pointers must
    // differ as well.
    EXPECT_NE((target.*list).get(), (source.*list).get());
    EXPECT_EQ(Write(target), Write(source));

    const std::string before = Write(source);
    // Self-assignment is judged by the written text, which would lose its entries if the operator
    // freed the list before copying it.
    source = source;
    EXPECT_EQ(Write(source), before);

    // A fresh record has no list, and assigning it must leave the target without one instead of
    // keeping the two entries.
    target = R();
    EXPECT_FALSE(target.*list);
}

TEST(LocalApiRecords, AssignmentCopiesTheListAndTheAttributes) {
    Songs songs;
    songs.Location = "Den";
    songs.SearchTerm = "love";
    CheckListAssignment(&Songs::Song, songs);
    Containers containers;
    containers.PeerId = "7";
    CheckListAssignment(&Containers::Container, containers);
    CheckListAssignment(&Peers::Peer, Peers());
    // Write takes the root tag from the record's message name, so a name that differed between
    // source and target would show in the comparison.
    HttpXmlPeerList renamed;
    renamed.xmlMessageName = "Renamed";  // the peer list copies its message name
    CheckListAssignment(&HttpXmlPeerList::peers, renamed);
    CheckListAssignment(&HttpXPlayLists::playlists, HttpXPlayLists());

    // The entries are copies of their own.
    Songs source;
    source.Song.emplace().push_back(Song("A", 1));
    Songs target;
    target = source;
    // The source is changed after the assignment; the target must still show the artist it was
    // given, so the entries themselves were copied and not just the container around them.
    source.Song->at(0).DisplayArtis = "changed";
    EXPECT_EQ(target.Song->at(0).DisplayArtis, "Artist Shown");
}

TEST(LocalApiRecords, ResetEmptiesStringsZeroesNumbersAndDropsLists) {
    Songs songs;
    songs.Location = "Den";
    songs.Container = "c";
    songs.Song.emplace().push_back(Song("A", 1));
    songs.soap_default(nullptr);
    // Comparing with a fresh record's document covers all strings, numbers and attributes at once.
    // It cannot show whether the list is gone, because an empty list writes the same text, hence
    // the separate check on the next line.
    EXPECT_EQ(Write(songs), Write(Songs()));
    EXPECT_FALSE(songs.Song);

    FavoriteItem item;
    item.peer = Peer("ann", "Den");
    item.displayPath = {"Music"};
    item.title = "t";
    // The item's nested peer and its path list must be cleared along with the plain strings;
    // anything left over would appear in the document.
    item.soap_default(nullptr);
    EXPECT_EQ(Write(item), Write(FavoriteItem()));

    HttpXmlPeer peer;
    peer.screenName = "ann";
    peer.id = 4;
    peer.soap_default(nullptr);
    EXPECT_EQ(Write(peer), Write(HttpXmlPeer()));

    HttpXPlayList playlist;
    playlist.id = 2;
    playlist.name = "n";
    // Reset empties the message name too, whereas a new playlist has one. Comparing documents as
    // above would therefore fail, so the members are checked one by one.
    playlist.soap_default(nullptr);
    EXPECT_STREQ(playlist.getName(), "");
    EXPECT_EQ(playlist.id, 0u);
    EXPECT_TRUE(playlist.name.empty());

    SongItem entry = Song("A", 1);
    // The entry is reset through VekXmlKind here instead of a call on the record, and the result
    // must equal a newly made SongItem.
    VekXmlKind<SongItem>::Reset(entry);
    EXPECT_EQ(TestDocument(entry, "Song"), TestDocument(SongItem(), "Song"));
}

TEST(LocalApiRecords, TheRegistryKnowsEveryTypeByName) {
    // Registration runs before the lookups so that the names from both sets of records can be
    // found.
    VekXmlRegisterStatsRecords();
    VekXmlRegisterLocalApiRecords();
    // Lists are registered as types of their own, some by value and some with a trailing asterisk
    // for the pointer form, so the spelling of each string must match exactly, spaces and all.
    const char* const names[] = {
        "MediaStats",      "PeerStats",      "Stats",         "PeerItem",     "Peers",
        "Containers",      "ContainerItem",  "Artists",       "ArtistItem",   "Albums",
        "AlbumItem",       "Genres",         "GenreItem",     "Songs",        "SongItem",
        "HttpXmlPeerList", "HttpXmlPeer",    "HttpXPlayLists", "HttpXPlayList", "Favorites",
        "FavoriteItem",    "std::vector<PeerStats>", "std::vector<PeerItem>*",
        "std::vector<SongItem>*", "std::vector<FavoriteItem>",
    };
    VekXmlRegistry& registry = VekXmlRegistry::Instance();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const int id = registry.FindByName(name);
        ASSERT_NE(id, 0);
        // Each type goes through the whole untyped cycle: create by id, write through a void
        // pointer, delete by id. The id must be the same throughout, since nothing else says what
        // the pointer refers to.
        void* value = registry.Instantiate(id);
        ASSERT_NE(value, nullptr);
        std::string out;
        {
            // The context writes into out and is confined to this block, so it is gone before the
            // value it wrote is deleted. What it wrote is not examined, only that writing
            // succeeds.
            VekXmlContext context(out, 0);
            EXPECT_TRUE(registry.PutElement(context, value, "x", id));
        }
        registry.Delete(id, value);
    }
    // A record with virtual operations tells its own type, also through its base.
    HttpXmlPeer peer;
    // Called through a reference to the base, soap_type must still answer for HttpXmlPeer. Were it
    // not virtual, the id of Peer would come back and the record would be handled as its base.
    const Peer& asPeer = peer;
    EXPECT_EQ(asPeer.soap_type(), registry.FindByName("HttpXmlPeer"));
    EXPECT_EQ(Stats().soap_type(), registry.FindByName("Stats"));
}

}  // namespace
