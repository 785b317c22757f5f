// The media database's file: what a new file holds, when an existing file is
// rebuilt, and when its deleted records are purged. Dates and rows are set
// with the sqlite3 tool while the database is closed, as if the program had
// been stopped meanwhile.

#include "MediaDatabaseTestSupport.h"
#include "TraceCapture.h"

#include <functional>

namespace {

using namespace mediadb;

// The tables and indexes exactly as a new file declares them (the first two
// belong to every application database and to SQLite's own counters).
const char kGoldenSchema[] =
    "CREATE TABLE SCHEMA ( SchemaVersion integer primary key not null, Signature integer, CreationDate integer, "
    "MaintenanceDate integer );\n"
    "CREATE TABLE CONFIGS (Id integer primary key autoincrement not null, MusicFileSharingType integer, "
    "PlaylistSharingType integer, PhotoFileSharingType integer, VideoFileSharingType integer);\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE TABLE REVISIONS (Revision integer primary key not null, Additions integer not null, Deletions integer "
    "not null, PlaylistAdditions integer not null, PlaylistDeletions integer not null, PlaylistItemAdditions "
    "integer not null, PlaylistItemDeletions integer not null, Date integer);\n"
    "CREATE TABLE XFILES (Id integer primary key autoincrement not null, RootId integer not null, FileHandle text "
    "not null, RevisionAdded integer not null, RevisionDeleted integer, FieldUpdateRevision integer, DisplayName "
    "text not null, DisplayPath text not null, IsFolder integer not null, Size integer not null, FileType integer "
    "not null, Usage integer not null, DateCreated integer not null, DateModified integer not null, "
    "TranscodingType integer, MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, "
    "MusicAlbumArtist text, MusicComposer text, MusicComment text, MusicGenre text, MusicYear integer, "
    "MusicDuration integer, MusicTrackCount integer, MusicTrackNumber integer, MusicDiscCount integer, "
    "MusicDiscNumber integer, MusicCompilation integer, MusicBitRate integer, MusicSampleRate integer, MusicBpm "
    "integer, MusicAlbumArtSize integer, MusicAlbumArtType integer, MusicAlbumArt text, PhotoColors integer, "
    "PhotoDepth integer, PhotoWidth integer, PhotoHeight integer, PhotoHorizontalDPI integer, PhotoVerticalDPI "
    "integer, PhotoTitle text, PhotoSubject text, PhotoTags text, PhotoComments text, PhotoAuthor text, "
    "PhotoDateTaken integer, PhotoCameraMaker text, PhotoCameraModel text, PhotoLocation text, PhotoLatitude "
    "integer, PhotoLongitude integer, VideoTitle text, VideoDateTaken integer, VideoWidth integer, VideoHeight "
    "integer, VideoAspectRatio real, VideoDuration integer, VideoAudioChannels integer, VideoAudioSampleRate "
    "integer, VideoBitRate integer, Chapters integer, ChapterOffsets text);\n"
    "CREATE UNIQUE INDEX XFILES_ROOTID_FILEHANDLE_INDEX on XFILES (RootId, FileHandle);\n"
    "CREATE TABLE XFILEDELETIONS (XFileId integer not null, RevisionAdded integer not null, RevisionDeleted "
    "integer not null, MediaType integer not null);\n"
    "CREATE INDEX XFILEDELETIONS_REVISIONDELETED_INDEX on XFILEDELETIONS (RevisionDeleted);\n"
    "CREATE UNIQUE INDEX XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX on XFILEDELETIONS (XFileId, "
    "RevisionDeleted);\n"
    "CREATE TABLE ROOTS (Id integer primary key autoincrement not null, Directory text not null, RootType integer "
    "not null, Deleted integer);\n"
    "CREATE TABLE LISTS (Id integer primary key not null, Name text not null, MediaType integer not null, "
    "CollectionType integer not null, RevisionAdded integer not null, RevisionDeleted integer);\n"
    "CREATE TABLE LISTITEMS (Id integer primary key not null, ListId integer not null references LISTS, XFileId "
    "integer not null references XFILES, RevisionAdded integer not null, RevisionDeleted integer);";

using LocalFileDatabaseFile = MediaDatabaseTest;

// Opens an empty location, then reads the result back with the sqlite3 tool. The object's
// signature must match the one stored in the file, which shows that opening saves the signature
// and does not merely keep it in memory.
TEST_F(LocalFileDatabaseFile, ANewFileHoldsTheTablesTheSharingSettingsAndNoRevision) {
    ShareFolders({"/m/Music"}, {});
    Config().SetPhotoFileSharingType(ConfigManager::iPhotoSqlLibrary);
    auto database = Open();
    // A file without revisions reports 1, not 0, so the first revision an update closes is number
    // 2.
    EXPECT_EQ(database->GetCurrentRevision(), 1u);
    const int32_t signature = database->GetCurrentSignature();
    EXPECT_NE(signature, 0);
    database.reset();

    // This is a plain text comparison: column order, spacing and the order in which tables and
    // indexes are created all count. Any change to a declaration needs the same change in
    // kGoldenSchema.
    EXPECT_EQ(Sql(".schema"), kGoldenSchema);
    EXPECT_EQ(Sql("select SchemaVersion, Signature from SCHEMA"), "28|" + std::to_string(signature));
    // Music by folders (3), playlists always 1, photos from the library's
    // database (9), video never shared (4).
    EXPECT_EQ(Sql("select * from CONFIGS"), "1|3|1|9|4");
    // The revision 1 reported above has no row behind it; rows start with the first closed
    // revision.
    EXPECT_EQ(Sql("select count(*) from REVISIONS"), "0");
    EXPECT_EQ(Sql("pragma integrity_check"), "ok");
}

// Initialize() reads the stored state on its first call; later calls return true without touching
// signature or revision.
TEST_F(LocalFileDatabaseFile, InitializeRunsOnceAndReadsTheLastRevision) {
    ShareFolders({}, {});
    Open().reset();
    // The numbers have a gap on purpose: the current revision must be the highest one stored, 7,
    // not the number of rows, nor the 3 that would follow revision 2.
    Sql("insert into REVISIONS values (2, 5, 0, 0, 0, 0, 0, 1); insert into REVISIONS values (7, 1, 1, 0, 0, 0, 0, 2);");
    // Make() hands back an object that has not been initialized, so both sides of the first
    // Initialize() can be observed.
    auto database = Make();
    EXPECT_FALSE(database->IsInitialized());
    ASSERT_TRUE(database->Initialize());
    EXPECT_TRUE(database->IsInitialized());
    EXPECT_EQ(database->GetCurrentRevision(), 7u);
    const int32_t signature = database->GetCurrentSignature();
    // A repeated call counts as success. A caller cannot tell from the result whether its own call
    // did the work.
    EXPECT_TRUE(database->Initialize());
    EXPECT_TRUE(database->FileDatabase::Initialize());  // the base form says so, and changes nothing
    EXPECT_EQ(database->GetCurrentSignature(), signature);
    EXPECT_EQ(database->GetCurrentRevision(), 7u);
    EXPECT_TRUE(database->IsMyScreenName("alice"));
    // Screen names are compared with case.
    EXPECT_FALSE(database->IsMyScreenName("Alice"));
    // The length 7 covers five letters, the null byte and the x. Without it the string would end
    // at the null byte and equal "alice"; with it, a comparison that stops at the first null byte
    // would wrongly match.
    EXPECT_FALSE(database->IsMyScreenName(std::string("alice\0x", 7)));
    // A mere prefix of the name must not match either.
    EXPECT_FALSE(database->IsMyScreenName("alic"));
}

// Each call must return its failure value, reset its output arguments and raise an assertion. The
// two expectations live for the whole test, so they collect the assertions of all the calls made
// below.
TEST_F(LocalFileDatabaseFile, OperationsBeforeInitializeFailAndSaySo) {
    ShareFolders({"/m/Music"}, {});
    auto database = Make();
    ExpectAssertion notInitialized("<_isInitialized>");
    ExpectAssertion lookups("<false>");
    bool undeleted = true;
    EXPECT_FALSE(database->AddRootDirectory(SharedRoot(ROOT_TYPE_MUSIC, VekFilePath("/m/Music")), undeleted));
    EXPECT_FALSE(database->RootDeletionUpdate(SharedRoot(ROOT_TYPE_MUSIC, VekFilePath("/m/Music"))));
    EXPECT_EQ(database->GetRootIdByDirectory(SharedRoot(ROOT_TYPE_MUSIC, VekFilePath("/m/Music"))), 0u);
    // The path starts out filled so that the check after the call proves the failed lookup emptied
    // it; a caller that ignores the result must not go on with an old path.
    VekFilePath path("/left/over");
    EXPECT_FALSE(database->GetFilePathById(1, path));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(database->GetIdByFilePath(VekUtf8String("/m/Music/a.mp3"), false, ROOT_TYPE_MUSIC), 0u);
    EXPECT_EQ(database->GetXFileCount(XMEDIA_TYPE_MUSIC), 0);
    EXPECT_EQ(database->GetCollectionCount(XMEDIA_TYPE_MUSIC), 0);
    // All four outputs start with values that differ from the expected ones. The refused call
    // still has to write the defaults: 2 channels, 44100 Hz, no usage and no art.
    unsigned short channels = 0;
    unsigned sampleRate = 0;
    XFileUsage usage = XFILE_USAGE_ID3_ALBUM_ART;
    std::string art = "x";
    EXPECT_FALSE(database->GetMusicFieldsById(1, channels, sampleRate, usage, art));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(sampleRate, 44100u);
    EXPECT_EQ(usage, XFILE_USAGE_NONE);
    EXPECT_EQ(art, "");
    EXPECT_EQ(database->GetCurrentRevision(), 1u);
    // A signature of 0 means that none has been read yet; an opened file has a nonzero one.
    EXPECT_EQ(database->GetCurrentSignature(), 0);
    // These are totals over the calls above, so adding or removing a lookup in this test changes
    // them.
    EXPECT_EQ(notInitialized.Seen(), 7u);
    EXPECT_EQ(lookups.Seen(), 3u);
    // The refused calls must not create the file as a side effect.
    EXPECT_FALSE(sqltest::FileExists(File()));
}

// ----------------------------------------------------------------- reset rules

struct ResetCase {
    const char* what;
    // Done while the program is stopped, between the first and second run.
    std::function<void(LocalFileDatabaseFile&)> meanwhile;
    // True when the second opening must start over with an empty file and a new signature, false
    // when it must keep the rows.
    bool rebuilt;
};

// Each case runs the program twice on one file and changes a single thing in between. The second
// opening compares the stored sharing types, roots and creation date with the present settings and
// decides whether the content can stay.
TEST_F(LocalFileDatabaseFile, ResetRules) {
    const int32_t now = _now;
    // Builds a step that moves the file's creation date back. The inner lambda copies days and
    // seconds because it runs long after this call has returned; references to them would dangle.
    auto createdDaysAgo = [now](int32_t days, int32_t seconds) {
        return [=](LocalFileDatabaseFile& t) {
            // With 90 days and 1 second the file is rebuilt, with 90 days and 0 seconds it is
            // kept: the age has to exceed 90 days, not just reach them.
            t.Sql("update SCHEMA set CreationDate = " + std::to_string(now - days * kDay - seconds));
        };
    };
    // Removing something that was shared forces a rebuild, since records of it may still be in the
    // file. Adding a folder does not, because nothing already stored becomes wrong.
    const ResetCase cases[] = {
        {"nothing changed", [](LocalFileDatabaseFile&) {}, false},
        {"music from folders to the music player's library",
         [](LocalFileDatabaseFile& t) { t.Config().SetMusicFileSharingType(ConfigManager::iTunesLibrary); }, true},
        {"photos no longer shared",
         [](LocalFileDatabaseFile& t) { t.Config().SetPhotoFileSharingType(ConfigManager::FileSharing_None); }, true},
        {"the file says video was shared from folders",
         [](LocalFileDatabaseFile& t) { t.Sql("update CONFIGS set VideoFileSharingType = 7"); }, true},
        {"the playlist sharing type is not compared",
         [](LocalFileDatabaseFile& t) { t.Sql("update CONFIGS set PlaylistSharingType = 0"); }, false},
        {"a shared music folder removed",
         [](LocalFileDatabaseFile& t) { t.Config().SetMusicServerSharedFolders(Paths({"/m/Jazz"})); }, true},
        {"the shared photo folder removed",
         [](LocalFileDatabaseFile& t) { t.Config().SetPhotoServerSharedFolders({}); }, true},
        {"a music folder moved to the photo list",
         [](LocalFileDatabaseFile& t) {
             // The folder is still shared, but under another type. Roots are matched by type and
             // path together, so the music root /m/Rock counts as removed.
             t.Config().SetMusicServerSharedFolders(Paths({"/m/Jazz"}));
             t.Config().SetPhotoServerSharedFolders(Paths({"/p/Holidays", "/m/Rock"}));
         },
         true},
        {"a shared folder added",
         [](LocalFileDatabaseFile& t) {
             // All three stored roots are still in the list; /m/Pop has no row in ROOTS yet and is
             // no reason to rebuild.
             t.Config().SetMusicServerSharedFolders(Paths({"/m/Jazz", "/m/Rock", "/m/Caf\xC3\xA9", "/m/Pop"}));
         },
         false},
        {"a folder configured in decomposed form is the same folder",
         [](LocalFileDatabaseFile& t) {
             // The stored root has é as one character (C3 A9), this setting has a plain e followed
             // by a combining accent (CC 81). A comparison byte by byte would take the folder for
             // removed and throw the file away.
             t.Config().SetMusicServerSharedFolders(Paths({"/m/Jazz", "/m/Rock", "/m/Cafe\xCC\x81"}));
         },
         false},
        {"a root removed earlier is not looked at",
         [](LocalFileDatabaseFile& t) {
             // /m/Gone is in no configured list, so without its Deleted mark this row would count
             // as a removed folder and cause a rebuild.
             t.Sql("insert into ROOTS (Directory, RootType, Deleted) values ('/m/Gone', 1, 1)");
         },
         false},
        {"created 90 days and one second ago", createdDaysAgo(90, 1), true},
        {"created exactly 90 days ago", createdDaysAgo(90, 0), false},
        {"created 89 days ago", createdDaysAgo(89, 0), false},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a file of its own; rows, dates and signature left by the case before
        // would decide the outcome otherwise.
        std::remove(File().c_str());
        // The folder lists are set again as well, because several cases change them.
        ShareFolders({"/m/Jazz", "/m/Rock", "/m/Caf\xC3\xA9"}, {"/p/Holidays"});
        {
            auto database = Open();
            // Opening a file writes no roots by itself, so the first run has to add them;
            // otherwise the second would have no stored roots to compare with the settings.
            AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Jazz");
            AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Rock");
            AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Caf\xC3\xA9");
            AddRoot(*database, ROOT_TYPE_PHOTO, "/p/Holidays");
        }
        // One file record and revision 2 serve as markers. If the content is kept, both are found
        // again; after a rebuild the revision is back at 1 and the record is gone.
        Sql(InsertSql({1, 1, "So What.mp3", 2}) + "insert into REVISIONS values (2, 1, 0, 0, 0, 0, 0, 1);");
        // Taken before the change, since a rebuild replaces the signature and the old one could
        // not be read afterwards.
        const int64_t signature = Signature();
        c.meanwhile(*this);

        auto database = Open();
        if (c.rebuilt) {
            // Revision numbers start again at 1 in a rebuilt file, so only the new signature tells
            // that a number seen earlier belongs to other content.
            EXPECT_NE(database->GetCurrentSignature(), signature);
            EXPECT_EQ(database->GetCurrentRevision(), 1u);
            database.reset();
            // Two separate counts joined as text: "00" means no files and no roots, including
            // roots that are still configured.
            EXPECT_EQ(Sql("select count(*) from XFILES") + Sql("select count(*) from ROOTS"), "00");
            // The settings row is written anew, so the next opening has something to compare with.
            EXPECT_EQ(Sql("select count(*) from CONFIGS"), "1");
        } else {
            EXPECT_EQ(database->GetCurrentSignature(), signature);
            EXPECT_EQ(database->GetCurrentRevision(), 2u);
            database.reset();
            EXPECT_EQ(Sql("select FileHandle from XFILES"), "So What.mp3");
        }
    }
}

// The new settings must be stored during the rebuild. If the old music type 3 stayed in CONFIGS,
// each later opening would find a difference and empty the file again.
TEST_F(LocalFileDatabaseFile, ARebuiltFileRecordsTheNewSharingTypes) {
    ShareFolders({"/m/Jazz"}, {});
    Open().reset();
    EXPECT_EQ(Sql("select MusicFileSharingType from CONFIGS"), "3");
    Config().SetMusicFileSharingType(ConfigManager::iTunesLibrary);
    Open().reset();
    // The first 1 is the row's Id and the second the new music type, which was 3 before. The Id is
    // 1 again because the table was created afresh, not given a second row.
    EXPECT_EQ(Sql("select * from CONFIGS"), "1|1|1|5|4");
}

// One folder leaves the settings and another joins them between two runs. Both are reported, but
// only the removal leads to the rebuild.
TEST_F(LocalFileDatabaseFile, RemovedRootsAreTracedAndRebuildTheFile) {
    ShareFolders({"/m/Jazz", "/m/Rock"}, {});
    {
        auto database = Open();
        AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Jazz");
        AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Rock");
    }
    Config().SetMusicServerSharedFolders(Paths({"/m/Rock", "/m/Pop"}));
    // Created after the first run, so that the counts below cover the second opening only.
    TraceCapture traces;
    Open().reset();
    EXPECT_EQ(traces.Count("Detected folder type 1 removed: </m/Jazz>", 1), 1u) << traces.Dump();
    EXPECT_EQ(traces.Count("Detected folder type 1 configured: </m/Pop>", 1), 1u) << traces.Dump();
    EXPECT_EQ(traces.Count("LocalFileDatabase: some root dirs removed: resetting peer-server database", 1), 1u);
    // /m/Rock is still shared, yet its row is gone too: the rebuild clears the whole table and
    // leaves it to later calls to add the roots again.
    EXPECT_EQ(Sql("select count(*) from ROOTS"), "0");
}

// ------------------------------------------------------------ maintenance purge

struct MaintenanceCase {
    const char* what;
    int fileDeletions;     // XFILEDELETIONS rows
    int deletedEntries;    // LISTITEMS rows with RevisionDeleted set
    int deletedLists;      // LISTS rows with RevisionDeleted set
    int32_t sinceLastRun;  // seconds since the last maintenance
    // A purge also gives the file a new signature, so this flag decides both the signature checks
    // and the row checks.
    bool purged;
    // Separate from purged: once a fortnight has passed the date moves on even if there were too
    // few records to purge.
    bool dateMoved;
};

// A file with a history: revisions 1 to 4; live and deleted files, lists and
// entries; and as many deletion records as the case asks for.
std::string HistorySql(const MaintenanceCase& c) {
    // After the revision number, the columns hold additions and deletions of files, of playlists
    // and of playlist entries, then the date. The dates 10, 20 and 30 make it visible that a purge
    // rewrites the counts but leaves the dates.
    std::string sql =
        "insert into REVISIONS values (2, 3, 0, 1, 0, 2, 0, 10);"
        "insert into REVISIONS values (3, 1, 2, 1, 0, 1, 1, 20);"
        "insert into REVISIONS values (4, 0, 1, 0, 1, 0, 1, 30);";
    // Files 3 and 5 are deleted, in revisions 3 and 4. Files 1 and 2 stay live from revision 2 and
    // file 4 from revision 3, which gives the additions 2, 1 and 0 that a purge has to arrive at.
    sql += InsertSql({1, 1, "a.mp3", 2}) + InsertSql({2, 1, "b.mp3", 2}) + InsertSql({3, 1, "c.mp3", 2, 3}) +
           InsertSql({4, 1, "d.jpg", 3, 0, Kind::Photo, 129}) + InsertSql({5, 1, "e.mp3", 2, 4});
    // Marks all five files as updated, so that a purge that forgets to clear this column is
    // noticed.
    sql += "update XFILES set FieldUpdateRevision = 4;";
    sql += "insert into LISTS values (1, 'Live', 1, 257, 2, null);"
           "insert into LISTS values (2, 'Also live', 1, 257, 3, null);";
    sql += "insert into LISTITEMS values (1, 1, 1, 2, null);"
           "insert into LISTITEMS values (2, 1, 2, 2, null);"
           "insert into LISTITEMS values (3, 2, 4, 3, null);";
    // Numbers rows from 1 to count within SQL, so that thousands of rows need one statement. A
    // count of 0 must yield no statement at all, because the recursion always produces its first
    // row, i = 1.
    auto series = [](int count, const std::string& select) {
        return count == 0 ? std::string()
                          : "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                std::to_string(count) + ") " + select + " from n;";
    };
    // Ids from 1001 on keep clear of the five files above. They must differ from each other, since
    // a unique index covers XFileId with RevisionDeleted and all these rows share revision 3.
    sql += series(c.fileDeletions, "insert into XFILEDELETIONS select 1000 + i, 1, 3, 1");
    // These entries belong to the live list 1 and point to the live file 1; only their own
    // RevisionDeleted makes them count.
    sql += series(c.deletedEntries, "insert into LISTITEMS select 100 + i, 1, 1, 2, 3");
    sql += series(c.deletedLists, "insert into LISTS select 100 + i, 'Gone', 1, 257, 2, 4");
    return sql;
}

