// The device's photo containers over a real catalogue cache: the pictures
// root and the queries it runs, folders, monthly timelines, picture searches
// and their paging, read back with GUPnP-AV's parser.

#include "ExpectAssertion.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "UPnPServerTestSupport.h"
#include "UpnpDeviceHost.h"
#include "UpnpDidl.h"

#include <gtest/gtest.h>

#include <sstream>
#include "TestTree.h"

namespace {

using namespace upnpservertest;

const Peer kNightowl("nightowl", "Den");

// The cache with the photo listings' queries written down, by name.
class CountingCache : public TestableCache {
public:
    using TestableCache::TestableCache;
    using ClientCache::GetXFilesCount;

    // Each override writes its name down before it forwards, so a query that fails or finds
    // nothing is listed as well. Being virtual, it also catches calls that ClientCache makes to
    // the same method on itself.
    int GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                       const XProfile& profile) override {
        record("GetXFilesCount");
        // The qualified name calls the base version directly; an unqualified call would dispatch
        // back to this override and never end.
        return ClientCache::GetXFilesCount(mediaType, peerId, fromRevision, toRevision, profile);
    }
    std::unique_ptr<XFile> GetPhotoXFileById(uint32_t peerId, uint32_t remoteId, int revision) override {
        record("GetPhotoXFileById");
        return ClientCache::GetPhotoXFileById(peerId, remoteId, revision);
    }
    std::unique_ptr<std::vector<std::string>> GetPhotoMonthlyTimeline(uint32_t peerId, int revision,
                                                                      const XPhotoProfile& profile) override {
        record("GetPhotoMonthlyTimeline");
        return ClientCache::GetPhotoMonthlyTimeline(peerId, revision, profile);
    }
    std::unique_ptr<std::vector<uint32_t>> GetMonthlyTimelinePhotoIds(const std::string& month, uint32_t peerId,
                                                                      int revision,
                                                                      const XPhotoProfile& profile) override {
        record("GetMonthlyTimelinePhotoIds");
        return ClientCache::GetMonthlyTimelinePhotoIds(month, peerId, revision, profile);
    }
    void GetXFilesForFolders(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                             const DatabaseSearchCriteria& criteria, bool allFolders,
                             const std::vector<std::string>& displayPath, XFileList& files, const XProfile& profile,
                             const XPageRequest* page) override {
        record("GetXFilesForFolders");
        ClientCache::GetXFilesForFolders(mediaType, peerId, fromRevision, toRevision, criteria, allFolders,
                                         displayPath, files, profile, page);
    }
    void GetFoldersContainingMedia(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                   const std::vector<std::string>& parentPath, XFileList& folders,
                                   const XProfile& profile, bool allLevels) override {
        record("GetFoldersContainingMedia");
        ClientCache::GetFoldersContainingMedia(mediaType, peerId, fromRevision, toRevision, parentPath, folders,
                                               profile, allLevels);
    }

    // Hands over the names in call order and leaves the list empty, so each call reports only what
    // was asked since the previous one. A test calls it once just to discard what earlier steps
    // asked.
    std::vector<std::string> Queries() {
        std::lock_guard<std::mutex> lock(_mutex);
        return std::exchange(_queries, {});
    }

private:
    void record(const char* name) {
        std::lock_guard<std::mutex> lock(_mutex);
        _queries.push_back(name);
    }
    // Guards _queries, so that names can be written on one thread and collected on another.
    std::mutex _mutex;
    std::vector<std::string> _queries;
};

constexpr int32_t kJuly2009 = 1246406400;  // 2009-07-01 00:00 UTC
// Offsets in days place the July photos: 19, 4 and 11 days after the 1st give 20, 5 and 12 July
// for photos 3, 4 and 5. By date that is 4, 5, 3, which tells date order from id order.
constexpr int32_t kDaySeconds = 86400;

