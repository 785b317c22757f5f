// The DPAP server's listings on 127.0.0.1, over a real catalogue cache,
// read back tag by tag from the raw answers.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "HttpDpapServer.h"
#include "HttpTestSupport.h"
#include "PeerClientEvents.h"
#include "PeerMain.h"
#include "SignalSlot.h"
#include "TraceCapture.h"

#include <map>
#include <mutex>

namespace {

using namespace clientcachetest;
using namespace httptest;

// One tag of a DMAP message: its code and its value bytes.
struct Tag {
    std::string code;
    // The bytes after the 8-byte header, kept raw. For a container they are tags again and can go
    // back into Children().
    std::string value;
};

// Walks one level of tags: a four-byte code, a big-endian four-byte length, then the value. "miid"
// with length 4 takes 12 bytes, so the next tag starts 12 further on. Fewer than 8 bytes left over
// are ignored, and substr clips a length that runs past the end.
std::vector<Tag> Children(const std::string& bytes) {
    std::vector<Tag> tags;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uint32_t length = (uint32_t(uint8_t(bytes[at + 4])) << 24) | (uint32_t(uint8_t(bytes[at + 5])) << 16) |
                                (uint32_t(uint8_t(bytes[at + 6])) << 8) | uint32_t(uint8_t(bytes[at + 7]));
        tags.push_back({bytes.substr(at, 4), bytes.substr(at + 8, length)});
        at += 8 + length;
    }
    return tags;
}

// The size check does not stop the test, it only marks it failed. The "(none)" that ValueOf()
// gives for a missing tag has six bytes, so a missing number is reported here too.
uint32_t U32(const std::string& value) {
    EXPECT_EQ(value.size(), 4u);
    uint32_t number = 0;
    for (char c : value)
        number = (number << 8) | uint8_t(c);
    return number;
}

// Joins the codes in the order received, so one comparison checks which tags are there, their
// order and that none is repeated.
std::string Codes(const std::vector<Tag>& tags) {
    std::string codes;
    for (const Tag& tag : tags)
        codes += (codes.empty() ? "" : " ") + tag.code;
    return codes;
}

// Gives the first match. The result refers into `tags`, or to the static string when the code is
// missing, so it must not outlive the tags. A temporary such as list.Records()[0] lasts just long
// enough when the value is used in the same expression.
const std::string& ValueOf(const std::vector<Tag>& tags, const std::string& code) {
    static const std::string kNone = "(none)";
    for (const Tag& tag : tags)
        if (tag.code == code)
            return tag.value;
    return kNone;
}

struct Answer {
    // Status line and header fields, without the blank line that ends them.
    std::string head;
    std::vector<Tag> body;  // the children of the answer's one container
    // Code of the outermost tag; empty unless the body consists of exactly one tag.
    std::string container;
    // The records of its "mlcl", each as its children.
    std::vector<std::vector<Tag>> Records() const {
        // Without an "mlcl" the value is "(none)", six bytes and so shorter than a tag header:
        // Children() finds nothing and the list of records is empty.
        std::vector<std::vector<Tag>> records;
        for (const Tag& item : Children(ValueOf(body, "mlcl")))
            records.push_back(Children(item.value));
        return records;
    }
    uint32_t Number(const std::string& code) const { return U32(ValueOf(body, code)); }
};

