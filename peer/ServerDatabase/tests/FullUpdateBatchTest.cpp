// The full update writes in transactions of many changes: a scan costs a few
// commits, stores what per-file commits stored, lets other writers in while
// it runs, and leaves nothing half-written when it stops.

#include "FileScanner.h"

#include "MediaFileParser.h"
#include "MediaUpdateTestSupport.h"
#include "MusicFixtures.h"
#include "Processor.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "VekTrace.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mediadb {
namespace {

// The file change counter of a database in rollback-journal mode: SQLite
// adds one for every write transaction that reaches the file.
uint32_t CommitCounter(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char bytes[4] = {};
    file.seekg(24);
    file.read(reinterpret_cast<char*>(bytes), 4);
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Everything a friend or the next scan reads from the file.
std::string Catalogue(const std::string& path) {
    std::string text;
    for (const char* sql :
         {"select * from XFILES order by Id", "select * from XFILEDELETIONS order by XFileId, RevisionDeleted",
          "select * from REVISIONS order by Revision", "select * from sqlite_sequence order by name"})
        text += std::string(sql) + "\n" + sqltest::QueryWithTool(path, sql) + "\n";
    return text;
}

// The deltas a friend starting from nothing is sent, one line each.
std::string FriendDeltas(FileDatabase& database) {
    std::string text;
    unsigned from = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        XFileSetDelta delta;
        database.ReadDeltaFromDatabase(delta, from, 0, XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO);
        text += std::to_string(delta.toRevision) + " +" + Ids(delta.addedFiles) + " -" + Ids(delta.deletedFileIds) +
                "\n";
        if (!delta.hasMoreDelta || delta.toRevision == from)
            break;
        from = delta.toRevision;
    }
    return text;
}

// A producer that commits after every call, as each write once committed by
// itself.
bool ScanCommittingEachCall(FileDatabase& database, const std::vector<Found>& files) {
    bool isNewEmpty = false;
    if (!database.BeginFullUpdate(true, true, false, isNewEmpty))
        return false;
    for (const Found& found : files) {
        const bool insert = database.IsFileToBeScannedAndInserted(
            found.rootId, false, VekFilePath(found.handle), found.modified, found.size, found.kind == Kind::Folder);
        EXPECT_TRUE(database.CommitFullUpdateBatch());
        if (!insert)
            continue;
        EXPECT_NE(0u, database.InsertFile(found.rootId, VekFilePath(found.handle),
                                          new XFile(Record(found.handle, found.kind, found.modified, found.size))));
        EXPECT_TRUE(database.CommitFullUpdateBatch());
    }
    return database.EndFullUpdate();
}

// Three scans: new files; changes, removals and additions; removed files
// back and others gone.
std::vector<std::vector<Found>> ThreeScans() {
    std::vector<Found> first = Songs(30);
    for (int i = 0; i < 5; ++i)
        first.push_back({"photo" + std::to_string(i) + ".jpg", Kind::Photo});
    first.push_back({"Album", Kind::Folder});
    std::vector<Found> second;
    for (int i = 0; i < 30; ++i) {
        if (i >= 10 && i < 15)
            continue;
        second.push_back({"song" + std::to_string(i) + ".mp3", Kind::Music, i < 10 ? 2000u : 1000u});
    }
    for (const Found& added : Songs(6, "new"))
        second.push_back(added);
    second.push_back({"Album", Kind::Folder});
    std::vector<Found> third;
    for (const Found& found : second) {
        if (found.handle.rfind("song1", 0) != 0)
            third.push_back(found);
    }
    for (int i = 10; i < 15; ++i)
        third.push_back({"song" + std::to_string(i) + ".mp3"});
    return {first, second, third};
}

class FullUpdateBatch : public MediaUpdateTest {
protected:
    void SetUp() override { ASSERT_TRUE(MediaFileParser::InitializePhotoParser()); }
    void TearDown() override { MediaFileParser::CleanupPhotoParser(); }

    std::string Media(const std::string& name) const { return _media.File(name); }
    void Folder(const std::string& name) { ASSERT_EQ(0, mkdir(Media(name).c_str(), 0700)) << name; }

