// The media-server device's object ids and dispatch, the containers' shared
// readings of search and sort criteria and of the action's arguments, and
// those arguments staying with their action when many run at once.

#include "ExpectAssertion.h"
#include "HttpUPnPExtension.h"
#include "UPnPActionSupport.h"
#include "UPnPServerTestSupport.h"
#include "UpnpDeviceHost.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace upnpservertest;

// The friend whose device the fixture builds. The concurrency test hashes the same peer, so its
// hand-made container belongs to the same friend.
const Peer kNightowl("nightowl", "Den");

// Builds a device for one online friend and asks its dispatch methods directly which container
// they pick. The answer is turned into text, so a table row can state it as a plain string.
class UPnPDispatch : public UPnPServerTest {
protected:
    void SetUp() override {
        StartUser();
        Online({kNightowl});
        _device = NewDevice(kNightowl, false, true);
    }
    // Destroys the device while the members of the base fixture still exist.
    void TearDown() override { _device.reset(); }
    // The container a browse of `id` reaches, as "name / class" (empty: none).
    std::string BrowseReaches(std::string id) {
        // The mapping works on the id in place, hence the parameter by value. It lets "108" reach
        // "Composers", a name that id does not begin with.
        HttpUPnPServer::MapMicrosoftId(id);
        return describe(_device->BrowseHandler(id));
    }
    std::string SearchReaches(const std::string& criteria) { return describe(_device->SearchHandler(criteria)); }

    std::unique_ptr<RecordingDevice> _device;

private:
    // A null container becomes the empty string, so a row expecting "" passes without a null
    // pointer being read.
    static std::string describe(const HttpUPnPExtension* container) {
        return container ? container->Name() + " / " + container->Class() : std::string();
    }
};