// bob's photos; the helpers add lists and photos one revision at a time.
class DpapServerTest : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3, 77, 1)});
        // The server starts while the cache still holds no revision of bob's catalogue; the tests
        // add revisions while it runs.
        server = std::make_unique<HttpDpapServer>(*_cache, Content(), 0, bob, bobId, false);
        ASSERT_TRUE(server->Startup(false));
        _listeners.Connect(PeerSignals::_gSignals.PeerClientDpapLimitEvent, &DpapServerTest::OnLimit);
    }
    void TearDown() override {
        // The listener goes first, so the fixture takes no more events while the server shuts
        // down.
        _listeners.DisconnectAll();
        server->Shutdown();
        server->WaitShutdownCompletion();
        server.reset();
    }
    // Photos without a folder of their own, so lists are the containers.
    static XFile RootPhoto(uint32_t id) {
        XFile photo = Photo(id);
        photo.displayPath.clear();
        return photo;
    }
    // Sends the step from `_revision` to the next one, so `_revision` has to match what the cache
    // holds. The ASSERT leaves only this helper, not the calling test.
    void AddRevision(const DeltaParts& parts) {
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, _revision, _revision + 1, parts));
        ++_revision;
        ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), static_cast<int>(_revision));
    }
    // `count` lists of the type, named "<prefix>NNN", each holding photo 1.
    void AddLists(int count, const char* prefix, int32_t type, uint32_t firstId) {
        // Photo 1 comes with the lists in the same delta, so every item has a photo to point to.
        DeltaParts parts = Adding({RootPhoto(1)});
        for (int i = 0; i < count; ++i) {
            char name[32];
            // Three digits with leading zeros make the order by name the same as the order by id:
            // "Album000" to "Album099" for ids 10 to 109.
            std::snprintf(name, sizeof name, "%s%03d", prefix, i);
            parts.lists.push_back(List(firstId + i, name, type));
            // The item takes the same number as its list; the last argument is the photo.
            parts.items.push_back(Item(firstId + i, firstId + i, 1));
        }
        AddRevision(parts);
    }
    Answer Request(const std::string& path, const std::string& headers = "") {
        const std::string raw = Exchange(server->GetPort(), Get(path, headers + "Connection: close\r\n"));
        Answer answer;
        const size_t end = raw.find("\r\n\r\n");
        // Without a blank line `end` is npos, so the whole answer becomes the head and the body is
        // taken as empty.
        answer.head = raw.substr(0, end);
        const std::vector<Tag> top = Children(end == std::string::npos ? "" : raw.substr(end + 4));
        // Anything but a single outer tag leaves `container` and `body` empty, so a test that
        // expects a container code fails on that check.
        if (top.size() == 1) {
            answer.container = top[0].code;
            answer.body = Children(top[0].value);
        }
        return answer;
    }
    void OnLimit(const PeerClientDpapLimitEvent& event) {
        // The lock allows the event to be delivered on another thread than the one that calls
        // TakeEvents().
        std::lock_guard<std::mutex> lock(_eventsMutex);
        _events.push_back(event);
    }
    std::vector<PeerClientDpapLimitEvent> TakeEvents() {
        std::lock_guard<std::mutex> lock(_eventsMutex);
        std::vector<PeerClientDpapLimitEvent> events;
        // The swap empties the store under the lock, so each call returns only what came in since
        // the last one.
        events.swap(_events);
        return events;
    }

    const Peer bob{"bob", "Den"};
    const uint32_t bobId = Id("bob", "Den");
    std::unique_ptr<HttpDpapServer> server;
    // Revision reached by the last delta sent; AddRevision() alone moves it on.
    uint32_t _revision = 0;
    std::mutex _eventsMutex;
    std::vector<PeerClientDpapLimitEvent> _events;
    // Declared last and so destroyed first, before the mutex and the vector that OnLimit() uses.
    ConnectorGroup<DpapServerTest> _listeners{*this, nullptr};
};