// The friend nightowl's photos: two in Holidays, three in Holidays/2009
// (taken in July 2009, out of id order), one in Work.
class UPnPPhotos : public UPnPServerTest {
protected:
    void SetUp() override {
        StartConfig();
        ASSERT_TRUE(Config().SetUPnPLocalOnly(true));
        ShareWithUser({{"nightowl", {"Music", "Photo"}}});
        // Built as a CountingCache so that the fixture can keep a typed pointer to it; _cache then
        // takes the ownership. The pointer has to be taken before the move, which leaves the local
        // variable null.
        auto cache = std::make_unique<CountingCache>(_manager, VekFilePath(_folder.Path()));
        _counting = cache.get();
        _cache = std::move(cache);
        ASSERT_TRUE(_cache->Initialize());
        Online({kNightowl});
        // 4 January 2010, with the second photo a minute later; the other date is 3 March 2011.
        // With July 2009 that makes three months holding two, one and three photos.
        const int32_t january2010 = 1262304000 + 3 * kDaySeconds;
        const int32_t march2011 = 1299110400;
        _cache->ReceiveXFileSetDelta(
            kNightowl, clientcachetest::MakeDelta(
                           kNightowl, kSignature, 5, 6,
                           clientcachetest::Adding({PhotoIn(1, {"Holidays"}, january2010),
                                                    PhotoIn(2, {"Holidays"}, january2010 + 60),
                                                    PhotoIn(3, {"Holidays", "2009"}, kJuly2009 + 19 * kDaySeconds),
                                                    PhotoIn(4, {"Holidays", "2009"}, kJuly2009 + 4 * kDaySeconds),
                                                    PhotoIn(5, {"Holidays", "2009"}, kJuly2009 + 11 * kDaySeconds),
                                                    PhotoIn(6, {"Work"}, march2011)})));
        // Stops here if the delta was not taken in, since every listing below depends on it.
        // Revision 6 is also the UpdateID a browse reports.
        ASSERT_EQ(_cache->GetRevisionByPeerId(ClientCache::HashPeer(kNightowl)), 6);
        _device = NewDevice(kNightowl, false, false);
        ASSERT_EQ(_device->Start(), 0);
        // Drops the queries made while the cache was filled and the device started, so the first
        // test step sees only its own.
        _counting->Queries();
    }
    // Ends the device while the fixture still holds the cache.
    void TearDown() override { _device.reset(); }

    // "Browse" of `id` (children, or metadata) in the window.
    int Browse(Action& action, const std::string& id, bool metadata, const std::string& start = "0",
               const std::string& count = "0") {
        // The flag argument and the handler called below are chosen from the same `metadata`, so
        // the two cannot disagree. The default window "0"/"0" asks for everything, as a count of 0
        // sets no limit.
        action.In("ObjectID", id)
            .In("BrowseFlag", metadata ? "BrowseMetadata" : "BrowseDirectChildren")
            .Window(start, count);
        // Calls the handler directly, with no HTTP exchange in between: 0 is success, and after -1
        // the action holds the error code and description.
        return metadata ? _device->OnBrowseMetadata(*action) : _device->OnBrowseDirectChildren(*action);
    }
    int Search(Action& action, const std::string& containerId, const std::string& criteria,
               const std::string& start = "0", const std::string& count = "0") {
        // The counterpart of Browse(): the container and the criteria go in as the action's
        // arguments, and the device decides which container answers.
        action.In("ContainerID", containerId).In("SearchCriteria", criteria).Window(start, count);
        return _device->OnSearch(*action);
    }

