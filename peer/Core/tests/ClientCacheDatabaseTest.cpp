// The catalogue cache's file and life: what a new file holds, when an
// existing one is rebuilt or purged, a second start, and the maintenance
// loop's start and stop.

#include "ClientCacheTestSupport.h"
#include "TraceCapture.h"

namespace {

using namespace clientcachetest;

// The tables, trigger and indexes as a new file declares them, in creation
// order (the first table belongs to every application database, the
// sequence table to SQLite).
const char kGoldenSchema[] =
    "CREATE TABLE SCHEMA ( SchemaVersion integer primary key not null, Signature integer, CreationDate integer, "
    "MaintenanceDate integer );\n"
    "CREATE TABLE PEERS ( Id integer primary key not null, Name text not null collate nocase, Location text not "
    "null collate nocase, DatabaseSignature integer, DatabaseRevision integer, DatabaseRevisionAtFirstDelta "
    "integer, DateLastAliveConnection integer not null, DateLastSeenOnConnectionServer integer, "
    "DateLastUpdateRequest integer, DateLastUpdate integer, DateLastUse integer, XmppPresence integer, "
    "XmppPresenceDate integer, NeedMoreDelta integer, AdvertisedDatabaseSignature integer, "
    "AdvertisedDatabaseRevision integer, PeerLoad integer, ConnectionServerIP integer, ConnectionServerTCPPort "
    "integer, ConnectionServerUDPPort integer, MediaTypes integer default 1, MusicFiles integer default 0, "
    "MusicCollectionFiles integer default 0, PhotoFiles integer default 0, PhotoCollectionFiles integer default "
    "0, VideoFiles integer default 0, VideoCollectionFiles integer default 0, UUID text, UPnPPort integer default "
    "0, unique( Name, Location ) );\n"
    "CREATE TABLE REVISIONS ( Id integer primary key not null, PeerId integer not null references PEERS, Revision "
    "integer not null, Additions integer not null, Deletions integer not null, Date integer not null, unique( "
    "PeerId, Revision ) );\n"
    "CREATE TABLE XFILES ( Id integer primary key autoincrement not null, PeerId integer not null references "
    "PEERS, RemoteId integer not null, RevisionAdded integer not null, RevisionDeleted integer, DisplayName text "
    "not null, DisplayPath text not null, IsFolder integer not null, Size integer not null, FileType integer not "
    "null, Usage integer not null, DateCreated integer not null, DateModified integer not null, unique( PeerId, "
    "RemoteId) );\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE TABLE XFILESMUSIC ( Id integer primary key not null references XFILES, TranscodingType integer, "
    "MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, MusicAlbumArtist text collate "
    "nocase, MusicComposer text collate nocase, MusicComment text, MusicGenre text collate nocase, MusicYear "
    "integer, MusicDuration integer, MusicTrackCount integer, MusicTrackNumber integer, MusicDiscCount integer, "
    "MusicDiscNumber integer, MusicCompilation integer, MusicBitRate integer, MusicSampleRate integer, MusicBpm "
    "integer, MusicAlbumArtSize integer, MusicAlbumArtType integer );\n"
    "CREATE TABLE XFILESPHOTO ( Id integer primary key not null references XFILES, PhotoColors integer not null, "
    "PhotoDepth integer not null, PhotoWidth integer not null, PhotoHeight integer not null, PhotoHorizontalDPI "
    "integer, PhotoVerticalDPI integer, PhotoTitle text, PhotoSubject text, PhotoTags text, PhotoComments text, "
    "PhotoAuthor text, PhotoDateTaken integer not null, PhotoCameraMaker text, PhotoCameraModel text, "
    "PhotoLocation text, PhotoLatitude integer, PhotoLongitude integer );\n"
    "CREATE TABLE XFILESVIDEO ( Id integer primary key not null references XFILES, TranscodingType integer, "
    "VideoTitle text, VideoDateTaken integer, VideoWidth integer, VideoHeight integer, VideoAspectRatio real, "
    "VideoDuration integer, VideoAudioChannels integer, VideoAudioSampleRate integer, VideoBitRate integer, "
    "Chapters integer, ChapterOffsets text );\n"
    "CREATE TRIGGER XFILES_MUSIC_CASCADE_DELETE BEFORE DELETE on XFILES FOR EACH ROW BEGIN delete from "
    "XFILESMUSIC where Id = old.Id; delete from XFILESPHOTO where Id = old.Id; delete from XFILESVIDEO where Id = "
    "old.Id; END;\n"
    "CREATE TABLE LISTS ( Id integer primary key not null, ListRemoteId integer not null, PeerId integer not null "
    "references PEERS, Name text not null collate nocase, MediaType integer not null, CollectionType integer not "
    "null, RevisionAdded integer not null, RevisionDeleted integer, unique( PeerId, ListRemoteId ) );\n"
    "CREATE TABLE LISTITEMS ( Id integer primary key not null, PeerId integer not null references PEERS, RemoteId "
    "integer not null, ListRemoteId integer not null, XFileRemoteId integer not null, RevisionAdded integer not "
    "null, RevisionDeleted integer );\n"
    "CREATE INDEX XFILES_PEERID_REMOTEID_INDEX on XFILES( PeerId, RemoteId );\n"
    "CREATE INDEX PEERS_NAME_LOCATION_INDEX on PEERS( Name, Location );\n"
    "CREATE INDEX XFILES_PEERID_REVISIONADDED_REVISIONDELETED_INDEX on XFILES( PeerId, RevisionAdded, "
    "RevisionDeleted );\n"
    "CREATE INDEX LISTITEMS_PEERID_REMOTEID on LISTITEMS(PeerId, RemoteId);\n"
    "CREATE INDEX LISTITEMS_PEERID_LISTREMOTEID on LISTITEMS(PeerId, ListRemoteId);\n"
    "CREATE INDEX LISTITEMS_PEERID_XFILEREMOTEID on LISTITEMS(PeerId, XFileRemoteId);\n"
    "CREATE INDEX LISTS_PEERID_LISTREMOTEID on LISTS(PeerId, ListRemoteId);";

// A friend's catalogue with a live and a deleted row of every kind; the
// files of one kind each have their media row.
const char kSeedCatalogue[] =
    "insert into PEERS (Id, Name, Location, DateLastAliveConnection) values (7, 'bob', 'Den', 0);"
    "insert into REVISIONS values (1, 7, 2, 3, 1, 100);"
    "insert into XFILES values (1, 7, 11, 1, null, 'a.mp3', '', 0, 10, 5, 0, 1, 2);"
    "insert into XFILES values (2, 7, 12, 1, 2, 'b.mp3', '', 0, 10, 5, 0, 1, 2);"
    "insert into XFILES values (3, 7, 13, 1, 2, 'c.jpg', '', 0, 10, 129, 0, 1, 2);"
    "insert into XFILESMUSIC (Id, MusicName) values (1, 'a');"
    "insert into XFILESMUSIC (Id, MusicName) values (2, 'b');"
    "insert into XFILESPHOTO (Id, PhotoColors, PhotoDepth, PhotoWidth, PhotoHeight, PhotoDateTaken) "
    "values (3, 1, 8, 10, 10, 0);"
    "insert into LISTS values (1, 21, 7, 'live', 1, 256, 1, null);"
    "insert into LISTS values (2, 22, 7, 'gone', 1, 256, 1, 2);"
    "insert into LISTITEMS values (1, 7, 31, 21, 11, 1, null);"
    "insert into LISTITEMS values (2, 7, 32, 21, 12, 1, 2);";

// Row counts, and the ids where they tell which rows stayed ("-": none).
const char kRowCounts[] =
    "select (select count(*) from PEERS) || ' ' || (select count(*) from REVISIONS) || ' ' || "
    "(select ifnull(group_concat(Id), '-') from XFILES) || ' ' || "
    "(select ifnull(group_concat(Id), '-') from XFILESMUSIC) || ' ' || (select count(*) from XFILESPHOTO) || ' ' || "
    "(select ifnull(group_concat(Id), '-') from LISTS) || ' ' || (select ifnull(group_concat(Id), '-') from LISTITEMS)";

// Reads the new file back after the cache has closed it. The schema text, the version number and
// the empty PEERS table together describe a fresh catalogue, so a change to any table, trigger or
// index has to change kGoldenSchema as well.
TEST_F(ClientCacheTest, ANewFileHoldsTheTablesTriggerAndIndexesInTheirOrder) {
    StartConfig();
    TestableCache& cache = Open();
    EXPECT_TRUE(cache.IsInitialized());
    Close();
    // .schema is a command of the SQLite shell, not SQL. It prints the stored text of the
    // statements, so the comparison covers spacing and letter case as well as names, columns and
    // order.
    EXPECT_EQ(Sql(".schema"), kGoldenSchema);
    // This number belongs to the schema above. The next test shows that a file with any other
    // number, even one lower, is thrown away, so the two have to change together.
    EXPECT_EQ(Sql("select SchemaVersion from SCHEMA"), "4613");
    EXPECT_EQ(Sql("select count(*) from PEERS"), "0");
    EXPECT_EQ(Sql("pragma integrity_check"), "ok");
}

// Fills a valid file, marks it as one version older and opens it again. The cache must neither
// migrate nor keep the rows.
TEST_F(ClientCacheTest, AFileOfAnotherSchemaVersionIsRecreatedEmpty) {
    StartConfig();
    Open();
    Close();
    // Without these rows the zero counts below would prove nothing, because a file that had merely
    // been kept would be just as empty.
    Sql(kSeedCatalogue);
    Sql("update SCHEMA set SchemaVersion = 4612");
    Open();
    Close();
    EXPECT_EQ(Sql("select SchemaVersion from SCHEMA"), "4613");
    // In order: peers, revisions, file ids, music row ids, number of photo rows, list ids, entry
    // ids. A dash stands for a table without rows.
    EXPECT_EQ(Sql(kRowCounts), "0 0 - - 0 - -");
    EXPECT_EQ(Sql(".schema"), kGoldenSchema);
}

// Opens the same seeded catalogue with two maintenance dates on either side of the limit. When the
// purge is due, files 2 and 3, list 2 and entry 2 go, since their RevisionDeleted is set. Music
// row 2 and the photo row go with their files. The peer, its revision and the live rows stay in
// both cases.
TEST_F(ClientCacheTest, TheDailyPurgeDropsDeletedRowsOnlyAndOnlyWhenDue) {
    struct Case {
        const char* name;
        // The limit itself is not yet due: an age of exactly kDay leaves everything alone, and one
        // second more starts the purge.
        int32_t age;  // of the maintenance date, seconds
        const char* rows;
        bool dated;   // a new maintenance date was written
    };
    const Case cases[] = {
        {"a day old exactly", kDay, "1 1 1,2,3 1,2 1 1,2 1,2", false},
        {"older than a day", kDay + 1, "1 1 1 1 0 1 1", true},
    };
    StartConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first round needs this opening to create the file and its tables before rows can be
        // written to it. In the second round it finds the file the first one left.
        Open();
        Close();
        // Clears what the earlier round left, since the seed uses fixed ids and would collide with
        // them. The media tables need no statement of their own because the delete trigger on
        // XFILES empties them. SCHEMA keeps its row, which the update below relies on.
        Sql("delete from PEERS; delete from REVISIONS; delete from XFILES; delete from LISTS; delete from LISTITEMS;");
        Sql(kSeedCatalogue);
        // Kept in a variable so that the check after the purge compares with exactly the value
        // written here.
        const int32_t dated = _now - c.age;
        Sql("update SCHEMA set MaintenanceDate = " + std::to_string(dated));
        // Created after the first Open, so that a maintenance run traced there cannot be mistaken
        // for one of the opening under test.
        TraceCapture traces;
        Open();
        Close();
        EXPECT_EQ(Sql(kRowCounts), c.rows);
        // SQLite answers a comparison with 1 or 0, so this tells whether the date was replaced
        // without having to know the new one.
        EXPECT_EQ(Sql("select MaintenanceDate != " + std::to_string(dated) + " from SCHEMA"), c.dated ? "1" : "0");
        EXPECT_EQ(traces.Contains("starting maintenance"), c.dated);
    }
}

