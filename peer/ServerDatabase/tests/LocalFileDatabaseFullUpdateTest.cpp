// The full update: new, unchanged, changed, removed and revived files, the
// revisions it closes, what it never deletes, and how it ends.

#include "MediaUpdateTestSupport.h"
#include "TraceCapture.h"

namespace {

using namespace mediadb;

using LocalFileDatabaseFullUpdate = MediaUpdateTest;

// An update closes a revision whenever the limit given to OpenWith() is reached, and a last,
// smaller one at the end. Here 600 files with a limit of 256 give 256 + 256 + 88.
TEST_F(LocalFileDatabaseFullUpdate, NewFilesFillRevisionsOfMaxScanDelta) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = OpenWith(256);
    const ScanResult first = Scan(*database, Songs(600));
    // Tells the caller that the file held no records when the update began; the second scan gets
    // false.
    EXPECT_TRUE(first.isNewEmpty);
    EXPECT_TRUE(first.ended);
    EXPECT_EQ(first.parsed.size(), 600u);
    EXPECT_EQ(first.insertedIds.front(), 1u);
    EXPECT_EQ(first.insertedIds.back(), 600u);
    // The database starts at revision 1, and three closed revisions take it to 4.
    EXPECT_EQ(database->GetCurrentRevision(), 4u);
    // Each item reads revision:additions-deletions.
    EXPECT_EQ(Revisions(), "2:256-0 3:256-0 4:88-0");
    EXPECT_EQ(Sql("select RevisionAdded, count(*), min(Id), max(Id) from XFILES group by RevisionAdded"),
              "2|256|1|256\n3|256|257|512\n4|88|513|600");

    // The same files again: each is looked up, none is parsed, nothing
    // changes.
    const ScanResult second = Scan(*database, Songs(600));
    EXPECT_FALSE(second.isNewEmpty);
    EXPECT_TRUE(second.ended);
    EXPECT_TRUE(second.parsed.empty());
    // An update without changes closes no revision, so friends have nothing new to fetch.
    EXPECT_EQ(database->GetCurrentRevision(), 4u);
    EXPECT_EQ(Sql("select count(*) from XFILES where RevisionDeleted is null"), "600");
}

// A file counts as changed when its modification time or its size differs. Its old record is
// deleted and a new one inserted, both within the same revision, so that no friend sees the song
// missing in between.
TEST_F(LocalFileDatabaseFullUpdate, AChangedFileIsReplacedUnderANewIdInOneRevision) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = OpenWith(256);
    ASSERT_TRUE(Scan(*database, Songs(3)).ended);
    // One list entry for each song; those of songs 0 and 1 must disappear with the old ids, that
    // of song 2 must stay.
    Sql("insert into LISTS values (1, 'Mix', 1, 257, 2, null);"
        "insert into LISTITEMS values (1, 1, 1, 2, null); insert into LISTITEMS values (2, 1, 2, 2, null);"
        "insert into LISTITEMS values (3, 1, 3, 2, null);");

    // song0 has a new modification time, song1 a new size.
    std::vector<Found> files = Songs(3);
    files[0].modified = 2000;
    files[1].size = 5000;
    TraceCapture traces;
    const ScanResult changed = Scan(*database, files);
    EXPECT_TRUE(changed.ended);
    // song2 has the same time and size as before, so it is not parsed again.
    EXPECT_EQ(changed.parsed, (std::vector<std::string>{"song0.mp3", "song1.mp3"}));
    EXPECT_EQ(changed.insertedIds, (std::vector<uint64_t>{4, 5}));
    EXPECT_TRUE(traces.Contains("FileDatabase::IsFileToBeScannedAndInserted(): Deleted entry for modified file "
                                "<1,song0.mp3> id=1",
                                0))
        << traces.Dump();
    EXPECT_EQ(database->GetCurrentRevision(), 3u);
    // Two additions and two deletions fall in revision 3. The count of revision 2 stays at 3,
    // although two of its files have been replaced.
    EXPECT_EQ(Revisions(), "2:3-0 3:2-2");
    // The columns are the old id, the revisions that added and deleted it, and the media type.
    // This table is what still knows ids 1 and 2.
    EXPECT_EQ(Sql("select * from XFILEDELETIONS order by XFileId"), "1|2|3|1\n2|2|3|1");
    // Ids 1 and 2 have left XFILES altogether: the unique index on root and handle allows one row
    // for each path, so the new record takes the place of the old.
    EXPECT_EQ(Sql("select Id, FileHandle, RevisionAdded, DateModified, Size from XFILES order by Id"),
              "3|song2.mp3|2|1000|4000\n4|song0.mp3|3|2000|4000\n5|song1.mp3|3|1000|5000");
    // The replaced files' list entries went with the revision.
    EXPECT_EQ(Sql("select Id from LISTITEMS"), "3");
}