// Where one container's name begins another's, the order of the containers decides. "Timelines"
// also begins with "Timeline", so the longer name has to be tried first, and the same holds for
// "AlbumSong" and "Album". What follows the name, as in "Folder/Holidays/2009", plays no part in
// the choice.
TEST_F(UPnPDispatch, ObjectIdsReachTheFirstContainerTheirNameBegins) {
    const struct {
        const char* id;
        const char* reaches;
    } cases[] = {
        {"0", "Root / *"},
        {"B", "All Pictures / object.item.imageItem"},
        {"Pictures", "Pictures / object.container"},
        // Its eighth character is not that of "Pictures".
        {"Picture/17", "Picture / object.item.imageItem"},
        // Before "Album".
        {"AlbumSong/12", "AlbumSong / object.item.AlbumSong"},
        {"Album/X", "Album / object.item.Album"},
        {"Timeline/2009-07", "Timeline / object.item.imageItem"},
        {"Timelines", "Timelines / object.container"},
        {"108", "Composers / object.container.artist.musicArtist"},
        {"100", "Artists / object.container.person.musicArtist"},
        {"16", "All Folders / object.container"},
        {"Folder/Holidays/2009", "Folder / object.container.storageFolder"},
        {"root", ""},  // names compare with their letter case
        {"17", ""},
        {"", ""},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed id
    // tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(BrowseReaches(c.id), c.reaches) << c.id;
}

// The operator changes the match. With "contains", the musicAlbum class reaches All Containers,
// whose class is just its beginning. With "=", the musicTrack class does not reach All Music,
// although that class begins it too, and falls to General Search. Criteria that yield no class,
// such as a title alone or an operator that cannot be read, also end there.
TEST_F(UPnPDispatch, SearchesReachTheContainerOfTheirClass) {
    const struct {
        const char* criteria;
        const char* reaches;
    } cases[] = {
        {"upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false",
         "All Music / object.item.audioItem"},
        {"upnp:class = \"object.item.imageItem\"", "All Pictures / object.item.imageItem"},
        {"upnp:class = \"object.item.videoItem\"", "Video / object.item.videoItem"},
        {"upnp:class = \"object.container\"", "All Containers / object.container"},
        {"upnp:class contains \"object.container.album.musicAlbum\"", "All Containers / object.container"},
        {"upnp:class = \"object.nothing\"", "General Search / object.nothing"},
        {"*", "Root / *"},
        // The general search takes every class.
        {"upnp:class = \"object.item.audioItem.musicTrack\"", "General Search / object.nothing"},
        // Names the class "true".
        {"upnp:class exists true", "General Search / object.nothing"},
        {"dc:title contains \"x\"", "General Search / object.nothing"},
        {"upnp:class < \"x\"", "General Search / object.nothing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchReaches(c.criteria), c.reaches) << c.criteria;
}

// The class may stand in a later part of the criteria, as in the third row. A part before it that
// cannot be split ends the reading: in the last row "<" hides the class that follows, so nothing
// is found.
TEST_F(UPnPDispatch, FindClassReadsTheClassPart) {
    const struct {
        const char* criteria;
        bool found;
        const char* cls;
        // True for the "contains" operator; "derivedfrom", "=" and "exists" all give false.
        bool contains;
    } cases[] = {
        {"upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false", true, "object.item.audioItem",
         false},
        {"(upnp:class contains \"object.container\")", true, "object.container", true},
        {"dc:title = \"a\" and upnp:class = \"object.item.imageItem\"", true, "object.item.imageItem", false},
        {"upnp:class exists true", true, "true", false},
        {"dc:title = \"a\"", false, "", false},
        {"dc:title < \"a\" and upnp:class = \"x\"", false, "", false},
    };
    for (const auto& c : cases) {
        std::string cls;
        // Starts as true so that a row expecting false passes only if FindClass really writes the
        // flag.
        bool contains = true;
        EXPECT_EQ(HttpUPnPServer::FindClass(c.criteria, cls, contains), c.found) << c.criteria;
        // The outputs have no promised value when no class is found, so they are compared for
        // found rows alone.
        if (c.found) {
            EXPECT_EQ(cls, c.cls) << c.criteria;
            EXPECT_EQ(contains, c.contains) << c.criteria;
        }
    }
}

// The first cut pays no heed to quotes, which is why "rock and roll" at the start is split. After
// that cut the next complete quoted span is the text from the quote behind "roll" to the one
// before "x"; the second "and" lies inside it and is kept. Blanks around the word stay in the
// pieces, and an empty text gives one empty piece, not none.
TEST(UPnPCriteria, TokenizeStringByWordHonoursTheQuotedSpanAfterEachCut) {
    using Pieces = std::vector<std::string>;
    const struct {
        const char* text;
        const char* word;
        Pieces pieces;
    } cases[] = {
        {"a and b", "and", {"a ", " b"}},
        // A cut inside a quoted text makes the span from its closing quote to
        // the next opening one the honoured span.
        {"dc:title = \"rock and roll\" and upnp:album = \"x\"", "and",
         {"dc:title = \"rock ", " roll\" and upnp:album = \"x\""}},
        {"a and dc:title = \"rock and roll\"", "and", {"a ", " dc:title = \"rock and roll\""}},
        // No complete quoted span after the cut: the rest is the last piece.
        {"a and b and c", "and", {"a ", " b and c"}},
        {"nothing here", "and", {"nothing here"}},
        {"", "and", {""}},
    };
    for (const auto& c : cases) {
        Pieces pieces;
        HttpUPnPExtension::TokenizeStringByWord(c.text, pieces, c.word);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// The column for dc:title depends on the class: "musicAlbum" when the class is the album
// container, otherwise "MusicName". That key differs from "MusicAlbum", the column of upnp:album,
// by its first letter alone. The class itself leaves no entry, and an unknown property is passed
// over without failing.
TEST(UPnPCriteria, ParseCriteriaMapsPropertiesToColumns) {
    using Map = DatabaseSearchCriteria;
    const struct {
        const char* criteria;
        int rc;
        // Set by an @refID that is compared with a value or said to exist, but not by "exists
        // false". With a value such as "AllMusicSong/42" the part after the slash also goes into
        // the map as RemoteId "42".
        bool refIdSeen;
        Map map;
    } cases[] = {
        {"upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false", 0, false, {}},
        {"(dc:title contains \"love\")", 0, false, {{"MusicName", {SEARCH_CONTAINS, "love"}}}},
        {"upnp:class = \"object.container.album.musicAlbum\" and dc:title = \"Blue\"", 0, false,
         {{"musicAlbum", {SEARCH_EQUAL, "Blue"}}}},
        {"upnp:artist = \"A\" and microsoft:authorComposer contains \"B\" and upnp:genre = \"C\" and "
         "upnp:album exists true",
         0, false,
         {{"MusicArtist", {SEARCH_EQUAL, "A"}},
          {"MusicComposer", {SEARCH_CONTAINS, "B"}},
          {"MusicGenre", {SEARCH_EQUAL, "C"}},
          {"MusicAlbum", {SEARCH_NOT_EMPTY, "true"}}}},
        // A later part replaces an earlier one of the same column.
        {"dc:creator = \"A\" and upnp:artist = \"B\"", 0, false, {{"MusicArtist", {SEARCH_EQUAL, "B"}}}},
        {"@refID = \"AllMusicSong/42\"", 0, true, {{"RemoteId", {SEARCH_EQUAL, "42"}}}},
        {"@refID exists true", 0, true, {}},
        {"dc:title exists false", 0, false, {{"MusicName", {SEARCH_EMPTY, "false"}}}},
        // An operator other than the four cannot be split; what came before stays.
        {"upnp:album = \"X\" and dc:title < \"b\"", -1, false, {{"MusicAlbum", {SEARCH_EQUAL, "X"}}}},
        {"unknown:thing = \"v\"", 0, false, {}},
    };
    for (const auto& c : cases) {
        Map map;
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the row.
        bool refIdSeen = !c.refIdSeen;
        EXPECT_EQ(HttpUPnPExtension::ParseCriteria(c.criteria, map, refIdSeen), c.rc) << c.criteria;
        EXPECT_EQ(refIdSeen, c.refIdSeen) << c.criteria;
        // Compared for the failing row as well, since the parts read before the failure must still
        // be in the map.
        EXPECT_EQ(map, c.map) << c.criteria;
    }
}

// An entry that matches no sortable property is dropped and the others are kept. upnp:genre is one
// of these, although search criteria do map it to a column.
TEST(UPnPCriteria, SortCriteriaBecomeAnSqlOrder) {
    const struct {
        const char* sort;
        const char* order;
    } cases[] = {
        {"+dc:title,-upnp:album", "MusicName ASC, MusicAlbum DESC"},
        {"+dc:title, -upnp:album", "MusicName ASC"},  // the blank keeps the second from matching
        {"-upnp:artist", "MusicArtist DESC"},
        {"+upnp:genre,+dc:title", "MusicName ASC"},
        {"", ""},
        {",", ""},
    };
    for (const auto& c : cases) {
        // Old text shows that the result replaces the string instead of being appended, also when
        // the order comes out empty.
        std::string order = "stale";
        HttpUPnPExtension::ParseSortCriteria(c.sort, order);
        EXPECT_EQ(order, c.order) << c.sort;
    }
}

TEST(UPnPCriteria, DisplayPathsJoinWithSlashes) {
    std::string out = "stale";
    HttpUPnPExtension::displayPathToString({"Holidays", "2009", "Beach"}, out);
    EXPECT_EQ(out, "Holidays/2009/Beach");
    // The string still holds the path joined above, so an empty list has to clear it.
    HttpUPnPExtension::displayPathToString({}, out);
    EXPECT_EQ(out, "");
}

// A start and count of zero together mean no page request, while a count of zero with start 3
// still makes one, with Max 0 and Offset 3. Blanks around a number are accepted, but text after
// the digits as in "1e3", an empty string, or a value beyond the 32-bit range fails the whole
// reading.
TEST_F(UPnPDispatch, ArgumentsAreReadBeforeAnyQuery) {
    HttpUPnPExtension& container = *_device->Containers().front();
    const struct {
        const char* start;
        const char* count;
        int rc;
        // -2 marks a row that expects no page request at all; it is never compared with a real Max
        // or Offset.
        int max;
        int offset;
    } cases[] = {
        {"0", "0", 0, -2, -2},  // no page request
        {"5", "10", 0, 10, 5},
        {" 3 ", "0", 0, 0, 3},
        {"x", "10", -1, 0, 0},
        {"5", "1e3", -1, 0, 0},
        {"", "10", -1, 0, 0},
        {"99999999999", "1", -1, 0, 0},
    };
    for (const auto& c : cases) {
        Action action("Browse");
        action.Window(c.start, c.count, "dc:title", "+upnp:album");
        UPnPActionArguments arguments;
        // A wrong status ends the test here, because the checks below rely on arguments that were
        // read successfully.
        ASSERT_EQ(container.GetArguments(*action, arguments), c.rc) << c.start << "/" << c.count;
        if (c.rc != 0)
            continue;
        EXPECT_EQ(arguments.filter, "dc:title");
        // The sort criteria arrive already translated into the SQL order.
        EXPECT_EQ(arguments.sortOrder, "MusicAlbum ASC");
        if (c.max == -2) {
            EXPECT_EQ(arguments.pageRequest, nullptr);
        } else {
            // Must be an ASSERT, since the next lines dereference the pointer.
            ASSERT_NE(arguments.pageRequest, nullptr);
            EXPECT_EQ(arguments.pageRequest->Max(), c.max);
            EXPECT_EQ(arguments.pageRequest->Offset(), c.offset);
        }
    }
    // Gives the filter and the window but no sort criteria. The rows above name no ObjectID either
    // and can succeed, so the absent sort argument is what makes this fail.
    Action missing("Browse");
    missing.In("Filter", "*").In("StartingIndex", "0").In("RequestedCount", "0");
    UPnPActionArguments arguments;
    EXPECT_EQ(container.GetArguments(*missing, arguments), -1);
}

// For an id that names no container, a browse of its children fails with error 800, while a browse
// of its metadata succeeds with zero objects.
TEST_F(UPnPDispatch, UnknownIdsFailChildrenAndAnswerMetadataEmpty) {
    Action children("Browse");
    children.In("ObjectID", "Nothing/1").In("BrowseFlag", "BrowseDirectChildren").Window("0", "0");
    Action metadata("Browse");
    metadata.In("ObjectID", "Nothing/1").In("BrowseFlag", "BrowseMetadata").Window("0", "0");
    Action search("Search");
    // This class criterion leads to the general search, which answers with an empty list instead
    // of an error.
    search.In("ContainerID", "0").In("SearchCriteria", "upnp:class exists true").Window("0", "0");
    RecordingDevice& device = *_device;
    EXPECT_EQ(device.OnBrowseDirectChildren(*children), -1);
    EXPECT_EQ((*children).ErrorCode(), 800);
    // Both actions must give the same empty answer; comparing the pointer picks the device method
    // that fits the action.
    for (Action* empty : {&metadata, &search}) {
        ASSERT_EQ(empty == &metadata ? device.OnBrowseMetadata(**empty) : device.OnSearch(**empty), 0);
        EXPECT_EQ((**empty).GetOutArgumentValue("NumberReturned"), "0");
        EXPECT_EQ((**empty).GetOutArgumentValue("TotalMatches"), "0");
        EXPECT_EQ((**empty).GetOutArgumentValue("UpdateID"), "5");
        // An empty answer still carries a closed DIDL-Lite document, so a player has something to
        // parse.
        EXPECT_NE((**empty).GetOutArgumentValue("Result").find("</DIDL-Lite>"), std::string::npos);
    }

    // A container that does not answer an operation fails it with the
    // action's internal error.
    ExpectAssertion expected("false");
    Action albums("Search");
    albums.In("ContainerID", "0").In("SearchCriteria", "upnp:class = \"object.item.Album\"").Window("0", "0");
    EXPECT_EQ(device.OnSearch(*albums), -1);
    EXPECT_EQ((*albums).ErrorCode(), 800);
    // Exactly one assertion is counted. The counter was created after the calls above, so it
    // covers the album search alone.
    EXPECT_EQ(expected.Seen(), 1u);

    // A search in "108" lists the composers, whatever class it names.
    Action composers("Search");
    // Searched from "0", this class would reach All Pictures. Here the container id takes
    // precedence over the class.
    composers.In("ContainerID", "108").In("SearchCriteria", "upnp:class = \"object.item.imageItem\"").Window("0", "0");
    EXPECT_EQ(device.OnSearch(*composers), 0);
    EXPECT_EQ((*composers).GetOutArgumentValue("TotalMatches"), "0");
}

// Echoes the action's own window and filter, as a container that pages
// through the cache would hand them on.
class EchoContainer : public HttpUPnPExtension {
public:
    using HttpUPnPExtension::HttpUPnPExtension;
    // Joins what this call read into one text and returns it as the Result, so a value taken from
    // another action becomes visible to the caller. A failed reading returns its status before any
    // answer is set.
    int Browse(const UPnPCall& call) override {
        UpnpAction& action = call.action;
        UPnPActionArguments arguments;
        const int rc = GetArguments(action, arguments);
        if (rc != 0)
            return rc;
        std::this_thread::yield();  // let another action overwrite a shared window, were there one
        // Offset and Max are written as -1 when there is no page request.
        const std::string seen = call.id + "|" + arguments.filter + "|" +
                                 std::to_string(arguments.pageRequest ? arguments.pageRequest->Offset() : -1) + "|" +
                                 std::to_string(arguments.pageRequest ? arguments.pageRequest->Max() : -1);
        // The starting index is handed over in the place of the total, so it comes out as
        // TotalMatches and gives the test a second value to check against its own action.
        return SetArguments(action, seen, arguments.requestedCount, arguments.startingIndex);
    }
};

// All threads share one container, so any argument kept in the container rather than in the call
// could leak from one action into another.
TEST_F(UPnPDispatch, ConcurrentActionsKeepTheirOwnWindowAndFilter) {
    // Declared before the container that is given it, so it is destroyed after it.
    std::atomic<int32_t> updateId{5};
    EchoContainer container(*_device, *_cache, ClientCache::HashPeer(kNightowl), "Albums",
                            "object.container.album.musicAlbum", updateId);
    constexpr int kThreads = 8, kPerThread = 125;
    std::atomic<int> mixed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Numbers the 8 * 125 actions from 0 to 999 without repeats; thread 2 at i = 3
                // gets 253. Any mixed-up window or filter therefore differs from the expected one.
                const int n = t * kPerThread + i;
                const std::string filter = "dc:title,upnp:album" + std::to_string(n);
                Action action("Browse");
                // The count runs from 1 to 7 and is never 0. With a count of 0, action 0 would ask
                // for "0" and "0", get no page request and echo -1.
                action.Window(std::to_string(n), std::to_string(n % 7 + 1), filter);
                const int rc = container.Browse({*action, HttpRequest(), "Albums", (*action).Context()});
                // For n = 10 this is "Albums|dc:title,upnp:album10|10|4", as 10 % 7 + 1 is 4.
                const std::string expected =
                    "Albums|" + filter + "|" + std::to_string(n) + "|" + std::to_string(n % 7 + 1);
                if (rc != 0 || (*action).GetOutArgumentValue("Result") != expected ||
                    (*action).GetOutArgumentValue("TotalMatches") != std::to_string(n))
                    ++mixed;
            }
        });
    // The threads use the container, the counter and the loop constants of this scope by
    // reference, so they must end before the total is read and the scope is left.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