// Calls Initialize again on an open cache and looks for traces of a second opening in four places:
// the content cache's count, the trace, the file and the calls the content cache received.
TEST_F(ClientCacheTest, ASecondInitializeAnswersTrueWithoutReopening) {
    StartConfig();
    TestableCache& cache = Open();
    // A rebuilt file could carry another signature, so the value from the first opening is kept
    // for the comparison at the end.
    const int32_t signature = cache.GetDatabaseSignature();
    Sql("update SCHEMA set SchemaVersion = 1");  // a reopening would rebuild the file
    TraceCapture traces;
    EXPECT_TRUE(cache.Initialize());
    EXPECT_EQ(cache.contentCachesMade, 1);
    // The second call traces its start but not its completion, which shows that it returns early.
    // The capture begins after Open, so the first call's lines are not counted.
    EXPECT_EQ(traces.Count("ClientCache:Initialize() starts"), 1u);
    EXPECT_FALSE(traces.Contains("ClientCache:Initialize() done"));
    // The version is still the 1 written above, and the signature is the one read before, so the
    // file was left as it was.
    EXPECT_EQ(Sql("select SchemaVersion || ' ' || Signature from SCHEMA"), "1 " + std::to_string(signature));
    // One entry means that the content cache was initialized by the first call only.
    EXPECT_EQ(cache.contentCache->Calls(), std::vector<std::string>{"Initialize"});
}