// A deleted record whose file turns up again with the same time and size is made live once more,
// which saves parsing it. It gets a new id, because friends may already have been told that the
// old one is gone.
TEST_F(LocalFileDatabaseFullUpdate, AFileRemovedAndPutBackIsRevivedUnparsedUnderAFreshId) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = OpenWith(256);
    ASSERT_TRUE(Scan(*database, Songs(3)).ended);  // revision 2: ids 1 to 3
    std::vector<Found> without = Songs(3);
    without.erase(without.begin() + 1);
    ASSERT_TRUE(Scan(*database, without).ended);  // revision 3: id 2 deleted
    EXPECT_EQ(Revisions(), "2:3-0 3:0-1");

    bool isNewEmpty = true;
    ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
    unsigned long long id = 0;
    TraceCapture traces;
    // False means that the caller has nothing to parse or insert; the id reported is the new one,
    // 4, not the 2 found in the old record.
    EXPECT_FALSE(database->IsFileToBeScannedAndInserted(1, false, VekFilePath("song1.mp3"), 1000, 4000, false, &id));
    EXPECT_EQ(id, 4u);
    EXPECT_TRUE(traces.Contains(
        "FileDatabase::IsFileToBeScannedAndInserted(): Undeleted entry for file <1,song1.mp3> old id=2", 0))
        << traces.Dump();
    // The other two songs must be looked up too, since EndFullUpdate() deletes the records that
    // the update has not seen.
    for (const char* kept : {"song0.mp3", "song2.mp3"})
        EXPECT_FALSE(database->IsFileToBeScannedAndInserted(1, false, VekFilePath(kept), 1000, 4000, false));
    EXPECT_TRUE(database->EndFullUpdate());

    // Revision 2 added one file fewer than it did; the revived record keeps
    // its values and the old id its deletion.
    EXPECT_EQ(Revisions(), "2:2-0 3:0-1 4:1-0");
    EXPECT_EQ(Sql("select Id, RevisionAdded, RevisionDeleted is null, MusicArtist from XFILES where FileHandle = "
                  "'song1.mp3'"),
              "4|4|1|Artist of song1.mp3");
    EXPECT_EQ(Sql("select * from XFILEDELETIONS"), "2|2|3|1");

    // A friend at revision 3 gets the revived file as a new one; a friend at
    // revision 2 also learns that the old id went.
    XFileSetDelta delta;
    database->ReadDeltaFromDatabase(delta, 3, 0, XMEDIA_TYPE_MUSIC);
    EXPECT_EQ(Ids(delta.addedFiles), "4");
    // The deletion of id 2 belongs to revision 3, which this friend already has, so it is not
    // repeated.
    EXPECT_EQ(Ids(delta.deletedFileIds), "");
    database->ReadDeltaFromDatabase(delta, 2, 0, XMEDIA_TYPE_MUSIC);
    EXPECT_EQ(Ids(delta.addedFiles), "4");
    EXPECT_EQ(Ids(delta.deletedFileIds), "2");
}

TEST_F(LocalFileDatabaseFullUpdate, EmptyFilesAreSkippedAndFoldersNeverChange) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = OpenWith(256);
    // An empty handle stands for the root's own folder, which gets a record like any other; the
    // ids follow the order of the list.
    const ScanResult first =
        Scan(*database, {{"", Kind::Folder, 0, 0}, {"Live", Kind::Folder, 0, 0}, {"Live/a.mp3"}, {"b.mp3"}});
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.insertedIds, (std::vector<uint64_t>{1, 2, 3, 4}));

    bool isNewEmpty = true;
    ASSERT_TRUE(database->BeginFullUpdate(true, true, false, isNewEmpty));
    EXPECT_FALSE(isNewEmpty);
    struct Case {
        const char* what;
        const char* handle;
        long modified;
        unsigned long size;
        bool folder;
        bool scan;
        unsigned long long id;  // reported when held
    };
    // The order matters: the last case replaces the folder record Live, which the first one still
    // expects to find under id 2.
    const Case cases[] = {
        {"a folder with another date and size", "Live", 777, 4096, true, false, 2},
        {"the root folder", "", 5, 0, true, false, 1},
        {"an empty file, new", "empty.mp3", 1000, 0, false, false, 0},
        {"an empty file that was not", "b.mp3", 1000, 0, false, false, 0},
        {"a new folder", "Studio", 1000, 4096, true, true, 0},
        {"a file where a folder was", "Live", 1000, 4000, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 0 so that a skipped or new file, for which no id is reported, can be told from
        // a held one.
        unsigned long long id = 0;
        EXPECT_EQ(database->IsFileToBeScannedAndInserted(1, false, VekFilePath(c.handle), c.modified, c.size,
                                                         c.folder, &id),
                  c.scan);
        EXPECT_EQ(id, c.id);
    }
    database->AbortFullUpdate();
    // The lookup alone decides to skip an empty file; no record may be left behind for it.
    EXPECT_EQ(Sql("select count(*) from XFILES where FileHandle = 'empty.mp3'"), "0");
    // The file that replaced the folder record deleted it.
    EXPECT_EQ(Sql("select XFileId, MediaType from XFILEDELETIONS"), "2|0");
}