TEST_F(DpapServerTest, ForeignHostNamesAreRefused) {
    const uint16_t port = server->GetPort();
    std::vector<HostCase> cases = HostCases(port);
    // The shared cases are extended by a ".local" name with the server's port, which must be
    // admitted as well.
    cases.push_back({"halvane-loopback.local:" + std::to_string(port), true});
    for (const HostCase& c : cases)
        EXPECT_EQ(StatusWithHost(port, "/server-info", c.host),
                  c.admitted ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden")
            << c.host;
}

TEST_F(DpapServerTest, ServerInfoIsTheNineTagsWithTheFriendsName) {
    AddRevision(Adding({RootPhoto(1)}));
    // The answer must be the same for a client that names nothing and for one with the photo
    // application's header fields.
    for (const char* headers : {"", "User-Agent: iPhoto/9.0\r\nClient-DPAP-Version: 1.1\r\n"}) {
        const Answer answer = Request("/server-info", headers);
        EXPECT_NE(answer.head.find("Content-Type: application/x-dmap-tagged"), std::string::npos);
        ASSERT_EQ(answer.container, "msrv");
        EXPECT_EQ(Codes(answer.body), "mstt mpro ppro minm mslr mstm msal msix msdc");
        EXPECT_EQ(answer.Number("mstt"), 200u);
        // The length is given because the literal begins with a zero byte; without it the string
        // would end there and be empty.
        EXPECT_EQ(ValueOf(answer.body, "mpro"), std::string("\0\2\0\0", 4));
        EXPECT_EQ(ValueOf(answer.body, "ppro"), std::string("\0\1\0\1", 4));
        EXPECT_EQ(ValueOf(answer.body, "minm"), "bob - Den");
        // One zero byte, built by count for the same reason: the literal "\0" alone would make an
        // empty string.
        EXPECT_EQ(ValueOf(answer.body, "mslr"), std::string(1, '\0'));
        EXPECT_EQ(answer.Number("mstm"), 1800u);
        EXPECT_EQ(ValueOf(answer.body, "msal"), "\1");
        EXPECT_EQ(ValueOf(answer.body, "msix"), std::string(1, '\0'));
        EXPECT_EQ(answer.Number("msdc"), 1u);
    }
    // A DPAP server has no content codes.
    EXPECT_EQ(Request("/content-codes").head.substr(0, 13), "HTTP/1.1 404 ");
}

TEST_F(DpapServerTest, ThePhotoApplicationSeesAtMostTheConfiguredNumberOfContainers) {
    // The hundred albums and the library itself make the 101 containers expected below.
    AddLists(100, "Album", XCOLLECTION_TYPE_PHOTO_ALBUM, 10);
    struct Case {
        const char* headers;
        uint32_t containers;
        bool event;
    };
    // Only the client that calls itself "iPhoto" is cut to 70. The lower-case spelling gets the
    // full list, so the name is matched with regard to case.
    for (const Case& c : {Case{"User-Agent: iPhoto/9.0\r\n", 70, true}, Case{"User-Agent: Other/1.0\r\n", 101, false},
                          Case{"User-Agent: iphoto/9.0\r\n", 101, false}, Case{"", 101, false}}) {
        // Asking twice shows that the second listing is trimmed like the first and raises an event
        // of its own.
        for (int listing = 0; listing < 2; ++listing) {
            const Answer answer = Request("/databases/1/containers", c.headers);
            ASSERT_EQ(answer.container, "aply") << c.headers;
            EXPECT_EQ(answer.Number("mtco"), c.containers) << c.headers;
            EXPECT_EQ(answer.Number("mrco"), c.containers) << c.headers;
            const auto records = answer.Records();
            ASSERT_EQ(records.size(), c.containers) << c.headers;
            // The library comes first with id 1 and carries "abpl", which records of other
            // containers lack.
            EXPECT_EQ(Codes(records[0]), "mikd miid minm abpl mimc");
            EXPECT_EQ(U32(ValueOf(records[0], "miid")), 1u);
            EXPECT_EQ(ValueOf(records[1], "minm"), "Album000 (Album)");
            // The library takes one of the 70 places, leaving 69 albums, 000 to 068. Untrimmed,
            // all hundred are there and the last is 099.
            EXPECT_EQ(ValueOf(records.back(), "minm"),
                      "Album" + std::string(c.containers == 70 ? "068" : "099") + " (Album)");
            // One event per listing that was trimmed.
            const auto events = TakeEvents();
            // TakeEvents() has emptied the store after the previous listing, so this counts the
            // events of the current one alone.
            ASSERT_EQ(events.size(), c.event ? 1u : 0u) << c.headers;
            if (c.event) {
                EXPECT_EQ(events[0].peerName, "bob - Den");
                // The event gives the number before trimming, with the library counted in.
                EXPECT_EQ(events[0].numberOfAlbums, 101);
                EXPECT_EQ(events[0].maxNumberOfAlbums, 70);
            }
        }
        // The database list counts every container.
        const Answer list = Request("/databases", c.headers);
        ASSERT_EQ(list.container, "avdb");
        ASSERT_EQ(list.Records().size(), 1u);
        EXPECT_EQ(U32(ValueOf(list.Records()[0], "mctc")), 101u);
        EXPECT_EQ(U32(ValueOf(list.Records()[0], "mimc")), 1u);
        // Only the container listing raises the event; the database list reports 101 to the same
        // client without one.
        EXPECT_TRUE(TakeEvents().empty());
    }
}

TEST_F(DpapServerTest, AlbumsThenFacesThenEventsWithoutRemovedOnes) {
    AddLists(10, "Album", XCOLLECTION_TYPE_PHOTO_ALBUM, 10);
    DeltaParts more;
    more.lists = {List(30, "Alice", XCOLLECTION_TYPE_PHOTO_FACES), List(31, "Birthday", XCOLLECTION_TYPE_PHOTO_EVENT)};
    // List 12 is "Album002", the third of the ids 10 to 19. Nine albums, one face, one event and
    // the library make the 12 containers expected.
    more.deletedLists = {12};
    AddRevision(more);
    const Answer answer = Request("/databases/1/containers", "User-Agent: iPhoto/9.0\r\n");
    EXPECT_EQ(answer.Number("mtco"), 12u);
    EXPECT_EQ(Codes(answer.body), "mstt muty mtco mrco mlcl");
    const auto records = answer.Records();
    ASSERT_EQ(records.size(), 12u);
    // Record 0 is the library and the nine remaining albums fill 1 to 9, so the last album stands
    // at 9 although one was removed.
    EXPECT_EQ(ValueOf(records[9], "minm"), "Album009 (Album)");
    EXPECT_EQ(ValueOf(records[10], "minm"), "Alice (Face)");
    EXPECT_EQ(ValueOf(records[11], "minm"), "Birthday (Event)");
    EXPECT_EQ(Codes(records[10]), "mikd miid minm mimc");
    EXPECT_TRUE(TakeEvents().empty());

    const Answer list = Request("/databases", "User-Agent: iPhoto/9.0\r\n");
    // The removed album is gone from the database's count too.
    EXPECT_EQ(U32(ValueOf(list.Records()[0], "mctc")), 12u);
}

TEST_F(DpapServerTest, FoldersAreContainersWithStableIdsAndTheirOwnItems) {
    // Four photos in three folders: 1 and 4 in 2009/Trip/Beach, 2 in a top-level Beach, 3 in
    // 2009/Trip. The folder 2009 holds only a subfolder and gets no container.
    XFile beach = Photo(1);
    beach.displayPath = {"2009", "Trip", "Beach"};
    XFile top = Photo(2);
    top.displayPath = {"Beach"};
    XFile trip = Photo(3);
    trip.displayPath = {"2009", "Trip"};
    XFile second = Photo(4);
    second.displayPath = {"2009", "Trip", "Beach"};
    AddRevision(Adding({beach, top, trip, second}));
    // A list exists, but named folders take precedence.
    DeltaParts album;
    album.lists = {List(10, "Album", XCOLLECTION_TYPE_PHOTO_ALBUM)};
    AddRevision(album);

    // Reads the listing into a map by name, leaving out the library. Two containers of one name
    // would fall together and show up in the size checks.
    const auto listing = [&] {
        std::map<std::string, std::pair<uint32_t, uint32_t>> byName;  // name: id, count
        const Answer answer = Request("/databases/1/containers");
        const auto records = answer.Records();
        EXPECT_EQ(answer.Number("mtco"), records.size());
        EXPECT_EQ(ValueOf(records.at(0), "minm"), "All (Album)");
        for (size_t i = 1; i < records.size(); ++i) {
            EXPECT_EQ(Codes(records[i]), "mikd miid minm mimc");
            byName[ValueOf(records[i], "minm")] = {U32(ValueOf(records[i], "miid")),
                                                   U32(ValueOf(records[i], "mimc"))};
        }
        return byName;
    };
    const auto first = listing();
    ASSERT_EQ(first.size(), 3u);
    // The folder's own name comes first and its parents follow in brackets, which keeps the two
    // Beach folders apart. The album added above does not appear.
    ASSERT_EQ(first.count("Beach  -  (2009/Trip)"), 1u);
    ASSERT_EQ(first.count("Beach"), 1u);
    ASSERT_EQ(first.count("Trip  -  (2009)"), 1u);
    EXPECT_EQ(first.at("Beach  -  (2009/Trip)").second, 2u);
    EXPECT_EQ(first.at("Beach").second, 1u);
    std::vector<uint32_t> ids;
    for (const auto& folder : first)
        ids.push_back(folder.second.first);
    // Sorted because the test does not fix which folder gets which number, only that 2, 3 and 4
    // follow the library's 1.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4}));

    // Folders added later get new ids; the known ones keep theirs.
    XFile earlier = Photo(5);
    // "2008" would come before the known folders by name, so numbering them anew in that order
    // would change their ids. It must get 5, the next one free.
    earlier.displayPath = {"2008"};
    AddRevision(Adding({earlier}));
    const auto second_ = listing();
    ASSERT_EQ(second_.size(), 4u);
    for (const auto& folder : first)
        EXPECT_EQ(second_.at(folder.first).first, folder.second.first) << folder.first;
    EXPECT_EQ(second_.at("2008").first, 5u);
    const Answer list = Request("/databases");
    // The library and four folders.
    EXPECT_EQ(U32(ValueOf(list.Records()[0], "mctc")), 5u);

    // A folder's items: its own photos, without the common header fields.
    const Answer items =
        Request("/databases/1/containers/" + std::to_string(first.at("Beach  -  (2009/Trip)").first) +
                "/items?meta=dmap.itemid");
    ASSERT_EQ(items.container, "apso");
    EXPECT_NE(items.head.find("Content-Type: application/x-dmap-tagged"), std::string::npos);
    EXPECT_EQ(items.head.find("DAAP-Server:"), std::string::npos) << items.head;
    std::vector<uint32_t> photos;
    for (const auto& record : items.Records())
        photos.push_back(U32(ValueOf(record, "miid")));
    // The order of the items is not part of this check, only that photos 1 and 4 are there and no
    // others.
    std::sort(photos.begin(), photos.end());
    EXPECT_EQ(photos, (std::vector<uint32_t>{1, 4}));

    // Container 1 is always the library, with the common header fields.
    const Answer library = Request("/databases/1/containers/1/items?meta=dmap.itemid");
    EXPECT_NE(library.head.find("DAAP-Server:"), std::string::npos) << library.head;
    // The library holds every photo, whatever its folder: the four from the start and the one in
    // 2008.
    EXPECT_EQ(library.Number("mtco"), 5u);
    EXPECT_EQ(library.Records().size(), 5u);
}

TEST_F(DpapServerTest, ItemRecordsFollowTheFieldTableWhateverTheMetaOrder) {
    XFile wide = RootPhoto(1);
    wide.photo->width = 4000;
    wide.photo->height = 3000;
    wide.photo->comments = "At the pier";
    XFile flat = RootPhoto(2);
    // A height of zero leaves no ratio to compute; the record must still carry a usable "pasp".
    flat.photo->height = 0;
    flat.fileType = FILETYPE_PNG;
    flat.displayName = "flat.png";
    DeltaParts parts = Adding({wide, flat});
    parts.lists = {List(10, "Pier", XCOLLECTION_TYPE_PHOTO_ALBUM)};
    // The items name photo 2 before photo 1, so list order differs from the order of photo ids and
    // the test can tell which one is used.
    parts.items = {Item(10, 10, 2), Item(11, 10, 1)};
    AddRevision(parts);

    // All thirteen fields, in exactly the reverse of the order expected in the records, so an
    // answer that merely followed the request would fail.
    const std::string every =
        "dpap.imagecomments,dpap.imagelargefilesize,dpap.imagerating,dpap.imageformat,dpap.imagepixelheight,"
        "dpap.imagepixelwidth,dpap.imagefilesize,dmap.itemname,dpap.imagefilename,dmap.itemid,"
        "dpap.creationdate,dpap.aspectratio,dmap.itemkind";
    // Containers carry the catalogue cache's own list ids.
    const auto containers = Request("/databases/1/containers").Records();
    ASSERT_EQ(containers.size(), 2u);
    ASSERT_EQ(ValueOf(containers[1], "minm"), "Pier (Album)");
    const std::string items = "/databases/1/containers/" + std::to_string(U32(ValueOf(containers[1], "miid"))) +
                              "/items?meta=";
    // Capturing starts before the request, since the trace about the zero height is written while
    // the answer is made.
    TraceCapture capture;
    const Answer answer = Request(items + every);
    ASSERT_EQ(answer.container, "apso");
    EXPECT_EQ(answer.Number("mtco"), 2u);
    const auto records = answer.Records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records)
        EXPECT_EQ(Codes(record), "mikd pasp picd miid pimf minm pifs pwth phgt pfmt prat plsz pcmt");
    // List order: the PNG first.
    EXPECT_EQ(ValueOf(records[0], "pasp"), "1.5");
    EXPECT_EQ(ValueOf(records[0], "pfmt"), "png");
    EXPECT_EQ(ValueOf(records[0], "pimf"), "flat.png");
    EXPECT_TRUE(capture.Contains("HttpDpapDatabasesRequestHandler::tagOutputContainerItem() Hight is zero", 2));
    const auto& w = records[1];
    EXPECT_EQ(ValueOf(w, "mikd"), "\3");
    // 4000 / 3000 is 1.3333..., given with three decimals.
    EXPECT_EQ(ValueOf(w, "pasp"), "1.333");
    EXPECT_EQ(U32(ValueOf(w, "picd")), 1300000001u);
    EXPECT_EQ(U32(ValueOf(w, "miid")), 1u);
    EXPECT_EQ(ValueOf(w, "minm"), "photo1.jpg");
    EXPECT_EQ(U32(ValueOf(w, "pifs")), 100001u);
    // Both size fields carry the same number for this photo.
    EXPECT_EQ(U32(ValueOf(w, "plsz")), 100001u);
    EXPECT_EQ(U32(ValueOf(w, "pwth")), 4000u);
    EXPECT_EQ(U32(ValueOf(w, "phgt")), 3000u);
    EXPECT_EQ(ValueOf(w, "pfmt"), "jpg");
    EXPECT_EQ(U32(ValueOf(w, "prat")), 0u);
    EXPECT_EQ(ValueOf(w, "pcmt"), "At the pier");

    struct Case {
        const char* meta;
        const char* codes;
    };
    // Fields come in table order even when asked for the other way round. Fields the photo server
    // does not have, or none at all, still give two records, each without tags.
    for (const Case& c : {Case{"dmap.itemid", "miid"}, Case{"dmap.itemid,dmap.itemkind", "mikd miid"},
                          Case{"dmap.itemkind", "mikd"}, Case{"", ""}, Case{"daap.songalbum", ""}}) {
        const Answer some = Request(items + c.meta);
        EXPECT_EQ(some.Records().size(), 2u) << c.meta;
        for (const auto& record : some.Records())
            EXPECT_EQ(Codes(record), c.codes) << c.meta;
    }
}