// Uses Make, which constructs the cache without opening its database. Each operation must then
// answer with its empty value (false, 0 or nothing) instead of touching a database that is not
// there.
TEST_F(ClientCacheTest, OperationsBeforeInitializeSaySoAndAnswerNothing) {
    StartConfig();
    TestableCache& cache = Make();
    TraceCapture traces;
    std::vector<PeerWithState> peers{Listed("bob", "Den", 1)};
    cache.ReceivePeerServersWithState(peers);
    EXPECT_FALSE(cache.IsPeerServerOnline(1u));
    EXPECT_FALSE(cache.UpdateXmppPresence(Peer("bob", "Den"), true));
    EXPECT_EQ(cache.GetPeerServerIdByName(Peer("bob", "Den")), 0u);
    EXPECT_EQ(cache.GetRevisionByPeerId(1), 0);
    EXPECT_FALSE(cache.deletePeer(1));
    Stats stats;
    EXPECT_FALSE(cache.ComputeStats(stats));
    EXPECT_FALSE(cache.Process(0));
    // The texts are matched as the code writes them, with or without the class name and
    // parentheses. Process is the one call above that has no message in this list; only its answer
    // is checked.
    for (const char* message :
         {"ReceivePeerServersWithState invoked before initialization of ClientCache",
          "IsPeerServerOnline() invoked before initialization of ClientCache",
          "ClientCache::UpdateXmppPresence() invoked before initialization of ClientCache",
          "GetPeerServerIdByName invoked before initialization of ClientCache",
          "ClientCache::GetRevisionByPeerId() invoked before initialization of ClientCache",
          "ClientCache::deletePeer() before initialization of ClientCache",
          "ComputeStats: invoked before initialization"})
        EXPECT_TRUE(traces.Contains(message, 3)) << message;
    // None of the calls may create the database file as a side effect.
    EXPECT_FALSE(sqltest::FileExists(File()));
}