// The first scan stores a folder, a song, a photo and a video as ids 1 to 4. Two later scans that
// find nothing must each delete only the kind they were started for.
TEST_F(LocalFileDatabaseFullUpdate, AnUpdateDeletesOnlyRecordsOfItsOwnKinds) {
    ShareFolders({"/m/Jazz"}, {"/p/Trips"});
    auto database = OpenWith(256);
    ASSERT_TRUE(Scan(*database, {{"", Kind::Folder, 0, 0}, {"a.mp3"}, {"b.jpg", Kind::Photo}, {"c.avi", Kind::Video}},
                     true, true)
                    .ended);
    // A music update that finds nothing: only the song goes.
    const ScanResult music = Scan(*database, {}, true, false);
    EXPECT_TRUE(music.ended);
    EXPECT_EQ(Sql("select Id from XFILES where RevisionDeleted is not null"), "2");
    EXPECT_EQ(Sql("select XFileId, MediaType from XFILEDELETIONS"), "2|1");
    // A photo update that finds nothing: the photo goes; folders and videos
    // outside the update's kinds never do.
    EXPECT_TRUE(Scan(*database, {}, false, true).ended);
    EXPECT_EQ(Sql("select Id from XFILES where RevisionDeleted is null order by Id"), "1\n4");
    EXPECT_EQ(Revisions(), "2:4-0 3:0-1 4:0-1");
}

// The limit applies to additions and deletions together, also while the end of the update deletes
// the records it has not seen.
TEST_F(LocalFileDatabaseFullUpdate, DeletionsOfUnseenFilesAlsoCloseFullRevisions) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = OpenWith(4);
    ASSERT_TRUE(Scan(*database, Songs(10)).ended);
    EXPECT_EQ(Revisions(), "2:4-0 3:4-0 4:2-0");
    // Two new songs, every old one gone: 12 changes, in revisions of 4.
    const ScanResult result = Scan(*database, Songs(2, "new"));
    EXPECT_TRUE(result.ended);
    // Revision 5 takes the 2 additions and the first 2 deletions; the remaining 8 deletions fill
    // revisions 6 and 7 with 4 each.
    EXPECT_EQ(Revisions(), "2:4-0 3:4-0 4:2-0 5:2-2 6:0-4 7:0-4");
    EXPECT_EQ(Sql("select RevisionDeleted, count(*) from XFILEDELETIONS group by RevisionDeleted"),
              "5|2\n6|4\n7|4");
    // Each of the ten old songs must have a deletion record with the same revision as its own row;
    // a deletion split between two revisions would lower this count.
    EXPECT_EQ(Sql("select count(*) from XFILES x join XFILEDELETIONS d on d.XFileId = x.Id and d.RevisionDeleted = "
                  "x.RevisionDeleted"),
              "10");
}