// What names nothing the friend holds is not found, a photo request that
// lacks what it must say is a bad request: never an empty success, which a
// photo application reads as an empty library. Outside requests write no
// ERROR line.
TEST_F(DpapServerTest, UnknownPathsAndBadRequestsAreRefused) {
    AddRevision(Adding({RootPhoto(1)}));
    TraceCapture capture;
    // The first ten cases fail on the path: a wrong name, a database other than 1, or a container
    // id that is unknown, too large or not plain digits. The last five have a good path, but lack
    // a usable query, ask for no image, or name a revision the cache has not reached.
    const std::vector<RefusalCase> cases = {
        {"GET", "/nothing", 404},
        {"GET", "/databasesX", 404},
        {"GET", "/databases/2/containers", 404},
        {"GET", "/databases/1", 404},
        {"GET", "/databases/1/other", 404},
        {"GET", "/databases/1/items/1", 404},
        {"GET", "/databases/1/containers/999/items", 404},
        // Past 32 bits, not the library (1) it would wrap onto.
        {"GET", "/databases/1/containers/4294967297/items", 404},
        {"GET", "/databases/1/containers/+1/items", 404},
        {"GET", "/databases/1/containers/1/items/1", 404},
        {"GET", "/databases/1/items?meta=dpap.thumb", 400},
        {"GET", "/databases/1/items?meta=dpap.thumb&query=nonsense", 400},
        {"GET", "/databases/1/items?meta=dmap.itemid&query=('dmap.itemid:1')", 400},
        {"GET", "/databases?revision-number=9", 400},
        {"GET", "/databases/1/containers?revision-number=2", 400},
    };
    // RefusalFaults() reports the cases that went otherwise as text, so an empty result means each
    // was refused with its status.
    EXPECT_EQ(RefusalFaults(server->GetPort(), cases), "");
    // The traces show which check refused: the unknown container, the missing query, the
    // unreadable query, and the request that names no image form.
    EXPECT_TRUE(capture.Contains("Failed to find container with Id=999", 2));
    EXPECT_TRUE(capture.Contains("Unable to get query parameter", 2));
    EXPECT_TRUE(capture.Contains("Unable to parse query parameter", 2));
    EXPECT_TRUE(capture.Contains("Unknow image category", 2));
    EXPECT_EQ(capture.Count("", 3), 0u) << capture.Dump();
}