// Opens the cache once without the account service and once with it. The first opening must raise
// one assertion and still succeed; the second must receive presence updates although Startup is
// never called.
TEST_F(ClientCacheTest, InitializeNeedsTheAccountServiceAndListensToItWithoutALoop) {
    StartConfig();
    // The instance is a static pointer that outlives this cache, so it has to be put back before
    // the second opening.
    AccountManager::_sInstance = nullptr;
    {
        // The block limits the expected assertion to the first opening. One raised by the second
        // opening falls outside it.
        ExpectAssertion noAccount("AccountManager::_sInstance");
        TestableCache& cache = Open();
        EXPECT_EQ(noAccount.Seen(), 1u);
        EXPECT_TRUE(cache.IsInitialized());
    }
    Close();
    AccountManager::_sInstance = &_account;
    Open();
    // The presence update changes a row of PEERS, so bob has to be in the catalogue before the
    // service reports him.
    Merge({Listed("bob", "Den", 1)});
    _account.PresenceUpdate(AccountPresence{"bob", "Den", true});
    // The expected date is the test's own _now, so the update must be stamped with the current
    // time and not with a value from the event.
    EXPECT_EQ(Sql("select XmppPresence || ' ' || XmppPresenceDate from PEERS"), "1 " + std::to_string(_now));
}