    // `albums` folders of `songs` links to one real mp3 under music/.
    void MakeLibrary(int albums, int songs, const std::string& prefix = "album") {
        if (access(Media("song.mp3").c_str(), F_OK) != 0) {
            const std::string wav = Media("tone.wav");
            ASSERT_TRUE(MakeSine(wav, 44100, 2, "1"));
            ASSERT_TRUE(RunTool({"lame", "--quiet", "-b", "128", wav, Media("song.mp3")}));
            unlink(wav.c_str());
        }
        if (access(Media("music").c_str(), F_OK) != 0)
            Folder("music");
        for (int album = 0; album < albums; ++album) {
            const std::string folder = "music/" + prefix + std::to_string(album);
            Folder(folder);
            for (int i = 0; i < songs; ++i)
                ASSERT_EQ(0, link(Media("song.mp3").c_str(), Media(folder + "/t" + std::to_string(i) + ".mp3").c_str()));
        }
    }

    // One scan of music/ as the file server runs it; whether it ended.
    bool ScanMusic(LocalFileDatabase& database, bool changedDir, bool* scanned = nullptr) {
        bool isNewEmpty = false;
        if (!database.BeginFullUpdate(true, false, false, isNewEmpty))
            return false;
        FileScanner scanner(&database, isNewEmpty);
        const bool ok = scanner.Scan(1, false, VekFilePath(Media("music")), ROOT_TYPE_MUSIC, "music", changedDir);
        if (scanned)
            *scanned = ok;
        if (!ok) {
            database.AbortFullUpdate();
            return false;
        }
        return database.EndFullUpdate();
    }