    // The result as GUPnP-AV reads it, one line per object: kind, id,
    // parent, class, title and (containers) child count.
    static std::string Objects(Action& action) {
        const std::string result = action.Out("Result");
        // GUPnP-AV refuses a document without objects.
        if (result.find("<item") == std::string::npos && result.find("<container") == std::string::npos) {
            // A document without objects must be exactly the header and the footer, so an action
            // that left Result unset fails here instead of passing as an empty listing.
            EXPECT_EQ(result, UpnpDidl::Header() + UpnpDidl::Footer());
            return std::string();
        }
        std::string output;
        // A failed run is reported with the script's output, but the lines it did write are still
        // summarised, so the comparison in the test shows what was read.
        EXPECT_EQ(RunProgram({"/usr/bin/python3", SourceTreePath(UPNP_HOST_TEST_SCRIPTS) + "/didl_read.py"},
                             result, &output),
                  0)
            << output;
        std::istringstream lines(output);
        std::string summary;
        for (std::string line; std::getline(lines, line);) {
            // Resource lines are left out: these tests compare the objects and their order, not
            // their URLs.
            if (line.rfind("res ", 0) == 0)
                continue;
            // Stream extraction stops at blanks, which suits the kind and the id but not the
            // parent or the title; those are cut out of the whole line below.
            std::istringstream fields(line);
            std::string kind, id;
            fields >> kind >> id;
            // A parent id may hold blanks ("All Folders").
            const size_t parentAt = kind.size() + id.size() + 2;
            // The parent starts after the kind, the id and the blank behind each: for "container B
            // 3 class=..." that is 9 + 1 + 2 = 12. It ends at the next key, which is refID for an
            // item and class for a container.
            const std::string parent =
                line.substr(parentAt, line.find(kind == "item" ? " refID=" : " class=", parentAt) - parentAt);
            // Takes the text between " name=" and " next=", so a title such as "All Pictures"
            // keeps its blank. The added 2 covers the leading blank and the equals sign. A null
            // `next` reads to the end of the line, so it suits only the last field.
            const auto field = [&](const char* name, const char* next) {
                const size_t from = line.find(std::string(" ") + name + "=") + std::strlen(name) + 2;
                return line.substr(from, next ? line.find(std::string(" ") + next + "=", from) - from
                                              : std::string::npos);
            };
            // Objects are kept in document order, so comparing the summary checks the sorting too.
            // A container ends in its child count: "container B 3 object.container All Pictures
            // 6".
            summary += kind + " " + id + " " + parent + " " + field("class", "title") + " " +
                       field("title", "artist") + (kind == "container" ? " " + field("children", nullptr) : "") +
                       "\n";
        }
        return summary;
    }
    // Objects written, then the total reported: "1/3" is a window of one out of three.
    static std::string Counts(Action& action) {
        return action.Out("NumberReturned") + "/" + action.Out("TotalMatches");
    }

    // Borrowed from _cache, which owns the object; valid only as long as _cache is not replaced.
    CountingCache* _counting = nullptr;
    std::unique_ptr<RecordingDevice> _device;
};

using Queries = std::vector<std::string>;

// Each view needs one query for its child count, and a view outside the window must not cost its
// query. Window 1/1 therefore runs the timeline query alone, while a count of -1 or a start of 5
// writes nothing and asks nothing, yet still reports the total of 3.
TEST_F(UPnPPhotos, ThePicturesRootPagesItsThreeViewsAndAsksOnlyForThoseWritten) {
    const struct {
        const char* start;
        const char* count;
        const char* objects;
        const char* counts;
        Queries queries;
    } cases[] = {
        {"1", "1", "container Timelines 3 object.container Timelines 3\n", "1/3", {"GetPhotoMonthlyTimeline"}},
        {"0", "0",
         "container B 3 object.container All Pictures 6\n"
         "container Timelines 3 object.container Timelines 3\n"
         "container 16 3 object.container Folders 2\n",
         "3/3",
         {"GetXFilesCount", "GetPhotoMonthlyTimeline", "GetFoldersContainingMedia"}},
        {"2", "0", "container 16 3 object.container Folders 2\n", "1/3", {"GetFoldersContainingMedia"}},
        {"0", "-1", "", "0/3", {}},
        {"5", "1", "", "0/3", {}},
    };
    for (const auto& c : cases) {
        Action action("Browse");
        ASSERT_EQ(Browse(action, "3", false, c.start, c.count), 0) << c.start << "/" << c.count;
        EXPECT_EQ(Objects(action), c.objects) << c.start << "/" << c.count;
        EXPECT_EQ(Counts(action), c.counts) << c.start << "/" << c.count;
        EXPECT_EQ(action.Out("UpdateID"), "6");
        // Collecting the names also empties the list, which keeps each row's queries apart from
        // the next row's.
        EXPECT_EQ(_counting->Queries(), c.queries) << c.start << "/" << c.count;
    }
    Action metadata("Browse");
    ASSERT_EQ(Browse(metadata, "3", true), 0);
    EXPECT_EQ(Objects(metadata), "container 3 0 object.container Pictures 3\n");
    EXPECT_EQ(Counts(metadata), "1/1");
    // The number of views is fixed, so the root's own child count of 3 needs no query.
    EXPECT_EQ(_counting->Queries(), Queries());
}