TEST_F(DpapServerTest, PhotoDataOfAnOfflineFriendIs503AtOnce) {
    AddRevision(Adding({RootPhoto(1)}));
    // Moving the time on by 3600 makes the cache regard bob as offline; the next line makes sure
    // of it, so the 503 cannot have another cause.
    SetNow(_now + 3600);
    ASSERT_FALSE(_cache->IsPeerServerOnline(bobId));
    const std::string answer =
        Exchange(server->GetPort(), Get("/databases/1/items?meta=dpap.thumb&query=('dmap.itemid:1')"));
    // The trailing space closes the status code, while the reason text after it is left open.
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 503 ") << answer;
}

// A player asks for the revisions "/update" told it: the current one is
// listed, one ahead of the cache was made up elsewhere and is refused
// without tripping anything. Revision 1 is listed before the cache has any.
TEST_F(DpapServerTest, ARevisionAheadOfTheCacheIsRefused) {
    // Asked before any AddRevision(), with the cache still at 0, so revision 1 is ahead of it and
    // yet listed.
    EXPECT_EQ(Request("/databases?revision-number=1").container, "avdb");
    AddRevision(Adding({RootPhoto(1)}));
    AddRevision(Adding({RootPhoto(2)}));
    EXPECT_EQ(Request("/databases?revision-number=2").container, "avdb");
    TraceCapture capture;
    // The cache stands at 2 here, so 3 is the smallest revision that is ahead of it.
    const Answer ahead = Request("/databases?revision-number=3");
    EXPECT_EQ(ahead.head.substr(0, 13), "HTTP/1.1 400 ") << ahead.head;
    EXPECT_EQ(capture.Count("", 3), 0u) << capture.Dump();
}

}  // namespace
