// Keeping friends' catalogues current: which friends the pass asks for
// changes and from where, and how each delta lands in the tables.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

#include <chrono>
#include <thread>

namespace {

using namespace clientcachetest;

// Checks the cache from both ends: deltas go in through Send or writeXFileSetDelta, and the
// outcome is read back with SQL, from the recorded requests and from the traces. A friend has to
// be merged before a delta for them can land, so the tests start with Merge or with BobAtSeven,
// which calls it. Bookkeeping and Rows turn table contents into one string, so a whole state is
// compared at once. Time moves only through SetNow, which lets the tests step exactly around the
// retry interval.
class Updates : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
    }
    const Peer bob{"bob", "Den"};
    // Looked up on each call rather than kept, because one test deletes the PEERS rows and merges
    // bob in again.
    uint32_t BobId() const { return Id("bob", "Den"); }
    void Send(std::unique_ptr<XFileSetDelta> delta) {
        // Copied out first: the order in which arguments are evaluated is unspecified, so reading
        // delta->server in the same call as the move could go through an emptied pointer.
        const Peer server = delta->server;
        _cache->ReceiveXFileSetDelta(server, std::move(delta));
    }
    // Gives signature, revision, revision at first delta and the need-more flag, separated by
    // spaces, such as "77 7 12 1". In SQL, joining a null with || makes the whole result null,
    // hence the ifnull. Rows are picked by name alone, so a test should have only one bob.
    std::string Bookkeeping() {
        return Sql("select DatabaseSignature || ' ' || DatabaseRevision || ' ' || "
                   "ifnull(DatabaseRevisionAtFirstDelta, 'null') || ' ' || NeedMoreDelta from PEERS where Name = "
                   "'bob'");
    }
    // Takes a single SQL expression per row; several columns have to be joined with || into one.
    // The inner select sorts by that expression, so the expected string does not depend on
    // insertion order. Columns that may be null need an ifnull, since group_concat leaves null
    // rows out. Rows of all friends are included.
    std::string Rows(const char* table, const char* columns) {
        return Sql(std::string("select group_concat(r, ',') from (select ") + columns + " as r from " + table +
                   " order by 1)");
    }
    // bob's catalogue at revision 7 (signature 77): files 41 and 42, list 1
    // with entries 100 (file 42), 101 (file 41) and 102 (file 42, already gone).
    void BobAtSeven() {
        Merge({Listed("bob", "Den", 1)});
        DeltaParts parts;
        parts.files = {Song(41), Song(42)};
        parts.lists = {List(1, "Mix")};
        parts.items = {Item(100, 1, 42), Item(101, 1, 41), Item(102, 1, 42)};
        Send(MakeDelta(bob, 77, 0, 7, parts));
        // Set directly in the table, so that entry 102 carries a deletion revision older than any
        // later delta would give it. A test can then tell whether an existing mark is overwritten.
        Sql("update LISTITEMS set RevisionDeleted = 3 where RemoteId = 102");
        ASSERT_EQ(Bookkeeping(), "77 7 7 0");
    }
};

TEST_F(Updates, ANewFriendIsAskedFromRevisionZeroAndAgainOnlyAfterTheRetryInterval) {
    Merge({Listed("bob", "Den", 3)});
    const int32_t start = _now;
    struct Step {
        int32_t at;
        size_t requests;
    };
    // The counts are running totals. The first pass asks, those 5 and 59 seconds later stay silent
    // because the request is still unanswered, and the one at exactly 60 asks again.
    for (const Step& step : {Step{0, 1}, Step{5, 1}, Step{59, 1}, Step{60, 2}}) {
        SetNow(start + step.at);
        _cache->requestDatabaseUpdates();
        EXPECT_EQ(_manager.databaseRequests.size(), step.requests) << step.at;
    }
    const RecordingManager::DatabaseRequest& first = _manager.databaseRequests.front();
    EXPECT_EQ(first.peer.peer.screenName, "bob");
    EXPECT_EQ(first.peer.peer.location, "Den");
    EXPECT_EQ(first.fromRevision, 0u);
    EXPECT_EQ(first.revisionAtFirstDelta, 0u);
    EXPECT_EQ(Sql("select DateLastUpdateRequest from PEERS"), std::to_string(start + 60));
}