// A purge needs two things at the opening: at least 14 days since the last run, and at least 1024
// deletion records, summed over files, list entries and lists. For example 1000 + 23 + 1 = 1024
// purges, while 1000 + 22 + 1 = 1023 does not.
TEST_F(LocalFileDatabaseFile, MaintenancePurge) {
    const int32_t fortnight = 14 * kDay;
    // The two deleted rows that the history has in XFILES are not part of the sum: with them, the
    // first case would reach 1025 and be purged.
    const MaintenanceCase cases[] = {
        {"1023 deletion records", 1023, 0, 0, fortnight + kDay, false, true},
        {"1024 deletion records", 1024, 0, 0, fortnight + kDay, true, true},
        {"deleted list entries count too", 1000, 24, 0, fortnight + kDay, true, true},
        {"and deleted lists", 1000, 23, 1, fortnight + kDay, true, true},
        {"1023 of all kinds", 1000, 22, 1, fortnight + kDay, false, true},
        {"exactly a fortnight since the last run", 1024, 0, 0, fortnight, true, true},
        {"less than a fortnight", 5000, 0, 0, fortnight - 1, false, false},
    };
    for (const MaintenanceCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(File().c_str());
        ShareFolders({"/m/Jazz"}, {});
        {
            auto database = Open();
            // The file's root has to match the configured folder, or the second opening would
            // rebuild the file and never get to the purge.
            AddRoot(*database, ROOT_TYPE_MUSIC, "/m/Jazz");
        }
        const int32_t lastRun = _now - c.sinceLastRun;
        // Only the maintenance date is moved back. The creation date stays recent, which keeps the
        // 90 day rule out of these cases.
        Sql(HistorySql(c) + "update SCHEMA set MaintenanceDate = " + std::to_string(lastRun));
        const int64_t signature = Signature();

        auto database = Open();
        // Unlike a rebuild, a purge keeps the revision number at 4.
        EXPECT_EQ(database->GetCurrentRevision(), 4u);
        // Checked on the object here and in the file after closing, so the two cannot drift apart
        // unnoticed.
        EXPECT_EQ(database->GetCurrentSignature() != signature, c.purged);
        database.reset();
        EXPECT_EQ(Signature() != signature, c.purged);
        EXPECT_EQ(SqlNumber("select MaintenanceDate from SCHEMA") >= _now, c.dateMoved);
        // The purge removes whatever is marked deleted and recounts the additions from the
        // remaining rows. Revision 4 keeps its row with zeros, so the current revision can still
        // be read from the table.
        if (c.purged) {
            EXPECT_EQ(Sql("select count(*) from XFILEDELETIONS"), "0");
            EXPECT_EQ(Sql("select group_concat(Id) from XFILES"), "1,2,4");
            EXPECT_EQ(Sql("select count(*) from XFILES where FieldUpdateRevision is not null"), "0");
            EXPECT_EQ(Sql("select group_concat(Id) from LISTS"), "1,2");
            EXPECT_EQ(Sql("select group_concat(Id) from LISTITEMS"), "1,2,3");
            // The counts of the rows still there, by the revision that added them.
            EXPECT_EQ(Sql("select * from REVISIONS"), "2|2|0|1|0|2|0|10\n3|1|0|1|0|1|0|20\n4|0|0|0|0|0|0|30");
        } else {
            // Without a purge the stored rows and counts stay as written, however many deletion
            // records there are.
            EXPECT_EQ(SqlNumber("select count(*) from XFILEDELETIONS"), c.fileDeletions);
            EXPECT_EQ(Sql("select count(*) from XFILES"), "5");
            // The three live entries plus the deleted ones that the case asked for.
            EXPECT_EQ(SqlNumber("select count(*) from LISTITEMS"), 3 + c.deletedEntries);
            EXPECT_EQ(Sql("select count(*) from XFILES where FieldUpdateRevision = 4"), "5");
            EXPECT_EQ(Sql("select Additions, Deletions from REVISIONS where Revision = 3"), "1|2");
        }
        EXPECT_EQ(Sql("pragma integrity_check"), "ok");
    }
}