// A child count covers direct children only: Holidays has 3, the folder 2009 and two photos, not
// the five photos below it. Folder "16" is a storageFolder when browsed itself but a plain
// container in the pictures root. An unknown folder is an empty success, unlike an unknown month,
// which is an error.
TEST_F(UPnPPhotos, FoldersListTheirSubFoldersThenTheirPhotos) {
    const struct {
        const char* id;
        bool metadata;
        const char* objects;
        const char* counts;
    } cases[] = {
        {"16", false,
         "container Folder/Holidays 16 object.container.storageFolder Holidays 3\n"
         "container Folder/Work 16 object.container.storageFolder Work 1\n",
         "2/2"},
        {"16", true, "container 16 3 object.container.storageFolder Folders 2\n", "1/1"},
        {"Folder/Holidays", false,
         "container Folder/Holidays/2009 Folder/Holidays object.container.storageFolder 2009 3\n"
         "item FolderPhoto/1 Folder/Holidays object.item.imageItem.photo Unknown\n"
         "item FolderPhoto/2 Folder/Holidays object.item.imageItem.photo Unknown\n",
         "3/3"},
        {"Folder/Holidays", true,
         "container Folder/Holidays 16 object.container.storageFolder Holidays 3\n", "1/1"},
        {"Folder/Holidays/2009", true,
         "container Folder/Holidays/2009 Folder/Holidays object.container.storageFolder 2009 3\n", "1/1"},
        {"Folder/Holidays/2009", false,
         "item FolderPhoto/3 Folder/Holidays/2009 object.item.imageItem.photo Unknown\n"
         "item FolderPhoto/4 Folder/Holidays/2009 object.item.imageItem.photo Unknown\n"
         "item FolderPhoto/5 Folder/Holidays/2009 object.item.imageItem.photo Unknown\n",
         "3/3"},
        {"Folder/Nowhere", false, "", "0/0"},
    };
    for (const auto& c : cases) {
        Action action("Browse");
        ASSERT_EQ(Browse(action, c.id, c.metadata), 0) << c.id;
        EXPECT_EQ(Objects(action), c.objects) << c.id << (c.metadata ? " metadata" : "");
        EXPECT_EQ(Counts(action), c.counts) << c.id << (c.metadata ? " metadata" : "");
    }

    // Folders are never paged; their photos follow the window, in the
    // listing and in each folder's child count.
    _counting->Queries();
    Action paged("Browse");
    // Start 1, count 1 leaves photo 2 of Holidays' two, and one of the three photos in 2009, whose
    // child count thus drops from 3 to 1. The total is what was written, 2, not the 3 children of
    // the unpaged listing.
    ASSERT_EQ(Browse(paged, "Folder/Holidays", false, "1", "1"), 0);
    EXPECT_EQ(Objects(paged), "container Folder/Holidays/2009 Folder/Holidays object.container.storageFolder 2009 1\n"
                              "item FolderPhoto/2 Folder/Holidays object.item.imageItem.photo Unknown\n");
    EXPECT_EQ(Counts(paged), "2/2");
    // Folders and photos are each asked for twice: once for Holidays itself and once for the child
    // count of 2009.
    EXPECT_EQ(_counting->Queries(),
              Queries({"GetFoldersContainingMedia", "GetFoldersContainingMedia", "GetXFilesForFolders",
                       "GetXFilesForFolders"}));

    // The bare name splits into one piece: a broken expectation, and the
    // top level is listed.
    ExpectAssertion expected("components.size() > 1");
    Action bare("Browse");
    ASSERT_EQ(Browse(bare, "Folder", false), 0);
    // The two are Holidays and Work, the same top level that "16" lists.
    EXPECT_EQ(Counts(bare), "2/2");
    EXPECT_EQ(expected.Seen(), 1u);
}