TEST_F(Updates, AtMostFiveFriendsPerPassMostRecentlyUsedFirst) {
    const char* names[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7"};
    std::vector<PeerWithState> listed;
    for (const char* name : names)
        listed.push_back(Listed(name, "Den", 1));
    Merge(listed);
    // f1 used longest ago, f7 most recently; f4 never.
    Sql("update PEERS set DateLastUse = cast(substr(Name, 2) as integer) * 10; "
        "update PEERS set DateLastUse = null where Name = 'f4'");
    // The digit in each name becomes its date, so f1 has 10 and f7 has 70. The five places go to
    // 70, 60, 50, 30 and 20, which leaves out both f1, the oldest, and f4, which has no date.
    _cache->requestDatabaseUpdates();
    std::string order;
    for (const auto& request : _manager.databaseRequests)
        order += request.peer.peer.screenName + " ";
    EXPECT_EQ(order, "f7 f6 f5 f3 f2 ");
}

TEST_F(Updates, TheUsersOtherComputerIsAskedForMusicAndPhotos) {
    Merge({Listed("alice", "Laptop", 1), Listed("bob", "Den", 1)});
    _cache->requestDatabaseUpdates();
    ASSERT_EQ(_manager.databaseRequests.size(), 2u);
    // Both computers were merged with 1, yet alice's request carries 3. The check goes by name, so
    // it does not depend on the order of the two requests.
    for (const auto& request : _manager.databaseRequests)
        EXPECT_EQ(request.peer.peerState.mediaTypes, request.peer.peer.screenName == "alice" ? 3u : 1u);
}

TEST_F(Updates, ARefusedRequestIsTracedAndAskedAgainInTheNextPass) {
    Merge({Listed("bob", "Den", 1)});
    _manager.acceptDatabaseRequests = false;
    // Kept as text before the pass, so the later comparison holds whether the column starts out
    // null or with a value.
    const std::string unstamped = Sql("select ifnull(DateLastUpdateRequest, 'null') from PEERS");
    TraceCapture traces;
    _cache->requestDatabaseUpdates();
    EXPECT_EQ(traces.Count("ClientCache::Process(): failed to queue request update for <bob-Den>", 2), 1u);
    EXPECT_EQ(Sql("select ifnull(DateLastUpdateRequest, 'null') from PEERS"), unstamped);
    _cache->requestDatabaseUpdates();
    // The clock has not moved between the passes, so a stamp left by the refused request would
    // have held the second one back. The recorder counts refused requests too.
    EXPECT_EQ(_manager.databaseRequests.size(), 2u);
}

TEST_F(Updates, AFirstDeltaWithMoreToComeIsFollowedByARequestFromItsEnd) {
    Merge({Listed("bob", "Den", 1, 77, 12)});
    Send(MakeDelta(bob, 77, 0, 7, Adding({Song(1)}), 12));
    // The delta ends at 7 while the friend is already at 12, so 12 is stored as the revision at
    // first delta and the flag for more is set. Both numbers go out again with the next request.
    EXPECT_EQ(Bookkeeping(), "77 7 12 1");
    EXPECT_EQ(Sql("select DateLastUpdate from PEERS"), std::to_string(_now));
    _cache->requestDatabaseUpdates();
    ASSERT_EQ(_manager.databaseRequests.size(), 1u);
    EXPECT_EQ(_manager.databaseRequests[0].fromRevision, 7u);
    EXPECT_EQ(_manager.databaseRequests[0].revisionAtFirstDelta, 12u);
    // Current at last: nobody is asked any more.
    Send(MakeDelta(bob, 77, 7, 12));
    EXPECT_EQ(Bookkeeping(), "77 12 12 0");
    // Goes well past the 60 second retry interval, so the silence that follows comes from bob
    // being current and not from a recent request.
    SetNow(_now + 120);
    _cache->requestDatabaseUpdates();
    EXPECT_EQ(_manager.databaseRequests.size(), 1u);
}

// A friend's large catalogue comes delta after delta: one that leaves more
// to come ends the cache's wait for its next pass, which asks at once from
// where the delta ended, rather than a round later.
TEST_F(Updates, ADeltaWithMoreToComeCallsTheNextPassAtOnce) {
    Merge({Listed("bob", "Den", 1, 77, 12)});
    // Sent before the waiting thread starts, so the cache has to remember the wake-up: a signal
    // that reached only a thread already waiting would be lost here.
    Send(MakeDelta(bob, 77, 0, 7, Adding({Song(1)}), 12));
    Latch woken;
    std::thread pass([&] {
        _cache->WaitMustShutdownOrTimeout(3600);
        woken.Open();
    });
    // Bounded, so a missing wake-up shows as a failed check after 30 seconds instead of holding
    // the test for the full hour.
    const bool early = woken.Wait(std::chrono::seconds(30));
    if (!early)
        _cache->Shutdown();  // lets the hour's wait end
    // Has to come before any check that can leave the test: destroying a thread that is still
    // joinable ends the program, and the thread uses the local latch by reference.
    pass.join();
    EXPECT_TRUE(early) << "the pass waited its round out";
    _cache->requestDatabaseUpdates();
    ASSERT_EQ(_manager.databaseRequests.size(), 1u);
    EXPECT_EQ(_manager.databaseRequests[0].fromRevision, 7u);
}

// The link may answer before the pass has stamped its request: the stamp is
// the time of asking, so a late write cannot make the answer look overdue
// and hold the next delta back for the retry interval.
TEST_F(Updates, AnAnswerLandingBeforeTheRequestIsStampedLeavesTheNextPassFree) {
    Merge({Listed("bob", "Den", 1, 77, 12)});
    const int32_t asked = _now;
    // Runs inside the request call, so the answer is stored at time asked and the clock then moves
    // on before the pass gets control back. A stamp taken from the clock at that point would be
    // asked + 1, later than the answer.
    _manager.onDatabaseRequest = [&] {
        Send(MakeDelta(bob, 77, 0, 7, Adding({Song(1)}), 12));
        SetNow(asked + 1);
    };
    _cache->requestDatabaseUpdates();
    // Cleared so that the second pass does not deliver the same delta again, and because the
    // callback refers to locals of this test.
    _manager.onDatabaseRequest = nullptr;
    EXPECT_EQ(Sql("select DateLastUpdateRequest || ' ' || DateLastUpdate from PEERS"),
              std::to_string(asked) + " " + std::to_string(asked));
    // Only one second has passed since the first request, so this one goes out only if that
    // request counts as answered.
    _cache->requestDatabaseUpdates();
    ASSERT_EQ(_manager.databaseRequests.size(), 2u);
    EXPECT_EQ(_manager.databaseRequests[1].fromRevision, 7u);
}

TEST_F(Updates, ADeltaFromAnotherRevisionWritesNothingAndCountsAsHandled) {
    BobAtSeven();
    TraceCapture traces;
    // Calls the writer directly because its return value matters here: true even though nothing is
    // stored. The signature is the known 77, so the mismatch of 3 against 7 is what makes the
    // delta unusable, not a change of catalogue.
    EXPECT_TRUE(_cache->writeXFileSetDelta(BobId(), bob, *MakeDelta(bob, 77, 3, 9, Adding({Song(9)}))));
    EXPECT_TRUE(traces.Contains(
        "ClientCache::writeXFileSetDelta(): Receives unusable XFileSetDelta from revision 3 while client is on "
        "revision 7",
        2));
    EXPECT_EQ(Rows("XFILES", "RemoteId"), "41,42");
    EXPECT_EQ(Rows("REVISIONS", "Revision"), "7");
    EXPECT_EQ(Bookkeeping(), "77 7 7 0");
}

TEST_F(Updates, DeletionsMarkFilesAndTheirLiveListEntriesWithTheFollowingRevision) {
    BobAtSeven();
    DeltaParts parts;
    parts.files = {Song(43)};
    parts.deletedFiles = {42};
    parts.lists = {List(2, "Holiday", XCOLLECTION_TYPE_PHOTO_ALBUM)};
    parts.deletedLists = {1};
    parts.items = {Item(103, 2, 43)};
    parts.deletedItems = {101};
    // Going from 7 to 9, deletions are marked with 8, the revision after the start, and additions
    // with 9, the end. Entry 100 is named nowhere in the delta but gets 8, as its file 42 and its
    // list 1 both go. Entry 101 is deleted by its own id while its file 41 stays live, and entry
    // 102 keeps its earlier 3.
    Send(MakeDelta(bob, 77, 7, 9, parts));
    EXPECT_EQ(Rows("XFILES", "RemoteId || ':' || RevisionAdded || ':' || ifnull(RevisionDeleted, '-')"),
              "41:7:-,42:7:8,43:9:-");
    EXPECT_EQ(Rows("LISTITEMS", "RemoteId || ':' || RevisionAdded || ':' || ifnull(RevisionDeleted, '-')"),
              "100:7:8,101:7:8,102:7:3,103:9:-");
    EXPECT_EQ(Rows("LISTS", "ListRemoteId || ':' || Name || ':' || MediaType || ':' || CollectionType || ':' || "
                            "RevisionAdded || ':' || ifnull(RevisionDeleted, '-')"),
              "1:Mix:1:257:7:8,2:Holiday:2:513:9:-");
    // Only files are counted: one added and one deleted, although lists and entries changed as
    // well.
    EXPECT_EQ(Rows("REVISIONS", "Revision || ':' || Additions || ':' || Deletions"), "7:2:0,9:1:1");
    const std::vector<std::string> calls = _cache->contentCache->Calls();
    // The trailing 1 matches the number of deleted files, not the id 42.
    EXPECT_EQ(calls.back(), "DeleteFromCache " + std::to_string(BobId()) + " files 1");
}

TEST_F(Updates, ARevisionAlreadyRecordedOnlyMovesTheBookkeeping) {
    BobAtSeven();
    // Puts revision 9 on record ahead of the delta that ends there, which is the situation under
    // test.
    Sql("insert into REVISIONS (PeerId, Revision, Additions, Deletions, Date) values (" + StoredId(BobId()) +
        ", 9, 0, 0, 1)");
    // Moves the clock so that the DateLastUpdate check can tell this delta's write from the one
    // made by BobAtSeven.
    SetNow(_now + 30);
    ExpectAssertion expected("<false>");
    DeltaParts parts;
    parts.files = {Song(50)};
    parts.deletedFiles = {41};
    Send(MakeDelta(bob, 77, 7, 9, parts, 10));
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_EQ(Rows("XFILES", "RemoteId || ':' || ifnull(RevisionDeleted, '-')"), "41:-,42:-");
    // The revision moves to 9 although file 50 was not added and file 41 not deleted. The friend
    // is at 10, so more is needed, while the revision at first delta keeps its 7.
    EXPECT_EQ(Bookkeeping(), "77 9 7 1");
    EXPECT_EQ(Sql("select DateLastUpdate from PEERS"), std::to_string(_now));
}

TEST_F(Updates, AddingAFileStillInTheTableRollsTheWholeDeltaBack) {
    struct Case {
        const char* name;
        uint32_t deletedBefore;  // 0: none
    };
    for (const Case& c : {Case{"live", 0}, Case{"deleted, not purged", 42}}) {
        SCOPED_TRACE(c.name);
        // Both cases run in one test and so share the tables; emptying them, PEERS included, lets
        // BobAtSeven build the same start again.
        Sql("delete from XFILES; delete from XFILESMUSIC; delete from LISTS; delete from LISTITEMS; "
            "delete from REVISIONS; delete from PEERS");
        BobAtSeven();
        uint32_t from = 7;
        if (c.deletedBefore != 0) {
            // Marks file 42 as deleted in revision 8 but leaves its row in XFILES, so adding 42
            // again still collides with it.
            Send(MakeDelta(bob, 77, 7, 8, Deleting({c.deletedBefore})));
            from = 8;
        }
        TraceCapture traces;
        DeltaParts parts;
        // The new file 60 comes before the colliding 42, so an insert has already been made when
        // the failure occurs and has to be undone with the rest.
        parts.files = {Song(60), Song(42)};
        parts.deletedFiles = {41};
        parts.lists = {List(5, "New")};
        EXPECT_FALSE(_cache->writeXFileSetDelta(BobId(), bob, *MakeDelta(bob, 77, from, from + 2, parts)));
        EXPECT_TRUE(traces.Contains("ClientCache::insertXFiles(): SQL error on insert XFile", 3));
        EXPECT_TRUE(traces.Contains("ClientCache::writeXFileSetDelta(): insertXFiles() failed", 3));
        EXPECT_EQ(Rows("XFILES", "RemoteId || ':' || ifnull(RevisionDeleted, '-')"),
                  c.deletedBefore ? "41:-,42:8" : "41:-,42:-");
        // The two rows belong to files 41 and 42; a third would mean that the music details of
        // file 60 had outlived the rollback.
        EXPECT_EQ(Sql("select count(*) from XFILESMUSIC"), "2");
        EXPECT_EQ(Rows("LISTS", "ListRemoteId"), "1");
        EXPECT_EQ(Sql("select DatabaseRevision from PEERS"), std::to_string(from));
        // The failed delta would have ended at 9 in the first case and at 10 in the second, so a
        // row above 8 could only come from it.
        EXPECT_EQ(Sql("select count(*) from REVISIONS where Revision > 8"), "0");
    }
}

TEST_F(Updates, ANewSignatureDropsTheCachedCatalogueAndItsBytes) {
    BobAtSeven();
    Merge({Listed("bob", "Den", 1), Listed("carol", "Den", 1)});
    const Peer carol("carol", "Den");
    // Carol gets a file with the same remote id as one of bob's, so a deletion that ignored PeerId
    // would show up in her count at the end.
    Send(MakeDelta(carol, 5, 0, 2, Adding({Song(41)})));
    struct Case {
        const char* name;
        uint32_t from, to;
        const char* files;
        const char* bookkeeping;
    };
    // An empty delta only resets; one from 0 starts the new catalogue.
    for (const Case& c : {Case{"equal revisions", 7, 7, "", "88 0 7 0"}, Case{"from zero", 0, 3, "70", "99 3 3 0"}}) {
        SCOPED_TRACE(c.name);
        const int32_t signature = c.to == 7 ? 88 : 99;
        TraceCapture traces;
        Send(MakeDelta(bob, signature, c.from, c.to, c.to == 7 ? DeltaParts() : Adding({Song(70)})));
        EXPECT_TRUE(traces.Contains("ClientCache::verifyOrChangeDatabaseSignature(): dropping all data for peer " +
                                        StoredId(BobId()) + " because of signature change",
                                    2));
        const std::string bobId = StoredId(BobId());
        // With no rows left group_concat yields null, which ifnull turns into the empty text
        // expected by the first case.
        EXPECT_EQ(Sql("select ifnull(group_concat(RemoteId), '') from XFILES where PeerId = " + bobId), c.files);
        EXPECT_EQ(Sql("select count(*) from LISTS where PeerId = " + bobId) + " " +
                      Sql("select count(*) from LISTITEMS where PeerId = " + bobId),
                  "0 0");
        EXPECT_EQ(Sql("select count(*) from REVISIONS where PeerId = " + bobId), c.to == 7 ? "0" : "1");
        EXPECT_EQ(Bookkeeping(), c.bookkeeping);
        const std::vector<std::string> calls = _cache->contentCache->Calls();
        // Searched for by signature rather than by position, since the recorded calls include
        // those of earlier steps.
        EXPECT_NE(std::find(calls.begin(), calls.end(),
                            "UpdatePeerDatabaseSignature " + std::to_string(BobId()) + " " + std::to_string(signature)),
                  calls.end());
    }
    // carol's catalogue is hers alone.
    EXPECT_EQ(Sql("select count(*) from XFILES where PeerId = " + StoredId(Id("carol", "Den"))), "1");
}

TEST_F(Updates, ImpossibleDeltasAndUnknownFriendsWriteNothing) {
    BobAtSeven();
    {
        ExpectAssertion expected("adoptedXFileSetDelta->fromRevision <= adoptedXFileSetDelta->toRevision");
        Send(MakeDelta(bob, 77, 9, 7, Adding({Song(9)})));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    {
        ExpectAssertion expected("deltaAdditions == 0&& deltaDeletions == 0");
        // The signature is still 77, so equal revisions do not mean a reset here, and a delta that
        // spans no revisions must not carry files.
        Send(MakeDelta(bob, 77, 7, 7, Adding({Song(9)})));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    {
        TraceCapture traces;
        // This friend was never merged, so there is no PEERS row to attach the delta to; it is
        // traced and dropped without an assertion.
        Send(MakeDelta(Peer("zed", "Attic"), 77, 0, 3, Adding({Song(9)})));
        EXPECT_TRUE(traces.Contains("Receives XFileSetDelta update from peerserver zed - Attic which is not in database",
                                    3));
    }
    EXPECT_EQ(Rows("XFILES", "RemoteId"), "41,42");
    EXPECT_EQ(Bookkeeping(), "77 7 7 0");
}

TEST_F(Updates, EveryFieldOfAFileComesBackFromTheTables) {
    Merge({Listed("bob", "Den", 3)});
    XFile song = Song(1, FILETYPE_M4A, 256, XFILE_TRANSCODING_EXPECTED);
    // The empty parts are dropped when the path is stored and the rest is joined with a bar. The
    // apostrophe checks that such text gets through the SQL unharmed.
    song.displayPath = {"", "", "Albums", "It's"};
    song.isFolder = false;
    song.usage = static_cast<XFileUsage>(1);
    XMusic& music = *song.music;
    music.channels = 1;
    music.album = "Album";
    music.albumartist = "Band";
    music.composer = "Composer";
    music.comment = "Comment";
    music.genre = "Jazz";
    music.year = 1999;
    music.trackcount = 12;
    music.tracknumber = 3;
    music.disccount = 2;
    music.discnumber = 1;
    music.compilation = 1;
    music.samplerate = 44100;
    music.bpm = 120;
    music.albumartsize = 5000;
    music.albumarttype = FILETYPE_JPEG;
    XFile photo = Photo(2);
    XPhoto& picture = *photo.photo;
    // The two resolutions differ so that swapped columns would be noticed.
    picture.horizontalDPI = 72;
    picture.verticalDPI = 96;
    picture.title = "Title";
    picture.subject = "Subject";
    picture.tags = "a,b";
    picture.comments = "Comments";
    picture.author = "Author";
    picture.cameraMaker = "Maker";
    picture.cameraModel = "Model";
    picture.location = "Beach";
    picture.latitude = 48123456;
    // Negative, so the sign has to survive the trip through the table as well.
    picture.longitude = -2345678;
    Send(MakeDelta(bob, 77, 0, 1, Adding({song, photo})));
    EXPECT_EQ(Sql("select DisplayPath from XFILES where RemoteId = 1"), "Albums|It's");

    std::unique_ptr<XFile> readSong = _cache->GetMusicXFileById(BobId(), 1, 0);
    ASSERT_TRUE(readSong);
    // The expected copy is adjusted to what the tables give back: the path without its empty
    // parts, and a start time of 0. Everything else must match as it was sent, compared through
    // the XML text of both objects.
    song.displayPath = {"Albums", "It's"};
    music.starttime = 0;
    EXPECT_EQ(XmlSerializedText(*readSong), XmlSerializedText(song));
    std::unique_ptr<XFile> readPhoto = _cache->GetPhotoXFileById(BobId(), 2, 0);
    ASSERT_TRUE(readPhoto);
    EXPECT_EQ(XmlSerializedText(*readPhoto), XmlSerializedText(photo));
    // File 1 exists but is music, so asking for it as a photo gives nothing.
    EXPECT_FALSE(_cache->GetPhotoXFileById(BobId(), 1, 0));
}

}  // namespace