    ::TempFolder _media{"halvane-batch"};
};

TEST_F(FullUpdateBatch, AFirstScanCommitsFarFewerTimesThanItFindsFiles) {
    MakeLibrary(10, 40);
    ShareFolders({}, {});
    auto database = OpenWith(256);
    AddRoot(*database, ROOT_TYPE_MUSIC, Media("music").c_str());
    const uint32_t before = CommitCounter(File());
    ASSERT_TRUE(ScanMusic(*database, false));
    const uint32_t commits = CommitCounter(File()) - before;
    ASSERT_EQ("411", Sql("select count(*) from XFILES where RevisionDeleted is null"));
    EXPECT_EQ("2:256-0 3:155-0", Revisions());
    // Two revisions close; a batch also ends every fraction of a second.
    EXPECT_GE(commits, 2u);
    EXPECT_LT(commits, 411u / 4) << commits << " commits";
}

TEST_F(FullUpdateBatch, TheCatalogueIsTheOnePerFileCommitsMade) {
    ShareFolders({"/m/Jazz"}, {});
    sqltest::TempFolder eachCallFolder;
    auto batched = OpenWith(8);
    auto eachCall = std::make_unique<UpdateDatabase>(nullptr, Peer("alice", "Study"),
                                                     VekFilePath(eachCallFolder.Path()), 30, 3600, 8, 0);
    ASSERT_TRUE(eachCall->Initialize());
    const std::string eachCallFile = eachCallFolder.File(FileDatabase::kFileName);
    uint32_t batchedCommits = 0, eachCallCommits = 0;
    for (const std::vector<Found>& files : ThreeScans()) {
        uint32_t before = CommitCounter(File());
        ASSERT_TRUE(Scan(*batched, files).ended);
        batchedCommits += CommitCounter(File()) - before;
        before = CommitCounter(eachCallFile);
        ASSERT_TRUE(ScanCommittingEachCall(*eachCall, files));
        eachCallCommits += CommitCounter(eachCallFile) - before;
        EXPECT_EQ(Catalogue(eachCallFile), Catalogue(File()));
        EXPECT_EQ(FriendDeltas(*eachCall), FriendDeltas(*batched));
        EXPECT_EQ(eachCall->GetCurrentRevision(), batched->GetCurrentRevision());
    }
    EXPECT_LT(batchedCommits, eachCallCommits);
}

TEST_F(FullUpdateBatch, WritersOnOtherConnectionsGoOnDuringAPacedScan) {
    MakeLibrary(1, 2, "first");
    ShareFolders({}, {});
    auto database = OpenWith(100000);
    AddRoot(*database, ROOT_TYPE_MUSIC, Media("music").c_str());
    ASSERT_TRUE(ScanMusic(*database, false));
    Sql("create table PROBE (Value integer)");
    MakeLibrary(20, 40);

    // One writer on a connection of its own, as patient as the database's
    // own connections; one through the database's public operations, whose
    // connections come from its pool.
    std::atomic<bool> done{false};
    std::atomic<int> probes{0}, probeFailures{0}, roots{0}, rootFailures{0};
    std::thread probe([&] {
        sqlite3* connection = nullptr;
        if (sqlite3_open(File().c_str(), &connection) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open the database";
            return;
        }
        sqlite3_busy_timeout(connection, 5000);
        while (!done) {
            const bool written =
                sqlite3_exec(connection, "begin immediate; insert into PROBE values (1); commit;", nullptr, nullptr,
                             nullptr) == SQLITE_OK;
            if (!written)
                sqlite3_exec(connection, "rollback", nullptr, nullptr, nullptr);
            ++(written ? probes : probeFailures);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sqlite3_close(connection);
    });
    std::thread rooter([&] {
        for (int i = 0; !done; ++i) {
            bool undeleted = false;
            const std::string folder = "/p/extra" + std::to_string(i);
            const bool added = database->AddRootDirectory(SharedRoot(ROOT_TYPE_PHOTO, VekFilePath(folder)), undeleted);
            ++(added ? roots : rootFailures);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool ended = ScanMusic(*database, true);
    done = true;
    probe.join();
    rooter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ("824", Sql("select count(*) from XFILES where RevisionDeleted is null"));
    EXPECT_EQ(0, probeFailures.load());
    EXPECT_EQ(0, rootFailures.load());
    EXPECT_GT(probes.load(), 0);
    EXPECT_GT(roots.load(), 0);
    EXPECT_EQ(std::to_string(probes.load()), Sql("select count(*) from PROBE"));
    EXPECT_EQ(std::to_string(roots.load()), Sql("select count(*) from ROOTS where RootType = 2"));
}

TEST_F(FullUpdateBatch, AScanStoppedMidBatchKeepsWhatItFoundAndTheNextOneCompletesIt) {
    MakeLibrary(10, 60);
    ShareFolders({}, {});
    {
        Processor owner("FileServer", 1);
        auto database = OpenWith(256, &owner);
        AddRoot(*database, ROOT_TYPE_MUSIC, Media("music").c_str());
        TraceCapture trace;
        std::thread stopper([&] {
            while (trace.Count("was added.") < 300)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            owner.Shutdown();
        });
        bool scanned = true;
        EXPECT_FALSE(ScanMusic(*database, false, &scanned));
        stopper.join();
        EXPECT_FALSE(scanned);
        // Every file the scan inserted is on disk, past the revision that
        // closed at 256 changes and with the open batch's files among them.
        const int64_t added = static_cast<int64_t>(trace.Count("was added."));
        EXPECT_GE(added, 300);
        EXPECT_LT(added, 600);
        EXPECT_EQ(added, SqlNumber("select count(*) from XFILES where IsFolder = 0"));
        EXPECT_EQ("2:256-0", Revisions());
    }
    auto database = OpenWith(256);
    ASSERT_TRUE(ScanMusic(*database, false));
    EXPECT_EQ("600", Sql("select count(*) from XFILES where IsFolder = 0 and RevisionDeleted is null"));
    EXPECT_EQ("600", Sql("select count(distinct FileHandle) from XFILES where IsFolder = 0"));
    EXPECT_EQ("0", Sql("select count(*) from XFILEDELETIONS"));
    // A friend is sent every record once.
    const std::string deltas = FriendDeltas(*database);
    size_t sent = 0;
    for (size_t at = deltas.find('+'); at != std::string::npos; at = deltas.find('+', at + 1)) {
        const size_t end = deltas.find(" -", at);
        const std::string ids = deltas.substr(at + 1, end - at - 1);
        sent += ids.empty() ? 0 : static_cast<size_t>(std::count(ids.begin(), ids.end(), ' ') + 1);
    }
    // Folders are not sent with the music.
    EXPECT_EQ(600u, sent) << deltas;
}

TEST_F(FullUpdateBatch, AFailedCommitFailsTheUpdateAndTheNextOneWritesItsFiles) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = OpenWith(4);
    bool isNewEmpty = false;
    ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
    for (const Found& found : Songs(3))
        ASSERT_NE(0u, database->InsertFile(1, VekFilePath(found.handle), new XFile(Record(found.handle, Kind::Music))));

    // A reader that keeps its read lock: the commit that closes the revision
    // cannot get the file to itself.
    sqlite3* reader = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(File().c_str(), &reader));
    sqlite3_stmt* reading = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(reader, "select Revision from REVISIONS union all select 1", -1,
                                            &reading, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(reading));
    {
        TraceCapture traces;
        EXPECT_EQ(0u, database->InsertFile(1, VekFilePath("song3.mp3"), new XFile(Record("song3.mp3", Kind::Music))));
        EXPECT_TRUE(traces.Contains("the full update's changes could not be committed")) << traces.Dump();
        EXPECT_EQ(0u, database->InsertFile(1, VekFilePath("song4.mp3"), new XFile(Record("song4.mp3", Kind::Music))));
        EXPECT_FALSE(database->EndFullUpdate());
    }
    sqlite3_finalize(reading);
    sqlite3_close(reader);
    EXPECT_EQ("0", Sql("select count(*) from XFILES"));
    EXPECT_EQ("", Revisions());
    EXPECT_EQ(1u, database->GetCurrentRevision());

    const ScanResult next = Scan(*database, Songs(5));
    EXPECT_TRUE(next.ended);
    EXPECT_EQ(5u, next.parsed.size());
    EXPECT_EQ("5", Sql("select count(*) from XFILES where RevisionDeleted is null"));
    EXPECT_EQ("2:4-0 3:1-0", Revisions());
}

// SQLite rolls an open transaction back by itself when a statement fails on
// a full disk or an I/O error; a trigger raising ROLLBACK on one file's row
// does the same here. The update must fail then, not let its next rows and
// a revision row commit one by one after the rolled-back ones: the next
// update would then find that revision number taken.
TEST_F(FullUpdateBatch, ABatchTheDatabaseRolledBackFailsTheUpdateAndTheNextOneWritesItsFiles) {
    ShareFolders({"/m/Jazz"}, {});
    auto database = OpenWith(4);
    Sql("create trigger RollBackOnce before insert on XFILES when NEW.FileHandle like '%song3.mp3' begin select "
        "raise(rollback, 'the disk is full'); end");
    bool isNewEmpty = false;
    ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
    for (const Found& found : Songs(3))
        ASSERT_NE(0u, database->InsertFile(1, VekFilePath(found.handle), new XFile(Record(found.handle, Kind::Music))));
    {
        TraceCapture traces;
        EXPECT_EQ(0u, database->InsertFile(1, VekFilePath("song3.mp3"), new XFile(Record("song3.mp3", Kind::Music))));
        EXPECT_EQ(0u, database->InsertFile(1, VekFilePath("song4.mp3"), new XFile(Record("song4.mp3", Kind::Music))));
        EXPECT_TRUE(traces.Contains("rolled back by the database")) << traces.Dump();
        EXPECT_FALSE(database->EndFullUpdate());
    }
    EXPECT_EQ("0", Sql("select count(*) from XFILES"));
    EXPECT_EQ("", Revisions());
    EXPECT_EQ(1u, database->GetCurrentRevision());

    Sql("drop trigger RollBackOnce");
    const ScanResult next = Scan(*database, Songs(5));
    EXPECT_TRUE(next.ended);
    EXPECT_EQ(5u, next.parsed.size());
    EXPECT_EQ("5", Sql("select count(*) from XFILES where RevisionDeleted is null"));
    EXPECT_EQ("2:4-0 3:1-0", Revisions());
}

}  // namespace
}  // namespace mediadb