// Neither level is paged: a window of 1/1 still lists all three months, and a count of -1 still
// lists a whole month, where the pictures root would write nothing. As with folders, Timelines has
// a more specific class when browsed itself than in the root's listing.
TEST_F(UPnPPhotos, TimelinesListMonthsNewestFirstAndAMonthOldestFirst) {
    Action months("Browse");
    ASSERT_EQ(Browse(months, "Timelines", false, "1", "1"), 0);
    EXPECT_EQ(Objects(months), "container Timeline/2011-03 Timelines object.container.album.photoAlbum 2011-03 1\n"
                               "container Timeline/2010-01 Timelines object.container.album.photoAlbum 2010-01 2\n"
                               "container Timeline/2009-07 Timelines object.container.album.photoAlbum 2009-07 3\n");
    EXPECT_EQ(Counts(months), "3/3");

    Action timelines("Browse");
    ASSERT_EQ(Browse(timelines, "Timelines", true), 0);
    EXPECT_EQ(Objects(timelines), "container Timelines 3 object.container.album.photoAlbum Timelines 3\n");

    for (const auto& window : {std::make_pair("0", "0"), std::make_pair("2", "1"), std::make_pair("0", "-1")}) {
        Action month("Browse");
        ASSERT_EQ(Browse(month, "Timeline/2009-07", false, window.first, window.second), 0);
        // By date taken, 5, 12 and 20 July, so photo 3 comes last although its id is the lowest.
        EXPECT_EQ(Objects(month), "item TimelinePhoto/4 Timeline/2009-07 object.item.imageItem.photo Unknown\n"
                                  "item TimelinePhoto/5 Timeline/2009-07 object.item.imageItem.photo Unknown\n"
                                  "item TimelinePhoto/3 Timeline/2009-07 object.item.imageItem.photo Unknown\n")
            << window.first << "/" << window.second;
        EXPECT_EQ(Counts(month), "3/3");
    }
    Action metadata("Browse");
    ASSERT_EQ(Browse(metadata, "Timeline/2009-07", true), 0);
    EXPECT_EQ(Objects(metadata), "container Timeline/2009-07 Timelines object.container.album.photoAlbum 2009-07 3\n");
}

// Browsing the children and browsing the metadata fail alike: -1, error 701, no Result and a
// single trace. The trace names BrowseMetaData in both cases, so it does not tell which kind of
// browse was asked.
TEST_F(UPnPPhotos, AMonthTheCacheCannotListIsNoSuchObject) {
    const struct {
        const char* id;
        bool metadata;
        size_t assertions;
    } cases[] = {
        {"Timeline/2008-01", false, 0},
        {"Timeline/2008-01", true, 0},
        {"Timeline/'; drop table XFILES; --", true, 0},
        {"TimelinePhoto/4", false, 0},  // reaches the month container, as month "4"
        {"TimelinePhoto/4", true, 0},
        {"Timeline/2008-01/x", false, 1},
    };
    for (const auto& c : cases) {
        TraceCapture traces;
        // Set up for every row, so that rows expecting no assertion are checked as well. Only
        // "Timeline/2008-01/x" trips it: it splits into three pieces, and the lookup then fails
        // like the others.
        ExpectAssertion expected("components.size() == 2");
        Action action("Browse");
        EXPECT_EQ(Browse(action, c.id, c.metadata), -1) << c.id;
        EXPECT_EQ((*action).ErrorCode(), 701) << c.id;
        EXPECT_EQ((*action).ErrorDescription(), "No such object") << c.id;
        EXPECT_EQ(action.Out("Result"), "") << c.id;
        EXPECT_EQ(traces.Count("HttpUPnPTimelinePhotosContainer::BrowseMetaData: GetMonthlyTimelinePhotoIds() failed",
                               3),
                  1u)
            << c.id << traces.Dump();
        EXPECT_EQ(expected.Seen(), c.assertions) << c.id;
    }
    // The cache still answers with the friend's revision unchanged, after a month text that holds
    // SQL.
    ASSERT_EQ(_cache->GetRevisionByPeerId(ClientCache::HashPeer(kNightowl)), 6);
}