// Records written by a running update carry the next revision number. Readers are served up to the
// last closed one, so they never see half an update.
TEST_F(LocalFileDatabaseFullUpdate, FriendsSeeOnlyClosedRevisionsWhileAnUpdateRuns) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = OpenWith(256);
    ASSERT_TRUE(Scan(*database, Songs(2)).ended);
    bool isNewEmpty = true;
    ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
    ASSERT_TRUE(database->IsFileToBeScannedAndInserted(1, false, VekFilePath("late.mp3"), 1000, 4000, false));
    ASSERT_EQ(database->InsertFile(1, VekFilePath("late.mp3"), new XFile(Record("late.mp3", Kind::Music))), 3u);
    XFileSetDelta delta;
    database->ReadDeltaFromDatabase(delta, 0, 0, XMEDIA_TYPE_MUSIC);
    // The new song is already stored as id 3, but its revision 3 is still open.
    EXPECT_EQ(delta.toRevision, 2u);
    EXPECT_EQ(Ids(delta.addedFiles), "1 2");
    // The unseen songs are deleted; all of it appears together.
    EXPECT_TRUE(database->EndFullUpdate());
    database->ReadDeltaFromDatabase(delta, 2, 0, XMEDIA_TYPE_MUSIC);
    // The addition of id 3 and the deletion of ids 1 and 2 arrive in one step, from revision 2 to
    // 3.
    EXPECT_EQ(delta.toRevision, 3u);
    EXPECT_EQ(Ids(delta.addedFiles), "3");
    EXPECT_EQ(Ids(delta.deletedFileIds), "1 2");
}

TEST_F(LocalFileDatabaseFullUpdate, AShutdownRequestEndsTheUpdateWithoutARevision) {
    ShareFolders({"/m/Jazz"}, {});
    // Declared outside the block so that it outlives the database that is given its address.
    Processor fileServer("FileServer", 1);  // never started: only its shutdown flag is used
    {
        auto database = OpenWith(256, &fileServer);
        ASSERT_TRUE(Scan(*database, Songs(3)).ended);
        bool isNewEmpty = true;
        ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
        ASSERT_TRUE(database->IsFileToBeScannedAndInserted(1, false, VekFilePath("late.mp3"), 1000, 4000, false));
        ASSERT_NE(database->InsertFile(1, VekFilePath("late.mp3"), new XFile(Record("late.mp3", Kind::Music))), 0u);
        fileServer.Shutdown();
        // The unseen songs are not deleted and no revision is closed: a scan cut short says
        // nothing about the files it had not reached.
        EXPECT_FALSE(database->EndFullUpdate());
        EXPECT_EQ(database->GetCurrentRevision(), 2u);
        // The one row is revision 2 of the first scan; the record of late.mp3 waits in an open
        // revision 3.
        EXPECT_EQ(Sql("select count(*) from REVISIONS"), "1");
        XFileSetDelta delta;
        database->ReadDeltaFromDatabase(delta, 2, 0, XMEDIA_TYPE_MUSIC);
        EXPECT_FALSE(delta.addedFiles);
    }
    // At the next start the pending revision is closed by the next update
    // that changes something, with what the stopped one wrote.
    auto database = OpenWith(256);
    std::vector<Found> files = Songs(3);
    files.push_back({"late.mp3"});
    // late.mp3 is already stored and unchanged, so finding it is no change. This further song is
    // what makes the update close revision 3, which then holds ids 4 and 5.
    files.push_back({"later.mp3"});
    ASSERT_TRUE(Scan(*database, files).ended);
    XFileSetDelta delta;
    database->ReadDeltaFromDatabase(delta, 2, 0, XMEDIA_TYPE_MUSIC);
    EXPECT_EQ(delta.toRevision, 3u);
    EXPECT_EQ(Ids(delta.addedFiles), "4 5");
}

// Covers an update on a database that was not opened, one without any kind to look for, and a
// second one started while the first is running.
TEST_F(LocalFileDatabaseFullUpdate, MisusedUpdatesAreRefused) {
    ShareFolders({"/m/Jazz"}, {});
    auto unopened = Make();
    bool isNewEmpty = true;
    EXPECT_FALSE(unopened->BeginFullUpdate(true, false, false, isNewEmpty));

    auto database = OpenWith(256);
    {
        ExpectAssertion expected("music || photo || video");
        EXPECT_FALSE(database->BeginFullUpdate(false, false, false, isNewEmpty));
    }
    // A proper update, so that the next call meets one already running.
    ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
    {
        // A second producer stops both.
        ExpectAssertion expected("false");
        EXPECT_FALSE(database->BeginFullUpdate(true, false, false, isNewEmpty));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    {
        // The refused second start has also ended the first update, so there is no update handle
        // left. Both calls below assert on that and fail: 0 as the id, false as the result.
        ExpectAssertion expected("_updateDatabaseHandle.get() != NULL");
        EXPECT_EQ(database->InsertFile(1, VekFilePath("a.mp3"), new XFile(Record("a.mp3", Kind::Music))), 0u);
        EXPECT_FALSE(database->EndFullUpdate());
        EXPECT_EQ(expected.Seen(), 2u);
    }
    // The rejected insertion must not leave a row.
    EXPECT_EQ(Sql("select count(*) from XFILES"), "0");
}

}  // namespace
