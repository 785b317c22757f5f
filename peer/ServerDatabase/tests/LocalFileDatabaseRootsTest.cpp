// The shared roots and the revisions: adding, reviving and finding a root,
// removing one in a revision of its own, comparing the roots with the
// configured folders, and closing the pending revision of a full update.

#include "MediaDatabaseTestSupport.h"
#include "TraceCapture.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace mediadb;

// A root is the pair of type and path, so the same folder shared for music and for photos makes
// two different roots.
SharedRoot Music(const char* folder) { return SharedRoot(ROOT_TYPE_MUSIC, VekFilePath(folder)); }
SharedRoot Photo(const char* folder) { return SharedRoot(ROOT_TYPE_PHOTO, VekFilePath(folder)); }

using LocalFileDatabaseRoots = MediaDatabaseTest;

// Follows roots through adding, lookup, removal and revival. A removed root keeps its row, which
// is what lets it return under its old id.
TEST_F(LocalFileDatabaseRoots, AddFindAndReviveRoots) {
    ShareFolders({}, {});
    auto database = Open();
    // Quotes and SQL in a folder name are only a name.
    const char* const odd = "/m/Rock 'n' Roll'); drop table XFILES; --";
    // The ids follow the order of these calls: 1, 2 and 3. The first two share a path and differ
    // only in type, so a lookup that ignored the type would mix them up.
    AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Jazz");
    AddRoot(*database, ROOT_TYPE_PHOTO, "/m/Jazz");
    AddRoot(*database, ROOT_TYPE_MUSIC, odd);
    EXPECT_EQ(database->GetRootIdByDirectory(Music("/m/Jazz")), 1u);
    EXPECT_EQ(database->GetRootIdByDirectory(Photo("/m/Jazz")), 2u);
    EXPECT_EQ(database->GetRootIdByDirectory(Music(odd)), 3u);
    {
        TraceCapture traces;
        // Paths are compared with regard to letter case, and 0 is the answer for a root that is
        // not found.
        EXPECT_EQ(database->GetRootIdByDirectory(Music("/m/jazz")), 0u);
        EXPECT_TRUE(traces.Contains("LocalFileDatabase::GetRootIdByDirectory(): failed to retrieve root directory "
                                    "for </m/jazz> and type 1",
                                    1));
    }

    // A removed root comes back under its own id.
    {
        // Removing a root without files trips this assertion, but the removal still goes through
        // and returns true. The expectation has to be in place before the call.
        ExpectAssertion noFiles("deletionCount > 0");
        EXPECT_TRUE(database->RootDeletionUpdate(Music(odd)));
    }
    // The row is still in ROOTS, marked deleted; the lookup passes over it.
    EXPECT_EQ(database->GetRootIdByDirectory(Music(odd)), 0u);
    bool undeleted = false;
    EXPECT_TRUE(database->AddRootDirectory(Music(odd), undeleted));
    EXPECT_TRUE(undeleted);
    EXPECT_EQ(database->GetRootIdByDirectory(Music(odd)), 3u);
    {
        // Adding a live root again is a caller's mistake, and harmless.
        ExpectAssertion expected("existingDeleted");
        // Reset because the revival above left it true. The call sets it to true again, even
        // though the root was live, so the flag alone does not prove that a root had been deleted.
        undeleted = false;
        EXPECT_TRUE(database->AddRootDirectory(Music("/m/Jazz"), undeleted));
        EXPECT_TRUE(undeleted);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    {
        TraceCapture traces;
        EXPECT_FALSE(database->AddRootDirectory(Music(""), undeleted));
        EXPECT_TRUE(traces.Contains("FileDatabase::AddRootDirectory(): cannot add empty directory", 3));
    }
    database.reset();
    // Three rows for five successful additions: the revival took row 3 again and the repeated
    // addition of /m/Jazz made no new one. The last column is the deleted mark, back to 0 for root
    // 3.
    EXPECT_EQ(Sql("select * from ROOTS"),
              "1|/m/Jazz|1|0\n2|/m/Jazz|2|0\n3|/m/Rock 'n' Roll'); drop table XFILES; --|1|0");
    // The query works only while the table exists, so it also shows that the SQL in the folder
    // name was never run.
    EXPECT_EQ(Sql("select count(*) from XFILES"), "0");
}

// Removes a root with files of several kinds, then an empty one, then the first again, and checks
// which tables the removals touch and which rows of other roots stay.
TEST_F(LocalFileDatabaseRoots, RemovingARootIsOneRevision) {
    ShareFolders({"/m/Jazz", "/m/Rock", "/m/Empty"}, {});
    auto database = Open();
    AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Jazz");
    AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Rock");
    AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Empty");
    // Root 1 holds its folder, a song, a photo, a video and a song deleted
    // earlier; root 2 a song. Both songs are in a playlist.
    Sql("insert into REVISIONS values (2, 6, 0, 1, 0, 2, 0, 1); insert into REVISIONS values (3, 0, 1, 0, 0, 0, 0, 2);" +
        InsertSql({1, 1, "", 2, 0, Kind::Folder}) + InsertSql({2, 1, "Blue.mp3", 2}) +
        InsertSql({3, 1, "cover.jpg", 2, 0, Kind::Photo, 129}) + InsertSql({4, 1, "live.avi", 2, 0, Kind::Video, 201}) +
        InsertSql({5, 1, "Old.mp3", 2, 3}) + InsertSql({6, 2, "Loud.mp3", 2}) +
        "insert into XFILEDELETIONS values (5, 2, 3, 1);"
        "insert into LISTS values (1, 'Mix', 1, 257, 2, null);"
        "insert into LISTITEMS values (1, 1, 2, 2, null); insert into LISTITEMS values (2, 1, 6, 2, null);");
    // The revisions written meanwhile are read at the next start.
    database = Open();
    // Three is the highest revision in the rows inserted above, so the next removal has to take
    // number 4.
    ASSERT_EQ(database->GetCurrentRevision(), 3u);

    TraceCapture traces;
    EXPECT_TRUE(database->RootDeletionUpdate(Music("/m/Jazz")));
    EXPECT_EQ(database->GetCurrentRevision(), 4u);
    // The four deletions are the folder, the song, the photo and the video. The song deleted in
    // revision 3 is not counted a second time.
    EXPECT_TRUE(traces.Contains("Database REVISION updated to 4 after root deletion: xfile +0 -4", 1)) << traces.Dump();
    {
        // A root without files still makes its revision.
        ExpectAssertion expected("deletionCount > 0");
        EXPECT_TRUE(database->RootDeletionUpdate(Music("/m/Empty")));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_EQ(database->GetCurrentRevision(), 5u);
    {
        TraceCapture failures;
        // The refused call must not use up a revision number: the current revision stays at 5
        // afterwards.
        EXPECT_FALSE(database->RootDeletionUpdate(Music("/m/Jazz")));  // already removed
        EXPECT_TRUE(failures.Contains(
            "FileDatabase::RootDeletionUpdate(): could not find deleted root </m/Jazz> and type 1", 3));
    }
    EXPECT_EQ(database->GetCurrentRevision(), 5u);
    database.reset();

    // The last column compares the date with the test's clock and gives 1 when they match. The
    // playlist entry that goes with the song is not counted: PlaylistItemDeletions is 0 in
    // revision 4.
    EXPECT_EQ(Sql("select Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
                  "PlaylistItemAdditions, PlaylistItemDeletions, Date = " +
                  std::to_string(_now) + " from REVISIONS where Revision > 3"),
              "4|0|4|0|0|0|0|1\n5|0|0|0|0|0|0|1");
    // The records stay, deleted, with a deletion record of their media type.
    EXPECT_EQ(Sql("select Id, RevisionDeleted from XFILES order by Id"), "1|4\n2|4\n3|4\n4|4\n5|3\n6|");
    // The columns are file id, revision added, revision deleted and media type, so 4|2|4|4 is the
    // video, added in 2 and deleted in 4. Row 5 keeps its earlier deletion revision 3.
    EXPECT_EQ(Sql("select * from XFILEDELETIONS order by XFileId"), "1|2|4|0\n2|2|4|1\n3|2|4|2\n4|2|4|4\n5|2|3|1");
    // The entry of file 2 is gone as a row, not merely marked deleted; the entry of file 6 belongs
    // to the other root and stays.
    EXPECT_EQ(Sql("select Id, XFileId from LISTITEMS"), "2|6");
    EXPECT_EQ(Sql("select Directory, Deleted from ROOTS"), "/m/Jazz|1\n/m/Rock|0\n/m/Empty|1");
}

// The removal must be all or nothing: when its revision row cannot be written, the file, its
// deletion record, the root and the current revision have to be as they were before.
TEST_F(LocalFileDatabaseRoots, AFailedRemovalChangesNothing) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = Open();
    AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Jazz");
    // Revision 2 is the pending one, and something else already wrote it.
    Sql(InsertSql({1, 1, "Blue.mp3", 1}) + "insert into REVISIONS values (2, 0, 0, 0, 0, 0, 0, 1);");
    TraceCapture traces;
    EXPECT_FALSE(database->RootDeletionUpdate(Music("/m/Jazz")));
    EXPECT_TRUE(traces.Contains("FileDatabase::RootDeletionUpdate(): SQL error when inserting new revision", 3))
        << traces.Dump();
    // The number in memory may move on only once the revision is stored, so it still reads 1 here.
    EXPECT_EQ(database->GetCurrentRevision(), 1u);
    EXPECT_EQ(database->GetRootIdByDirectory(Music("/m/Jazz")), 1u);
    database.reset();
    EXPECT_EQ(Sql("select RevisionDeleted is null from XFILES"), "1");
    EXPECT_EQ(Sql("select count(*) from XFILEDELETIONS"), "0");
    EXPECT_EQ(Sql("select Deleted from ROOTS"), "0");
}

// One configuration to hold against the same stored roots, with the three sets expected from the
// comparison. The folder lists may come in any order, since the results are sets.
struct CompareCase {
    const char* what;
    ConfigManager::FileSharingType music;
    std::vector<VekFilePath> musicFolders;
    ConfigManager::FileSharingType photo;
    std::vector<VekFilePath> photoFolders;
    std::string unchanged, added, removed;  // "type:path" joined by " "
};

// Writes the roots in the order of the set, by type and then by path, so the text does not depend
// on the order in which folders were configured: /m/B, /m/A gives "1:/m/A 1:/m/B".
std::string Text(const SharedRootSet& roots) {
    std::string text;
    for (const SharedRoot& root : roots)
        text += (text.empty() ? "" : " ") + std::to_string(root.first) + ":" + root.second.ToStdString();
    return text;
}

TEST_F(LocalFileDatabaseRoots, CompareWithTheConfiguredFolders) {
    using C = ConfigManager;
    // Each case meets the live roots 1:/m/A, 1:/m/B and 2:/p/A. A stored root that is not
    // configured counts as removed, a configured one that is not stored as added, and folders
    // count only if the sharing type of their kind uses folders.
    const CompareCase cases[] = {
        {"the same folders", C::FileSharing_MusicFolders, Paths({"/m/B", "/m/A"}), C::FileSharing_PhotoFolders,
         Paths({"/p/A"}), "1:/m/A 1:/m/B 2:/p/A", "", ""},
        {"one added, one removed", C::FileSharing_MusicFolders, Paths({"/m/A", "/m/C"}), C::FileSharing_PhotoFolders,
         Paths({"/p/A"}), "1:/m/A 2:/p/A", "1:/m/C", "1:/m/B"},
        {"the default folder setting counts the list too", C::FileSharing_DefaultFolder, Paths({"/m/A", "/m/B"}),
         C::FileSharing_DefaultFolder, Paths({"/p/A"}), "1:/m/A 1:/m/B 2:/p/A", "", ""},
        {"music from the library: its folders are not shared", C::iTunesLibrary, Paths({"/m/A", "/m/B"}),
         C::FileSharing_PhotoFolders, Paths({"/p/A"}), "2:/p/A", "", "1:/m/A 1:/m/B"},
        {"nothing shared", C::FileSharing_None, Paths({"/m/A"}), C::iPhotoXmlLibrary, Paths({"/p/A"}), "", "",
         "1:/m/A 1:/m/B 2:/p/A"},
        {"the same path as the other kind", C::FileSharing_MusicFolders, Paths({"/m/A", "/m/B", "/p/A"}),
         C::FileSharing_PhotoFolders, Paths({"/m/A"}), "1:/m/A 1:/m/B", "1:/p/A 2:/m/A", "2:/p/A"},
        {"letter case makes another folder", C::FileSharing_MusicFolders, Paths({"/m/a", "/m/B"}),
         C::FileSharing_PhotoFolders, Paths({"/p/A"}), "1:/m/B 2:/p/A", "1:/m/a", "1:/m/A"},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The sharing types are those the database is made with; the folders
        // are read at each comparison.
        std::remove(File().c_str());
        Config().SetMusicFileSharingType(c.music);
        Config().SetPhotoFileSharingType(c.photo);
        auto database = Open();
        AddRoot(*database, ROOT_TYPE_MUSIC, "/m/A");
        AddRoot(*database, ROOT_TYPE_MUSIC, "/m/B");
        AddRoot(*database, ROOT_TYPE_PHOTO, "/p/A");
        // This root is marked deleted in the next step and must then appear in none of the three
        // sets, whatever the case.
        AddRoot(*database, ROOT_TYPE_VIDEO, "/v/Gone");
        Sql("update ROOTS set Deleted = 1 where Directory = '/v/Gone'");
        Config().SetMusicServerSharedFolders(c.musicFolders);
        Config().SetPhotoServerSharedFolders(c.photoFolders);
        // All three sets start with a root that belongs nowhere. If the comparison added to them
        // without emptying them first, 1:/left/over would show up in the texts below.
        SharedRootSet unchanged = {Music("/left/over")}, added = unchanged, removed = unchanged;
        const bool changed = database->compareConfigWithDatabaseRootDirectories(unchanged, added, removed);
        // The result tells only whether something was added or removed; unchanged roots alone give
        // false.
        EXPECT_EQ(changed, !c.added.empty() || !c.removed.empty());
        EXPECT_EQ(Text(unchanged), c.unchanged);
        EXPECT_EQ(Text(added), c.added);
        EXPECT_EQ(Text(removed), c.removed);
    }
}

// A stored type outside the three known ones trips an assertion, but the comparison carries on:
// the root matches no configured folder and so ends up among the removed.
TEST_F(LocalFileDatabaseRoots, ARootOfAnUnknownTypeIsReportedRemoved) {
    ShareFolders({"/m/A"}, {});
    auto database = Open();
    AddRoot(*database, ROOT_TYPE_MUSIC, "/m/A");
    // Written straight into the table with type 9, which has no counterpart among the configured
    // folders.
    Sql("insert into ROOTS (Directory, RootType, Deleted) values ('/x/Odd', 9, 0)");
    ExpectAssertion expected("(item.first == ROOT_TYPE_MUSIC) || (item.first == ROOT_TYPE_PHOTO) || "
                             "(item.first == ROOT_TYPE_VIDEO)");
    SharedRootSet unchanged, added, removed;
    EXPECT_TRUE(database->compareConfigWithDatabaseRootDirectories(unchanged, added, removed));
    EXPECT_EQ(Text(unchanged), "1:/m/A");
    EXPECT_EQ(Text(added), "");
    EXPECT_EQ(Text(removed), "9:/x/Odd");
    EXPECT_EQ(expected.Seen(), 1u);
}

// A full update's view of the database: its own connection and counters.
class UpdatingDatabase : public LocalFileDatabase {
public:
    using LocalFileDatabase::LocalFileDatabase;

    // Sets up what closePendingRevision() works with, a connection and the two counters, and runs
    // it under the mutex. The connection is dropped again whether or not closing succeeded; the
    // counters are left as closing made them, so that the tests can look at them.
    bool Close(unsigned additions, unsigned deletions) {
        std::lock_guard<std::mutex> lock(_mutex);
        _updateDatabaseHandle = std::make_unique<DatabaseHandle>(*GetDatabase());
        _pendingAdditions = additions;
        _pendingDeletions = deletions;
        const bool closed = closePendingRevision();
        _updateDatabaseHandle.reset();
        return closed;
    }
    unsigned PendingAdditions() const { return _pendingAdditions; }
    unsigned PendingDeletions() const { return _pendingDeletions; }
};

// Closes the pending revision three times: with nothing to record, with one addition and one
// deletion, and against a revision row that is already taken.
TEST_F(LocalFileDatabaseRoots, ClosingThePendingRevision) {
    ShareFolders({"/m/A"}, {});
    // Opening once creates the tables, and closing again at once lets the rows below be in place
    // before the database under test reads its state.
    Open().reset();
    // In the pending revision 2, file 2 was deleted; both files are in a list.
    Sql(InsertSql({1, 1, "a.mp3", 1}) + InsertSql({2, 1, "b.mp3", 1, 2}) +
        "insert into XFILEDELETIONS values (2, 1, 2, 1);"
        "insert into LISTS values (1, 'Mix', 1, 257, 1, null);"
        "insert into LISTITEMS values (1, 1, 1, 1, null); insert into LISTITEMS values (2, 1, 2, 1, null);");
    UpdatingDatabase database(nullptr, Peer("alice", "Study"), VekFilePath(_folder.Path()), 30, 3600, 256, 0);
    ASSERT_TRUE(database.Initialize());
    // File 2 already carries revision 2 as its deletion, but REVISIONS has no row for it, so the
    // current revision is still 1.
    ASSERT_EQ(database.GetCurrentRevision(), 1u);

    EXPECT_TRUE(database.Close(0, 0));  // nothing changed: no revision
    EXPECT_EQ(database.GetCurrentRevision(), 1u);
    EXPECT_EQ(Sql("select count(*) from REVISIONS"), "0");

    TraceCapture traces;
    // A successful close stores revision 2, makes it the current one, sets both counters back to 0
    // and drops the playlist entries of deleted files.
    EXPECT_TRUE(database.Close(1, 1));
    EXPECT_EQ(database.GetCurrentRevision(), 2u);
    EXPECT_TRUE(traces.Contains("Database REVISION updated to 2: xfile: +1 -1", 1)) << traces.Dump();
    EXPECT_EQ(database.PendingAdditions() + database.PendingDeletions(), 0u);
    EXPECT_EQ(Sql("select * from REVISIONS"), "2|1|1|0|0|0|0|" + std::to_string(_now));
    // Entry 2 pointed to file 2, deleted in this revision, and is gone. As with a root's removal,
    // the revision row above does not count it.
    EXPECT_EQ(Sql("select Id from LISTITEMS"), "1");

    // A revision row that is already there: the counters stay for a retry.
    Sql("insert into REVISIONS values (3, 0, 0, 0, 0, 0, 0, 1)");
    // Number 3 is taken, so the insert fails: the current revision stays 2 and the 4 additions
    // remain pending for another attempt.
    EXPECT_FALSE(database.Close(4, 0));
    EXPECT_TRUE(traces.Contains("closePendingRevision(): SQL error inserting new revision", 3));
    EXPECT_EQ(database.GetCurrentRevision(), 2u);
    EXPECT_EQ(database.PendingAdditions(), 4u);
}

// Three threads keep reading one untouched file while the main thread adds and removes other
// roots. Readers must find that file each time and must not see the revision go backwards.
TEST_F(LocalFileDatabaseRoots, ReadersSeeWholeRevisionsWhileTheWriterWorks) {
    ShareFolders({"/m/Stable"}, {});
    auto database = Open();
    AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Stable");
    Sql(InsertSql({1, 1, "a.mp3", 1}));
    constexpr int kRemovals = 20;
    ExpectAssertion emptyRoots("deletionCount > 0");  // the writer's roots hold no files

    // Both are shared between threads and so are atomic. The readers only count their failures;
    // the check comes after they have been joined.
    std::atomic<bool> writing{true};
    std::atomic<int> readerFailures{0};
    auto reader = [&]() {
        // Kept per thread, because each reader compares the revision only with the one it saw
        // itself in the round before.
        unsigned lastRevision = 0;
        int rounds = 0;
        // At least a few rounds each, however the threads are scheduled.
        while (writing.load() || rounds < 3) {
            ++rounds;
            const unsigned revision = database->GetCurrentRevision();
            VekFilePath path;
            XFileType type = FILETYPE_UNKNOWN;
            // A round fails if the revision went down, or if file 1 is not found by its id with
            // the right path and type, or not found by its path. The order matters: path and type
            // are looked at only after GetFilePathById() has succeeded.
            if (revision < lastRevision || !database->GetFilePathById(1, path, &type) ||
                path != VekFilePath("/m/Stable/a.mp3") || type != FILETYPE_MP3 ||
                database->GetIdByFilePath(VekUtf8String("/m/Stable/a.mp3"), false, ROOT_TYPE_MUSIC) != 1u)
                ++readerFailures;
            lastRevision = revision;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    // A fresh folder name each time, so each round adds a new root instead of reviving an old one.
    for (int i = 0; i < kRemovals; ++i) {
        const std::string folder = "/m/Passing" + std::to_string(i);
        bool undeleted = false;
        EXPECT_TRUE(database->AddRootDirectory(Music(folder.c_str()), undeleted));
        EXPECT_TRUE(database->RootDeletionUpdate(Music(folder.c_str())));
    }
    // Has to be cleared before the joins: the readers loop for as long as it is true, and join()
    // would wait for ever.
    writing = false;
    for (std::thread& thread : readers)
        thread.join();
    EXPECT_EQ(readerFailures.load(), 0);
    // Adding a root makes no revision and removing one makes exactly one, so 20 rounds lead from 1
    // to 21.
    EXPECT_EQ(database->GetCurrentRevision(), 1u + kRemovals);
    EXPECT_EQ(emptyRoots.Seen(), static_cast<size_t>(kRemovals));
}

}  // namespace