// The container id affects only the trace: even "Nothing", which names no container, gets the same
// photos with parent B. Window 1/2 skips photo 1 and returns 2 and 3 of six.
TEST_F(UPnPPhotos, PictureSearchesAreAnsweredByAllPicturesWhateverTheContainer) {
    const std::string criteria = "upnp:class derivedfrom \"object.item.imageItem\"";
    // The trace names the container the id maps to.
    const std::pair<const char*, const char*> containers[] = {
        {"0", "Root"}, {"3", "Pictures"}, {"16", "All Folders"}, {"Timeline/2009-07", "Timeline/2009-07"},
        {"Folder/Holidays", "Folder/Holidays"}, {"Nothing", "Nothing"}};
    for (const auto& [container, traced] : containers) {
        TraceCapture traces;
        Action action("Search");
        ASSERT_EQ(Search(action, container, criteria, "1", "2"), 0) << container;
        EXPECT_EQ(Objects(action), "item AllPicturesPhoto/2 B object.item.imageItem.photo Unknown\n"
                                   "item AllPicturesPhoto/3 B object.item.imageItem.photo Unknown\n")
            << container;
        EXPECT_EQ(Counts(action), "2/6") << container;
        EXPECT_TRUE(traces.Contains(std::string("All Pictures Container Search (") + traced + " : " + criteria + ")"))
            << traces.Dump();
    }
    // Browsing all pictures is that search; its window runs past the end.
    Action browse("Browse");
    // Start 4 leaves photos 5 and 6, so two are returned for the ten asked, while the total stays
    // at all six.
    ASSERT_EQ(Browse(browse, "B", false, "4", "10"), 0);
    EXPECT_EQ(Objects(browse), "item AllPicturesPhoto/5 B object.item.imageItem.photo Unknown\n"
                               "item AllPicturesPhoto/6 B object.item.imageItem.photo Unknown\n");
    EXPECT_EQ(Counts(browse), "2/6");
    Action metadata("Browse");
    ASSERT_EQ(Browse(metadata, "B", true), 0);
    EXPECT_EQ(Objects(metadata), "container B 3 object.container All Pictures 6\n");

    // An item's own id names no container: its metadata is the empty result.
    Action item("Browse");
    // This succeeds with nothing found, unlike "TimelinePhoto/4", which reaches the month
    // container and fails with 701.
    ASSERT_EQ(Browse(item, "AllPicturesPhoto/3", true), 0);
    EXPECT_EQ(Objects(item), "");
    EXPECT_EQ(Counts(item), "0/0");
}

TEST_F(UPnPPhotos, TheClassOnlyContainersSearchEverythingAndBrowseNothing) {
    // The containers are called directly here, because a picture search made through the device is
    // answered by All Pictures whichever container is named.
    const auto& containers = _device->Containers();
    const struct {
        size_t place;
        const char* parent;
    } cases[] = {{17, "All Folders"}, {22, "Picture"}};
    // `place` counts from 1, hence the subtraction: 17 is index 16. The folder search further down
    // indexes directly, so its 17 is the 18th container.
    for (const auto& c : cases) {
        Action action("Search");
        action.Window("0", "2");
        // The container id and the criteria travel in the request itself; the action supplies only
        // the window. No photo has the class "x", yet all six are counted, so these containers do
        // not apply the criteria. Each writes its own title as the items' parent.
        ASSERT_EQ(containers[c.place - 1]->Search(
                      {*action, HttpRequest(), "0", (*action).Context(), "upnp:class = \"x\""}),
                  0);
        EXPECT_EQ(Objects(action), std::string("item AllPicturesPhoto/1 ") + c.parent +
                                       " object.item.imageItem.photo Unknown\n"
                                       "item AllPicturesPhoto/2 " +
                                       c.parent + " object.item.imageItem.photo Unknown\n");
        EXPECT_EQ(Counts(action), "2/6");
    }
    // A folder's search adds nothing.
    Action folder("Search");
    folder.Window("0", "0");
    // Success with an untouched result: the document holds no objects and both counts are 0.
    ASSERT_EQ(containers[17]->Search({*folder, HttpRequest(), "Folder/Holidays", (*folder).Context(), "x"}), 0);
    EXPECT_EQ(Objects(folder), "");
    EXPECT_EQ(Counts(folder), "0/0");

    // "Picture/<id>" has nothing to browse: the action's internal error.
    for (bool metadata : {false, true}) {
        // Both kinds of browse end in the same way, with code 800 instead of the 701 of an unknown
        // month.
        Action action("Browse");
        EXPECT_EQ(Browse(action, "Picture/3", metadata), -1);
        EXPECT_EQ((*action).ErrorCode(), 800);
    }
    // Arguments missing: nothing is asked of the cache.
    _counting->Queries();
    // Without the Window() call the action lacks its start and count; the handler has to refuse it
    // before it reaches the cache.
    Action missing("Browse");
    missing.In("ObjectID", "3").In("BrowseFlag", "BrowseDirectChildren").In("Filter", "*");
    EXPECT_EQ(_device->OnBrowseDirectChildren(*missing), -1);
    EXPECT_EQ(_counting->Queries(), Queries());
}

}  // namespace