// Starts the loop and ends it through the owner alone. The content cache is never told to stop by
// the test, so its MustShutdown flag can only come from the cache that owns it.
TEST_F(ClientCacheTest, TheLoopStartsTheContentCacheAndStopsWithTheOwner) {
    StartConfig();
    TestableCache& cache = Open();
    ASSERT_TRUE(cache.Startup(false));
    cache.Shutdown();
    // Shutdown only asks for the end; this call waits for it. The content cache is looked at
    // afterwards, when the owner has finished.
    EXPECT_TRUE(cache.WaitShutdownCompletion());
    EXPECT_TRUE(cache.contentCache->MustShutdown());
    EXPECT_TRUE(cache.contentCache->WaitShutdownCompletion());
}

// Constructs a cache from each set of settings and reads the resulting values from its trace line
// and from IsLocalPeerServer. An interval of 100 gives 305, which is 3 * 100 + 5, but 10 gives 65
// and not 35, so a short interval does not lower the threshold in the same proportion.
TEST_F(ClientCacheTest, ConstructionTakesTheThresholdAndTheLocalPeerFromTheSettings) {
    struct Case {
        const char* name;
        const char* client;
        const char* common;
        bool local;  // alice at "Study" is the local peer
        int threshold;
    };
    const Case cases[] = {
        {"built-in values", "", "", true, 185},
        {"short list interval", "<PeerListUpdateInterval>10</PeerListUpdateInterval>", "", true, 65},
        {"long list interval", "<PeerListUpdateInterval>100</PeerListUpdateInterval>", "", true, 305},
        {"no serving side", "", "<RunServer>false</RunServer>", false, 185},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartConfig(c.client, c.common);
        // The line with the threshold is written during construction, so the capture has to exist
        // before Make.
        TraceCapture traces;
        TestableCache& cache = Make();
        EXPECT_EQ(cache.IsLocalPeerServer(Peer("alice", "Study")), c.local);
        // Without a serving side the local peer has an empty name and location, so the empty peer
        // matches exactly when alice does not.
        EXPECT_EQ(cache.IsLocalPeerServer(Peer("", "")), !c.local);
        // Only the threshold differs between the cases. The other three intervals and limits are
        // part of the expected text and must stay the same whatever the list interval is.
        EXPECT_TRUE(traces.Contains("ClientCache using peerOnlineThreshold = " + std::to_string(c.threshold) +
                                    " sec. - Alive maintenance interval = 15 sec.  - Db req. interval = 60 - max "
                                    "update request = 5"))
            << traces.Dump();
        Close();
    }
}

// Covers a computer whose location is empty while its user name is set. The cache must report it
// and still recognise the pair as local.
TEST_F(ClientCacheTest, AnUnnamedLocalComputerIsTracedAndKeptEmpty) {
    StartConfig();
    // Has to come before Make, because the constructor is what reads the local peer from the
    // settings.
    ASSERT_TRUE(Config().SetLocation(VekUtf8String("")));
    TraceCapture traces;
    TestableCache& cache = Make();
    EXPECT_TRUE(traces.Contains("Local Peer Name not set!!!", 3));
    // The name alice is kept and the location is not replaced by a substitute.
    EXPECT_TRUE(cache.IsLocalPeerServer(Peer("alice", "")));
}

}  // namespace