TEST_F(LocalFileDatabaseFile, AFailedPurgeFailsTheOpeningAndKeepsTheFile) {
    ShareFolders({}, {});
    Open().reset();
    // HistorySql() reads just the three counts; the remaining members only complete the struct.
    // The date that makes the purge due is set directly below.
    const MaintenanceCase c = {"", 1024, 0, 0, 20 * kDay, true, true};
    // A trigger makes the purge's last statement fail part-way.
    Sql(HistorySql(c) + "update SCHEMA set MaintenanceDate = 1;" +
        "create trigger NoRevisionUpdate before update on REVISIONS begin select raise(abort, 'refused'); end;");
    const int64_t signature = Signature();
    {
        TraceCapture traces;
        // Initialize() is called by hand because its failure is the result to be checked.
        auto database = Make();
        EXPECT_FALSE(database->Initialize());
        EXPECT_FALSE(database->IsInitialized());
        // The trace names the statement that was refused, which shows that the purge got as far as
        // its final step before it failed.
        EXPECT_TRUE(traces.Contains("FileDatabase: database maintenance: SQL error on <update REVISIONS", 3))
            << traces.Dump();
    }
    EXPECT_EQ(Signature(), signature);
    // The deletions made before the failing statement have been undone as well: the purge takes
    // effect as a whole or not at all.
    EXPECT_EQ(Sql("select count(*) from XFILEDELETIONS"), "1024");
    EXPECT_EQ(Sql("select count(*) from XFILES where RevisionDeleted is not null"), "2");
    // The date must not move on with a failed purge. As it stays at 1, maintenance is still due at
    // the next opening.
    EXPECT_EQ(Sql("select MaintenanceDate from SCHEMA"), "1");
}

}  // namespace
